// Per-user protection of small secrets such as the remembered Studio connection: sealed data can
// be opened again only by the same user on the same machine.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace tavix::platform {

// Seals bytes (protect) or opens sealed bytes (!protect). On Linux the bytes are sealed with
// AES-256-GCM under a random key of the user's, kept in the Secret Service keyring; the key is
// created by the first protect, never by an unprotect. Without a reachable keyring both
// directions fail; sealed data that was altered, cut short or sealed for someone else fails to
// open. Errors never contain the data. The caller wipes the plain bytes it passes or receives.
Result<std::string> ProtectUserData(std::string_view bytes, bool protect);

}  // namespace tavix::platform
