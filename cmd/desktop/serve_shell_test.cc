// The browser shell, run as the real program and spoken to over loopback HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "cmd/desktop/assets.h"
#include "cmd/desktop/serve_shell.h"
#include "internal/base/json.h"
#include "internal/platform/child.h"
#include "internal/platform/stream_socket.h"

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

  // The most memory the shell ever had resident, in bytes.
  size_t PeakResidentBytes() {
    auto peak = child_->PeakResidentBytes();
    EXPECT_TRUE(peak.ok()) << peak.error().Message();
    return peak.ok() ? *peak : 0;
  }

  // A State call answers, within a bounded wait, with the shell's state.
  void ExpectStateAnswers(const std::string& why) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(10));
    Json body = {{"method", "State"}, {"args", Json::array()}};
    auto res = client.Post("/bridge/call", {{"X-Tavix-Token", token}}, EncodeJson(body),
                           "application/json");
    ASSERT_TRUE(res) << why << ": State got no answer (" << httplib::to_string(res.error()) << ")";
    EXPECT_EQ(res->status, 200) << why;
    EXPECT_NE(res->body.find("\"folder\""), std::string::npos) << why << ": " << res->body;
  }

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
    EXPECT_EQ(note.rfind("Could not open the folder given with -project (open ", 0), 0u) << note;
    EXPECT_NE(note.find("no such file or directory)."), std::string::npos) << note;

    // A typed path is opened by the same rules.
    Json missing = shell.CallJson("OpenFolder", Json::array({(dir / "missing").string()}));
    EXPECT_NE(missing["error"].get<std::string>().find("no such file or directory"), std::string::npos) << missing;
    EXPECT_EQ(shell.CallJson("OpenFolder", Json::array({"  "}))["error"], "enter the path of a folder");
    Json opened = shell.CallJson("OpenFolder", Json::array({"  " + dir.string() + " "}));
    EXPECT_EQ(opened["result"], dir.string()) << opened;
    EXPECT_EQ(shell.CallJson("State")["result"]["folder"], dir.string());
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
  // No other page may frame the workbench.
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
  auto bridge = client.Get("/bridge.js");
  ASSERT_TRUE(bridge);
  EXPECT_NE(bridge->body.find("\"State\""), std::string::npos);
  // The transports are served only inside the bridge.
  for (const char* path : {"/bridge-window.js", "/bridge-browser.js"}) {
    auto piece = client.Get(path);
    ASSERT_TRUE(piece) << path;
    EXPECT_EQ(piece->status, 404) << path;
  }
  // The page's modules load only when served as JavaScript.
  for (const Asset& file : Assets()) {
    if (file.path == "/index.html" || file.path == "/bridge-window.js" ||
        file.path == "/bridge-browser.js")
      continue;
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

// Bodies that would be large once read are refused from their headers alone, with or without
// the token: the shell's memory stays where it was.
TEST(BrowserShellTest, RefusesLargeChunkedAndCompressedBodiesBeforeReadingThem) {
  // The shell answers and closes while the client is still sending; that is no reason to end.
  std::signal(SIGPIPE, SIG_IGN);
  BrowserShell shell({});
  shell.ExpectStateAnswers("at start");
  const size_t before = shell.PeakResidentBytes();
  constexpr size_t kBody = 256u << 20;
  const std::string zeros(kBody, '0');

  for (bool with_token : {false, true}) {
    httplib::Headers headers;
    if (with_token) headers.emplace("X-Tavix-Token", shell.token);
    const std::string who = with_token ? " with the token" : " without the token";
    {
      // Chunked: the length is known only once everything was read.
      httplib::Client client("127.0.0.1", shell.port);
      size_t sent = 0;
      auto res = client.Post(
          "/bridge/call", headers,
          [&](size_t, httplib::DataSink& sink) {
            if (sent >= kBody) {
              sink.done();
              return true;
            }
            sent += 1u << 20;
            return sink.write(zeros.data(), 1u << 20);
          },
          "application/json");
      if (res) {
        EXPECT_EQ(res->status, with_token ? 411 : 403) << "chunked" << who;
      }
    }
    {
      // Compressed: a quarter of a megabyte on the wire, 256 MiB once inflated.
      httplib::Client client("127.0.0.1", shell.port);
      client.set_compress(true);
      auto res = client.Post("/bridge/call", headers, zeros, "application/json");
      if (res) {
        EXPECT_EQ(res->status, with_token ? 415 : 403) << "gzip" << who;
      }
    }
    {
      // A plain body longer than any call may be.
      httplib::Client client("127.0.0.1", shell.port);
      auto res = client.Post("/bridge/call", headers, zeros.substr(0, 40u << 20), "application/json");
      if (res) {
        EXPECT_EQ(res->status, with_token ? 413 : 403) << "oversized" << who;
      }
    }
    shell.ExpectStateAnswers("after the large bodies" + who);
  }
  const size_t grown = shell.PeakResidentBytes() - before;
  EXPECT_LT(grown, 64u << 20) << "the shell grew by " << (grown >> 20) << " MiB";
}

// Clients that send their headers a byte at a time neither hold the workers nor stay connected
// past the header deadline.
TEST(BrowserShellTest, SlowHeadersHoldNeitherWorkersNorConnections) {
  BrowserShell shell({});
  constexpr int kSlowClients = 60;
  std::vector<std::unique_ptr<platform::StreamSocket>> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    auto socket = platform::StreamSocket::ConnectLoopback(shell.port);
    ASSERT_TRUE(socket.ok()) << socket.error().Message();
    slow.push_back(std::move(*socket));
  }
  std::atomic<int> closed{0};
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::vector<bool> gone(slow.size(), false);
    for (size_t step = 0; !done && closed < kSlowClients && step < 40; ++step) {
      for (size_t i = 0; i < slow.size(); ++i) {
        if (gone[i]) continue;
        char byte = step < request.size() ? request[step] : 'x';
        // A peer that closed shows as a failed send, or as the end of the stream.
        char probe;
        bool ended = slow[i]->Send(&byte, 1, Clock::now() + 100ms) != 1 ||
                     (slow[i]->WaitReadable(Clock::now()) &&
                      slow[i]->Receive(&probe, 1, Clock::now()) <= 0);
        if (ended) {
          gone[i] = true;
          ++closed;
        }
      }
      std::this_thread::sleep_for(1s);
    }
  });
  std::this_thread::sleep_for(2s);
  shell.ExpectStateAnswers("while slow clients trickle their headers");
  // Every slow client is cut off: the oldest as newer ones arrive, the rest at the deadline.
  dribble.join();
  done = true;
  EXPECT_EQ(closed.load(), kSlowClients);
  shell.ExpectStateAnswers("after the slow clients");
}

