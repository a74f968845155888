// Runs the built Solvane.exe under Wine inside installation folders laid out at test time: bin,
// lib, and runtime\bin\server\jvm.dll, which is our stand-in JVM (stand_in_jvm.cpp) or a library
// that is not one. The stand-in writes what the launcher gave it to jvm-record.txt in the working
// directory. Also reads the program's own resources: subsystem, manifest, icons, version.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, so recorded() on a missing record returns an
// empty list.
std::string readFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps Windows from turning each line feed into CR LF, so the file holds exactly the
// given text. An empty text leaves an empty file.
void writeFile(const std::wstring& path, std::string_view text) {
  std::ofstream(path.c_str(), std::ios::binary) << text;
}

// Standard error is a text stream on Windows: its line ends are CR LF.
std::string withLineFeeds(std::string text) {
  // Every CR is dropped, not only those before a line feed, so the text compares with messages
  // built with plain line feeds.
  std::erase(text, '\r');
  return text;
}

// A trailing line feed adds no empty last line, and an empty text gives no lines at all.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The first call only measures the length in UTF-16 units. The second fills a string of exactly
// that size.
std::wstring wide(std::string_view utf8) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), units);
  return text;
}

// This has to match the program's report byte for byte. The closing line feed is the one the
// program writes after the message.
std::string failureMessage(std::string_view reason) {
  return "Solvane couldn't start: " + std::string(reason) +
         "\n\nReinstalling Solvane from " SOLVANE_DOWNLOAD_URL " should fix this.\n";
}

