// Runs the built Solvane program inside installation folders laid out at test time: bin, lib with
// jars made by the launcher_test_jars fixture, runtime linked to the JDK, and a copy of the
// program (a copy, because the program finds its folder through its own file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::string failureMessage(std::string_view reason) {
  return "Solvane couldn't start: " + std::string(reason) +
         "\n\nReinstalling Solvane from " SOLVANE_DOWNLOAD_URL " should fix this.\n";
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A closed file descriptor on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Variables that would change what the JVM or the dialog does are removed from the inherited
// environment; each test adds back what it is about. The C locale shows that the encodings come
// from the launcher's options.
std::vector<std::string> environmentWith(const std::vector<std::string>& additions) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "JAVA_TOOL_OPTIONS" ||
        name == "_JAVA_OPTIONS" || name == "JDK_JAVA_OPTIONS" || name == "LANG" ||
        name == "LANGUAGE" || name.starts_with("LC_")) {
      continue;
    }
    if (name == "PATH" && std::any_of(additions.begin(), additions.end(),
                                      [](const auto& add) { return add.starts_with("PATH="); })) {
      continue;
    }
    env.emplace_back(variable);
  }
  env.emplace_back("LC_ALL=C");
  env.insert(env.end(), additions.begin(), additions.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Runs the program from the folder open at cwd, with an argument vector and no shell.
Outcome run(const fs::path& scratch, int cwd, const std::string& program,
            const std::vector<std::string>& args, const std::vector<std::string>& envAdditions) {
  const fs::path out = scratch / "stdout";
  const fs::path err = scratch / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addfchdir_np(&actions, cwd);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = environmentWith(envAdditions);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers(argv).data(),
                                  pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return outcome;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = readFile(out);
  outcome.err = readFile(err);
  return outcome;
}

// What the installation's runtime folder holds.
enum class Runtime {
  None,
  Jdk,         // a link to Debian's JDK 17
  NotAJvm,     // runtime/lib/server/libjvm.so is a library without JNI_CreateJavaVM
  NotALibrary  // runtime/lib/server/libjvm.so is a text file
};

// A file of the installation's lib folder: a jar made by the fixture, or text when jar is null.
struct LibFile {
  const char* name;
  const char* jar;
};

const std::vector<LibFile> kApplication = {{"a.jar", "a.jar"}, {"b.jar", "b.jar"}};

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "solvane-launcher-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    install_ = root_ / "install";
    elsewhere_ = root_ / "elsewhere";
    fs::create_directories(elsewhere_);
  }

  void TearDown() override { fs::remove_all(root_); }

  void layOut(bool withLib, const std::vector<LibFile>& lib, Runtime runtime) {
    fs::create_directories(install_ / "bin");
    fs::copy_file(SOLVANE_PROGRAM, install_ / "Solvane");
    if (withLib) fs::create_directories(install_ / "lib");
    for (const LibFile& file : lib) {
      if (file.jar == nullptr) {
        writeFile(install_ / "lib" / file.name, "not a jar\n");
      } else {
        fs::copy_file(fs::path(TEST_JARS) / file.jar, install_ / "lib" / file.name);
      }
    }
    const fs::path jvm = install_ / "runtime/lib/server/libjvm.so";
    switch (runtime) {
      case Runtime::None: break;
      case Runtime::Jdk: fs::create_directory_symlink(TEST_JAVA_HOME, install_ / "runtime"); break;
      case Runtime::NotAJvm:
        fs::create_directories(jvm.parent_path());
        fs::copy_file(TEST_NOT_A_JVM, jvm);
        break;
      case Runtime::NotALibrary:
        fs::create_directories(jvm.parent_path());
        writeFile(jvm, "not a library\n");
        break;
    }
  }

  // Started by absolute path from a folder outside the installation.
  Outcome start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return startAs((install_ / "Solvane").string(), args, env);
  }

  Outcome startAs(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}) {
    const Fd cwd(open(elsewhere_.c_str(), O_DIRECTORY));
    return run(root_, cwd.get(), program, args, env);
  }

  fs::path root_;
  fs::path install_;
  fs::path elsewhere_;
};

