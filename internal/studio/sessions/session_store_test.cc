// Saving, listing, loading, deleting and compacting workbench sessions in a real configuration
// folder, with hand-written files for everything a damaged or foreign file may hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/platform/process_control.h"
#include "internal/platform/test_support.h"
#include "internal/project/testing/test_tree.h"
#include "internal/studio/sessions/session_store.h"

namespace tavix::studio {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using wire::Message;

constexpr char kServer[] = "https://studio.example";
constexpr char kInvalid[] = "saved session is invalid";
// The variable that names the user's configuration folder.
#ifdef _WIN32
constexpr char kConfigVariable[] = "APPDATA";
#else
constexpr char kConfigVariable[] = "XDG_CONFIG_HOME";
#endif

std::vector<Message> Exchange(const std::string& prompt, const std::string& reply) {
  return {{"user", prompt}, {"assistant", reply}};
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Wine answers success to the system's call that makes a symbolic link but makes none: what the
// store does with links is seen on Linux and on Windows itself.
constexpr char kNoLinks[] = "Wine makes no symbolic links";

// Whether path is a link itself (the C++ library of mingw cannot tell one).
bool IsLink(const std::string& path) {
#ifdef _WIN32
  DWORD attributes = ::GetFileAttributesW(fs::path(path).wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  return fs::is_symlink(path);
#endif
}

// Makes a folder's modification time age ago (the C++ library of mingw sets none on a folder).
void AgeFolder(const std::string& path, std::chrono::hours age) {
#ifdef _WIN32
  HANDLE folder = ::CreateFileW(fs::path(path).wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE) << path;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};  // 100 ns each
  ticks.QuadPart -= static_cast<ULONGLONG>(std::chrono::nanoseconds(age).count() / 100);
  FILETIME then{ticks.LowPart, ticks.HighPart};
  const bool set = ::SetFileTime(folder, nullptr, nullptr, &then);
  ::CloseHandle(folder);
  ASSERT_TRUE(set) << path;
#else
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
#endif
}

std::string ErrorText(const Status& status) { return status.ok() ? "" : status.error().Message(); }
template <class T>
std::string ErrorText(const Result<T>& result) {
  return result.ok() ? "" : result.error().Message();
}

class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::SetEnv(kConfigVariable, config_.path()).ok());
    project_.Write("src/a.go", "package a\n\nfunc A() {}\n");
    project_.Write("src/b.go", "package a\n");
    auto root = platform::Root::Open(project_.path());
    ASSERT_TRUE(root.ok());
    root_ = std::move(*root);
    store_ = Open(kServer);
  }

  std::unique_ptr<SessionStore> Open(const std::string& server) {
    auto store = OpenSessionStore(*root_, server);
    EXPECT_TRUE(store.ok()) << ErrorText(store);
    return std::make_unique<SessionStore>(std::move(*store));
  }
  SessionStore& store() { return *store_; }
  std::string FileOf(const std::string& name) {
    return store().Folder() + "/" + Sha256Hex(ToLower(name)) + ".json";
  }
  std::vector<std::string> ListedNames() {
    auto listed = store().List();
    EXPECT_TRUE(listed.ok()) << ErrorText(listed);
    std::vector<std::string> names;
    for (const SessionInfo& info : listed.ok() ? *listed : std::vector<SessionInfo>{})
      names.push_back(info.name);
    return names;
  }
  // Every file in the store folder.
  std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(store().Folder(), ec))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::testing::ScratchDir config_;
  project::testing::TestTree project_;
  std::unique_ptr<platform::Root> root_;
  std::unique_ptr<SessionStore> store_;
};

