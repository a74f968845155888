package com.dorovivar.app.audio;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.dorovivar.app.WinNative;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** WinNative's output list and microphone in the real JVM, on the private sound server of the test command. */
class WinNativePulseTest {
    private final List<String> modules = new ArrayList<>();

    @BeforeAll
    static void load() {
        Library.load();
    }

    static String pactl(String... arguments) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of("pactl"));
        command.addAll(List.of(arguments));
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
        assertEquals(0, p.waitFor(), String.join(" ", command) + ": " + out);
        return out;
    }

    void sink(String name, String description, int channels, String properties) throws Exception {
        modules.add(pactl("load-module", "module-null-sink", "sink_name=" + name, "channels=" + channels,
                          "sink_properties=\"device.description='" + description + "' " + properties + "\""));
    }

    @AfterEach
    void unload() throws Exception {
        pactl("set-default-sink", "solvane_default");
        for (String m : modules) pactl("unload-module", m);
    }

    @Test
    void outputsNameTheSinksDefaultFirstAndFillOnlyWhatFits() throws Exception {
        sink("jvm_usb", "Küche 🎧 USB", 2, "device.bus=usb");
        sink("jvm_phones", "Phones", 2, "device.form_factor=headphone");
        sink("jvm_wide", "Wide", 6, "device.form_factor=speaker");
        pactl("set-default-sink", "jvm_usb");
        int total = WinNative.outputs(new String[0], new int[0]);
        assertTrue(total >= 4, "the server's default sink and three more: " + total);

        String[] names = new String[total];
        int[] info = new int[4 * total];
        assertEquals(total, WinNative.outputs(names, info));
        assertEquals("Küche 🎧 USB", names[0], "the default first");
        assertEquals(1, info[3]);
        for (int i = 1; i < total; ++i) assertEquals(0, info[4 * i + 3], names[i]);
        int found = 0;
        for (int i = 0; i < total; ++i) {
            int[] entry = {info[4 * i + 1], info[4 * i + 2], info[4 * i + 3]};
            switch (names[i]) {
                case "Küche 🎧 USB" -> { assertArrayEquals(new int[] {2, 2, 1}, entry); ++found; }
                case "Phones" -> { assertArrayEquals(new int[] {2, 1, 0}, entry); ++found; }
                case "Wide" -> { assertArrayEquals(new int[] {6, 0, 0}, entry); ++found; }
                default -> { }
            }
            assertTrue(info[4 * i] >= 1, "a device number");
        }
        assertEquals(3, found);

        // Two names and eight integers: two entries, and still the whole count.
        String[] two = {"x", "y", "untouched"};
        int[] eight = new int[9];
        eight[8] = -7;
        assertEquals(total, WinNative.outputs(new String[] {"x", "y"}, new int[8]));
        assertEquals(total, WinNative.outputs(two, eight));
        assertEquals(names[0], two[0]);
        assertEquals(names[1], two[1]);
        assertEquals("untouched", two[2]);
        assertEquals(-7, eight[8]);
    }

    @Test
    void microphoneRecordsTheDefaultSourceForTheTimeAsked() throws Exception {
        // An idle null sink renders 2 s at a time, and its monitor delivers nothing before.
        float[] samples = new float[48000 * 4];
        long[] start = {0};
        long before = System.nanoTime() / 1000;
        int count = WinNative.micRecord(before + 2_500_000, samples, start);
        long after = System.nanoTime() / 1000;
        assertTrue(count > 0, "recorded " + count);
        assertTrue(after >= before + 2_500_000);
        assertTrue(start[0] > before - 2_500_000 && start[0] < after, "start " + start[0] + " in " + before + ".." + after);
    }
}