// A failure: exit 1 and the message last on standard error.
void expectFailure(const Outcome& outcome, std::string_view reason) {
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(outcome.err.ends_with(failureMessage(reason))) << outcome.err;
}

struct FailureCase {
  const char* name;
  bool withLib;
  std::vector<LibFile> lib;
  Runtime runtime;
  const char* javaToolOptions;  // read by the JVM itself; null for none
  const char* reason;
  const char* jvmSays;  // what the JVM prints first, on either stream; empty when nothing
};

class Failure : public Installation, public ::testing::WithParamInterface<FailureCase> {
 protected:
  void check() {
    const FailureCase& c = GetParam();
    layOut(c.withLib, c.lib, c.runtime);
    std::vector<std::string> env;
    if (c.javaToolOptions != nullptr)
      env.push_back(std::string("JAVA_TOOL_OPTIONS=") + c.javaToolOptions);
    const Outcome outcome = start({"argument"}, env);
    expectFailure(outcome, c.reason);
    EXPECT_NE((outcome.out + outcome.err).find(c.jvmSays), std::string::npos)
        << outcome.out << outcome.err;
  }
};

// Names a parameterised case after its table row.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

class FailureWithoutJava : public Failure {};
TEST_P(FailureWithoutJava, ReportsReasonAndExitsOne) { check(); }

// The runtime is absent or broken in the lib cases too: the lib folder is judged first.
INSTANTIATE_TEST_SUITE_P(
    Launcher, FailureWithoutJava,
    ::testing::Values(
        FailureCase{
            "NoLibFolder", false, {}, Runtime::NotAJvm, nullptr, "its files are missing.", ""},
        FailureCase{
            "EmptyLibFolder", true, {}, Runtime::NotAJvm, nullptr, "its files are missing.", ""},
        FailureCase{"NoFileEndingInJar",
                    true,
                    {{"notes.txt", nullptr}, {"a.jar.old", "a.jar"}, {"ajar", "a.jar"}},
                    Runtime::NotAJvm,
                    nullptr,
                    "its files are missing.",
                    ""},
        FailureCase{"NoRuntime", true, kApplication, Runtime::None, nullptr,
                    "its Java runtime is missing.", ""},
        FailureCase{"RuntimeNotALibrary", true, kApplication, Runtime::NotALibrary, nullptr,
                    "its Java runtime is missing.", ""},
        FailureCase{"RuntimeWithoutCreateJavaVm", true, kApplication, Runtime::NotAJvm, nullptr,
                    "its Java runtime is damaged.", ""}),
    RowName());

// The JVM gives up while reading its options, before it reserves its heap.
class FailureStartingJava : public Failure {};
TEST_P(FailureStartingJava, ReportsReasonAndExitsOne) { check(); }

INSTANTIATE_TEST_SUITE_P(
    Launcher, FailureStartingJava,
    ::testing::Values(
        // The JVM returns an error for this one...
        FailureCase{"JvmRejectsOption", true, kApplication, Runtime::Jdk,
                    "-XX:+SolvaneNoSuchOption", "its Java runtime didn't start.",
                    "Unrecognized VM option 'SolvaneNoSuchOption'"},
        // ...and ends the process itself for this one.
        FailureCase{"JvmEndsProcessDuringStart", true, kApplication, Runtime::Jdk, "-Xms2g",
                    "its Java runtime didn't start.", "Initial heap size set to a larger value"}),
    RowName());

class FailureInJava : public Failure {};
TEST_P(FailureInJava, ReportsReasonAndExitsOne) { check(); }

