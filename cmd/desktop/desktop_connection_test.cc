// Connecting, remembering, restoring and disconnecting, through the bridge table and through the
// real program, against the stand-in Studio server and the session's Secret Service.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "cmd/desktop/bridge.h"
#include "cmd/desktop/desktop.h"
#include "cmd/desktop/desktop_test_access.h"
#include "internal/platform/child.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/user_key.h"
#include "internal/platform/user_protect.h"
#include "internal/studio/testing/studio_double.h"

namespace tavix::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using studio::testing::Reply;
using studio::testing::StreamStep;
using studio::testing::StudioDouble;

// Both messages are held as std::string so that each comparison below checks the message text,
// whether the other side is ErrorText's string or a Json field.
const std::string kCannotRead = platform::kCannotReadConnection;
const std::string kCannotProtect = platform::kCannotProtectConnection;
// The only token the test Studio server accepts; the refused cases below derive bad tokens from it
// by cutting or adding one character.
const std::string kToken = StudioDouble::kToken;

// A success becomes the empty string, so one EXPECT_EQ against an expected message checks both
// that the call failed and what it said.
std::string ErrorText(const Result<Json>& result) { return result.ok() ? "" : result.error().Message(); }

// A private user configuration folder for each test, so that the user's own files are never
// touched and every test starts without a remembered connection.
class ConfigFolder {
 public:
  // If the temporary folder cannot be made, the failure is recorded and path stays empty rather
  // than the constructor aborting.
  ConfigFolder() {
    auto made = platform::MakeTempDir("tavix-config-");
    EXPECT_TRUE(made.ok());
    path = made.ok() ? *made : "";
    previous_ = platform::GetEnv("XDG_CONFIG_HOME");
    ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  ~ConfigFolder() {
    // An empty earlier value is treated as unset, so the variable is removed rather than set to
    // the empty string.
    if (previous_.empty()) {
      ::unsetenv("XDG_CONFIG_HOME");
    } else {
      ::setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    }
    (void)platform::RemoveAll(path);
  }
  // The file the remembered connection is expected in under XDG_CONFIG_HOME; tests read, overwrite
  // and check for it directly.
  std::string SecretFile() const { return path + "/TavixAI/desktop-token.dpapi"; }
  std::string path;

 private:
  std::string previous_;
};

// Reads at most 1 << 20 = 1,048,576 bytes; any failure, a missing file included, gives "", so an
// empty result stands for absent or unreadable.
std::string ReadBytes(const std::string& path) {
  auto data = platform::ReadFileLimited(path, 1 << 20);
  return data.ok() ? *data : "";
}

// Members are built in declaration order, so config sets XDG_CONFIG_HOME before SetUp makes the
// Desktop; they are destroyed in reverse, so the variable is restored last.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembering a connection needs the session keyring, which is reached over the session bus,
    // so tests are skipped without one.
    if (platform::GetEnv("DBUS_SESSION_BUS_ADDRESS").empty())
      GTEST_SKIP() << "needs a Secret Service; run through scripts/test.sh";
    // Calls go through the same table of bound methods the page uses, so argument decoding and
    // result encoding are tested too.
    BindMethods(table);
    desktop = NewDesktop();
  }
  void TearDown() override {
    if (desktop) desktop->shutdown();
  }

  std::unique_ptr<Desktop> NewDesktop() {
    auto d = std::make_unique<Desktop>("");
    // The callback given to start ignores all three of its arguments.
    d->start(Context::Background(), [](auto&, auto&, auto&) {});
    return d;
  }
  // Arguments are a JSON array in the method's parameter order; no arguments means an empty array.
  Result<Json> Call(const std::string& method, Json args = Json::array()) {
    return table.Call(*desktop, method, args);
  }
  Result<Json> Connect(const std::string& server, const std::string& token, bool remember) {
    return Call("Connect", Json::array({server, token, remember}));
  }

  ConfigFolder config;
  StudioDouble studio;
  BridgeTable table;
  std::unique_ptr<Desktop> desktop;
};

