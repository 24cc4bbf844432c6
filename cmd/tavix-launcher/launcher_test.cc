// Runs the real TavixStudioLauncher against managed installations laid out by the tests, with a
// small program in place of the desktop application.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cctype>
#include <string>
#include <vector>

#include "cmd/tavix-launcher/launcher_test_harness.h"
#include "internal/platform/test_support.h"

namespace tavix::launcher::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using platform::testing::MakeSymlink;
using platform::testing::RunningUnderWine;

// Empty, repeated, quoted, backslashed and non-ASCII arguments must reach the application
// unchanged and in order. report.exe shows that the installation's own application is what ran.
TEST_F(LauncherTest, RunsTheRecordedBuildWithTheArgumentsInOrder) {
  Installation install(dir_.path());
  std::vector<std::string> args = {"-project", "/tmp/with space", "", "two  spaces",
                                   "\"quoted\" and \\", "--flag=a=b", "ünïcode", "-project"};
  LaunchResult result = Launch(install, {.args = args});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.err, IsEmpty());
  AppReport report = ParseReport(result.out);
  EXPECT_EQ(report.exe, Shown(install.Application()));
  EXPECT_EQ(report.args, args);
}

// With no arguments, the report is the exe line alone, with no argument lines at all.
TEST_F(LauncherTest, NoArgumentsGiveNone) {
  Installation install(dir_.path());
  LaunchResult result = Launch(install);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "exe=" + Shown(install.Application()) + "\n");
}

// An empty err shows that a child's non-zero code is passed on without being reported as a launch
// failure.
TEST_F(LauncherTest, PassesTheExitCodeOnAndShowsNothing) {
  Installation install(dir_.path());
  for (int code : {3, 1, 200}) {
    SCOPED_TRACE(code);
    LaunchResult result = Launch(install, {.app_mode = Format("exit=%d", code)});
    EXPECT_EQ(result.exitCode, code);
    EXPECT_THAT(result.err, IsEmpty());
  }
}

// The expected outputs show the given input reaching the child, with its output and error handles
// kept apart.
TEST_F(LauncherTest, GivesTheChildItsStandardHandles) {
  Installation install(dir_.path());
  LaunchResult result = Launch(install, {.app_mode = "handles", .input = "line one\nline two\n"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "out:line one\nline two\n");
  EXPECT_EQ(result.err, "err:line one\nline two\n");
}

// Started through a link in another folder, the launcher must still find the installation beside
// its real file.
TEST_F(LauncherTest, FindsItsInstallationThroughALinkFromElsewhere) {
  if (RunningUnderWine()) {
    GTEST_SKIP() << "Wine makes symbolic links, but no program can be started through one";
  }
  Installation install(dir_.path());
  fs::create_directory(dir_.path() / "elsewhere");
  std::string name = std::string("studio") + kExecutableSuffix;
  fs::path link = dir_.path() / "elsewhere" / name;
  MakeSymlink(install.launcher().string(), link.string());
  // A chain of links, the last one relative.
  fs::path second = dir_.path() / "elsewhere" / (std::string("again") + kExecutableSuffix);
  // The second link names the first by a path relative to its own folder, so reaching the launcher
  // takes two hops.
  MakeSymlink(name, second.string());
  for (const fs::path& program : {link, second}) {
    SCOPED_TRACE(program);
    // RunProgram is called directly so that the program started is the link rather than the
    // launcher's own path.
    LaunchResult result = RunProgram(program, scratch_.path(), {.args = {"x"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    AppReport report = ParseReport(result.out);
    EXPECT_EQ(report.exe, Shown(install.Application()));
    EXPECT_EQ(report.args, std::vector<std::string>{"x"});
  }
}

TEST_F(LauncherTest, RecordOf1024BytesIsReadAndOf1025Refused) {
  Installation install(dir_.path());
  std::string record = install.Record();
  // Pad inside the object so that the text stays a valid record.
  std::string exact = record.substr(0, record.size() - 1) + ",\"pad\":\"" +
                      std::string(1024 - record.size() - 9, 'p') + "\"}";
  // For a record of n bytes, the parts add up as follows: n - 1 bytes without the closing brace, 8
  // for ,"pad":", 1024 - n - 9 letters p, and 2 for the closing quote and brace. That makes
  // exactly 1024.
  ASSERT_EQ(exact.size(), 1024u);
  install.WriteRecord(exact);
  LaunchResult result = Launch(install);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("exe="));

  // Dropping the closing quote and brace, then adding one more p with them, gives 1025 bytes of
  // still-valid JSON. Only the size is at fault.
  std::string over = exact.substr(0, exact.size() - 2) + "p\"}";
  ASSERT_EQ(over.size(), 1025u);
  install.WriteRecord(over);
  ExpectRefused(install, std::string(kPrefix) + "invalid managed installation record");

  install.WriteRecord(exact + " ");  // trailing white space counts too
  ExpectRefused(install, std::string(kPrefix) + "invalid managed installation record");
}

// Accepted versions are three dot-separated decimal numbers, each at most six digits with no
// leading zero, where a lone 0 is allowed. Suffixes, prefixes, spaces, missing parts and empty
// parts are refused.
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
    // Each case gets a fresh installation in its own temporary folder, so one rename cannot affect
    // the next.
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

// Both digests in the record must be exactly 64 lowercase hexadecimal digits, and each case breaks
// only that form.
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
      // The launcher digest starts as 64 'c' characters, a well-formed value, before the change is
      // applied.
      install.WriteRecord(Installation::Record("desktop", "1.2.3", install.digest(),
                                               c.change(std::string(64, 'c'))));
    }
    ExpectRefused(install, std::string(kPrefix) + "invalid managed installation record");
  }
}

