package com.dorovivar.app;

import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;

/** Stands in for the application: prints what the launcher handed to the JVM, one fact a line. */
public final class MainKt {
  private MainKt() {}

  public static void main(String[] args) {
    if (args.length == 1 && args[0].equals("--throw")) {
      throw new IllegalStateException("thrown by main");
    }
    System.out.println("argc=" + args.length);
    for (String arg : args) {
      System.out.println("arg=" + arg);
    }
    for (String key :
        new String[] {
          "java.class.path", "java.library.path", "file.encoding",
          "sun.stdout.encoding", "sun.stderr.encoding", "user.dir"
        }) {
      System.out.println(key + "=" + System.getProperty(key));
    }
    System.out.println("maxMemory=" + Runtime.getRuntime().maxMemory());
    for (GarbageCollectorMXBean gc : ManagementFactory.getGarbageCollectorMXBeans()) {
      System.out.println("gc=" + gc.getName());
    }
    System.out.println("helper=" + Helper.name());
  }
}
