/*
 * Tests the strict search-plan decoder case by case, then drives ExploreWorkspace against a Studio
 * double that answers "/api/complete" with scripted event streams. The tests check several things:
 * how a task becomes a request, how selections become context sources, how refused input sends
 * nothing, how reply-size and cancellation limits end a request, and how plan errors and request
 * errors come back. Held streams are released at the end of a test so the double's handlers can
 * finish.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/project/snapshot.h"
#include "internal/project/testing/test_tree.h"
#include "internal/studio/exploration/explore_workspace.h"
#include "internal/studio/exploration/search_plan_internal.h"
#include "internal/studio/testing/studio_double.h"

namespace tavix::studio {
namespace {

using namespace std::chrono_literals;
using project::testing::Lines;
using project::testing::TestTree;
using testing::Reply;
using testing::StreamStep;
using testing::StudioDouble;
using Texts = std::vector<std::string>;

constexpr char kInvalidPlan[] = "the model did not return a valid search plan";

template <class T>
std::string ErrorText(const Result<T>& result) {
  // Turns any result into a comparable text: "ok" on success, else the error message, so one
  // EXPECT_EQ covers both outcomes.
  return result.ok() ? "ok" : result.error().Message();
}

// Delta fills only the first event field with reply text; Done sets only the third field, the end
// flag.
wire::Event Delta(std::string text) { return wire::Event{std::move(text), "", false, "", ""}; }
wire::Event Done() { return wire::Event{"", "", true, "", ""}; }

// A case with no queries must fail with exactly kInvalidPlan; the others must decode to the listed
// queries in order.
TEST(SearchPlanTest, DecodesOnlyAStrictPlan) {
  const std::string q161(161, 'q');
  const std::string q160(160, 'q');
  struct Case {
    std::string name;
    std::string reply;
    std::optional<Texts> queries;  // none: refused
  } cases[] = {
      {"plain object", R"({"queries":["retry delay","backoff"]})", Texts{"retry delay", "backoff"}},
      {"json fence", "```json\n{\"queries\":[\"a\"]}\n```", Texts{"a"}},
      {"fence with spaces around", "  \n```json\n {\"queries\":[\"a\"]} \n```\n ", Texts{"a"}},
      {"fence tag in upper case", "```JSON\n{\"queries\":[\"a\"]}\n```", std::nullopt},
      {"fence never closed", "```json\n{\"queries\":[\"a\"]}", std::nullopt},
      {"fence closed on the same line", "```json\n{\"queries\":[\"a\"]}```", std::nullopt},
      {"fence without a body", "```json\n```", std::nullopt},
      {"four queries", R"({"queries":["a","b","c","d"]})", Texts{"a", "b", "c", "d"}},
      {"five queries", R"({"queries":["a","b","c","d","e"]})", std::nullopt},
      {"extra member", R"({"queries":["a"],"why":"x"})", std::nullopt},
      {"queries null", R"({"queries":null})", std::nullopt},
      {"queries missing", R"({})", std::nullopt},
      {"queries not a list", R"({"queries":"a"})", std::nullopt},
      {"an entry not a text", R"({"queries":["a",1]})", std::nullopt},
      {"second object", R"({"queries":["a"]} {"queries":["b"]})", std::nullopt},
      {"a list, not an object", R"([{"queries":["a"]}])", std::nullopt},
      {"prose", "Here are the queries: retry, backoff", std::nullopt},
      {"empty list searches nothing", R"({"queries":[]})", Texts{}},
      {"case and space duplicates collapse", R"({"queries":["Retry ", " retry","RETRY","delay"]})",
       Texts{"Retry", "delay"}},
      {"tab inside", R"({"queries":["retry\tdelay"]})", std::nullopt},
      {"line feed inside", R"({"queries":["retry\ndelay"]})", std::nullopt},
      {"C1 control inside", "{\"queries\":[\"retry\u0085\"]}", std::nullopt},
      {"blank entry", R"({"queries":["a","  "]})", std::nullopt},
      {"160 bytes after trimming", R"({"queries":["  )" + q160 + R"(  "]})", Texts{q160}},
      {"161 bytes", R"({"queries":[")" + q161 + R"("]})", std::nullopt},
  };
  // Every case runs even after a failure, and each message names its case.
  for (const Case& c : cases) {
    auto decoded = decodeContextQueries(c.reply);
    if (c.queries) {
      ASSERT_TRUE(decoded.ok()) << c.name << ": " << ErrorText(decoded);
      EXPECT_EQ(*decoded, *c.queries) << c.name;
    } else {
      EXPECT_EQ(ErrorText(decoded), kInvalidPlan) << c.name;
    }
  }
}

class ExploreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.Write("net/retry.go", "package net\n\n// retry delay grows with backoff\nvar backoff = 2\n");
    tree.Write("net/client.go", Lines(1, 20, "client ") + "func Get() { backoff() }\n");
    tree.Write("README.md", "Nothing about it.\n");
    root = tree.OpenRoot();
  }
  // Plans the reply with the given text, sent in one delta.
  void Plan(const std::string& reply) {
    // The whole reply goes in a single delta followed by the end event, so size limits and split
    // arrivals are not exercised here.
    studio.On("POST", "/api/complete", Reply::Events({Delta(reply), Done()}));
  }
  Result<project::ContextResult> Explore(std::string_view task, const Texts& paths = {},
                                         const Context& ctx = Context::Background()) {
    return ExploreWorkspace(ctx, studio.Client(), *root, "studio-small", task, paths);
  }
  Json SentRequest() {
    auto sent = studio.Requests("/api/complete");
    return sent.empty() ? Json() : sent.back().JsonBody();
  }

  TestTree tree;
  std::unique_ptr<platform::Root> root;
  StudioDouble studio;
};

TEST_F(ExploreTest, AsksForAPlanAndSearchesItsQueriesLocally) {
  // "backoff " trims to a case-insensitive repeat of "Backoff", so only the first spelling
  // survives as a query.
  Plan("```json\n{\"queries\":[\"retry delay\",\"Backoff\",\"backoff \"]}\n```");
  auto result = Explore("  why does the retry wait so long?\n");
  ASSERT_TRUE(result.ok()) << ErrorText(result);
  // README.md holds no query term, so only the two Go files match. retry.go holds both terms,
  // while client.go only contains "backoff".
  ASSERT_EQ(result->matches.size(), 2u);
  EXPECT_EQ(result->matches[0].path, "net/retry.go");
  EXPECT_EQ(result->matches[0].terms, (Texts{"retry delay", "Backoff"}));
  EXPECT_EQ(result->matches[1].path, "net/client.go");
  EXPECT_EQ(result->queries, (Texts{"retry delay", "Backoff"}));

  // Without selections the request carries no context at all.
  Json sent = SentRequest();
  EXPECT_EQ(sent["mode"], "context-queries");
  EXPECT_EQ(sent["model"], "studio-small");
  EXPECT_EQ(sent["prompt"], "why does the retry wait so long?");
  EXPECT_FALSE(sent.contains("context")) << sent.dump();
}

TEST_F(ExploreTest, SelectionsGoToTheModelAsSourcesInSelectionOrder) {
  Plan(R"({"queries":[]})");
  auto result = Explore("retry", {"net/client.go:20-21", "README.md"});
  ASSERT_TRUE(result.ok()) << ErrorText(result);
  EXPECT_TRUE(result->matches.empty());
  EXPECT_TRUE(result->queries.empty());
  EXPECT_EQ(SentRequest()["context"].get<std::string>(),
            R"([{"path":"net/client.go","content":"client 20\nfunc Get() { backoff() }\n",)"
            R"("startLine":20,"endLine":21},{"path":"README.md","content":"Nothing about it.\n"}])");

  // A selection that cannot be read fails before anything is sent.
  size_t sent_before = studio.Requests("/api/complete").size();
  // The error from an unreadable selection is Gather's own error, passed through unchanged.
  EXPECT_EQ(ErrorText(Explore("retry", {"missing.go"})), ErrorText(project::Gather(*root, {"missing.go"})));
  EXPECT_EQ(studio.Requests("/api/complete").size(), sent_before);
}

TEST_F(ExploreTest, TaskRules) {
  Plan(R"({"queries":["backoff"]})");
  const std::string refused = "enter a search task up to 800 UTF-8 bytes";
  struct Case {
    std::string name;
    std::string task;
    bool accepted;
  } cases[] = {
      {"800 bytes", std::string(800, 't'), true},
      {"800 bytes inside spaces", "  " + std::string(800, 't') + "\n", true},
      {"801 bytes", std::string(801, 't'), false},
      {"blank", " \n\t ", false},
      {"not UTF-8", "retry \xff", false},
      {"NUL", std::string("retry\0delay", 11), false},
  };
  for (const Case& c : cases) {
    size_t sent_before = studio.Requests("/api/complete").size();
    auto result = Explore(c.task);
    EXPECT_EQ(ErrorText(result), c.accepted ? "ok" : refused) << c.name;
    // An accepted task sends exactly one request; a refused one sends none, so validation happens
    // before any network use.
    EXPECT_EQ(studio.Requests("/api/complete").size(), sent_before + (c.accepted ? 1 : 0)) << c.name;
  }
}

TEST_F(ExploreTest, ARepliedPlanIsCheckedAndRequestErrorsPassThrough) {
  // Five queries exceed the plan limit of four, so a well-formed reply is still refused.
  Plan(R"({"queries":["a","b","c","d","e"]})");
  EXPECT_EQ(ErrorText(Explore("retry")), kInvalidPlan);
  studio.On("POST", "/api/complete", Reply::Failure(503, "Studio is busy"));
  EXPECT_EQ(ErrorText(Explore("retry")), "Studio is busy");
  // An event carrying text in its second field and no end flag fails the call with that text as
  // the error.
  studio.On("POST", "/api/complete", Reply::Events({wire::Event{"", "model failed", false, "", ""}}));
  EXPECT_EQ(ErrorText(Explore("retry")), "model failed");
}

TEST_F(ExploreTest, AReplyOverTheLimitIsCutOff) {
  const std::string plan = R"({"queries":["backoff"]})";
  // Exactly 3,072 bytes, arriving in pieces, is still a plan.
  std::string padded = plan + std::string(3072 - plan.size(), ' ');
  studio.On("POST", "/api/complete",
            Reply::Events({Delta(padded.substr(0, 3000)), Delta(padded.substr(3000)), Done()}));
  auto fits = Explore("retry");
  ASSERT_TRUE(fits.ok()) << ErrorText(fits);
  EXPECT_EQ(fits->queries, (Texts{"backoff"}));

  // One byte more ends the request at once, without waiting for the rest of the stream.
  studio.On("POST", "/api/complete",
            Reply::Stream({StreamStep::Event(Delta(padded)), StreamStep::Event(Delta(" ")),
                           StreamStep::Hold(), StreamStep::Event(Done())}));
  // The call returned while the stream was held: the client went away; the handler notices
  // once released.
  EXPECT_EQ(ErrorText(Explore("retry")), "the model's search plan exceeds the size limit");
  // Releasing the hold lets the double's handler run on and notice the closed client, so
  // WaitForStreamsToEnd can succeed.
  studio.Release();
  EXPECT_TRUE(studio.WaitForStreamsToEnd(5s));
}

TEST_F(ExploreTest, EndingTheContextEndsTheModelRequest) {
  studio.On("POST", "/api/complete",
            Reply::Stream({StreamStep::Event(Delta("{\"queries\":")), StreamStep::Hold(),
                           StreamStep::Event(Delta("[\"backoff\"]}")), StreamStep::Event(Done())}));
  // WithCancel gives a context and the function that ends it; only the stopper thread calls it.
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread stopper([&, cancel = cancel] {
    // The cancel waits until the double has seen the request. The stream is held after the first
    // delta, so the plan cannot complete first.
    if (studio.WaitForRequests(1, 5s)) cancel();
  });
  auto result = Explore("retry", {}, ctx);
  stopper.join();
  ASSERT_FALSE(result.ok());
  // The partial "{\"queries\":" never reaches the decoder; cancellation shows up as
  // ContextCanceled, not as an invalid plan.
  EXPECT_TRUE(Is(result.error(), ContextCanceled())) << ErrorText(result);
  studio.Release();
  EXPECT_TRUE(studio.WaitForStreamsToEnd(5s));
}

}  // namespace
}  // namespace tavix::studio
