/*
 * Exercises the Studio connection against a StudioDouble that records each request it receives and
 * answers with canned Reply values set per method and path through On(). The free tests check
 * helpers that need no server: origin and token validation, the remembered JSON form, per-path
 * headers, escaping and the Git review request. StudioTest cases call Connection operations, then
 * read studio.Requests() back to check method, target, headers and body, and use As<ResponseError>
 * to see how failed statuses surface. A reply set with On() stays in place until the same route is
 * set again, so later steps in one test see the most recent reply.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/studio/connection.h"
#include "internal/studio/send_request.h"
#include "internal/studio/testing/studio_double.h"

namespace tavix::studio {
namespace {

using testing::Reply;
using testing::StudioDouble;

// Both overloads turn success into an empty string, so one EXPECT_EQ can compare an expected error
// text and an empty expected text means no error.
std::string ErrorText(const Status& status) { return status.ok() ? "" : status.error().Message(); }
template <class T>
std::string ErrorText(const Result<T>& result) {
  return result.ok() ? "" : result.error().Message();
}

// A token of exactly 43 allowed characters, so Validate accepts it and only the server can refuse
// it.
const std::string kToken(43, 'a');

TEST(ValidateOriginTest, Origins) {
  struct Case {
    std::string server;
    bool ok;
  } cases[] = {
      {"https://studio.example.com", true},
      {"https://studio.example.com:8443", true},
      {"https://127.0.0.1", true},
      {"https://[2001:db8::1]:443", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:41231", true},
      {"https://studio.example.com/", false},
      {"https://studio.example.com/api", false},
      {"https://studio.example.com?x=1", false},
      {"https://studio.example.com#top", false},
      {"https://user@studio.example.com", false},
      {"https://user:pw@studio.example.com", false},
      {"HTTPS://studio.example.com", false},
      {"http://localhost:8080", false},
      {"http://[::1]:8080", false},
      {"http://127.0.0.2", false},
      {"http://studio.example.com", false},
      {"ftp://studio.example.com", false},
      {"https://", false},
      {"https://:443", false},
      {"https://host:", false},
      {"https://host:http", false},
      {"studio.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Status status = ValidateOrigin(c.server);
    EXPECT_EQ(status.ok(), c.ok) << c.server;
    if (!c.ok) {
      EXPECT_EQ(ErrorText(status), "server must be an HTTPS origin or loopback HTTP origin");
    }
  }
}

// The origin is checked before the token, so a bad origin with a bad token reports the origin
// message. A valid token may mix all the allowed characters, while 42 or 44 characters, "+", "/",
// a space or an empty token all give the one token message.
TEST(ConnectionTest, ValidateChecksOriginThenToken) {
  EXPECT_TRUE((Connection{"https://s.example", kToken}).Validate().ok());
  EXPECT_TRUE((Connection{"https://s.example", "Ab0_-" + std::string(38, 'z')}).Validate().ok());
  const std::string bad_token = "provide a 43-character Studio token";
  for (std::string token : {std::string(42, 'a'), std::string(44, 'a'), std::string(42, 'a') + "+",
                            std::string(42, 'a') + "/", std::string(42, 'a') + " ", std::string()}) {
    EXPECT_EQ(ErrorText((Connection{"https://s.example", token}).Validate()), bad_token) << token;
  }
  EXPECT_EQ(ErrorText((Connection{"http://s.example", "short"}).Validate()),
            "server must be an HTTPS origin or loopback HTTP origin");
}

// ToJson writes server before token, and FromJson reads that text back into a Connection equal
// under the defaulted operator==.
TEST(ConnectionTest, RememberedForm) {
  Connection connection{"https://s.example", kToken};
  EXPECT_EQ(EncodeJson(ToJson(connection)), R"({"server":"https://s.example","token":")" + kToken + R"("})");
  Connection back;
  ASSERT_TRUE(FromJson(*ParseJson(EncodeJson(ToJson(connection))), back).ok());
  EXPECT_EQ(back, connection);
}

// Headers depend on the path and on whether a body is sent: a GET gets Authorization alone, a JSON
// body adds Content-Type, streamed paths add Accept and the queue header, and only /api/complete
// also asks for the edit format and multiple matches. Each comparison is against a whole
// HeaderList, so names, values and order must all match.
TEST(RequestHeadersTest, OrderAndFormPerPath) {
  using H = HeaderList;
  const std::string bearer = "Bearer " + kToken;
  EXPECT_EQ(RequestHeaders("/api/models", kToken, false), (H{{"Authorization", bearer}}));
  EXPECT_EQ(RequestHeaders("/api/sync/chats/search", kToken, true),
            (H{{"Authorization", bearer}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(RequestHeaders("/api/complete", kToken, true),
            (H{{"Authorization", bearer},
               {"Content-Type", "application/json"},
               {"Accept", "text/event-stream"},
               {"Tavix-Runpod-Queue", "allow-cold"},
               {"Tavix-Edit-Format", "exact-text-v1"},
               {"Tavix-Edit-Matches", "multiple"}}));
  H streamed{{"Authorization", bearer},
             {"Content-Type", "application/json"},
             {"Accept", "text/event-stream"},
             {"Tavix-Runpod-Queue", "allow-cold"}};
  EXPECT_EQ(RequestHeaders("/api/sync/turn", kToken, true), streamed);
  EXPECT_EQ(RequestHeaders("/api/sync/chats/c1/retry", kToken, true), streamed);
}

TEST(EscapeTest, PathSegmentAndQuery) {
  // Path escaping encodes "/", space, "?", ";" and "," but keeps ":@&=+$~", so an identifier can't
  // add a path level. Query escaping turns a space into "+" and encodes "/", "=", "&" and "+", so
  // a value can't split into more parameters.
  EXPECT_EQ(EscapePathSegment("a/b c?d;e,f:g@h&i=j+k$l~m"), "a%2Fb%20c%3Fd%3Be%2Cf:g@h&i=j+k$l~m");
  EXPECT_EQ(EscapeQuery("a b/c=d&e+f"), "a+b%2Fc%3Dd%26e%2Bf");
}

// Each test gets a fresh double and a client already aimed at it with its accepted token; no test
// cancels ctx.
class StudioTest : public ::testing::Test {
 protected:
  Context ctx = Context::Background();
  StudioDouble studio;
  Connection client = studio.Client();
};

// A GET sends no body and no header besides Authorization and the Host the transport adds. The
// list of absent names also rules out defaults such as User-Agent or Expect.
TEST_F(StudioTest, GetRequestsCarryOnlyTheAuthorizationHeader) {
  auto models = client.Models(ctx);
  ASSERT_TRUE(models.ok()) << ErrorText(models);
  ASSERT_EQ(models->size(), 1u);
  EXPECT_EQ((*models)[0].id, "studio-small");
  auto requests = studio.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/models");
  EXPECT_EQ(r.Header("Authorization"), "Bearer " + std::string(StudioDouble::kToken));
  // Besides it only what the transport itself needs.
  for (const auto& [name, value] : r.headers) {
    EXPECT_TRUE(name == "Authorization" || name == "Host") << name << ": " << value;
  }
  for (const char* absent : {"Accept", "Content-Type", "Tavix-Runpod-Queue", "Tavix-Edit-Format",
                             "Expect", "User-Agent"}) {
    EXPECT_FALSE(r.HasHeader(absent)) << absent;
  }
  EXPECT_EQ(r.body, "");
}

TEST_F(StudioTest, CompleteSendsStreamHeadersInCanonicalFormAndTheEncodedRequest) {
  wire::Request request;
  request.prompt = "explain <this> & that";
  request.model = "studio-small";
  request.mode = "code";
  // A null on_delta is accepted here; the test needs only the recorded request.
  ASSERT_TRUE(client.Complete(ctx, request, nullptr).ok());
  auto requests = studio.Requests("/api/complete");
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, R"({"prompt":"explain \u003cthis\u003e \u0026 that","model":"studio-small","mode":"code"})");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Accept"), "text/event-stream");
  EXPECT_TRUE(r.HasHeaderSpelled("Tavix-Runpod-Queue"));
  EXPECT_EQ(r.Header("Tavix-Runpod-Queue"), "allow-cold");
  EXPECT_EQ(r.Header("Tavix-Edit-Format"), "exact-text-v1");
  EXPECT_EQ(r.Header("Tavix-Edit-Matches"), "multiple");
  // Content-Length must equal the body size, and the sorted list of names fixes the exact header
  // set, Host included.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  std::vector<std::string> names;
  for (const auto& entry : r.headers) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Authorization", "Content-Length", "Content-Type", "Host",
                                             "Tavix-Edit-Format", "Tavix-Edit-Matches", "Tavix-Runpod-Queue"}));
}

// The message comes from a JSON "error" member (also spelled "Error") when that is non-empty text,
// and otherwise falls back to "server returned HTTP <status>". An HTML body, a non-text error, a
// 20,000-byte error body and a redirect all use the fallback. Data after the first JSON value does
// not stop the message being read. Message() and ResponseError::message hold the same text.
TEST_F(StudioTest, FailedStatusesBecomeResponseErrors) {
  struct Case {
    std::string name;
    Reply reply;
    int status;
    std::string message;
  } cases[] = {
      {"json error", Reply::Failure(500, "the model is asleep"), 500, "the model is asleep"},
      {"capitalised member", Reply::Raw(400, "application/json", R"({"Error":"bad input"})"), 400, "bad input"},
      {"html body", Reply::Raw(502, "text/html", "<html>Bad Gateway</html>"), 502, "server returned HTTP 502"},
      {"empty error text", Reply::Raw(503, "application/json", R"({"error":""})"), 503, "server returned HTTP 503"},
      {"error not text", Reply::Raw(500, "application/json", R"({"error":{"code":1}})"), 500, "server returned HTTP 500"},
      {"redirect", Reply::Redirect(302, "https://elsewhere.example/api/models"), 302, "server returned HTTP 302"},
      {"huge error body", Reply::Raw(500, "application/json", R"({"error":")" + std::string(20000, 'x') + R"("})"),
       500, "server returned HTTP 500"},
      {"error text then trailing data", Reply::Raw(418, "application/json", R"({"error":"teapot"} {)"), 418, "teapot"},
  };
  for (const auto& c : cases) {
    studio.On("GET", "/api/models", c.reply);
    // The route is set again on each pass, so every case sees only its own reply.
    auto models = client.Models(ctx);
    ASSERT_FALSE(models.ok()) << c.name;
    EXPECT_EQ(models.error().Message(), c.message) << c.name;
    const ResponseError* detail = As<ResponseError>(models.error());
    ASSERT_NE(detail, nullptr) << c.name;
    EXPECT_EQ(detail->status, c.status) << c.name;
    EXPECT_EQ(detail->message, c.message) << c.name;
  }
  // The redirect was never followed.
  for (const auto& r : studio.Requests()) EXPECT_EQ(r.path, "/api/models");
}

// 401 and 404 give an empty optional with an ok result, while 403 stays an error whose text is the
// server's message.
TEST_F(StudioTest, SyncProjectTreatsUnpairedTokensAsNoProject) {
  auto project = client.SyncProject(ctx);
  ASSERT_TRUE(project.ok());
  ASSERT_TRUE(project->has_value());
  EXPECT_EQ((*project)->id, "project-1");
  for (int status : {401, 404}) {
    studio.On("GET", "/api/sync/project", Reply::Failure(status, "no project"));
    project = client.SyncProject(ctx);
    ASSERT_TRUE(project.ok()) << status;
    EXPECT_FALSE(project->has_value());
  }
  studio.On("GET", "/api/sync/project", Reply::Failure(403, "forbidden"));
  EXPECT_EQ(ErrorText(client.SyncProject(ctx)), "forbidden");
}

// The 70,000-byte list crosses the limit and fails as invalid JSON; the 60,000-byte one fits. A
// reply the server itself cuts short fails the same way, and an object where a list is expected is
// refused.
TEST_F(StudioTest, BodiesCutAtTheirLimitFailToDecode) {
  // 65,536 bytes is the most read of a model list.
  std::string padding(70000, ' ');
  studio.On("GET", "/api/models", Reply::Raw(200, "application/json", "[" + padding + "]"));
  EXPECT_EQ(ErrorText(client.Models(ctx)), "invalid JSON");
  studio.On("GET", "/api/models", Reply::Raw(200, "application/json", "[" + std::string(60000, ' ') + "]"));
  EXPECT_TRUE(client.Models(ctx).ok());
  // Content after the first value is ignored.
  studio.On("GET", "/api/models", Reply::Raw(200, "application/json", R"([{"id":"m"}] <html>)"));
  auto models = client.Models(ctx);
  ASSERT_TRUE(models.ok());
  EXPECT_EQ((*models)[0].id, "m");
  studio.On("GET", "/api/sync/instructions", Reply::Raw(200, "application/json", R"({"instructions":)"));
  EXPECT_EQ(ErrorText(client.ProjectInstructions(ctx)), "invalid JSON");
  studio.On("GET", "/api/models", Reply::Raw(200, "application/json", R"({"id":"m"})"));
  EXPECT_FALSE(client.Models(ctx).ok());
}

// The expected id "team%2Fa%20b" is the escaped form, so the slash did not add a path level. The
// branch body leaves out the empty third field.
TEST_F(StudioTest, ChatIdentifiersStayOneEscapedPathSegment) {
  auto chat = client.Chat(ctx, "team/a b");
  ASSERT_TRUE(chat.ok()) << ErrorText(chat);
  EXPECT_EQ(chat->id, "team%2Fa%20b");
  ASSERT_TRUE(client.BranchChat(ctx, "x/y", {"m1", "a1", ""}).ok());
  auto branch = studio.Requests("/api/sync/chats/x%2Fy/branch");
  ASSERT_EQ(branch.size(), 1u);
  EXPECT_EQ(branch[0].body, R"({"messageId":"m1","actionId":"a1"})");
  EXPECT_EQ(branch[0].Header("Content-Type"), "application/json");
}

// With a cursor, the direction becomes the query name and both parts are query-escaped. Without a
// cursor no query is sent, even when a direction is given.
TEST_F(StudioTest, TranscriptQueryAndFallback) {
  wire::TranscriptPage page;
  page.id = "c1";
  page.messages = {{{"user", "q"}, "m1"}};
  page.older = "o1";
  studio.On("GET", "/api/sync/chats/c1/messages", Reply::JsonBody(wire::ToJson(page)));
  auto got = client.Transcript(ctx, "c1", "before", "cur sor/1");
  ASSERT_TRUE(got.ok()) << ErrorText(got);
  EXPECT_EQ(*got, page);
  // "cur sor/1" becomes "cur+sor%2F1": the space turns into "+" and the slash into %2F.
  EXPECT_EQ(studio.Requests().back().target, "/api/sync/chats/c1/messages?before=cur+sor%2F1");
  got = client.Transcript(ctx, "c1", "around", "");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(studio.Requests().back().target, "/api/sync/chats/c1/messages");

  // A server without the transcript endpoint: the whole chat, messages without identifiers.
  wire::ChatDetail detail;
  detail.id = "c2";
  detail.title = "Old";
  detail.mode = "chat";
  detail.messages = {{"user", "q"}, {"assistant", "a"}};
  detail.files = {{"f.txt", 3, "", ""}};
  studio.On("GET", "/api/sync/chats/c2/messages", Reply::Failure(404, "no such route"));
  studio.On("GET", "/api/sync/chats/c2", Reply::JsonBody(wire::ToJson(detail)));
  got = client.Transcript(ctx, "c2", "around", "");
  ASSERT_TRUE(got.ok()) << ErrorText(got);
  EXPECT_EQ(got->id, "c2");
  EXPECT_EQ(got->title, "Old");
  EXPECT_EQ(got->mode, "chat");
  ASSERT_EQ(got->messages.size(), 2u);
  // Messages read from the whole chat carry no identifier, so the second one has an empty id and
  // older stays empty.
  EXPECT_EQ(got->messages[1], (wire::SavedMessage{{"assistant", "a"}, ""}));
  EXPECT_EQ(got->files, detail.files);
  EXPECT_TRUE(got->older.empty());

  studio.On("GET", "/api/sync/chats/c2/messages", Reply::Failure(405, "method not allowed"));
  // 405 triggers the fallback just as 404 does.
  EXPECT_TRUE(client.Transcript(ctx, "c2", "around", "").ok());
  // With a cursor, or for other statuses, the error stands.
  EXPECT_EQ(ErrorText(client.Transcript(ctx, "c2", "after", "n1")), "method not allowed");
  studio.On("GET", "/api/sync/chats/c2/messages", Reply::Failure(500, "broken"));
  EXPECT_EQ(ErrorText(client.Transcript(ctx, "c2", "around", "")), "broken");
  // When the fallback read of the chat fails too, its own error is returned, not the transcript's
  // 404.
  studio.On("GET", "/api/sync/chats/c2/messages", Reply::Failure(404, "no such route"));
  studio.On("GET", "/api/sync/chats/c2", Reply::Failure(404, "no such chat"));
  EXPECT_EQ(ErrorText(client.Transcript(ctx, "c2", "around", "")), "no such chat");
}

TEST_F(StudioTest, ChatRepliesDropEmptyEntriesAndHoldBoundedLists) {
  // Empty entries in a page or a chat are dropped before they count.
  std::string empties;
  // Each "{}," is three bytes, so 20,000 of them add 60,000 bytes per list, well inside both the
  // chat and transcript limits, and they would overrun both caps if they were counted.
  for (int i = 0; i < 20000; ++i) empties += "{},";
  const std::string page = R"({"id":"c1","messages":[)" + empties +
                           R"({"id":"m1","role":"user","content":"q"}],"files":[)" + empties +
                           R"({"path":"f.txt","size":3}]})";
  studio.On("GET", "/api/sync/chats/c1/messages", Reply::Raw(200, "application/json", page));
  studio.On("GET", "/api/sync/chats/c1", Reply::Raw(200, "application/json", page));
  auto got = client.Transcript(ctx, "c1", "around", "");
  ASSERT_TRUE(got.ok()) << ErrorText(got);
  EXPECT_EQ(got->messages, (std::vector<wire::SavedMessage>{{{"user", "q"}, "m1"}}));
  EXPECT_EQ(got->files, (std::vector<wire::FileRef>{{"f.txt", 3, "", ""}}));
  auto chat = client.Chat(ctx, "c1");
  ASSERT_TRUE(chat.ok()) << ErrorText(chat);
  EXPECT_EQ(chat->messages, (std::vector<wire::Message>{{"user", "q"}}));

  // Entries that carry something count: 5,000 messages and 1,000 files at most.
  auto many = [](int count, const std::string& entry) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + entry;
    return list;
  };
  const std::string message = R"({"role":"user","content":"q"})";
  const std::string file = R"({"path":"f.txt"})";
  struct Case {
    std::string body, error;
  };
  const Case cases[] = {
      {R"({"messages":[)" + many(5000, message) + R"(],"files":[)" + many(1000, file) + "]}", ""},
      {R"({"messages":[)" + many(5001, message) + "]}",
       "Studio sent more than 5,000 messages at once"},
      {R"({"files":[)" + many(1001, file) + "]}", "Studio sent more than 1,000 files at once"},
  };
  // Transcript and Chat apply the same caps: 5,000 messages and 1,000 files pass, and one more of
  // either fails with that list's own message.
  for (const Case& c : cases) {
    studio.On("GET", "/api/sync/chats/c1/messages", Reply::Raw(200, "application/json", c.body));
    studio.On("GET", "/api/sync/chats/c1", Reply::Raw(200, "application/json", c.body));
    EXPECT_EQ(ErrorText(client.Transcript(ctx, "c1", "around", "")), c.error);
    EXPECT_EQ(ErrorText(client.Chat(ctx, "c1")), c.error);
  }
}

// The body carries query and cursor with HTML-sensitive characters escaped, and the decoded page
// must equal the one served.
TEST_F(StudioTest, SearchChatsSendsQueryAndCursor) {
  wire::ConversationSearchPage page;
  page.matches = {{{"c1", "T", 5, "code", "project-1"}, "an excerpt", "m1"}};
  page.next = "n2";
  studio.On("POST", "/api/sync/chats/search", Reply::JsonBody(wire::ToJson(page)));
  auto got = client.SearchChats(ctx, "retry <logic>", "n1");
  ASSERT_TRUE(got.ok()) << ErrorText(got);
  EXPECT_EQ(*got, page);
  EXPECT_EQ(studio.Requests().back().body, R"({"query":"retry \u003clogic\u003e","cursor":"n1"})");
}

// The copy is encoded without HTML escaping and its body ends in a newline. 404 and 405 mean the
// route is missing; other statuses keep the server's text. A reply is confirmed only with an id,
// mode "code" and a project id, so each of the three replies below lacks one of these.
TEST_F(StudioTest, CopyWorkbenchRules) {
  std::vector<wire::Message> messages{{"user", "<q>"}, {"assistant", "a & b"}};
  auto chat = client.CopyWorkbench(ctx, "Session", messages);
  ASSERT_TRUE(chat.ok()) << ErrorText(chat);
  EXPECT_EQ(chat->id, "chat-copy");
  EXPECT_EQ(studio.Requests().back().body,
            "{\"title\":\"Session\",\"messages\":[{\"role\":\"user\",\"content\":\"<q>\"},"
            "{\"role\":\"assistant\",\"content\":\"a & b\"}]}\n");

  for (int status : {404, 405}) {
    studio.On("POST", "/api/sync/chats", Reply::Failure(status, "nope"));
    EXPECT_EQ(ErrorText(client.CopyWorkbench(ctx, "S", messages)),
              "this Studio server does not support copying workbench sessions");
  }
  studio.On("POST", "/api/sync/chats", Reply::Failure(500, "database down"));
  EXPECT_EQ(ErrorText(client.CopyWorkbench(ctx, "S", messages)), "database down");
  for (wire::Chat reply : {wire::Chat{"c", "T", 1, "chat", "p"}, wire::Chat{"", "T", 1, "code", "p"},
                           wire::Chat{"c", "T", 1, "code", ""}}) {
    studio.On("POST", "/api/sync/chats", Reply::JsonBody(wire::ToJson(reply)));
    EXPECT_EQ(ErrorText(client.CopyWorkbench(ctx, "S", messages)),
              "Studio did not confirm the copied conversation");
  }

  // A single message of 131,072 bytes already pushes the encoded body past the request limit, so
  // it is refused before anything is sent.
  size_t before = studio.Requests().size();
  std::vector<wire::Message> huge{{"user", std::string(131072, 'q')}, {"assistant", "a"}};
  EXPECT_EQ(ErrorText(client.CopyWorkbench(ctx, "S", huge)), "the workbench transcript is too large to copy");
  EXPECT_EQ(studio.Requests().size(), before);  // nothing was sent
}

TEST_F(StudioTest, SimpleListsAndInstructions) {
  wire::ProjectFile file;
  file.id = "f1";
  file.path = "docs/a.md";
  file.size = 12;
  studio.On("GET", "/api/sync/files", Reply::JsonBody(Json::array({wire::ToJson(file)})));
  auto files = client.ProjectFiles(ctx);
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(*files, std::vector<wire::ProjectFile>{file});
  // A JSON null for the chat list decodes as an empty list, not an error.
  studio.On("GET", "/api/sync/chats", Reply::Raw(200, "application/json", "null"));
  auto chats = client.Chats(ctx);
  ASSERT_TRUE(chats.ok());
  EXPECT_TRUE(chats->empty());
  studio.On("GET", "/api/sync/instructions", Reply::JsonBody(wire::ToJson(wire::ProjectInstructions{"Be brief."})));
  EXPECT_EQ(*client.ProjectInstructions(ctx), "Be brief.");
}

TEST_F(StudioTest, WrongTokenIsRefusedByTheServer) {
  // Forty-three "x" characters pass the client's own token check, so the 401 comes from the
  // double.
  Connection wrong{studio.Origin(), std::string(43, 'x')};
  auto models = wrong.Models(ctx);
  ASSERT_FALSE(models.ok());
  EXPECT_EQ(As<ResponseError>(models.error())->status, 401);
  // The token never shows in an error text.
  EXPECT_EQ(models.error().Message().find(wrong.token), std::string::npos);
}

TEST(TransportTest, UnreachableServerIsATransportError) {
  // Nothing is expected to listen on port 1 of loopback. Such a failure carries no ResponseError,
  // and its text starts with the method and the quoted URL.
  Connection closed{"http://127.0.0.1:1", std::string(43, 'a')};
  auto models = closed.Models(Context::Background());
  ASSERT_FALSE(models.ok());
  EXPECT_EQ(As<ResponseError>(models.error()), nullptr);
  EXPECT_EQ(models.error().Message().rfind("Get \"http://127.0.0.1:1/api/models\": ", 0), 0u)
      << models.error().Message();
}

// The focus is trimmed, and a focus of only spaces becomes an empty prompt that is accepted with
// the "--- a" diff. An empty focus with the "diff --git" text is refused with the 8,500-byte
// message.
TEST(GitReviewRequestTest, BuildsTheReviewRequest) {
  auto request = GitReviewRequest("m1", "  check errors \n", "--- a/x.go\n+++ b/x.go\n");
  ASSERT_TRUE(request.ok());
  wire::Request want;
  want.prompt = "check errors";
  want.model = "m1";
  want.mode = "git-review";
  want.context = "--- a/x.go\n+++ b/x.go\n";
  EXPECT_EQ(*request, want);
  auto blank = GitReviewRequest("m1", "   ", "--- a\n");
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->prompt, "");
  EXPECT_EQ(ErrorText(GitReviewRequest("m1", "", "diff --git a b\n")),
            "review a local Git diff of up to 8,500 UTF-8 bytes");
}

}  // namespace
}  // namespace tavix::studio