TEST_F(SessionStoreTest, SavesOneStrictFileAndLoadsItBack) {
  auto history = Exchange("What does A do?", "Nothing <yet> & more");
  auto saved = store().Save("  Plan A  ", history, {"src/a.go:1-2", "src/b.go"}, " keep it small\r\n");
  ASSERT_TRUE(saved.ok()) << ErrorText(saved);
  EXPECT_EQ(saved->name, "Plan A");
  EXPECT_GT(saved->updatedMs, 0);

  // The file holds the members in their order, written without HTML escaping; nothing else is
  // left in a private folder.
  std::string want = R"({"name":"Plan A","updatedMs":)" + std::to_string(saved->updatedMs) +
                     R"(,"history":[{"role":"user","content":"What does A do?"},)"
                     R"({"role":"assistant","content":"Nothing <yet> & more"}],)"
                     R"("notes":"keep it small","paths":["src/a.go:1-2","src/b.go"],"version":1})";
  EXPECT_EQ(ReadAll(FileOf("plan a")), want);
  EXPECT_THAT(FolderEntries(), ElementsAre(Sha256Hex("plan a") + ".json"));
#ifndef _WIN32  // Windows keeps the folder private by its access rules (see fs_win_test.cc)
  EXPECT_EQ(fs::status(store().Folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(FileOf("plan a")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_TRUE(fs::path(store().Folder()).parent_path() == fs::path(config_.path()) / "TavixAI/workbench");

  auto loaded = store().Load("plan a");
  ASSERT_TRUE(loaded.ok()) << ErrorText(loaded);
  SavedSession expect;
  static_cast<SessionInfo&>(expect) = *saved;
  expect.history = history;
  expect.notes = "keep it small";
  expect.paths = {"src/a.go:1-2", "src/b.go"};
  EXPECT_EQ(*loaded, expect);
  EXPECT_EQ(EncodeJson(ToJson(*loaded)).find(R"("skipped")"), std::string::npos);

  // Notes alone are a session; without notes and history there is nothing to save. Empty lists
  // are stored as null.
  ASSERT_TRUE(store().Save("notes only", {}, {}, "remember this").ok());
  EXPECT_NE(ReadAll(FileOf("notes only")).find(R"("history":null,"notes":"remember this","paths":null)"),
            std::string::npos);
  EXPECT_EQ(store().Load("notes only")->notes, "remember this");
  EXPECT_EQ(ErrorText(store().Save("empty", {}, {}, " \n ")),
            "add notes or complete an exchange before saving a session");
}

TEST_F(SessionStoreTest, NamesAreTrimmedBoundedAndShareAFileAcrossLetterCase) {
  std::string cyrillic;
  for (int i = 0; i < 80; ++i) cyrillic += "ж";
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {cyrillic, true},         {cyrillic + "ж", false}, {"tab\there", false},
      {"line\nfeed", false},    {"   ", false},          {"", false},
      {"bidi\u202Eevil", false}, {"c1\u0085x", false},    {std::string("bad\xff"), false},
      {"../../outside", true},  {"/etc/passwd", true},
  };
  for (const Case& c : cases) {
    auto saved = store().Save(c.name, {}, {}, "n");
    if (c.ok) {
      EXPECT_TRUE(saved.ok()) << c.name << ": " << ErrorText(saved);
    } else {
      EXPECT_EQ(ErrorText(saved), "enter a session name between 1 and 80 characters") << c.name;
    }
  }
  // Names that look like paths stay names: their files are digests inside the store folder.
  for (const std::string& name : FolderEntries()) {
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{64}\\.json"))) << name;
  }
  EXPECT_FALSE(fs::exists(config_.path() + "/TavixAI/outside"));

  ASSERT_TRUE(store().Save("Plan", Exchange("q", "a"), {}, "").ok());
  ASSERT_TRUE(store().Save("plan", Exchange("q2", "a2"), {}, "").ok());
  auto loaded = store().Load("PLAN");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->name, "plan");
  EXPECT_EQ(loaded->history, Exchange("q2", "a2"));
  std::vector<std::string> names = ListedNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "plan"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Plan"), 0);
}

TEST_F(SessionStoreTest, RefusesBadSelectionsAndOversizedSessions) {
  std::vector<std::string> nine(9, "src/a.go");
  for (const std::vector<std::string>& paths :
       {nine, {".git/config"}, {"../outside.go"}, {"/etc/passwd"}, {"src/a.go:1-2", "src/.env"}}) {
    EXPECT_EQ(ErrorText(store().Save("s", Exchange("q", "a"), paths, "")),
              "the session contains an invalid source selection")
        << paths.back();
  }
  EXPECT_EQ(ErrorText(store().Save("s", {{"assistant", "a"}, {"user", "q"}}, {}, "")),
            "workbench exchanges must alternate user and assistant messages");

  // Control characters are stored escaped, six bytes each: a full history of them and eight long
  // selections no longer fit the file limit.
  std::string dir;
  while (dir.size() < 26000) dir += "abcdefghi/";
  std::vector<std::string> long_paths(8, dir + "x.go");
  auto large = store().Save("large", Exchange(std::string(16000, '\x01'), std::string(16000, '\x02')),
                            long_paths, "");
  EXPECT_EQ(ErrorText(large), "the session is too large to save");
  EXPECT_FALSE(fs::exists(FileOf("large")));
}

// Files written by hand, by a later version or by something else entirely: each is left out of
// the list, fails to load with its error, and is never replaced by a save under its name.
TEST_F(SessionStoreTest, DamagedOrForeignFilesAreRefusedAndKept) {
  ASSERT_TRUE(store().Save("good", Exchange("q", "a"), {}, "").ok());
  auto record = [](const std::string& name, const std::string& tail) {
    return R"({"name":")" + name + R"(","updatedMs":5,"history":null,"notes":"n","paths":null)" + tail;
  };
  struct Case {
    std::string label;
    std::string name;     // the session name whose file is written
    std::string content;  // empty: something other than a file
    std::string error = kInvalid;
  } cases[] = {
      {"future version", "v2", record("v2", R"(,"version":2})")},
      {"extra member", "extra", record("extra", R"(,"version":1,"colour":"red"})")},
      {"second value", "second", record("second", R"(,"version":1} {})")},
      {"no version", "noversion", record("noversion", "}")},
      {"skipped stored", "skipped", record("skipped", R"(,"skipped":1,"version":1})")},
      {"zero time", "zero", R"({"name":"zero","updatedMs":0,"notes":"n","version":1})"},
      {"nothing to resume", "hollow", R"({"name":"hollow","updatedMs":5,"version":1})"},
      {"name of another file", "renamed", record("other", R"(,"version":1})")},
      {"untrimmed name", "spaced", record(" spaced", R"(,"version":1})")},
      {"string time", "stringtime", R"({"name":"stringtime","updatedMs":"5","notes":"n","version":1})"},
      {"not JSON", "garbage", "{\"name\":\"garbage\",\"upd"},
      {"array", "array", "[]"},
      {"odd history", "odd", R"({"name":"odd","updatedMs":5,"history":[{"role":"user","content":"q"}],"version":1})"},
      {"nine paths", "ninepaths", R"({"name":"ninepaths","updatedMs":5,"notes":"n","paths":["a","a","a","a","a","a","a","a","a"],"version":1})"},
      {"oversized", "oversized", record("oversized", R"(,"version":1})") + std::string(393217, ' ')},
      {"unnormalized notes", "notes", R"({"name":"notes","updatedMs":5,"notes":" n ","version":1})",
       "saved workbench notes are invalid"},
      {"folder", "folder", ""},
  };
  for (const Case& c : cases) {
    if (c.content.empty()) {
      fs::create_directory(FileOf(c.name));
    } else {
      WriteAll(FileOf(c.name), c.content);
    }
  }
  // A link to a good session elsewhere is not a session either.
  std::string outside = config_.path() + "/elsewhere.json";
  fs::copy_file(FileOf("good"), outside);
  if (!platform::testing::RunningUnderWine()) platform::testing::MakeSymlink(outside, FileOf("linked"));

  EXPECT_THAT(ListedNames(), ElementsAre("good"));
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText(store().Load(c.name)), c.error) << c.label;
    EXPECT_EQ(ErrorText(store().Save(c.name, {}, {}, "replacement")), c.error) << c.label;
    if (!c.content.empty()) {
      EXPECT_EQ(ReadAll(FileOf(c.name)), c.content) << c.label;
    }
  }
  if (!platform::testing::RunningUnderWine()) {
    EXPECT_EQ(ErrorText(store().Load("linked")), kInvalid);
    EXPECT_EQ(ErrorText(store().Save("linked", {}, {}, "through the link")), kInvalid);
    EXPECT_TRUE(IsLink(FileOf("linked")));
    EXPECT_EQ(ReadAll(outside), ReadAll(FileOf("good")));
  }

  // Deleting is the user's way out: the damaged file goes and the name is free again.
  ASSERT_TRUE(store().Delete("v2").ok());
  EXPECT_FALSE(fs::exists(FileOf("v2")));
  EXPECT_TRUE(store().Save("v2", {}, {}, "fresh").ok());
  EXPECT_EQ(store().Load("v2")->notes, "fresh");
}