// Connect trims spaces, then strips trailing slashes, so "  <origin>// " becomes "<origin>"; the
// token loses its spaces and tab.
TEST_F(ConnectionTest, ConnectRemembersAndARestartedDesktopRestores) {
  auto info = Connect("  " + studio.Origin() + "// ", "  " + kToken + "\t", true);
  ASSERT_TRUE(info.ok()) << ErrorText(info);
  // "notes" is absent because the workbench holds no notes and the field is omitted when empty;
  // the members appear in the record's field order.
  std::string want = R"({"server":")" + studio.Origin() +
                     R"(","models":[{"id":"studio-small","name":"Studio Small","location":"Test","contextMax":32768}],)"
                     R"("project":{"id":"project-1","name":"Test Project"}})";
  EXPECT_EQ(EncodeJson(*info), want);
  EXPECT_EQ(DesktopTestAccess::Connection(*desktop), (studio::Connection{studio.Origin(), kToken}));

  // The file is sealed: neither the token nor the server is in it, and only its owner may read it.
  std::string stored = ReadBytes(config.SecretFile());
  ASSERT_FALSE(stored.empty());
  // The server's loopback host is absent as well, so the server is sealed along with the token.
  EXPECT_EQ(stored.find(kToken), std::string::npos);
  EXPECT_EQ(stored.find("127.0.0.1"), std::string::npos);
  // Masking with perms::all keeps only the nine permission bits: 0600 for the file, 0700 for its
  // folder.
  EXPECT_EQ(fs::status(config.SecretFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(config.path + "/TavixAI").permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& entry : fs::directory_iterator(config.path + "/TavixAI")) {
    std::string name = entry.path().filename();
    // rfind with position 0 is a prefix test; the remembered file itself is named with a dot,
    // "desktop-token.dpapi", so it does not match.
    EXPECT_EQ(name.rfind("desktop-token-", 0), std::string::npos) << name;  // no temporary file left
  }

  // Shutting down and building a new Desktop acts as a restart: the sealed file is the only state
  // carried over.
  desktop->shutdown();
  desktop = NewDesktop();
  auto restored = Call("RestoreConnection");
  ASSERT_TRUE(restored.ok()) << ErrorText(restored);
  EXPECT_EQ(EncodeJson(*restored), want);
  EXPECT_EQ(DesktopTestAccess::Connection(*desktop), (studio::Connection{studio.Origin(), kToken}));
  // Restoring reads the file and leaves it in place.
  EXPECT_FALSE(ReadBytes(config.SecretFile()).empty());
}

TEST_F(ConnectionTest, RestoreWithoutAFileGivesTheEmptyRecord) {
  auto restored = Call("RestoreConnection");
  ASSERT_TRUE(restored.ok()) << ErrorText(restored);
  // ConnectionInfo{} writes only "models", as null, and nothing reaches the server when no file
  // exists.
  EXPECT_EQ(EncodeJson(*restored), R"({"models":null})");
  EXPECT_TRUE(studio.Requests().empty());
}

TEST_F(ConnectionTest, ConnectWithoutRememberingForgetsAnEarlierFile) {
  ASSERT_TRUE(Connect(studio.Origin(), kToken, true).ok());
  ASSERT_TRUE(fs::exists(config.SecretFile()));
  // Connecting with remember false removes an existing file through clearSecretIfPresent.
  ASSERT_TRUE(Connect(studio.Origin(), kToken, false).ok());
  EXPECT_FALSE(fs::exists(config.SecretFile()));
  // Without a file, not remembering is no failure either.
  EXPECT_TRUE(Connect(studio.Origin(), kToken, false).ok());
}