// One argument as CommandLineToArgvW reads it back: quoted, with the backslashes before a quote
// (and before the closing quote) doubled.
std::wstring quoted(const std::wstring& argument) {
  // Every argument is quoted, even one without spaces, so an empty argument still arrives as an
  // argument of its own.
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and one more escapes the quote; before any other
    // character they are kept as they are. For example, a\"b becomes a\\\"b.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

struct Outcome {
  // The exit code keeps this value when CreateProcessW fails, and no test expects it.
  DWORD exitCode = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// What the installation's runtime folder holds.
enum class Runtime { None, StandIn, NotAJvm, NotALibrary };

// Only the name varies, because layOut writes the same text into every lib file. The cases
// therefore differ only in which names end in .jar.
struct LibFile {
  const wchar_t* name;
};

class Installation : public ::testing::Test {
 protected:
  // The root name joins the process id and the tick count, so separate runs get separate roots.
  // GetTempPathW's result already ends in a backslash.
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"solvane-launcher-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
    install_ = root_ + L"\\install";
    elsewhere_ = root_ + L"\\elsewhere";
    // CreateDirectoryW fails when the folder already exists, so a clash with an existing root
    // stops the test here.
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(elsewhere_.c_str(), nullptr));
  }

  void TearDown() override {
    // SHFileOperationW reads a list of paths that ends with two NULs. The pushed NUL is the first,
    // and c_str() supplies the second.
    std::wstring from = root_;
    from.push_back(L'\0');  // the list of paths ends with an empty one
    SHFILEOPSTRUCTW remove{};
    remove.wFunc = FO_DELETE;
    remove.pFrom = from.c_str();
    // FOF_NO_UI stops the deletion from asking questions or showing progress, so teardown never
    // waits on a window.
    remove.fFlags = FOF_NO_UI;
    SHFileOperationW(&remove);
  }

  // install_ already exists from SetUp. bin is always made, lib only when withLib is set, and the
  // runtime folders only when a runtime is asked for.
  void layOut(bool withLib, const std::vector<LibFile>& lib, Runtime runtime, const char* behaviour = "") {
    CreateDirectoryW((install_ + L"\\bin").c_str(), nullptr);
    // With TRUE, CopyFileW fails if Solvane.exe already exists, so layOut can run only once per
    // test.
    ASSERT_TRUE(CopyFileW(wide(SOLVANE_PROGRAM).c_str(), (install_ + L"\\Solvane.exe").c_str(), TRUE));
    if (withLib) CreateDirectoryW((install_ + L"\\lib").c_str(), nullptr);
    for (const LibFile& file : lib) writeFile(install_ + L"\\lib\\" + file.name, "PK jar\n");
    // The behaviour file is written for every layout and is empty by default; the cases pick a JVM
    // behaviour by its text.
    writeFile(install_ + L"\\jvm-behaviour.txt", behaviour);
    if (runtime == Runtime::None) return;
    // CreateDirectoryW makes only the last folder of a path, so each level is made in turn,
    // outermost first.
    for (const wchar_t* folder : {L"\\runtime", L"\\runtime\\bin", L"\\runtime\\bin\\server"}) {
      CreateDirectoryW((install_ + folder).c_str(), nullptr);
    }
    const std::wstring jvm = install_ + L"\\runtime\\bin\\server\\jvm.dll";
    // NotALibrary puts a text file under the library's name. StandIn and NotAJvm copy a built
    // library there.
    if (runtime == Runtime::NotALibrary) {
      writeFile(jvm, "not a library\n");
    } else {
      ASSERT_TRUE(CopyFileW(wide(runtime == Runtime::StandIn ? TEST_STAND_IN_JVM : TEST_NOT_A_JVM).c_str(), jvm.c_str(),
                            TRUE));
    }
  }

  // Runs the program from `folder`, with the arguments on its command line and its standard output
  // and error in files.
  Outcome run(const std::wstring& program, const std::vector<std::wstring>& args, const std::wstring& folder) {
    // The child gets these files as its standard output and error only because the handles are
    // inheritable and CreateProcessW is also called with inheritance on.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::wstring outPath = root_ + L"\\stdout";
    const std::wstring errPath = root_ + L"\\stderr";
    // CREATE_ALWAYS empties any output left by an earlier run of the same test.
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    // The program path also goes first on the command line, quoted like the arguments, because the
    // child reads its whole command line back with the same rules.
    std::wstring commandLine = quoted(program);
    for (const std::wstring& arg : args) commandLine += L" " + quoted(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    Outcome outcome;
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.c_str(), &startup, &process);
    // The parent closes its copies right after the start attempt, also when it failed, so while
    // the program runs only the child holds the files.
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
      ADD_FAILURE() << "cannot start the program (" << GetLastError() << ")";
      return outcome;
    }
    // There is no timeout, so a program that never exits hangs the test.
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &outcome.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    outcome.out = readFile(outPath);
    // Only standard error has its CRs removed; standard output is kept as written.
    outcome.err = withLineFeeds(readFile(errPath));
    return outcome;
  }

  // Started by absolute path from a folder outside the installation.
  Outcome start(const std::vector<std::wstring>& args = {}) { return run(install_ + L"\\Solvane.exe", args, elsewhere_); }

  // The record is read from the installation rather than from elsewhere_, because the program
  // makes its own folder the working directory.
  std::vector<std::string> recorded() const { return lines(readFile(install_ + L"\\jvm-record.txt")); }

  std::wstring root_;
  std::wstring install_;
  std::wstring elsewhere_;
};

// A failure: exit 1 and the message last on standard error. The message box has no desktop to
// show on, so it fails at once and the program goes on to exit.
void expectFailure(const Outcome& outcome, std::string_view reason) {
  // The expected value is 1u because Outcome keeps the exit code as an unsigned DWORD.
  EXPECT_EQ(outcome.exitCode, 1u);
  // Because ends_with is used, anything the JVM printed may come before the message.
  EXPECT_TRUE(outcome.err.ends_with(failureMessage(reason))) << outcome.err;
}

struct FailureCase {
  const char* name;
  bool withLib;
  std::vector<LibFile> lib;
  Runtime runtime;
  // The text written to jvm-behaviour.txt; empty selects the default behaviour.
  const char* behaviour;
  const char* reason;
  const char* jvmSays;  // what the stand-in prints first; empty when nothing
};

