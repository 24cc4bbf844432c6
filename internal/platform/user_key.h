// The user's data-protection key, kept by the desktop session's secret store.
#pragma once

#include <string>

#include "internal/base/result.h"

namespace tavix::platform {

inline constexpr size_t kUserKeyBytes = 32;

// The raw key (kUserKeyBytes bytes). When the store holds none: with create, a fresh random key is
// stored and returned; without, an error. The caller wipes the returned key.
Result<std::string> LoadUserKey(bool create);

// The texts about a remembered connection, in the words this platform's users know its secret
// store by.
extern const char kCannotProtectConnection[];
extern const char kCannotReadConnection[];

}  // namespace tavix::platform