// A link anywhere from the configuration folder down to the store folder is never followed:
// sessions are neither written to nor read from where it points, and the error names it.
TEST_F(SessionStoreTest, AStoreFolderReachedThroughALinkIsRefused) {
  if (platform::testing::RunningUnderWine()) GTEST_SKIP() << kNoLinks;
  const std::string store_folder = store().Folder();
  const std::string workbench = fs::path(store_folder).parent_path().string();
  for (const std::string& linked : {store_folder, workbench}) {
    SCOPED_TRACE(linked);
    ASSERT_TRUE(store().Save("plan", Exchange("q", "a"), {}, "kept").ok());
    const fs::path inside = fs::path(FileOf("plan")).lexically_relative(linked);
    // The real folder, with its session, now sits elsewhere and a link stands in its place.
    const std::string elsewhere = config_.path() + "/elsewhere";
    fs::rename(linked, elsewhere);
    platform::testing::MakeSymlink(elsewhere, linked);
    const std::string error =
        "saved sessions are kept only in real folders, and \"" + linked + "\" is not one";
    const std::string before = ReadAll(fs::path(elsewhere) / inside);

    EXPECT_EQ(ErrorText(store().Save("plan", Exchange("q2", "a2"), {}, "through the link")),
              error);
    EXPECT_EQ(ErrorText(store().Save("other", Exchange("q", "a"), {}, "new")), error);
    EXPECT_EQ(ErrorText(store().Load("plan")), error);
    EXPECT_EQ(ErrorText(store().List()), error);
    EXPECT_EQ(ErrorText(store().Delete("plan")), error);
    // What the link points to is as it was: one session, unchanged.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) {
      if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadAll(fs::path(elsewhere) / inside), before);

    fs::remove(linked);
    fs::rename(elsewhere, linked);
    EXPECT_EQ(store().Load("plan")->notes, "kept");
    fs::remove_all(workbench);
  }
}