class Failure : public Installation, public ::testing::WithParamInterface<FailureCase> {};

const std::vector<LibFile> kApplication = {{L"a.jar"}, {L"b.jar"}};

TEST_P(Failure, ReportsReasonAndExitsOne) {
  const FailureCase& c = GetParam();
  layOut(c.withLib, c.lib, c.runtime, c.behaviour);
  const Outcome outcome = start({L"argument"});
  expectFailure(outcome, c.reason);
  // An empty jvmSays is found at position 0 of any text, so this check always passes for cases
  // where the JVM prints nothing.
  EXPECT_NE(outcome.err.find(c.jvmSays), std::string::npos) << outcome.err;
}

// The runtime is absent or broken in the lib cases too: the lib folder is judged first.
INSTANTIATE_TEST_SUITE_P(
    Launcher, Failure,
    ::testing::Values(
        FailureCase{"NoLibFolder", false, {}, Runtime::NotAJvm, "", "its files are missing.", ""},
        FailureCase{"EmptyLibFolder", true, {}, Runtime::NotAJvm, "", "its files are missing.", ""},
        FailureCase{"NoFileEndingInJar",
                    true,
                    {{L"notes.txt"}, {L"a.jar.old"}, {L"ajar"}},
                    Runtime::NotAJvm,
                    "",
                    "its files are missing.",
                    ""},
        FailureCase{"NoRuntime", true, kApplication, Runtime::None, "", "its Java runtime is missing.", ""},
        FailureCase{"RuntimeNotALibrary", true, kApplication, Runtime::NotALibrary, "", "its Java runtime is missing.", ""},
        FailureCase{"RuntimeWithoutCreateJavaVm", true, kApplication, Runtime::NotAJvm, "",
                    "its Java runtime is damaged.", ""},
        FailureCase{"JvmDoesNotStart", true, kApplication, Runtime::StandIn, "refuse", "its Java runtime didn't start.", ""},
        FailureCase{"MainClassMissing", true, kApplication, Runtime::StandIn, "no-main-class", "its files are damaged.",
                    "Exception in the stand-in JVM"},
        FailureCase{"MainMethodMissing", true, kApplication, Runtime::StandIn, "no-main-method",
                    "its files are damaged.", "Exception in the stand-in JVM"}),
    [](const auto& row) { return std::string(row.param.name); });

using Application = Installation;

