// The workbench session commands through the bridge table: saved sessions of a real folder in a
// private configuration folder, and copies into a chat of the stand-in Studio server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cmd/desktop/bridge.h"
#include "cmd/desktop/desktop.h"
#include "cmd/desktop/desktop_test_access.h"
#include "internal/base/crypto.h"
#include "internal/platform/process_control.h"
#include "internal/platform/test_support.h"
#include "internal/project/testing/test_tree.h"
#include "internal/studio/testing/studio_double.h"

namespace tavix::desktop {
namespace {

namespace fs = std::filesystem;
using studio::testing::Reply;
using studio::testing::StudioDouble;

// This matches the text the session commands return whenever hasPendingWork reports a running
// operation or a staged edit.
constexpr char kFinishFirst[] = "finish the current generation or review first";

// A success becomes "ok", so comparing against an expected error text fails readably.
std::string ErrorOf(const Result<Json>& r) { return r.ok() ? "ok" : r.error().Message(); }

// Each pair is recorded once and becomes a user message followed by an assistant message, as the
// resumed history at 613 shows.
studio::Workbench WorkbenchWith(const std::string& notes,
                                std::vector<std::pair<std::string, std::string>> exchanges) {
  studio::Workbench workbench;
  EXPECT_TRUE(workbench.SetNotes(notes).ok());
  for (const auto& [prompt, reply] : exchanges) workbench.Record(prompt, reply);
  return workbench;
}

class DesktopSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Session stores live under the config folder, so pointing XDG_CONFIG_HOME at a scratch folder
    // keeps them private to the test.
    ASSERT_TRUE(platform::SetEnv("XDG_CONFIG_HOME", config_.path()).ok());
    tree_.Write("src/a.go", "package a\n");
    BindMethods(table_);
  }
  void TearDown() override {
    if (desktop_) desktop_->shutdown();
  }
  // Open replaces desktop_. Callers shut the previous Desktop down first, as at 581.
  void Open(const std::string& folder) {
    desktop_ = std::make_unique<Desktop>(folder);
    desktop_->start(Context::Background(), [](auto&, auto&, auto&) {});
  }
  Result<Json> Call(std::string_view method, Json args = Json::array()) {
    return table_.Call(*desktop_, method, args);
  }
  void Connect() {
    // A successful Connect sets a token, so workbenchStore switches from TAVIX_DEFAULT_SERVER to
    // the connected server's sessions.
    auto info = Call("Connect", {studio_.Origin(), StudioDouble::kToken, false});
    ASSERT_TRUE(info.ok()) << ErrorOf(info);
  }
  std::vector<std::string> SessionNames() {
    auto listed = Call("WorkbenchSessions");
    EXPECT_TRUE(listed.ok()) << ErrorOf(listed);
    std::vector<std::string> names;
    if (listed.ok()) {
      for (const Json& info : *listed) names.push_back(info["name"]);
    }
    return names;
  }
  // The session folder of the open project for a server.
  std::string StoreFolder(const std::string& server) {
    // StoreFolder opens its own root and store for a given server, so tests can inspect or seed
    // the folder the Desktop uses without calling it.
    auto root = platform::Root::Open(tree_.path());
    EXPECT_TRUE(root.ok());
    auto store = studio::OpenSessionStore(**root, server);
    EXPECT_TRUE(store.ok());
    return store.ok() ? store->Folder() : "";
  }

  platform::testing::ScratchDir config_;
  project::testing::TestTree tree_;
  StudioDouble studio_;
  BridgeTable table_;
  std::unique_ptr<Desktop> desktop_;
};

