// The synced project chat commands through the bridge table against the stand-in Studio server:
// the exact request of each, the pairing they need, and that local pending work does not stop them.
#include <gtest/gtest.h>

#include "cmd/desktop/bridge.h"
#include "cmd/desktop/desktop.h"
#include "cmd/desktop/desktop_test_access.h"
#include "internal/platform/process_control.h"
#include "internal/platform/test_support.h"
#include "internal/studio/testing/studio_double.h"

namespace tavix::desktop {
namespace {

using studio::testing::RecordedRequest;
using studio::testing::Reply;
using studio::testing::StudioDouble;

// Flattens a result to one comparable string: "ok" on success, or the error message. A failure
// whose message is exactly "ok" would therefore read the same as a success.
std::string ErrorOf(const Result<Json>& r) { return r.ok() ? "ok" : r.error().Message(); }

// Each test gets its own config directory and a bridge table bound to the Desktop's methods. The
// Desktop is started with an empty project path, so no folder is open. Calls go through the table,
// as the page's would, so argument decoding runs before each method.
class DesktopSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // XDG_CONFIG_HOME is set before the Desktop is made, so anything that finds its configuration
    // through this variable lands in this test's scratch directory.
    ASSERT_TRUE(platform::SetEnv("XDG_CONFIG_HOME", config_.path()).ok());
    BindMethods(table_);
    desktop_ = std::make_unique<Desktop>("");
    // The callback passed to start takes three arguments and does nothing with them.
    desktop_->start(Context::Background(), [](auto&, auto&, auto&) {});
  }
  // TearDown also runs after a test that failed an assertion midway, so every Desktop is shut
  // down.
  void TearDown() override { desktop_->shutdown(); }
  // The empty JSON array default is the argument list for methods that take no parameters.
  Result<Json> Call(std::string_view method, Json args = Json::array()) {
    return table_.Call(*desktop_, method, args);
  }
  // Pairs with the test server's origin and token, passing false as the third argument. An ASSERT
  // inside a void helper returns only from Connect, so a failed connection is reported but the
  // calling test keeps running.
  void Connect() {
    auto info = Call("Connect", {studio_.Origin(), StudioDouble::kToken, false});
    ASSERT_TRUE(info.ok()) << ErrorOf(info);
  }
  // The one request that reached the server since the connection was made.
  RecordedRequest LastRequest() {
    auto requests = studio_.Requests();
    // With nothing recorded, the test fails but gets an empty RecordedRequest instead of calling
    // back() on an empty vector.
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? RecordedRequest{} : requests.back();
  }

  // One bridge call and the HTTP request it must produce: the method and its JSON arguments, then
  // the expected verb, the target with its query string, and the body.
  struct Case {
    const char* method;
    Json args;
    const char* http_method;
    const char* target;
    const char* body;  // exactly as sent; empty for none
  };
  static std::vector<Case> Cases() {
    return {
        {"SyncChats", Json::array(), "GET", "/api/sync/chats", ""},
        {"SyncFiles", Json::array(), "GET", "/api/sync/files", ""},
        {"SyncInstructions", Json::array(), "GET", "/api/sync/instructions", ""},
        {"SearchSyncChats", {"needle <x>", "page-2"}, "POST", "/api/sync/chats/search",
         R"({"query":"needle \u003cx\u003e","cursor":"page-2"})"},
        {"SearchSyncChats", {"first", ""}, "POST", "/api/sync/chats/search", R"({"query":"first"})"},
        {"SyncChat", {"chat/1"}, "GET", "/api/sync/chats/chat%2F1", ""},
        {"SyncTranscript", {"c1", "before", "cur sor&"}, "GET",
         "/api/sync/chats/c1/messages?before=cur+sor%26", ""},
        {"SyncTranscript", {"c1", "around", "m7"}, "GET", "/api/sync/chats/c1/messages?around=m7", ""},
        // Without a cursor the latest page is asked for, whatever the direction.
        {"SyncTranscript", {"c1", "after", ""}, "GET", "/api/sync/chats/c1/messages", ""},
        {"BranchSyncChat", {"c1", {{"messageId", "m2"}, {"actionId", "act-1"}, {"title", ""}}},
         "POST", "/api/sync/chats/c1/branch", R"({"messageId":"m2","actionId":"act-1"})"},
        {"BranchSyncChat", {"c1", {{"messageId", "m2"}, {"actionId", "act-2"}, {"title", "Fork"}}},
         "POST", "/api/sync/chats/c1/branch",
         R"({"messageId":"m2","actionId":"act-2","title":"Fork"})"},
    };
  }

  platform::testing::ScratchDir config_;
  StudioDouble studio_;
  BridgeTable table_;
  std::unique_ptr<Desktop> desktop_;
};