TEST_F(ConnectionTest, RefusedConnectionsChangeNothing) {
  ASSERT_TRUE(Connect(studio.Origin(), kToken, true).ok());
  std::string stored = ReadBytes(config.SecretFile());
  auto connected = DesktopTestAccess::Connection(*desktop);

  // A second server whose model list is empty, so a well-formed token reaches the "no routes"
  // check.
  studio::testing::StudioDouble other;
  other.On("GET", "/api/models", Reply::JsonBody(Json::array()));
  struct Case {
    std::string name, server, token, want;
  } cases[] = {
      {"bad origin", "http://localhost:1", kToken, "server must be an HTTPS origin or loopback HTTP origin"},
      {"short token", other.Origin(), kToken.substr(1), "provide a 43-character Studio token"},
      {"long token", other.Origin(), kToken + "x", "provide a 43-character Studio token"},
      {"no routes", other.Origin(), kToken, "Studio returned no model routes"},
      {"refused token", other.Origin(), std::string(43, 'x'), "invalid Studio token"},
  };
  for (const auto& c : cases) {
    auto info = Connect(c.server, c.token, false);
    EXPECT_EQ(ErrorText(info), c.want) << c.name;
    // No error message may echo the token it was given.
    EXPECT_EQ(ErrorText(info).find(c.token), std::string::npos) << c.name;
  }
  // Every refusal returns before the state lock is taken or the file is saved, so the held
  // connection and the file bytes stay unchanged.
  EXPECT_EQ(DesktopTestAccess::Connection(*desktop), connected);
  EXPECT_EQ(ReadBytes(config.SecretFile()), stored);
}

TEST_F(ConnectionTest, PendingWorkBlocksConnectionChanges) {
  ASSERT_TRUE(Connect(studio.Origin(), kToken, true).ok());
  std::string stored = ReadBytes(config.SecretFile());
  // An admitted operation counts as pending work: Connect refuses it after its network calls, and
  // Disconnect refuses it before touching the file. EndOperation with the same cancel function
  // lifts the block.
  CancelFunc cancel = DesktopTestAccess::AdmitOperation(*desktop);
  EXPECT_EQ(ErrorText(Connect(studio.Origin(), kToken, false)),
            "finish the current generation or review before changing the connection");
  EXPECT_EQ(ErrorText(Call("Disconnect")), "stop generation before disconnecting");
  EXPECT_EQ(ReadBytes(config.SecretFile()), stored);
  EXPECT_EQ(DesktopTestAccess::Connection(*desktop).token, kToken);
  DesktopTestAccess::EndOperation(*desktop, cancel);
  EXPECT_TRUE(Call("Disconnect").ok());
}

TEST_F(ConnectionTest, DisconnectForgetsEverything) {
  // Notes set before connecting; Disconnect's folder reset empties them, as checked below.
  studio::Workbench workbench;
  ASSERT_TRUE(workbench.SetNotes("pinned").ok());
  DesktopTestAccess::SetWorkbench(*desktop, workbench);
  ASSERT_TRUE(Connect(studio.Origin(), kToken, true).ok());
  auto result = Call("Disconnect");
  ASSERT_TRUE(result.ok()) << ErrorText(result);
  // Disconnect's OkStatus reaches the page as JSON null.
  EXPECT_EQ(*result, Json(nullptr));
  EXPECT_FALSE(fs::exists(config.SecretFile()));
  EXPECT_EQ(DesktopTestAccess::Connection(*desktop), studio::Connection{});
  EXPECT_FALSE(DesktopTestAccess::Project(*desktop).has_value());
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop).Notes(), "");
  // A missing file counts as no failure in clearSecretIfPresent, so a second Disconnect still
  // succeeds.
  EXPECT_TRUE(Call("Disconnect").ok());  // nothing left to remove
}

// The first connection finds no token held, so only history is cleared and notes are kept. The
// second replaces a held connection, so the workbench is reset and the now-empty notes are
// omitted.
TEST_F(ConnectionTest, NotesSurviveTheFirstConnectionButNotAChange) {
  studio::Workbench workbench;
  ASSERT_TRUE(workbench.SetNotes("keep these").ok());
  workbench.Record("q", "a");
  DesktopTestAccess::SetWorkbench(*desktop, workbench);
  auto info = Connect(studio.Origin(), kToken, false);
  ASSERT_TRUE(info.ok()) << ErrorText(info);
  EXPECT_EQ((*info)["notes"], "keep these");
  EXPECT_TRUE(DesktopTestAccess::Workbench(*desktop).History().empty());
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop).Notes(), "keep these");

  info = Connect(studio.Origin(), kToken, false);  // replacing a held connection
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->contains("notes"));
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop).Notes(), "");
}