TEST_F(DesktopSessionsTest, StoreCommandsNeedAFolderAndNoPendingWork) {
  // Without a folder, workbenchStore fails on its first check for all five store commands.
  Open("");
  struct Case {
    const char* method;
    Json args;
  } cases[] = {{"WorkbenchSessions", Json::array()}, {"SaveWorkbench", {"s", Json::array()}},
               {"ResumeWorkbench", {"s"}},            {"CompactWorkbench", {"d", Json::array()}},
               {"DeleteWorkbench", {"s"}}};
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(Call(c.method, c.args)), "open a project before managing saved sessions")
        << c.method;
  }
  // Clearing the conversation needs no folder.
  DesktopTestAccess::SetWorkbench(*desktop_, WorkbenchWith("notes", {{"q", "a"}}));
  // ResetWorkbench checks only for pending work, so it runs without a folder and clears both the
  // history and the notes.
  ASSERT_TRUE(Call("ResetWorkbench").ok());
  EXPECT_TRUE(DesktopTestAccess::Workbench(*desktop_).History().empty());
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop_).Notes(), "");

  desktop_->shutdown();
  Open(tree_.path());
  DesktopTestAccess::SetWorkbench(*desktop_, WorkbenchWith("notes", {{"q", "a"}}));
  // A running operation, then a staged edit, block every command and change nothing.
  CancelFunc running = DesktopTestAccess::AdmitOperation(*desktop_);
  // Round 0 runs with an admitted operation and round 1 with an empty staged edit. Both count as
  // pending work, and the notes survive each refusal.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(Call(c.method, c.args)), kFinishFirst) << c.method;
    EXPECT_EQ(ErrorOf(Call("ResetWorkbench")), kFinishFirst);
    EXPECT_EQ(DesktopTestAccess::Workbench(*desktop_).Notes(), "notes");
    if (round == 0) {
      DesktopTestAccess::EndOperation(*desktop_, running);
      DesktopTestAccess::Stage(*desktop_, StagedEdit{});
    }
  }
  // Every store command was refused before a store was opened, so no session folder was created.
  EXPECT_FALSE(fs::exists(config_.path() + "/TavixAI/workbench"));
}

TEST_F(DesktopSessionsTest, SaveResumeAndDeleteReplaceTheConversation) {
  Open(tree_.path());
  DesktopTestAccess::SetWorkbench(*desktop_, WorkbenchWith("pinned", {{"why?", "because"}}));
  // The name " Morning " is saved trimmed as "Morning". gone.go does not exist in the tree.
  auto saved = Call("SaveWorkbench", {" Morning ", {"src/a.go", "gone.go"}});
  ASSERT_TRUE(saved.ok()) << ErrorOf(saved);
  EXPECT_EQ((*saved)["name"], "Morning");
  EXPECT_GT((*saved)["updatedMs"].get<int64_t>(), 0);
  EXPECT_EQ(SessionNames(), std::vector<std::string>{"Morning"});

  ASSERT_TRUE(Call("ResetWorkbench").ok());
  // Resuming by "morning" finds "Morning", and deleting by "MORNING" below does too, so names are
  // matched without regard to case.
  auto resumed = Call("ResumeWorkbench", {"morning"});
  ASSERT_TRUE(resumed.ok()) << ErrorOf(resumed);
  // The file that no longer exists is dropped and counted.
  EXPECT_EQ(EncodeJson(*resumed),
            R"({"name":"Morning","updatedMs":)" + std::to_string((*saved)["updatedMs"].get<int64_t>()) +
                R"(,"history":[{"role":"user","content":"why?"},{"role":"assistant","content":"because"}],)"
                R"("notes":"pinned","paths":["src/a.go"],"skipped":1})");
  studio::Workbench after = DesktopTestAccess::Workbench(*desktop_);
  EXPECT_EQ(after.Notes(), "pinned");
  // The resumed history equals that of a new workbench with the same exchange.
  EXPECT_EQ(after.History(), WorkbenchWith("", {{"why?", "because"}}).History());

  ASSERT_TRUE(Call("DeleteWorkbench", {"MORNING"}).ok());
  EXPECT_TRUE(SessionNames().empty());
  EXPECT_EQ(ErrorOf(Call("ResumeWorkbench", {"Morning"})),
            "no saved session named \"Morning\" for this project");
  // A selection path outside the project makes the whole save fail.
  EXPECT_EQ(ErrorOf(Call("SaveWorkbench", {"x", {"../outside"}})),
            "the session contains an invalid source selection");
}