// Every case must fail the same way both before Connect and after a Connect whose project lookup
// returns 404. A token without a project does not open these commands.
TEST_F(DesktopSyncTest, EveryMethodNeedsAPairedProject) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(ErrorOf(Call(c.method, c.args)), "connect a project sync token first") << c.method;
  }
  // The project lookup fails, yet Connect itself still has to succeed.
  studio_.On("GET", "/api/sync/project", Reply::Failure(404, "no project"));
  Connect();
  // Requests are counted after Connect, leaving out its own traffic. The unchanged count at the
  // end shows that every refusal is decided before anything is sent.
  size_t before = studio_.Requests().size();
  for (const Case& c : Cases()) {
    EXPECT_EQ(ErrorOf(Call(c.method, c.args)), "connect a project sync token first") << c.method;
  }
  EXPECT_EQ(studio_.Requests().size(), before);
}

TEST_F(DesktopSyncTest, EachMethodSendsItsRequestWhileLocalWorkIsPending) {
  Connect();
  // A staged edit and a running operation are local work; the chats stay browsable.
  DesktopTestAccess::Stage(*desktop_, StagedEdit{});
  // Occupies the running-operation slot as a generation would. The sync methods must not check it,
  // unlike commands that change local work.
  CancelFunc running = DesktopTestAccess::AdmitOperation(*desktop_);
  for (const Case& c : Cases()) {
    auto result = Call(c.method, c.args);
    EXPECT_TRUE(result.ok()) << c.method << ": " << ErrorOf(result);
    // Each call's request is taken to be the latest one recorded, which holds only because the
    // calls run one after another.
    RecordedRequest sent = LastRequest();
    EXPECT_EQ(sent.method, c.http_method) << c.method;
    EXPECT_EQ(sent.target, c.target) << c.method;
    EXPECT_EQ(sent.body, c.body) << c.method;
    // Every request carries the paired token as a bearer credential.
    EXPECT_EQ(sent.Header("Authorization"), std::string("Bearer ") + StudioDouble::kToken);
  }
  // Releases the admitted slot before TearDown shuts the Desktop down.
  DesktopTestAccess::EndOperation(*desktop_, running);
}

// Fields missing from a reply come back filled with zero values. The transcript reply has no
// touched or files, so the page gets 0 and []. Search matches have no mode or projectId, so those
// become "". Keys are encoded in the wire types' order, not in the reply's order.
TEST_F(DesktopSyncTest, RepliesReachThePageAsTheServerSentThem) {
  Connect();
  studio_.On("GET", "/api/sync/chats",
             Reply::JsonBody(Json::array({{{"id", "c1"}, {"title", "One"}, {"touched", 7},
                                          {"mode", "chat"}, {"projectId", "project-1"}}})));
  studio_.On("GET", "/api/sync/instructions", Reply::JsonBody({{"instructions", "Be brief."}}));
  studio_.On("GET", "/api/sync/files", Reply::JsonBody(Json::array()));
  studio_.On("GET", "/api/sync/chats/c1/messages",
             Reply::JsonBody({{"id", "c1"}, {"title", "One"}, {"mode", "chat"}, {"projectId", "project-1"},
                              {"messages", {{{"id", "m1"}, {"role", "user"}, {"content", "hi"}}}},
                              {"older", "o1"}}));
  studio_.On("POST", "/api/sync/chats/search",
             Reply::JsonBody({{"matches", Json::array({{{"id", "c1"}, {"title", "One"}, {"excerpt", "hi"},
                                                        {"messageId", "m1"}}})},
                              {"next", "n2"}}));
  struct Expect {
    const char* method;
    Json args;
    const char* json;
  } cases[] = {
      {"SyncChats", Json::array(),
       R"([{"id":"c1","title":"One","touched":7,"mode":"chat","projectId":"project-1"}])"},
      {"SyncInstructions", Json::array(), R"({"instructions":"Be brief."})"},
      {"SyncFiles", Json::array(), "[]"},
      {"SyncTranscript", {"c1", "", ""},
       R"({"id":"c1","title":"One","touched":0,"mode":"chat","projectId":"project-1",)"
       R"("messages":[{"id":"m1","role":"user","content":"hi"}],"files":[],"older":"o1"})"},
      {"SearchSyncChats", {"hi", ""},
       R"({"matches":[{"id":"c1","title":"One","touched":0,"mode":"","projectId":"",)"
       R"("excerpt":"hi","messageId":"m1"}],"next":"n2"})"},
  };
  // The ASSERT stops at the first failing method, so later cases are not compared against a
  // missing result.
  for (const Expect& c : cases) {
    auto result = Call(c.method, c.args);
    ASSERT_TRUE(result.ok()) << c.method << ": " << ErrorOf(result);
    EXPECT_EQ(EncodeJson(*result), c.json) << c.method;
  }
  // A failed exchange passes the server's message through.
  studio_.On("GET", "/api/sync/chats/c2", Reply::Failure(403, "this chat is private"));
  // The 403 body's message becomes the error text unchanged.
  EXPECT_EQ(ErrorOf(Call("SyncChat", {"c2"})), "this chat is private");
}

}  // namespace
}  // namespace tavix::desktop