// The jar files in the order the directory search returns them.
std::string expectedClassPath(const std::wstring& install) {
  // The jar names are joined with semicolons in FindFirstFileW order, so the test assumes no
  // sorting of the class path.
  std::string path = "-Djava.class.path=";
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((install + L"\\lib\\*.jar").c_str(), &found);
  bool first = true;
  do {
    if (!first) path += ';';
    std::string name;
    // Each UTF-16 unit is narrowed to one char, which matches UTF-8 only for ASCII names such as
    // these.
    for (wchar_t c : std::wstring(found.cFileName)) name += static_cast<char>(c);
    path += "lib\\" + name;
    first = false;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return path;
}

TEST_F(Application, GivesTheJvmItsOptionsAndMainItsArgumentsUnchanged) {
  // Files that do not end in .jar stay off the class path.
  layOut(true, {{L"a.jar"}, {L"b.jar"}, {L"readme.txt"}, {L"c.jar.old"}}, Runtime::StandIn);
  // The arguments cover spaces, both kinds of quote, non-ASCII text, an empty string, a trailing
  // backslash, an escaped quote, and shell and variable syntax. Each must pass through quoted()
  // and the program unchanged.
  const std::vector<std::string> args = {"two words", "\"double\" and 'single' quotes", "ünïcødé ✓ 🎧 日本語", "",
                                         "--option=value", "back\\slash\\", "a\\\"b", "$HOME;`id`|*%PATH%"};
  std::vector<std::wstring> wideArgs;
  for (const std::string& arg : args) wideArgs.push_back(wide(arg));
  const Outcome outcome = start(wideArgs);
  ASSERT_EQ(outcome.exitCode, 0u) << outcome.err;
  // Expected record, in order: the requested version and flag, each JVM option, the hook, the
  // lookups of the main class, its main method and String, one String per argument, the call, what
  // main received, then detach and destroy.
  std::vector<std::string> expected = {
      "version=0x000a0000",
      "ignoreUnrecognized=0",
      "option=" + expectedClassPath(install_),
      "option=-Djava.library.path=bin",
      "option=-Dfile.encoding=UTF-8",
      "option=-Dsun.stdout.encoding=UTF-8",
      "option=-Dsun.stderr.encoding=UTF-8",
      "option=-Xmx1g",
      "option=-XX:+UseZGC",
      "hook=abort",
      "class=com/dorovivar/app/MainKt",
      "static=com/dorovivar/app/MainKt.main([Ljava/lang/String;)V",
      "class=java/lang/String",
  };
  // One String is built from UTF-8 bytes per argument, so the eight arguments give eight of these
  // lines.
  for (size_t i = 0; i < args.size(); ++i) expected.push_back("string=<init>([BLjava/lang/String;)V UTF-8");
  expected.push_back("call=main([Ljava/lang/String;)V");
  expected.push_back("argc=" + std::to_string(args.size()));
  for (const std::string& arg : args) expected.push_back("arg=" + arg);
  expected.push_back("detached");
  expected.push_back("destroyed");
  EXPECT_EQ(recorded(), expected);
  // This uses the same search as the expected class path, so it shows that readme.txt matched no
  // *.jar name.
  EXPECT_EQ(expectedClassPath(install_).find("readme"), std::string::npos);
  // A successful start writes nothing at all to standard error.
  EXPECT_EQ(outcome.err, "");
}

TEST_F(Application, ExceptionFromMainIsPrintedAndExitsZero) {
  layOut(true, kApplication, Runtime::StandIn, "throw");
  const Outcome outcome = start();
  EXPECT_EQ(outcome.exitCode, 0u);
  // Standard error holds only the exception text, with no start-failure message after it, and the
  // exit code is still 0.
  EXPECT_EQ(outcome.err, "Exception in the stand-in JVM\n");
  // The JVM is still destroyed after main throws.
  EXPECT_EQ(recorded().back(), "destroyed");
}

// The record lands in the installation: the program made its own folder the working directory.
TEST_F(Application, StartsFromAnyFolderByAbsoluteOrRelativePath) {
  layOut(true, kApplication, Runtime::StandIn);
  // CreateProcessW resolves a relative program path against the caller's current folder, which is
  // why SetCurrentDirectoryW moves the test into elsewhere_ first.
  for (const std::wstring& program : {install_ + L"\\Solvane.exe", std::wstring(L"..\\install\\Solvane.exe")}) {
    // Deleting the record before each run keeps the second check from reading what the first run
    // wrote.
    DeleteFileW((install_ + L"\\jvm-record.txt").c_str());
    SetCurrentDirectoryW(elsewhere_.c_str());
    const Outcome outcome = run(program, {}, elsewhere_);
    EXPECT_EQ(outcome.exitCode, 0u) << outcome.err;
    const std::vector<std::string> record = recorded();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.back(), "destroyed");
  }
}

// The program's own resources, read as data from its file.
class Resources : public ::testing::Test {
 protected:
  // Loading the file as a data file and image resource lets its resources be read without running
  // or binding any of its code.
  void SetUp() override {
    program_ = LoadLibraryExW(wide(SOLVANE_PROGRAM).c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program_, nullptr);
  }
  void TearDown() override { FreeLibrary(program_); }

  // A missing resource gives an empty view, and the callers' size and content checks then fail.
  std::string_view resource(LPCWSTR type, LPCWSTR name) const {
    const HRSRC found = FindResourceW(program_, name, type);
    if (found == nullptr) return {};
    return {static_cast<const char*>(LockResource(LoadResource(program_, found))), SizeofResource(program_, found)};
  }