// Sixty-four zeros match no launcher file, yet the record is accepted. The launcher's digest is
// checked for form and is not compared with the launcher file.
TEST_F(LauncherTest, LauncherDigestIsCheckedForFormOnly) {
  Installation install(dir_.path());
  install.WriteRecord(Installation::Record("desktop", "1.2.3", install.digest(),
                                           std::string(64, '0')));
  LaunchResult result = Launch(install);
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

// Each malformed or foreign record gets the same message, whatever is wrong with it.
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
         // Cuts everything before the version member, so the object lacks product but keeps the
         // rest.
         std::string r = i.Record();
         return "{" + r.substr(r.find("\"version\""));
       }},
      {"version as a number",
       [](const Installation& i) {
         // The digests are well formed, but the version has the wrong JSON type.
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

// Unknown members placed before the known ones are accepted. record.substr(1) drops the opening
// brace, which the new text already supplies.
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
  // Each message builder takes the installation because the message names a path inside it.
  auto regular = [](const Installation& i) {
    return kPrefix + Shown(i.RecordPath()) + " must be a regular file";
  };
  auto versions_managed = [](const Installation& i) {
    return kPrefix + Shown(i.Versions()) + " must be a managed directory";
  };
  auto version_managed = [](const Installation& i) {
    return kPrefix + Shown(i.VersionDir()) + " must be a managed directory";
  };
  auto unverified = [](const Installation&) {
    return std::string(kPrefix) + "the installed executable could not be verified";
  };
  // Wine keeps a link as a host link that cannot be looked at: the launcher finds nothing there,
  // and refuses it with another message. The empty message stands for that.
  auto link_message = [](std::function<std::string(const Installation&)> message) {
    return [message](const Installation& i) {
      return RunningUnderWine() ? std::string() : message(i);
    };
  };
  // Moves p out of the installation and puts a link to it in its place.
  auto link_in_place = [](const fs::path& p, const fs::path& outside) {
    fs::path moved = outside / p.filename();
    fs::rename(p, moved);
    // The moved target stays a valid file or folder, so only the link in its place is at fault.
    MakeSymlink(moved.string(), p.string());
  };
  const Case cases[] = {
      {"record missing", [](Installation& i, const fs::path&) { fs::remove(i.RecordPath()); },
       [](const Installation& i) {
         // A missing entry is reported as the lstat failure for its path, after the prefix.
         return kPrefix + ("lstat " + Shown(i.RecordPath())) + ": no such file or directory";
       }},
      {"record is a link", [&](Installation& i, const fs::path& o) { link_in_place(i.RecordPath(), o); },
       link_message(regular)},
      {"record is a folder",
       [](Installation& i, const fs::path&) {
         fs::remove(i.RecordPath());
         fs::create_directory(i.RecordPath());
       },
       regular},
#ifndef _WIN32
      {"record is a named pipe",
       [](Installation& i, const fs::path&) {
         fs::remove(i.RecordPath());
         // A pipe exists under the record's name, but it is not a regular file.
         ASSERT_EQ(mkfifo(i.RecordPath().c_str(), 0600), 0);
       },
       regular},
#endif
      {"versions missing", [](Installation& i, const fs::path&) { fs::remove_all(i.Versions()); },
       [](const Installation& i) {
         return kPrefix + ("lstat " + Shown(i.Versions())) + ": no such file or directory";
       }},
      {"versions is a link", [&](Installation& i, const fs::path& o) { link_in_place(i.Versions(), o); },
       link_message(versions_managed)},
      {"versions is a file",
       [](Installation& i, const fs::path&) {
         fs::remove_all(i.Versions());
         WriteFile(i.Versions(), "x");
       },
       versions_managed},
      {"version folder missing",
       [](Installation& i, const fs::path&) { fs::remove_all(i.VersionDir()); },
       [](const Installation& i) {
         return kPrefix + ("lstat " + Shown(i.VersionDir())) + ": no such file or directory";
       }},
      {"version folder is a link",
       [&](Installation& i, const fs::path& o) { link_in_place(i.VersionDir(), o); },
       link_message(version_managed)},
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
         // Swapping the first digit keeps 64 lowercase hex digits, and the rename keeps the folder
         // named after the new digest. Only the content fails to match.
         other[0] = other[0] == '0' ? '1' : '0';
         i.Rename("1.2.3", other);
       },
       unverified},
      {"application changed after recording",
       [](Installation& i, const fs::path&) {
         // One appended byte changes the content after its digest was recorded.
         std::ofstream(i.Application(), std::ios::binary | std::ios::app) << "x";
       },
       unverified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    // Each case has its own outside folder to hold whatever link_in_place moves out.
    fs::create_directory(base.path() / "outside");
    Installation install(base.path());
    c.change(install, base.path() / "outside");
    std::string message = c.message(install);
    // An empty message stands for the Wine case, where only the prefix can be checked.
    if (message.empty()) {
      ExpectRefused(install, ::testing::StartsWith(kPrefix));
    } else {
      ExpectRefused(install, message);
    }
  }
}

// The size limit is inclusive. An application of exactly k48MiB bytes is verified and run, while
// one byte more is refused as unverifiable.
TEST_F(LauncherTest, VerifiesAnApplicationOfExactly48MiBAndNoMore) {
  Installation install(dir_.path());
  install.PadApplication(k48MiB);
  LaunchResult result = Launch(install, {.args = {"big"}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ParseReport(result.out).args, std::vector<std::string>{"big"});

  install.PadApplication(k48MiB + 1);
  ExpectRefused(install, std::string(kPrefix) + "the installed executable could not be verified");
}

}  // namespace
}  // namespace tavix::launcher::testing
