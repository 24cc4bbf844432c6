// Runs the real TavixStudioLauncher against managed installations laid out by the tests, with a
// small program in place of the desktop application.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/crypto.h"
#include "internal/base/format.h"

extern char** environ;

namespace tavix::launcher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr size_t k48MiB = 48u << 20;
constexpr char kPrefix[] = "open the installed Tavix application: ";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string FileDigest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    hash.Update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  Sha256Digest digest = hash.Finish();
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Every entry below root (links not followed) with its type, size, permissions and time, to show
// that a launch changed nothing.
std::map<std::string, std::string> TreeState(const fs::path& root) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    state[entry.path().string()] =
        Format("%d %d %d %d", static_cast<int64_t>(st.st_mode), static_cast<int64_t>(st.st_size),
               static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec));
  }
  return state;
}

struct LaunchResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

struct LaunchOptions {
  std::vector<std::string> args;
  std::string app_mode;    // TAVIX_TEST_APP_MODE for the application
  std::string input;       // standard input
  int signal_when_ready = 0;  // sent to the launcher once the application printed "ready"
  std::string fault_point;    // TAVIX_FAULT_POINT for the launcher: it stops itself there
  std::function<void()> when_stopped;  // runs while the launcher is stopped, then it continues
};

class TempDir {
 public:
  TempDir() {
    Result<std::string> suffix = RandomBytes(8);
    path_ = fs::temp_directory_path() / ("tavix-launcher-test-" + HexEncode(*suffix));
    fs::create_directory(path_);
    path_ = fs::canonical(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A managed installation: the launcher, "current.json" and "versions/<version>-<digest>/TavixStudio".
class Installation {
 public:
  explicit Installation(const fs::path& base, const std::string& version = "1.2.3")
      : root_(base / "install"), version_(version) {
    fs::create_directories(root_ / "versions");
    fs::copy_file(TAVIX_LAUNCHER_BINARY, launcher());
    fs::permissions(launcher(), fs::perms(0755));
    digest_ = FileDigest(TAVIX_TEST_APPLICATION);
    fs::create_directory(VersionDir());
    fs::copy_file(TAVIX_TEST_APPLICATION, Application());
    fs::permissions(Application(), fs::perms(0755));
    WriteRecord(Record());
  }

  const fs::path& root() const { return root_; }
  fs::path launcher() const { return root_ / "TavixStudioLauncher"; }
  fs::path RecordPath() const { return root_ / "current.json"; }
  fs::path Versions() const { return root_ / "versions"; }
  fs::path VersionDir() const { return Versions() / (version_ + "-" + digest_); }
  fs::path Application() const { return VersionDir() / "TavixStudio"; }
  const std::string& digest() const { return digest_; }

  std::string Record(const std::string& product = "desktop") const {
    return Record(product, version_, digest_, std::string(64, 'b'));
  }
  static std::string Record(const std::string& product, const std::string& version,
                            const std::string& app_sha, const std::string& launcher_sha) {
    return "{\"product\":\"" + product + "\",\"version\":\"" + version +
           "\",\"applicationSha256\":\"" + app_sha + "\",\"launcherSha256\":\"" + launcher_sha +
           "\"}";
  }
  void WriteRecord(std::string_view text) const { WriteFile(RecordPath(), text); }

  // Names a different version and digest in the record and moves the version folder to match.
  void Rename(const std::string& version, const std::string& digest) {
    fs::path old_dir = VersionDir();
    version_ = version;
    digest_ = digest;
    fs::rename(old_dir, VersionDir());
    WriteRecord(Record("desktop", version_, digest_, std::string(64, 'b')));
  }

  // Replaces the application with its own bytes padded with zeros to size, and records the new
  // digest (a padded program still runs).
  void PadApplication(size_t size) {
    fs::resize_file(Application(), size);
    Rename(version_, FileDigest(Application()));
  }

  // Installs bytes as the application and records their digest.
  void ReplaceApplication(std::string_view bytes) {
    WriteFile(Application(), bytes);
    Rename(version_, FileDigest(Application()));
  }

 private:
  fs::path root_;
  std::string version_;
  std::string digest_;
};

// The environment the launcher runs in: ours without a display, so that a shown message lands
// on standard error.
std::vector<std::string> LaunchEnvironment(const std::string& app_mode,
                                           const std::string& fault_point = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        entry.rfind("TAVIX_TEST_APP_MODE=", 0) == 0 || entry.rfind("TAVIX_FAULT_POINT=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  if (!app_mode.empty()) env.push_back("TAVIX_TEST_APP_MODE=" + app_mode);
  if (!fault_point.empty()) env.push_back("TAVIX_FAULT_POINT=" + fault_point);
  return env;
}

bool WaitForText(const fs::path& file, std::string_view text, pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Runs program (the launcher or a link to it) and waits for it, at most two minutes.
LaunchResult RunProgram(const fs::path& program, const fs::path& scratch,
                        const LaunchOptions& options) {
  fs::path in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
  WriteFile(in, options.input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv_strings{program.string()};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = LaunchEnvironment(options.app_mode, options.fault_point);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  LaunchResult result;
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "could not start " << program << ": " << spawned;
    return result;
  }
  if (options.signal_when_ready != 0) {
    if (WaitForText(out, "ready\n", pid)) {
      kill(pid, options.signal_when_ready);
    } else {
      ADD_FAILURE() << "the application never became ready";
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  bool stopped = false;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (done == pid && WIFSTOPPED(status)) {
      stopped = true;
      if (options.when_stopped) options.when_stopped();
      kill(pid, SIGCONT);
      continue;
    }
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the launcher did not finish";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!options.fault_point.empty() && !stopped) {
    ADD_FAILURE() << "the launcher never reached " << options.fault_point;
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else {
    ADD_FAILURE() << "the launcher was ended by signal " << WTERMSIG(status);
  }
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

// The application's report of its arguments: "exe=<argv[0]>", then "<length>:<bytes>" lines.
struct AppReport {
  std::string exe;
  std::vector<std::string> args;
};

AppReport ParseReport(const std::string& out) {
  AppReport report;
  size_t pos = 0;
  size_t eol = out.find('\n');
  if (out.rfind("exe=", 0) != 0 || eol == std::string::npos) return report;
  report.exe = out.substr(4, eol - 4);
  pos = eol + 1;
  while (pos < out.size()) {
    size_t colon = out.find(':', pos);
    if (colon == std::string::npos) break;
    size_t length = std::stoul(out.substr(pos, colon - pos));
    report.args.push_back(out.substr(colon + 1, length));
    pos = colon + 1 + length + 1;
  }
  return report;
}

class LauncherTest : public ::testing::Test {
 protected:
  LaunchResult Launch(const Installation& install, const LaunchOptions& options = {}) {
    return RunProgram(install.launcher(), scratch_.path(), options);
  }
  // Expects the launch to be refused with message, shown and nothing in the installation changed.
  void ExpectRefused(const Installation& install, const std::string& message) {
    auto before = TreeState(install.root());
    LaunchResult result = Launch(install);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, message + "\n");
    EXPECT_THAT(result.out, IsEmpty()) << "the application must not run";
    EXPECT_EQ(TreeState(install.root()), before);
  }

  TempDir dir_;
  TempDir scratch_;
};

TEST_F(LauncherTest, RunsTheRecordedBuildWithTheArgumentsInOrder) {
  Installation install(dir_.path());
  std::vector<std::string> args = {"-project", "/tmp/with space", "", "two  spaces",
                                   "\"quoted\" and \\", "--flag=a=b", "ünïcode", "-project"};
  LaunchResult result = Launch(install, {.args = args});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.err, IsEmpty());
  AppReport report = ParseReport(result.out);
  EXPECT_EQ(report.exe, install.Application().string());
  EXPECT_EQ(report.args, args);
}

TEST_F(LauncherTest, NoArgumentsGiveNone) {
  Installation install(dir_.path());
  LaunchResult result = Launch(install);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "exe=" + install.Application().string() + "\n");
}

TEST_F(LauncherTest, PassesTheExitCodeOnAndShowsNothing) {
  Installation install(dir_.path());
  for (int code : {3, 1, 200}) {
    SCOPED_TRACE(code);
    LaunchResult result = Launch(install, {.app_mode = Format("exit=%d", code)});
    EXPECT_EQ(result.exitCode, code);
    EXPECT_THAT(result.err, IsEmpty());
  }
}

// A script's interpreter reads the program through a descriptor that must outlive the start.
TEST_F(LauncherTest, StartsAScriptWithItsArgumentsHandlesAndExitCode) {
  Installation install(dir_.path());
  install.ReplaceApplication(
      "#!/bin/sh\n"
      "for a in \"$@\"; do printf '%s|' \"$a\"; done\n"
      "read line; echo \"in:$line\"; echo \"err:$line\" >&2\n"
      "exit 7\n");
  LaunchResult result = Launch(install, {.args = {"-project", "a b", "", "x"}, .input = "hi\n"});
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(result.out, "-project|a b||x|in:hi\n");
  EXPECT_EQ(result.err, "err:hi\n");
}

TEST_F(LauncherTest, ACompiledApplicationGetsNoDescriptorButTheStandardOnes) {
  Installation install(dir_.path());
  LaunchResult result = Launch(install, {.app_mode = "descriptors"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "descriptors:\n");
}

TEST_F(LauncherTest, ChildEndedBySignalGivesMinusOne) {
  Installation install(dir_.path());
  LaunchResult result = Launch(install, {.app_mode = "kill-self"});
  EXPECT_EQ(result.exitCode, 255);  // -1 as an exit status
  EXPECT_THAT(result.err, IsEmpty());
}

TEST_F(LauncherTest, GivesTheChildItsStandardHandles) {
  Installation install(dir_.path());
  LaunchResult result = Launch(install, {.app_mode = "handles", .input = "line one\nline two\n"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "out:line one\nline two\n");
  EXPECT_EQ(result.err, "err:line one\nline two\n");
}

TEST_F(LauncherTest, InterruptReachesTheChildAndTheLauncherPassesItsCodeOn) {
  Installation install(dir_.path());
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    LaunchResult result = Launch(install, {.app_mode = "wait-signal", .signal_when_ready = sig});
    EXPECT_EQ(result.out, Format("ready\ngot %d x1\n", sig));
    EXPECT_EQ(result.exitCode, 40 + sig);
    EXPECT_THAT(result.err, IsEmpty());
  }
}

// A terminal's interrupt goes to the whole foreground group: the application gets it once, and the
// launcher survives it.
TEST_F(LauncherTest, TerminalInterruptReachesTheChildOnce) {
  Installation install(dir_.path());
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  std::string program = install.launcher().string();
  std::vector<std::string> env_strings = LaunchEnvironment("wait-signal");
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A new session whose controlling terminal is the pseudo-terminal.
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(120);
    dup2(fd, 0), dup2(fd, 1), dup2(fd, 2);
    if (fd > 2) close(fd);
    execve(program.c_str(), argv, envp.data());
    _exit(121);
  }
  std::string output;
  auto read_some = [&](int timeout_ms) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[256];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
    return true;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (output.find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (!read_some(100)) continue;
  }
  ASSERT_THAT(output, HasSubstr("ready"));
  ASSERT_EQ(write(master, "\x03", 1), 1);  // the terminal's interrupt character
  while (read_some(2000)) {
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_THAT(output, HasSubstr("got 2 x1"));
  ASSERT_TRUE(WIFEXITED(status)) << "the launcher was ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST_F(LauncherTest, FindsItsInstallationThroughALinkFromElsewhere) {
  Installation install(dir_.path());
  fs::create_directory(dir_.path() / "elsewhere");
  fs::path link = dir_.path() / "elsewhere" / "studio";
  fs::create_symlink(install.launcher(), link);
  // A chain of links, the last one relative.
  fs::path second = dir_.path() / "elsewhere" / "again";
  fs::create_symlink("studio", second);
  for (const fs::path& program : {link, second}) {
    SCOPED_TRACE(program);
    LaunchResult result = RunProgram(program, scratch_.path(), {.args = {"x"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    AppReport report = ParseReport(result.out);
    EXPECT_EQ(report.exe, install.Application().string());
    EXPECT_EQ(report.args, std::vector<std::string>{"x"});
  }
}

TEST_F(LauncherTest, RecordOf1024BytesIsReadAndOf1025Refused) {
  Installation install(dir_.path());
  std::string record = install.Record();
  // Pad inside the object so that the text stays a valid record.
  std::string exact = record.substr(0, record.size() - 1) + ",\"pad\":\"" +
                      std::string(1024 - record.size() - 9, 'p') + "\"}";
  ASSERT_EQ(exact.size(), 1024u);
  install.WriteRecord(exact);
  LaunchResult result = Launch(install);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("exe="));

  std::string over = exact.substr(0, exact.size() - 2) + "p\"}";
  ASSERT_EQ(over.size(), 1025u);
  install.WriteRecord(over);
  ExpectRefused(install, std::string(kPrefix) + "invalid managed installation record");

  install.WriteRecord(exact + " ");  // trailing white space counts too
  ExpectRefused(install, std::string(kPrefix) + "invalid managed installation record");
}

TEST_F(LauncherTest, VersionPattern) {
  struct Case {
    std::string version;
    bool valid;
  };
  const Case cases[] = {
      {"0.0.0", true},         {"999999.999999.999999", true}, {"10.20.30", true},
      {"01.2.3", false},       {"1.02.3", false},              {"1.2.03", false},
      {"1.2", false},          {"1.2.3.4", false},             {"1234567.0.0", false},
      {"1.2.3-beta", false},   {"v1.2.3", false},              {"1.2.3 ", false},
      {"", false},             {"1..3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir base;
    Installation install(base.path());
    install.Rename(c.version, install.digest());  // the folder exists under that name
    if (c.valid) {
      LaunchResult result = Launch(install);
      EXPECT_EQ(result.exitCode, 0) << result.err;
    } else {
      ExpectRefused(install, std::string(kPrefix) + "invalid managed installation record");
    }
  }
}

TEST_F(LauncherTest, DigestPatterns) {
  struct Case {
    const char* name;
    bool application;  // else the launcher's digest
    std::function<std::string(const std::string&)> change;
  };
  auto upper = [](const std::string& d) {
    std::string u = d;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  };
  const Case cases[] = {
      {"application upper case", true, upper},
      {"application 63 digits", true, [](const std::string& d) { return d.substr(1); }},
      {"application 65 digits", true, [](const std::string& d) { return d + "0"; }},
      {"application not hex", true, [](const std::string& d) { return "g" + d.substr(1); }},
      {"launcher upper case", false, upper},
      {"launcher 63 digits", false, [](const std::string& d) { return d.substr(1); }},
      {"launcher empty", false, [](const std::string&) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    Installation install(base.path());
    if (c.application) {
      // The folder is named after the changed digest, so only its form is at fault.
      install.Rename("1.2.3", c.change(install.digest()));
    } else {
      install.WriteRecord(Installation::Record("desktop", "1.2.3", install.digest(),
                                               c.change(std::string(64, 'c'))));
    }
    ExpectRefused(install, std::string(kPrefix) + "invalid managed installation record");
  }
}

TEST_F(LauncherTest, LauncherDigestIsCheckedForFormOnly) {
  Installation install(dir_.path());
  install.WriteRecord(Installation::Record("desktop", "1.2.3", install.digest(),
                                           std::string(64, '0')));
  LaunchResult result = Launch(install);
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(LauncherTest, RefusesRecordsThatAreNotRecords) {
  const std::pair<const char*, std::function<std::string(const Installation&)>> cases[] = {
      {"not JSON", [](const Installation&) { return std::string("{\"product\":"); }},
      {"an array", [](const Installation&) { return std::string("[]"); }},
      {"a string", [](const Installation&) { return std::string("\"desktop\""); }},
      {"null", [](const Installation&) { return std::string("null"); }},
      {"empty", [](const Installation&) { return std::string(); }},
      {"trailing data", [](const Installation& i) { return i.Record() + "{}"; }},
      {"another product", [](const Installation& i) { return i.Record("cli"); }},
      {"product missing",
       [](const Installation& i) {
         std::string r = i.Record();
         return "{" + r.substr(r.find("\"version\""));
       }},
      {"version as a number",
       [](const Installation& i) {
         return "{\"product\":\"desktop\",\"version\":1,\"applicationSha256\":\"" + i.digest() +
                "\",\"launcherSha256\":\"" + i.digest() + "\"}";
       }},
  };
  for (const auto& [name, record] : cases) {
    SCOPED_TRACE(name);
    TempDir base;
    Installation install(base.path());
    install.WriteRecord(record(install));
    ExpectRefused(install, std::string(kPrefix) + "invalid managed installation record");
  }
}

TEST_F(LauncherTest, ExtraMembersOfTheRecordAreIgnored) {
  Installation install(dir_.path());
  std::string record = install.Record();
  install.WriteRecord("{\"channel\":\"beta\",\"size\":12," + record.substr(1));
  LaunchResult result = Launch(install);
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(LauncherTest, RefusesLinksAndWrongTypesInTheInstallation) {
  struct Case {
    const char* name;
    std::function<void(Installation&, const fs::path& outside)> change;
    std::function<std::string(const Installation&)> message;
  };
  auto regular = [](const Installation& i) {
    return kPrefix + i.RecordPath().string() + " must be a regular file";
  };
  auto versions_managed = [](const Installation& i) {
    return kPrefix + i.Versions().string() + " must be a managed directory";
  };
  auto version_managed = [](const Installation& i) {
    return kPrefix + i.VersionDir().string() + " must be a managed directory";
  };
  auto unverified = [](const Installation&) {
    return std::string(kPrefix) + "the installed executable could not be verified";
  };
  // Moves p out of the installation and puts a link to it in its place.
  auto link_in_place = [](const fs::path& p, const fs::path& outside) {
    fs::path moved = outside / p.filename();
    fs::rename(p, moved);
    fs::create_symlink(moved, p);
  };
  const Case cases[] = {
      {"record missing", [](Installation& i, const fs::path&) { fs::remove(i.RecordPath()); },
       [](const Installation& i) {
         return kPrefix + ("lstat " + i.RecordPath().string()) + ": no such file or directory";
       }},
      {"record is a link", [&](Installation& i, const fs::path& o) { link_in_place(i.RecordPath(), o); },
       regular},
      {"record is a folder",
       [](Installation& i, const fs::path&) {
         fs::remove(i.RecordPath());
         fs::create_directory(i.RecordPath());
       },
       regular},
      {"record is a named pipe",
       [](Installation& i, const fs::path&) {
         fs::remove(i.RecordPath());
         ASSERT_EQ(mkfifo(i.RecordPath().c_str(), 0600), 0);
       },
       regular},
      {"versions missing", [](Installation& i, const fs::path&) { fs::remove_all(i.Versions()); },
       [](const Installation& i) {
         return kPrefix + ("lstat " + i.Versions().string()) + ": no such file or directory";
       }},
      {"versions is a link", [&](Installation& i, const fs::path& o) { link_in_place(i.Versions(), o); },
       versions_managed},
      {"versions is a file",
       [](Installation& i, const fs::path&) {
         fs::remove_all(i.Versions());
         WriteFile(i.Versions(), "x");
       },
       versions_managed},
      {"version folder missing",
       [](Installation& i, const fs::path&) { fs::remove_all(i.VersionDir()); },
       [](const Installation& i) {
         return kPrefix + ("lstat " + i.VersionDir().string()) + ": no such file or directory";
       }},
      {"version folder is a link",
       [&](Installation& i, const fs::path& o) { link_in_place(i.VersionDir(), o); },
       version_managed},
      {"version folder is a file",
       [](Installation& i, const fs::path&) {
         fs::remove_all(i.VersionDir());
         WriteFile(i.VersionDir(), "x");
       },
       version_managed},
      {"application missing",
       [](Installation& i, const fs::path&) { fs::remove(i.Application()); }, unverified},
      {"application is a link",
       [&](Installation& i, const fs::path& o) { link_in_place(i.Application(), o); }, unverified},
      {"application is a folder",
       [](Installation& i, const fs::path&) {
         fs::remove(i.Application());
         fs::create_directory(i.Application());
       },
       unverified},
      {"application has another digest",
       [](Installation& i, const fs::path&) {
         std::string other = i.digest();
         other[0] = other[0] == '0' ? '1' : '0';
         i.Rename("1.2.3", other);
       },
       unverified},
      {"application changed after recording",
       [](Installation& i, const fs::path&) {
         std::ofstream(i.Application(), std::ios::binary | std::ios::app) << "x";
       },
       unverified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    fs::create_directory(base.path() / "outside");
    Installation install(base.path());
    c.change(install, base.path() / "outside");
    ExpectRefused(install, c.message(install));
  }
}

TEST_F(LauncherTest, VerifiesAnApplicationOfExactly48MiBAndNoMore) {
  Installation install(dir_.path());
  install.PadApplication(k48MiB);
  LaunchResult result = Launch(install, {.args = {"big"}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ParseReport(result.out).args, std::vector<std::string>{"big"});

  install.PadApplication(k48MiB + 1);
  ExpectRefused(install, std::string(kPrefix) + "the installed executable could not be verified");
}

TEST_F(LauncherTest, ApplicationThatCannotStartIsShownWithoutPrefix) {
  Installation install(dir_.path());
  fs::permissions(install.Application(), fs::perms(0644));
  ExpectRefused(install, "start " + install.Application().string() + ": permission denied");
}

#if TAVIX_FAULT_POINTS
// The application is rewritten in place (the same file, new bytes) after the launcher checked it
// and before it starts it: what runs is what was checked.
TEST_F(LauncherTest, AnApplicationRewrittenAfterTheCheckRunsAsChecked) {
  struct Case {
    const char* name;
    std::string checked;    // empty: the test application
    std::string rewritten;
    std::string expected_out;
    int expected_code;
  };
  const Case cases[] = {
      {"compiled", "", ReadFile("/bin/echo"), "", 0},
      {"script", "#!/bin/sh\necho checked \"$@\"\nexit 5\n",
       "#!/bin/sh\necho rewritten \"$@\"\nexit 6\n", "checked arg\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    Installation install(base.path());
    if (!c.checked.empty()) install.ReplaceApplication(c.checked);
    struct stat before, after;
    ASSERT_EQ(stat(install.Application().c_str(), &before), 0);
    LaunchResult result = Launch(install, {.args = {"arg"},
                                           .fault_point = "application-verified",
                                           .when_stopped = [&] {
                                             WriteFile(install.Application(), c.rewritten);
                                           }});
    ASSERT_EQ(stat(install.Application().c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not rewritten";
    ASSERT_EQ(ReadFile(install.Application()), c.rewritten);
    EXPECT_EQ(result.exitCode, c.expected_code) << result.err;
    if (c.checked.empty()) {
      AppReport report = ParseReport(result.out);
      EXPECT_EQ(report.exe, install.Application().string()) << result.out;
      EXPECT_EQ(report.args, std::vector<std::string>{"arg"});
    } else {
      EXPECT_EQ(result.out, c.expected_out);
    }
  }
}
#endif

}  // namespace
}  // namespace tavix::launcher
