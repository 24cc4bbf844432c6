// The remembered connection: "desktop-token.dpapi" in "TavixAI" under the user configuration
// folder, the connection's JSON (or, in the old form, a bare token) protected for this user.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/studio/connection.h"

namespace tavix::desktop {

// The remembered connection, validated; a bare token belongs to default_server. A missing file
// gives an error that platform::IsNotExist recognises. The plain bytes are wiped after use.
Result<studio::Connection> readSecret(std::string_view default_server);

// Protects and stores the connection atomically, creating the folder owner-only.
Status saveSecret(const std::string& server, const std::string& token);

// Removes the file; the error is returned as it is (callers decide about a missing file).
Status clearSecret();

}  // namespace tavix::desktop