// A temporary file that a stopped save left behind goes at the next save, once it is old enough
// to belong to no save under way; a recent one, and anything that is not a file, stays.
TEST_F(SessionStoreTest, ASaveRemovesStaleTemporaryFiles) {
  ASSERT_TRUE(store().Save("plan", Exchange("q", "a"), {}, "").ok());
  const auto now = fs::file_time_type::clock::now();
  const std::string stale = store().Folder() + "/.session-0123456789abcdef";
  const std::string recent = store().Folder() + "/.session-fedcba9876543210";
  const std::string folder = store().Folder() + "/.session-folder";
  WriteAll(stale, "{\"name\":\"pl");
  WriteAll(recent, "{\"name\":\"pl");
  fs::create_directory(folder);
  fs::last_write_time(stale, now - std::chrono::minutes(11));
  fs::last_write_time(recent, now - std::chrono::minutes(9));
  AgeFolder(folder, std::chrono::hours(2));

  ASSERT_TRUE(store().Save("other", Exchange("q", "a"), {}, "").ok());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_THAT(ListedNames(), ElementsAre("other", "plan"));
}

TEST_F(SessionStoreTest, ListsNewestFirstAndEqualTimesByName) {
  EXPECT_TRUE(ListedNames().empty());  // no folder yet
  ASSERT_TRUE(store().Save("first", {}, {}, "n").ok());
  fs::create_directories(store().Folder());
  for (const std::string name : {"b-same", "a-same"}) {
    WriteAll(FileOf(name), R"({"name":")" + name + R"(","updatedMs":99999999999999,"notes":"n","version":1})");
  }
  WriteAll(store().Folder() + "/.session-0123456789abcdef", "{half a save");
  WriteAll(store().Folder() + "/notes.txt", "not a session");
  EXPECT_THAT(ListedNames(), ElementsAre("a-same", "b-same", "first"));
}

TEST_F(SessionStoreTest, LoadDropsRepeatedAndUnreadableSelections) {
  project_.Write("gone.go", "package gone\n");
  std::vector<std::string> paths = {"src/a.go:1-2", "SRC/A.go:3-3", "gone.go", "src/b.go", "src/a.go"};
  ASSERT_TRUE(store().Save("work", Exchange("q", "a"), paths, "").ok());
  fs::remove(project_ / "gone.go");
  auto loaded = store().Load("work");
  ASSERT_TRUE(loaded.ok()) << ErrorText(loaded);
  EXPECT_THAT(loaded->paths, ElementsAre("src/a.go:1-2", "src/b.go"));
  EXPECT_EQ(loaded->skipped, 3);
  EXPECT_NE(EncodeJson(ToJson(*loaded)).find(R"("skipped":3)"), std::string::npos);
}