INSTANTIATE_TEST_SUITE_P(
    Launcher, FailureInJava,
    ::testing::Values(FailureCase{"MainClassMissing",
                                  true,
                                  {{"b.jar", "b.jar"}},
                                  Runtime::Jdk,
                                  nullptr,
                                  "its files are damaged.",
                                  "java.lang.NoClassDefFoundError: com/dorovivar/app/MainKt"},
                      FailureCase{
                          "MainMethodNotStatic",
                          true,
                          {{"a.jar", "no-static-main.jar"}, {"b.jar", "b.jar"}},
                          Runtime::Jdk,
                          nullptr,
                          "its files are damaged.",
                          "java.lang.NoSuchMethodError: static Lcom/dorovivar/app/MainKt;.main"}),
    RowName());

using FolderWithoutJava = Installation;

// The kernel cannot name a program file whose path is longer than PATH_MAX, so the folders are
// made and entered one at a time, relative to each other.
TEST_F(FolderWithoutJava, TooLongANameIsReported) {
  const std::string component(200, 'd');
  int dir = open(root_.c_str(), O_DIRECTORY);
  size_t length = root_.string().size();
  while (length <= PATH_MAX) {
    ASSERT_EQ(mkdirat(dir, component.c_str(), 0755), 0);
    const int next = openat(dir, component.c_str(), O_DIRECTORY);
    close(dir);
    dir = next;
    ASSERT_GE(dir, 0);
    length += 1 + component.size();
  }
  const Fd deepest(dir);
  {
    const std::string program = readFile(SOLVANE_PROGRAM);
    const Fd copy(openat(deepest.get(), "Solvane", O_WRONLY | O_CREAT | O_EXCL, 0755));
    ASSERT_EQ(write(copy.get(), program.data(), program.size()),
              static_cast<ssize_t>(program.size()));
  }
  expectFailure(run(root_, deepest.get(), "./Solvane", {}, {}), "its folder has too long a name.");
}

struct DialogCase {
  const char* name;
  const char* display;  // variable to set; null for none
  bool dialogProgramOnPath;
  bool dialogShown;
};

// A stand-in dialog program records the argument vector it was given, NUL-separated.
class DialogWithoutJava : public Installation, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogWithoutJava, ShowsTheMessageOnlyWhenADisplayIsThere) {
  const DialogCase& c = GetParam();
  layOut(true, {}, Runtime::None);
  const fs::path fakeBin = root_ / "fakebin";
  const fs::path emptyBin = root_ / "emptybin";
  const fs::path record = root_ / "dialog-arguments";
  fs::create_directories(fakeBin);
  fs::create_directories(emptyBin);
  writeFile(fakeBin / "zenity", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$DIALOG_RECORD\"\n");
  fs::permissions(fakeBin / "zenity", fs::perms::owner_all);

  std::vector<std::string> env{"DIALOG_RECORD=" + record.string(),
                               "PATH=" + (c.dialogProgramOnPath ? fakeBin : emptyBin).string()};
  if (c.display != nullptr) env.emplace_back(c.display);
  const Outcome outcome = start({}, env);