TEST_F(ConnectionTest, UnpairedTokenConnectsWithoutAProject) {
  // A 404 from project sync still connects, with no project; the 403 below fails the connection
  // with the server's own message.
  studio.On("GET", "/api/sync/project", Reply::Failure(404, "no project"));
  auto info = Connect(studio.Origin(), kToken, false);
  ASSERT_TRUE(info.ok()) << ErrorText(info);
  EXPECT_FALSE(info->contains("project"));
  EXPECT_FALSE(DesktopTestAccess::Project(*desktop).has_value());
  studio.On("GET", "/api/sync/project", Reply::Failure(403, "this token may not sync"));
  EXPECT_EQ(ErrorText(Connect(studio.Origin(), kToken, false)), "this token may not sync");
}

// Each case overwrites the file at 0600 and restores on a fresh Desktop. Whether decryption,
// parsing or validation fails, RestoreConnection maps every error other than a missing file to
// kCannotRead and leaves the file's bytes as they were.
TEST_F(ConnectionTest, UnreadableRememberedFilesAreLeftInPlace) {
  ASSERT_TRUE(Connect(studio.Origin(), kToken, true).ok());
  std::string sealed = ReadBytes(config.SecretFile());
  struct Case {
    std::string name, content;
  } cases[] = {
      {"truncated", sealed.substr(0, sealed.size() / 2)},
      {"tampered", sealed.substr(0, sealed.size() - 1) + static_cast<char>(sealed.back() ^ 1)},
      {"plain text", R"({"server":")" + studio.Origin() + R"(","token":")" + kToken + R"("})"},
      {"too large", sealed + std::string(9000, 'x')},
      {"sealed, invalid token",
       *platform::ProtectUserData(R"({"server":")" + studio.Origin() + R"(","token":"short"})", true)},
      {"sealed, invalid server",
       *platform::ProtectUserData(R"({"server":"http://studio.example","token":")" + kToken + R"("})", true)},
      {"sealed, not JSON", *platform::ProtectUserData("not a connection", true)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::WriteFileAtomic(config.SecretFile(), c.content, 0600).ok());
    // A fresh Desktop each round, so an empty token proves that nothing was restored.
    desktop = NewDesktop();
    EXPECT_EQ(ErrorText(Call("RestoreConnection")), kCannotRead) << c.name;
    EXPECT_EQ(ReadBytes(config.SecretFile()), c.content) << c.name;
    EXPECT_TRUE(DesktopTestAccess::Connection(*desktop).token.empty()) << c.name;
  }
}

// A sealed bare token, not a JSON record, is read as the token for the default server, since
// RestoreConnection passes DefaultServer() to readSecret.
TEST_F(ConnectionTest, ABareRememberedTokenBelongsToTheDefaultServer) {
  ASSERT_TRUE(platform::MkdirAllPrivate(config.path + "/TavixAI").ok());
  ASSERT_TRUE(platform::WriteFileAtomic(config.SecretFile(), *platform::ProtectUserData(kToken, true), 0600).ok());
  // The default server cannot be reached from the tests: the attempt itself shows where it went.
  std::string error = ErrorText(Call("RestoreConnection"));
  // The rfind(..., 0) == 0 check tests that the error begins with this text; the rest depends on
  // the network failure.
  EXPECT_EQ(error.rfind(std::string("Could not reach the Studio server at ") + TAVIX_DEFAULT_SERVER + ". Get \"" +
                            TAVIX_DEFAULT_SERVER + "/api/models\": ", 0),
            0u) << error;
  EXPECT_EQ(error.find(kToken), std::string::npos);
  EXPECT_TRUE(fs::exists(config.SecretFile()));
}

// A server failure during restore passes on its message, and only Disconnect or a connect with
// remember false removes the file.
TEST_F(ConnectionTest, RestoreOfAnUnreachableServerKeepsTheFile) {
  ASSERT_TRUE(Connect(studio.Origin(), kToken, true).ok());
  studio.On("GET", "/api/models", Reply::Failure(503, "Studio is restarting"));
  desktop = NewDesktop();
  EXPECT_EQ(ErrorText(Call("RestoreConnection")), "Studio is restarting");
  EXPECT_TRUE(fs::exists(config.SecretFile()));
}

// Hold keeps the model reply back until Release. While Connect waits, State and Stop must answer
// within a second, showing that only connectionMu_ is held during network calls.
TEST_F(ConnectionTest, NetworkCallsDoNotHoldTheStateLock) {
  // The model list is held back by the server until the test has been served.
  studio.On("GET", "/api/models",
            Reply::Stream({StreamStep::Hold(), StreamStep::Send(R"([{"id":"m","name":"M","location":"L","contextMax":1}])")}));
  std::thread connecting([&] { EXPECT_TRUE(Connect(studio.Origin(), kToken, false).ok()); });
  // Waiting for the first request makes sure Connect is already inside its network call before the
  // timing starts.
  ASSERT_TRUE(studio.WaitForRequests(1, 5s));
  auto started = Clock::now();
  EXPECT_TRUE(Call("State").ok());
  EXPECT_TRUE(Call("Stop").ok());
  EXPECT_LT(Clock::now() - started, 1s);
  studio.Release();
  connecting.join();
  EXPECT_EQ(DesktopTestAccess::Connection(*desktop).token, kToken);
}

TEST_F(ConnectionTest, OpenWebRefusesWhatIsNotAnOrigin) {
  // Plain http to a host that is not loopback is refused, and so is an origin followed by a path.
  EXPECT_EQ(ErrorText(Call("OpenWeb", Json::array({"http://example.com"}))),
            "server must be an HTTPS origin or loopback HTTP origin");
  EXPECT_EQ(ErrorText(Call("OpenWeb", Json::array({"https://example.com/path"}))),
            "server must be an HTTPS origin or loopback HTTP origin");
}

// The long case is 18 bytes of prefix plus 4,096, so 4,114 bytes, over kMaxLinkBytes; it is
// refused before the opener is asked.
TEST_F(ConnectionTest, OpenLinkRefusesWhatIsNotAWebAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"javascript:alert(1)", R"x(cannot open "javascript:alert(1)" in the browser: only http and https addresses are opened)x"},
      {"data:text/html,x", R"x(cannot open "data:text/html,x" in the browser: only http and https addresses are opened)x"},
      {"https://a.example/ x", R"x(cannot open "https://a.example/ x" in the browser: only http and https addresses are opened)x"},
      {"https://a.example/" + std::string(4096, 'a'), "links longer than 4,096 bytes are not opened"},
  };
  for (const auto& [url, error] : cases) {
    EXPECT_EQ(ErrorText(Call("OpenLink", Json::array({url}))), error) << url;
  }
}

// The real program, started and stopped like a user would, speaking through the browser shell.
class Program {
 public:
  explicit Program(const std::vector<std::string>& env) {
    // Listening on port 0 lets the system pick the port; the program prints its address, with the
    // port and a 43-character bridge token after "#token=".
    auto child = platform::ChildProcess::Start(TAVIX_STUDIO_BINARY, {"--serve", "--listen", "127.0.0.1:0"}, env);
    EXPECT_TRUE(child.ok()) << child.error().Message();
    if (!child.ok()) return;
    child_ = std::move(*child);
    auto line = child_->ReadLine(20s);
    EXPECT_TRUE(line.ok());
    std::smatch m;
    std::string address = line.ok() ? *line : "";
    if (std::regex_match(address, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]{43})$)"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
    // port_ stays 0 when the first line does not match the pattern, which fails here.
    EXPECT_NE(port_, 0) << address;
  }
  // Terminating and waiting up to ten seconds lets the program exit before the test inspects the
  // config folder.
  ~Program() {
    if (!child_) return;
    (void)child_->Send(platform::ChildProcess::Signal::kTerminate);
    (void)child_->Wait(10s);
  }

  // {"result": ...} or {"error": "..."}.
  Json Call(const std::string& method, Json args = Json::array()) {
    // A new client for each call, with a 30-second read timeout; the bridge token travels in the
    // X-Tavix-Token header.
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    Json body = {{"method", method}, {"args", std::move(args)}};
    auto res = client.Post("/bridge/call", {{"X-Tavix-Token", token_}}, EncodeJson(body), "application/json");
    EXPECT_TRUE(res);
    // A failed request or unparsable body gives null Json, so the contains checks that follow
    // fail.
    if (!res) return Json();
    auto parsed = ParseJson(res->body);
    return parsed.ok() ? *parsed : Json();
  }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  int port_ = 0;
  std::string token_;
};

