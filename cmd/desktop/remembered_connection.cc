// The remembered-connection file.
#include "cmd/desktop/remembered_connection.h"

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/platform/fs.h"
#include "internal/platform/user_protect.h"

namespace tavix::desktop {
namespace {

// Reading stops at kMaxSecretFile bytes; unsealed text of exactly kBareTokenBytes is taken as the
// old bare-token form.
constexpr size_t kMaxSecretFile = 8192;
constexpr size_t kBareTokenBytes = 43;
constexpr char kSecretFolder[] = "TavixAI";
constexpr char kSecretFile[] = "desktop-token.dpapi";

// Gives <config>/TavixAI/desktop-token.dpapi, with <config> from platform::UserConfigDir.
Result<std::string> secretPath() {
  std::string config = TAVIX_TRY(platform::UserConfigDir());
  return config + "/" + kSecretFolder + "/" + kSecretFile;
}

// Plain bytes that are overwritten with zeros whatever happens to them.
struct PlainBytes {
  std::string bytes;
  ~PlainBytes() { WipeBytes(bytes); }
};

Result<std::string> dpapi(std::string_view bytes, bool protect) {
  // Empty input is refused before the platform call, both when sealing and when opening.
  if (bytes.empty()) return Error("empty token");
  return platform::ProtectUserData(bytes, protect);
}

}  // namespace

Result<studio::Connection> readSecret(std::string_view default_server) {
  std::string path = TAVIX_TRY(secretPath());
  std::string sealed = TAVIX_TRY(platform::ReadFileLimited(path, kMaxSecretFile));
  // PlainBytes wipes the unsealed text on every return below, parse and validation failures
  // included.
  PlainBytes plain{TAVIX_TRY(dpapi(sealed, false))};
  studio::Connection connection;
  // Length alone decides the form; any other length must parse as the connection's JSON.
  if (plain.bytes.size() == kBareTokenBytes) {
    // The old form: a bare token for the default server.
    connection = studio::Connection{std::string(default_server), plain.bytes};
  } else {
    Json value = TAVIX_TRY(ParseJson(plain.bytes));
    TAVIX_RETURN_IF_ERROR(studio::FromJson(value, connection));
  }
  Status valid = connection.Validate();
  if (!valid.ok()) {
    // The connection is dropped, so its copy of the token is wiped before the error returns.
    WipeBytes(connection.token);
    return valid.error();
  }
  return connection;
}

Status saveSecret(const std::string& server, const std::string& token) {
  std::string sealed;
  {
    PlainBytes encoded{EncodeJson(studio::ToJson(studio::Connection{server, token}))};
    sealed = TAVIX_TRY(dpapi(encoded.bytes, true));
  }
  std::string path = TAVIX_TRY(secretPath());
  // The folder is the path up to its last slash.
  TAVIX_RETURN_IF_ERROR(platform::MkdirAllPrivate(path.substr(0, path.rfind('/'))));
  return platform::WriteFileAtomic(path, sealed, 0600, "desktop-token-");
}

Status clearSecret() {
  std::string path = TAVIX_TRY(secretPath());
  return platform::RemoveFile(path);
}

}  // namespace tavix::desktop