  HMODULE program_ = nullptr;
};

TEST_F(Resources, GuiSubsystem) {
  const std::string file = readFile(wide(SOLVANE_PROGRAM));
  ASSERT_GT(file.size(), 0x200u);
  // e_lfanew holds the offset of the NT headers, which are read with the 64-bit layout.
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(file.data() + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST_F(Resources, ManifestAsksForWhatTheProgramNeeds) {
  const std::string manifest(resource(RT_MANIFEST, MAKEINTRESOURCEW(1)));
  // Each fragment must appear verbatim, so any change of attribute order or spacing in the
  // manifest fails this test.
  for (const char* part : {
           R"(<assemblyIdentity type="win32" name="Solvane" version="1.0.0.0" processorArchitecture="amd64"/>)",
           R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
           R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
           R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>)",
           R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
       }) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part << "\nin\n" << manifest;
  }
}

#pragma pack(push, 2)
// pack(2) makes an entry 14 bytes, as laid out in the group resource. Without it the DWORD would
// be padded and each entry stepped wrongly.
struct IconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(Resources, IconGroupHoldsSevenPngSizes) {
  const std::string_view group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  // The group starts with three WORDs: the third, at byte 4, is the entry count, and the entries
  // begin at byte 6.
  const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(count, 7);
  // With 7 entries, the group must be 6 + 7 × 14 = 104 bytes.
  ASSERT_EQ(group.size(), 6u + count * sizeof(IconEntry));
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (int i = 0; i < count; ++i) {
    const auto* entry = reinterpret_cast<const IconEntry*>(group.data() + 6 + i * sizeof(IconEntry));
    // A byte cannot hold 256, so a stored width or height of 0 stands for 256.
    EXPECT_EQ(entry->width == 0 ? 256 : entry->width, sizes[i]);
    EXPECT_EQ(entry->height == 0 ? 256 : entry->height, sizes[i]);
    const std::string_view image = resource(RT_ICON, MAKEINTRESOURCEW(entry->id));
    EXPECT_TRUE(image.starts_with("\x89PNG\r\n\x1a\n")) << sizes[i];
    // Width and height of the PNG itself, big-endian in its header chunk.
    ASSERT_GE(image.size(), 24u);
    const auto be32 = [&](size_t at) {
      return (static_cast<unsigned char>(image[at]) << 24) | (static_cast<unsigned char>(image[at + 1]) << 16) |
             (static_cast<unsigned char>(image[at + 2]) << 8) | static_cast<unsigned char>(image[at + 3]);
    };
    // Offset 16 comes after the 8-byte signature and the chunk's 4-byte length and 4-byte type,
    // and the height follows at 20.
    EXPECT_EQ(be32(16), sizes[i]);
    EXPECT_EQ(be32(20), sizes[i]);
  }
}

TEST_F(Resources, VersionBlockNamesTheProgram) {
  const std::wstring path = wide(SOLVANE_PROGRAM);
  // The size call returns 0 when the file has no version block, and the next assertion catches
  // that.
  std::vector<char> block(GetFileVersionInfoSizeW(path.c_str(), nullptr));
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
  struct Field {
    const wchar_t* name;
    const wchar_t* value;
  };
  for (const Field& f : {Field{L"CompanyName", L"Solvane"}, Field{L"FileDescription", L"Solvane"},
                         Field{L"ProductName", L"Solvane"}, Field{L"InternalName", L"Solvane"},
                         Field{L"OriginalFilename", L"Solvane.exe"}, Field{L"FileVersion", L"0.1.364"},
                         Field{L"ProductVersion", L"0.1.364"}}) {
    void* value = nullptr;
    UINT length = 0;
    // Every field is looked up under this one language and code page block, so a field stored
    // under another block is not found.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + f.name;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &value, &length)) << query.size();
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), f.value);
  }
  void* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &fixed, &length));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(info->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(info->dwFileVersionLS, 364u << 16);
}

}  // namespace