// Drops every entry whose text starts with a changed "NAME=", then appends the changes;
// {"DISPLAY", ""} thus sets DISPLAY to empty rather than removing it.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (const std::string& entry : platform::CurrentEnvironment()) {
    bool replaced = false;
    for (const auto& [name, value] : changes) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
  return env;
}

// Two program lifetimes share one config folder: the first remembers, the second restores, and
// Disconnect deletes the file.
TEST_F(ConnectionTest, TheProgramRestoresTheConnectionAfterARestart) {
  auto env = EnvironmentWith({{"XDG_CONFIG_HOME", config.path}});
  {
    Program program(env);
    Json connected = program.Call("Connect", Json::array({studio.Origin(), kToken, true}));
    ASSERT_TRUE(connected.contains("result")) << connected.dump();
    EXPECT_EQ(connected["result"]["server"], studio.Origin());
  }
  ASSERT_TRUE(fs::exists(config.SecretFile()));
  {
    Program program(env);
    Json restored = program.Call("RestoreConnection");
    ASSERT_TRUE(restored.contains("result")) << restored.dump();
    EXPECT_EQ(restored["result"]["server"], studio.Origin());
    EXPECT_EQ(restored["result"]["models"][0]["id"], "studio-small");
    EXPECT_EQ(restored["result"]["project"]["id"], "project-1");
    EXPECT_EQ(program.Call("Disconnect"), Json::parse(R"({"result":null})"));
  }
  EXPECT_FALSE(fs::exists(config.SecretFile()));
}