TEST_F(DesktopSessionsTest, AResumeThatFailsKeepsTheConversation) {
  Open(tree_.path());
  std::string folder = StoreFolder(TAVIX_DEFAULT_SERVER);
  fs::create_directories(folder);
  // This writes a session file directly under the SHA-256 hex of its name. Its notes are one byte
  // over the 2,048-byte bound named by CompactWorkbench's error.
  std::ofstream(folder + "/" + Sha256Hex("long notes") + ".json")
      << R"({"name":"long notes","updatedMs":5,"notes":")" << std::string(2049, 'n')
      << R"(","version":1})";
  DesktopTestAccess::SetWorkbench(*desktop_, WorkbenchWith("mine", {{"q", "a"}}));
  // Notes are normalized before SetNotes and Resume run, so the rejection leaves the current notes
  // and both messages in place.
  EXPECT_EQ(ErrorOf(Call("ResumeWorkbench", {"long notes"})), "saved workbench notes are invalid");
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop_).Notes(), "mine");
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop_).History().size(), 2u);
}

TEST_F(DesktopSessionsTest, EachServerKeepsItsOwnSessionsForTheFolder) {
  Open(tree_.path());
  DesktopTestAccess::SetWorkbench(*desktop_, WorkbenchWith("offline notes", {}));
  // Before Connect, sessions go to the default server's store. After Connect they go to the
  // connected origin's store, and Disconnect brings the first set back.
  ASSERT_TRUE(Call("SaveWorkbench", {"offline", Json::array()}).ok());
  EXPECT_TRUE(fs::exists(StoreFolder(TAVIX_DEFAULT_SERVER)));

  Connect();
  EXPECT_TRUE(SessionNames().empty());
  DesktopTestAccess::SetWorkbench(*desktop_, WorkbenchWith("online notes", {}));
  ASSERT_TRUE(Call("SaveWorkbench", {"online", Json::array()}).ok());
  EXPECT_TRUE(fs::exists(StoreFolder(studio_.Origin())));
  EXPECT_EQ(SessionNames(), std::vector<std::string>{"online"});

  ASSERT_TRUE(Call("Disconnect").ok());
  EXPECT_EQ(SessionNames(), std::vector<std::string>{"offline"});
}

TEST_F(DesktopSessionsTest, CompactionPinsTheDraftAfterACheckpoint) {
  Open(tree_.path());
  DesktopTestAccess::SetWorkbench(*desktop_, WorkbenchWith("old", {{"q1", "a1"}, {"q2", "a2"}}));
  // A draft of only spaces counts as empty and is refused.
  EXPECT_EQ(ErrorOf(Call("CompactWorkbench", {"   ", Json::array()})),
            "save a draft between 1 and 2,048 bytes to compact the workbench");
  // The trailing "\r\n" is trimmed from the pinned notes. The old history and notes are saved as a
  // checkpoint session, then the history is cleared.
  auto compacted = Call("CompactWorkbench", {"summary of both\r\n", {"src/a.go"}});
  ASSERT_TRUE(compacted.ok()) << ErrorOf(compacted);
  EXPECT_EQ((*compacted)["notes"], "summary of both");
  std::string checkpoint = (*compacted)["checkpoint"];
  EXPECT_EQ(checkpoint.rfind("Before compaction ", 0), 0u) << checkpoint;
  EXPECT_EQ(SessionNames(), std::vector<std::string>{checkpoint});
  studio::Workbench after = DesktopTestAccess::Workbench(*desktop_);
  EXPECT_TRUE(after.History().empty());
  EXPECT_EQ(after.Notes(), "summary of both");
  // After compaction the history is empty, so a second compaction has nothing to work on.
  EXPECT_EQ(ErrorOf(Call("CompactWorkbench", {"again", Json::array()})),
            "there is no transcript to compact");

  auto checkpointed = Call("ResumeWorkbench", {checkpoint});
  ASSERT_TRUE(checkpointed.ok());
  EXPECT_EQ((*checkpointed)["notes"], "old");
  // The checkpoint keeps both earlier exchanges as four messages, along with the old notes.
  EXPECT_EQ((*checkpointed)["history"].size(), 4u);
}