TEST_F(SessionStoreTest, MissingSessionsAreNamedInTheError) {
  EXPECT_EQ(ErrorText(store().Load("  never saved ")),
            "no saved session named \"never saved\" for this project");
  EXPECT_EQ(ErrorText(store().Delete("never")), "no saved session named \"never\" for this project");
  ASSERT_TRUE(store().Save("once", {}, {}, "n").ok());
  ASSERT_TRUE(store().Delete("ONCE").ok());
  EXPECT_EQ(ErrorText(store().Delete("once")), "no saved session named \"once\" for this project");
  EXPECT_EQ(ErrorText(store().Load("x\ty")), "enter a session name between 1 and 80 characters");
}

TEST_F(SessionStoreTest, EachServerAndFolderHasItsOwnSessions) {
  ASSERT_TRUE(store().Save("shared name", {}, {}, "first server").ok());
  auto other = Open("https://other.example");
  EXPECT_NE(other->Folder(), store().Folder());
  auto listed = other->List();
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());

  // The same folder reached through a link is the same project.
  if (platform::testing::RunningUnderWine()) GTEST_SKIP() << kNoLinks;
  fs::path link = fs::path(config_.path()) / "project-link";
  platform::testing::MakeSymlink(project_.path(), link.string());
  auto via_link = platform::Root::Open(link.string());
  ASSERT_TRUE(via_link.ok());
  auto linked = OpenSessionStore(**via_link, kServer);
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->Folder(), store().Folder());
  EXPECT_EQ(linked->Load("shared name")->notes, "first server");
}

TEST_F(SessionStoreTest, CompactionSavesACheckpointBeforeReplacingTheHistory) {
  Workbench workbench;
  ASSERT_TRUE(workbench.SetNotes("old notes").ok());
  for (const std::string draft : {"", "   \n  "}) {
    EXPECT_EQ(ErrorText(store().Compact(workbench, {}, draft)),
              "save a draft between 1 and 2,048 bytes to compact the workbench");
  }
  EXPECT_EQ(ErrorText(store().Compact(workbench, {}, std::string(2049, 'x'))),
            "save a draft between 1 and 2,048 bytes to compact the workbench");
  EXPECT_EQ(ErrorText(store().Compact(workbench, {}, "draft")), "there is no transcript to compact");

  workbench.Record("first question", "first answer");
  auto compacted = store().Compact(workbench, {"src/a.go"}, "  the summary  ");
  ASSERT_TRUE(compacted.ok()) << ErrorText(compacted);
  EXPECT_EQ(compacted->notes, "the summary");
  EXPECT_TRUE(std::regex_match(
      compacted->checkpoint,
      std::regex("Before compaction \\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2} [0-9a-f]{16}")))
      << compacted->checkpoint;
  EXPECT_EQ(workbench.Notes(), "the summary");
  EXPECT_TRUE(workbench.History().empty());

  auto checkpoint = store().Load(compacted->checkpoint);
  ASSERT_TRUE(checkpoint.ok()) << ErrorText(checkpoint);
  EXPECT_EQ(checkpoint->history, Exchange("first question", "first answer"));
  EXPECT_EQ(checkpoint->notes, "old notes");
  EXPECT_THAT(checkpoint->paths, ElementsAre("src/a.go"));
  EXPECT_THAT(ListedNames(), ElementsAre(compacted->checkpoint));
}

TEST_F(SessionStoreTest, AFailedCheckpointLeavesTheWorkbenchAlone) {
  Workbench workbench;
  ASSERT_TRUE(workbench.SetNotes("old notes").ok());
  workbench.Record("q", "a");
  // The store folder cannot be made: a file stands where it belongs.
  fs::create_directories(fs::path(store().Folder()).parent_path());
  WriteAll(store().Folder(), "in the way");
  EXPECT_FALSE(store().Compact(workbench, {}, "summary").ok());
  EXPECT_EQ(workbench.Notes(), "old notes");
  EXPECT_EQ(workbench.History(), Exchange("q", "a"));
  // A bad selection fails the checkpoint the same way.
  fs::remove(store().Folder());
  EXPECT_EQ(ErrorText(store().Compact(workbench, {"../x"}, "summary")),
            "the session contains an invalid source selection");
  EXPECT_EQ(workbench.History(), Exchange("q", "a"));
}

}  // namespace
}  // namespace tavix::studio