  expectFailure(outcome, "its files are missing.");
  if (c.dialogShown) {
    std::string message = failureMessage("its files are missing.");
    message.pop_back();  // the dialog text has no closing line feed
    const std::string expected = std::string("--error") + '\0' + "--title=Solvane" + '\0' +
                                 "--no-markup" + '\0' + "--text=" + message + '\0';
    EXPECT_EQ(readFile(record), expected);
  } else {
    EXPECT_FALSE(fs::exists(record));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, DialogWithoutJava,
    ::testing::Values(DialogCase{"X11", "DISPLAY=:0", true, true},
                      DialogCase{"Wayland", "WAYLAND_DISPLAY=wayland-0", true, true},
                      DialogCase{"EmptyDisplay", "DISPLAY=", true, false},
                      DialogCase{"NoDisplay", nullptr, true, false},
                      DialogCase{"NoDialogProgram", "DISPLAY=:0", false, false}),
    RowName());

using ApplicationInJava = Installation;

TEST_F(ApplicationInJava, ArgumentsReachMainUnchanged) {
  layOut(true, kApplication, Runtime::Jdk);
  const std::vector<std::string> args = {"two words",      "\"double\" and 'single' quotes",
                                         "ünïcødé ✓ 🎧",    "",
                                         "--option=value", "$HOME;`id`|*"};
  const Outcome outcome = start(args);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  std::vector<std::string> expected{"argc=" + std::to_string(args.size())};
  for (const auto& arg : args) expected.push_back("arg=" + arg);
  const std::vector<std::string> printed = lines(outcome.out);
  ASSERT_GE(printed.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(printed.begin(), printed.begin() + expected.size()), expected);
}

TEST_F(ApplicationInJava, ExceptionFromMainIsPrintedAndExitsZero) {
  layOut(true, kApplication, Runtime::Jdk);
  const Outcome outcome = start({"--throw"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_NE(outcome.err.find("Exception in thread \"main\" java.lang.IllegalStateException: "
                             "thrown by main"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.err.find("couldn't start"), std::string::npos) << outcome.err;
}

// How the caller names the program; the caller always runs in a folder outside the installation.
enum class Invocation { AbsolutePath, RelativePath, LinkInAnotherFolder };

class ApplicationFromAnyFolderInJava : public Installation,
                                       public ::testing::WithParamInterface<Invocation> {};

TEST_P(ApplicationFromAnyFolderInJava, SeesTheInstallationAndTheOptions) {
  // Files that do not end in .jar stay off the class path.
  layOut(true,
         {{"a.jar", "a.jar"}, {"b.jar", "b.jar"}, {"readme.txt", nullptr}, {"c.jar.old", "a.jar"}},
         Runtime::Jdk);
  std::string program;
  switch (GetParam()) {
    case Invocation::AbsolutePath: program = (install_ / "Solvane").string(); break;
    case Invocation::RelativePath: program = "../install/Solvane"; break;
    case Invocation::LinkInAnotherFolder:
      fs::create_directories(root_ / "links");
      fs::create_symlink(install_ / "Solvane", root_ / "links/Solvane");
      program = (root_ / "links/Solvane").string();
      break;
  }
  const Outcome outcome = startAs(program, {});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const std::vector<std::string> printed = lines(outcome.out);
  auto has = [&](const std::string& line) {
    return std::find(printed.begin(), printed.end(), line) != printed.end();
  };
  const std::vector<std::string> expected = {
      "argc=0",
      "java.class.path=lib/a.jar:lib/b.jar",
      "java.library.path=bin",
      "file.encoding=UTF-8",
      "sun.stdout.encoding=UTF-8",
      "sun.stderr.encoding=UTF-8",
      "user.dir=" + fs::canonical(install_).string(),
      "maxMemory=" + std::to_string(1024L * 1024 * 1024),
      "helper=from b.jar",
  };
  for (const std::string& line : expected) {
    EXPECT_TRUE(has(line)) << "missing \"" << line << "\" in\n" << outcome.out;
  }
  // ZGC's beans are "ZGC Cycles" and "ZGC Pauses"; any other collector names its own.
  size_t collectors = 0;
  for (const std::string& line : printed) {
    if (!line.starts_with("gc=")) continue;
    ++collectors;
    EXPECT_TRUE(line.starts_with("gc=ZGC ")) << line;
  }
  EXPECT_GT(collectors, 0u) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(Launcher, ApplicationFromAnyFolderInJava,
                         ::testing::Values(Invocation::AbsolutePath, Invocation::RelativePath,
                                           Invocation::LinkInAnotherFolder),
                         [](const auto& row) {
                           switch (row.param) {
                             case Invocation::AbsolutePath: return "AbsolutePath";
                             case Invocation::RelativePath: return "RelativePath";
                             case Invocation::LinkInAnotherFolder: return "LinkInAnotherFolder";
                           }
                           return "";
                         });

}  // namespace