TEST_F(DesktopSessionsTest, CopiesTheConversationIntoThePairedProjectOnly) {
  Open("");
  DesktopTestAccess::SetWorkbench(*desktop_, WorkbenchWith("notes", {{"q <1>", "a & b"}}));
  const char kIntended[] = "connect the intended project before copying a session";
  EXPECT_EQ(ErrorOf(Call("WorkbenchCopyPreview", {"project-1"})), kIntended);
  EXPECT_EQ(ErrorOf(Call("CopyWorkbench", {"project-1", "t"})), kIntended);

  Connect();  // pairs "project-1" and keeps nothing of the history
  EXPECT_EQ(ErrorOf(Call("WorkbenchCopyPreview", {"project-1"})),
            "complete an exchange before copying this session");
  DesktopTestAccess::SetWorkbench(*desktop_, WorkbenchWith("notes", {{"q <1>", "a & b"}}));
  // Only the connected project's id is accepted. project-2 fails the same check as having no
  // project at all.
  EXPECT_EQ(ErrorOf(Call("WorkbenchCopyPreview", {"project-2"})), kIntended);
  auto preview = Call("WorkbenchCopyPreview", {"project-1"});
  ASSERT_TRUE(preview.ok()) << ErrorOf(preview);
  // EncodeJson's default escapes <, > and &, while the posted body at 705 carries them literally.
  EXPECT_EQ(EncodeJson(*preview),
            R"([{"role":"user","content":"q \u003c1\u003e"},{"role":"assistant","content":"a \u0026 b"}])");

  auto chat = Call("CopyWorkbench", {"project-1", "Copied"});
  ASSERT_TRUE(chat.ok()) << ErrorOf(chat);
  EXPECT_EQ(EncodeJson(*chat),
            R"({"id":"chat-copy","title":"Test chat","touched":1,"mode":"code","projectId":"project-1"})");
  auto posted = studio_.Requests("/api/sync/chats");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].method, "POST");
  // The connection token is sent as a bearer token.
  EXPECT_EQ(posted[0].Header("Authorization"), std::string("Bearer ") + StudioDouble::kToken);
  EXPECT_EQ(posted[0].body,
            R"({"title":"Copied","messages":[{"role":"user","content":"q <1>"},)"
            R"({"role":"assistant","content":"a & b"}]})"
            "\n");
  // Copying leaves the local conversation as it was.
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop_).History().size(), 2u);

  // The server now replies with a different projectId. CopyWorkbench checks the reply after the
  // call and turns it into an error.
  studio_.On("POST", "/api/sync/chats",
             Reply::JsonBody({{"id", "c9"}, {"title", "t"}, {"mode", "code"}, {"projectId", "project-9"}}));
  EXPECT_EQ(ErrorOf(Call("CopyWorkbench", {"project-1", "Copied"})),
            "Studio returned a conversation for a different project");

  // An empty staged edit passes the project check but then blocks both the preview and the copy as
  // pending work.
  DesktopTestAccess::Stage(*desktop_, StagedEdit{});
  EXPECT_EQ(ErrorOf(Call("WorkbenchCopyPreview", {"project-1"})), kFinishFirst);
  EXPECT_EQ(ErrorOf(Call("CopyWorkbench", {"project-1", "Copied"})), kFinishFirst);
}

}  // namespace
}  // namespace tavix::desktop