TEST_F(ConnectionTest, WithoutAKeyringNothingIsRememberedInTheClear) {
  ASSERT_TRUE(Connect(studio.Origin(), kToken, true).ok());
  std::string sealed = ReadBytes(config.SecretFile());
  // The bus address points at a path that does not exist and DISPLAY is empty, so the program
  // finds no keyring.
  auto env = EnvironmentWith({{"XDG_CONFIG_HOME", config.path},
                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavix-no-bus"},
                              {"DISPLAY", ""}});
  Program program(env);
  Json restored = program.Call("RestoreConnection");
  // Without a keyring the sealed file cannot be opened, and it is left byte for byte as it was.
  EXPECT_EQ(restored["error"], kCannotRead) << restored.dump();
  EXPECT_EQ(ReadBytes(config.SecretFile()), sealed);
  Json connected = program.Call("Connect", Json::array({studio.Origin(), kToken, true}));
  // Remembering fails as a whole instead of writing the token in the clear.
  EXPECT_EQ(connected["error"], kCannotProtect) << connected.dump();
  EXPECT_EQ(ReadBytes(config.SecretFile()), sealed);
  // Not remembering needs no keyring.
  connected = program.Call("Connect", Json::array({studio.Origin(), kToken, false}));
  EXPECT_TRUE(connected.contains("result")) << connected.dump();
  EXPECT_FALSE(fs::exists(config.SecretFile()));
}

TEST_F(ConnectionTest, OpenWebOpensTheLoginPage) {
  std::string bin = config.path + "/bin";
  fs::create_directories(bin);
  {
    std::ofstream opener(bin + "/xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << config.path << "/opened\"\n";
  }
  // owner_all (0700) makes the script executable.
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  // The script comes first on PATH, so it runs in place of the system xdg-open and writes its
  // arguments to "opened".
  Program program(EnvironmentWith({{"PATH", bin + ":" + platform::GetEnv("PATH")}}));
  // The address is trimmed, its trailing slash stripped and "/login" appended.
  EXPECT_EQ(program.Call("OpenWeb", Json::array({" https://studio.example.com/ "})), Json::parse(R"({"result":null})"));
  // The opener may run after the call returns, so this polls up to 200 × 10 ms = 2 s for the file.
  for (int i = 0; i < 200 && !fs::exists(config.path + "/opened"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ReadBytes(config.path + "/opened"), "https://studio.example.com/login\n");
}

}  // namespace
}  // namespace tavix::desktop
