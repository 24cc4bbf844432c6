// The browser shell, run as the real program and spoken to over loopback HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <regex>

#include "cmd/desktop/assets.h"
#include "internal/base/json.h"
#include "internal/platform/child.h"

namespace tavix::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BrowserShell {
 public:
  explicit BrowserShell(std::vector<std::string> args) {
    std::vector<std::string> all = {"--serve", "--listen", "127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    auto child = platform::ChildProcess::Start(TAVIX_STUDIO_BINARY, all);
    EXPECT_TRUE(child.ok()) << child.error().Message();
    if (!child.ok()) return;
    child_ = std::move(*child);
    auto line = child_->ReadLine(20s);
    EXPECT_TRUE(line.ok()) << line.error().Message();
    if (!line.ok()) return;
    address = *line;
    std::smatch m;
    std::regex form(R"(^http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]{43})$)");
    EXPECT_TRUE(std::regex_match(address, m, form)) << address;
    if (m.size() == 3) {
      port = std::stoi(m[1]);
      token = m[2];
    }
  }

  httplib::Result Call(const std::string& method, Json args,
                       httplib::Headers headers = {}, bool with_token = true) {
    httplib::Client client("127.0.0.1", port);
    if (with_token) headers.emplace("X-Tavix-Token", token);
    Json body = {{"method", method}, {"args", std::move(args)}};
    return client.Post("/bridge/call", headers, EncodeJson(body), "application/json");
  }

  Json CallJson(const std::string& method, Json args = Json::array()) {
    auto res = Call(method, std::move(args));
    EXPECT_TRUE(res) << "no answer";
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200);
    auto parsed = ParseJson(res->body);
    EXPECT_TRUE(parsed.ok()) << res->body;
    return parsed.ok() ? *parsed : Json();
  }

  platform::ChildProcess& child() { return *child_; }

  std::string address;
  std::string token;
  int port = 0;

 private:
  std::unique_ptr<platform::ChildProcess> child_;
};

fs::path MakeFolder() {
  fs::path dir = fs::temp_directory_path() / ("tavix-shell-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + std::to_string(rand()));
  fs::create_directories(dir);
  return dir;
}

TEST(BrowserShellTest, StateReportsTheOpenFolderAndTheStartUpNote) {
  fs::path dir = MakeFolder();
  {
    BrowserShell shell({"-project", dir.string()});
    Json state = shell.CallJson("State");
    EXPECT_EQ(state["result"]["folder"], dir.string());
    EXPECT_EQ(state["result"]["note"], "");
  }
  {
    BrowserShell shell({"-project", (dir / "missing").string()});
    Json state = shell.CallJson("State");
    EXPECT_EQ(state["result"]["folder"], "");
    std::string note = state["result"]["note"];
    EXPECT_NE(note.find("no such file or directory"), std::string::npos) << note;
  }
  fs::remove_all(dir);
}

TEST(BrowserShellTest, ErrorsAndNullResultsCrossTheBridgeBare) {
  BrowserShell shell({});
  EXPECT_EQ(shell.CallJson("Stop"), Json::parse(R"({"result":null})"));
  Json unknown = shell.CallJson("NoSuchMethod");
  EXPECT_EQ(unknown["error"], "unknown method \"NoSuchMethod\"");
  Json wrong = shell.CallJson("State", Json::array({1}));
  EXPECT_TRUE(wrong.contains("error"));
}

TEST(BrowserShellTest, RefusesRequestsWithoutTokenHostOrOrigin) {
  BrowserShell shell({});
  std::string host = "127.0.0.1:" + std::to_string(shell.port);
  struct Case {
    const char* name;
    httplib::Headers headers;
    bool with_token;
  } cases[] = {
      {"missing token", {}, false},
      {"wrong token", {{"X-Tavix-Token", std::string(43, 'A')}}, false},
      {"foreign host", {{"Host", "evil.example:" + std::to_string(shell.port)}}, true},
      {"other port", {{"Host", "127.0.0.1:1"}}, true},
      {"foreign origin", {{"Origin", "http://evil.example"}}, true},
      {"origin of another port", {{"Origin", "http://127.0.0.1:1"}}, true},
  };
  for (const auto& c : cases) {
    auto res = shell.Call("Stop", Json::array(), c.headers, c.with_token);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 403) << c.name;
  }
  auto same_origin = shell.Call("Stop", Json::array(), {{"Origin", "http://" + host}});
  ASSERT_TRUE(same_origin);
  EXPECT_EQ(same_origin->status, 200);

  httplib::Client client("127.0.0.1", shell.port);
  auto events = client.Get("/bridge/events?token=wrong");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);
  auto page = client.Get("/", {{"Host", "rebound.example"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
}

TEST(BrowserShellTest, ServesThePageWithItsBridgeAndPolicy) {
  BrowserShell shell({});
  httplib::Client client("127.0.0.1", shell.port);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("connect-src 'self'"), std::string::npos);
  EXPECT_NE(page->body.find("<script src=\"/bridge.js\"></script>"), std::string::npos);
  auto bridge = client.Get("/bridge.js");
  ASSERT_TRUE(bridge);
  EXPECT_NE(bridge->body.find("\"State\""), std::string::npos);
  // The page's modules load only when served as JavaScript.
  for (const Asset& file : Assets()) {
    if (file.path == "/index.html") continue;
    auto asset = client.Get(std::string(file.path));
    ASSERT_TRUE(asset) << file.path;
    EXPECT_EQ(asset->status, 200) << file.path;
    EXPECT_EQ(asset->get_header_value("Content-Type"), file.mime) << file.path;
    if (file.path.ends_with(".js")) EXPECT_EQ(file.mime, "text/javascript; charset=utf-8");
  }
  auto missing = client.Get("/secret.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(BrowserShellTest, TerminationSignalEndsTheShellCleanly) {
  for (auto signal : {platform::ChildProcess::Signal::kInterrupt,
                      platform::ChildProcess::Signal::kTerminate}) {
    BrowserShell shell({});
    // An open event stream must not hold the shell up.
    httplib::Client client("127.0.0.1", shell.port);
    std::thread reader([&] {
      client.Get("/bridge/events?token=" + shell.token,
                 [](const char*, size_t) { return true; });
    });
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(shell.child().Send(signal).ok());
    auto code = shell.child().Wait(10s);
    ASSERT_TRUE(code.ok()) << code.error().Message();
    EXPECT_EQ(*code, 0);
    reader.join();
  }
}

}  // namespace
}  // namespace tavix::desktop
