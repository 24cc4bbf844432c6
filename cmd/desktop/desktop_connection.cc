// Connecting to a Studio server, restoring the remembered connection at start-up and dropping it
// (the remembered file itself is remembered_connection.cc).
#include <chrono>

#include "cmd/desktop/desktop.h"
#include "cmd/desktop/remembered_connection.h"
#include "internal/base/crypto.h"
#include "internal/base/json_codec.h"
#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/window/shell_services.h"
#include "internal/platform/user_key.h"

namespace tavix::desktop {
namespace {

constexpr std::chrono::seconds kConnectTimeLimit{12};
const char* const kCannotProtect = platform::kCannotProtectConnection;
const char* const kCannotRead = platform::kCannotReadConnection;
constexpr size_t kMaxLinkBytes = 4096;

std::string DefaultServer() { return TAVIX_DEFAULT_SERVER; }

// The server as typed: trimmed, without trailing slashes; empty means the default server.
std::string workspaceOrigin(std::string_view server) {
  std::string_view trimmed = TrimSpace(server);
  if (trimmed.empty()) return DefaultServer();
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

// Removing a file that is not there is no failure here.
Status clearSecretIfPresent() {
  Status removed = clearSecret();
  if (!removed.ok() && !platform::IsNotExist(removed.error())) return removed.error();
  return OkStatus();
}

// "models" is always written, as null when not connected: a record with only that member tells
// the page that no connection is remembered.
constexpr auto kConnectionInfo = JsonRecord<ConnectionInfo>(
    "ConnectionInfo", JsonField("server", &ConnectionInfo::server, kOmitEmpty),
    JsonField("models", &ConnectionInfo::models),
    JsonField("project", &ConnectionInfo::project, kOmitEmpty),
    JsonField("notes", &ConnectionInfo::notes, kOmitEmpty));

}  // namespace

Json ToJson(const ConnectionInfo& info) { return kConnectionInfo.Write(info); }

Result<ConnectionInfo> Desktop::Connect(std::string server, std::string token, bool remember) {
  std::lock_guard connection_lock(connectionMu_);
  return connect(workspaceOrigin(server), std::string(TrimSpace(token)), remember);
}

Result<ConnectionInfo> Desktop::RestoreConnection() {
  std::lock_guard connection_lock(connectionMu_);
  auto remembered = readSecret(DefaultServer());
  if (!remembered.ok()) {
    if (platform::IsNotExist(remembered.error())) return ConnectionInfo{};
    return Error(kCannotRead);
  }
  auto info = connect(remembered->server, remembered->token, std::nullopt);
  WipeBytes(remembered->token);
  return info;
}

Status Desktop::Disconnect() {
  std::lock_guard connection_lock(connectionMu_);
  std::lock_guard lock(mu_);
  if (cancel_) return Error("stop generation before disconnecting");
  TAVIX_RETURN_IF_ERROR(clearSecretIfPresent());
  connection_ = studio::Connection{};
  project_.reset();
  resetFolderWork();
  return OkStatus();
}

Status Desktop::OpenWeb(std::string server) {
  std::string origin = workspaceOrigin(server);
  TAVIX_RETURN_IF_ERROR(studio::ValidateOrigin(origin));
  return platform::OpenUrl(origin + "/login");
}

Status Desktop::OpenLink(std::string url) {
  // A reply's link is outside input: the opener refuses anything but web addresses, and an
  // address this long is no link a person follows.
  if (url.size() > kMaxLinkBytes) return Error("links longer than 4,096 bytes are not opened");
  return platform::OpenUrl(url);
}

Result<ConnectionInfo> Desktop::connect(const std::string& server, const std::string& token,
                                        std::optional<bool> remember) {
  studio::Connection candidate{server, token};
  TAVIX_RETURN_IF_ERROR(candidate.Validate());

  // The network calls run without mu_, so that the page is served meanwhile.
  std::vector<wire::Model> models;
  std::optional<wire::Project> project;
  {
    auto [limited, cancel] = WithTimeout(ctx_, kConnectTimeLimit);
    struct CancelOnExit {
      CancelFunc fn;
      ~CancelOnExit() { fn(); }
    } release{cancel};
    models = TAVIX_TRY(candidate.Models(limited));
    if (models.empty()) return Error("Studio returned no model routes");
    project = TAVIX_TRY(candidate.SyncProject(limited));
  }

  std::lock_guard lock(mu_);
  if (hasPendingWork())
    return Error("finish the current generation or review before changing the connection");
  if (remember.has_value() && !*remember) {
    TAVIX_RETURN_IF_ERROR(clearSecretIfPresent());
  } else if (remember.has_value() && *remember) {
    if (!saveSecret(server, token).ok()) return Error(kCannotProtect);
  }
  if (!connection_.token.empty()) {
    workbench_.Reset();
  } else {
    workbench_.ClearHistory();
  }
  connection_ = candidate;
  project_ = project;
  return ConnectionInfo{server, std::move(models), std::move(project), workbench_.Notes()};
}

}  // namespace tavix::desktop
