// The user's data-protection key, kept by the desktop session's secret store.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"

namespace tavix::platform {

inline constexpr size_t kUserKeyBytes = 32;

// Every raw key (kUserKeyBytes bytes each) the store holds for this user, the one to seal with
// first; the order is fixed, so every program of the user seals with the same key. Two programs creating a
// key at once may leave two, and data sealed with either must still open, so opening tries each.
// When the store holds none: with create, a fresh random key is stored and the keys are read again;
// without, an error. The caller wipes the returned keys.
Result<std::vector<std::string>> LoadUserKeys(bool create);

// The texts about a remembered connection, in the words this platform's users know its secret
// store by.
extern const char kCannotProtectConnection[];
extern const char kCannotReadConnection[];

}  // namespace tavix::platform