// Arguments nested far deeper than any call needs are refused with a clear error, and the shell
// goes on serving.
TEST(BrowserShellTest, RefusesDeeplyNestedArguments) {
  BrowserShell shell({});
  constexpr size_t kDepth = 200000;
  std::string body = R"({"method":"State","args":)" + std::string(kDepth, '[') +
                     std::string(kDepth, ']') + "}";
  httplib::Client client("127.0.0.1", shell.port);
  client.set_read_timeout(std::chrono::seconds(10));
  auto res = client.Post("/bridge/call", {{"X-Tavix-Token", shell.token}}, body, "application/json");
  ASSERT_TRUE(res) << "the shell did not answer";
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(ParseJson(res->body).value()["error"], "json: nesting deeper than 128 levels");
  shell.ExpectStateAnswers("after deep nesting");
}

// The shell behind an app window ends by itself once its last page has gone, and not before a
// page came.
TEST(BrowserShellTest, EndsOnItsOwnAfterTheLastPageClosed) {
  platform::ShellHost host;
  host.asset = [](std::string_view) -> std::optional<platform::WebAsset> { return std::nullopt; };
  host.call = [](std::string_view, const Json&) -> Result<Json> { return Json(); };
  host.start = [](platform::WebEventEmitter) {};
  host.shutdown = [] {};
  ServeShell shell(host);
  std::promise<std::string> address;
  ServeOptions options;
  options.endAfterLastPage = 300ms;
  options.on_ready = [&](const std::string& ready) { address.set_value(ready); };
  auto ran = std::async(std::launch::async, [&] { return shell.Run(options); });
  std::string url = address.get_future().get();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/#token=(.+)$)")));
  const int port = std::stoi(m[1]);
  const std::string token = m[2];
  // No page yet: the shell waits for one.
  EXPECT_EQ(ran.wait_for(1s), std::future_status::timeout);
  {
    // A page opens its event stream, takes the first keep-alive and goes away.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10s);
    bool received = false;
    client.Get("/bridge/events?token=" + token, [&](const char*, size_t) {
      received = true;
      return false;
    });
    EXPECT_TRUE(received);
  }
  if (ran.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the shell outlived its last page";
    shell.Stop();
  }
  EXPECT_TRUE(ran.get().ok());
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
