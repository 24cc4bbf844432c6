// Steps shared by the files of the saved-session store: names, the file format and crash points.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/studio/sessions/session_store.h"

namespace tavix::studio {

inline constexpr char kInvalidSession[] = "saved session is invalid";

// 64 lower-case hexadecimal digits of the SHA-256 digest of text.
std::string sessionKey(std::string_view text);

// The name trimmed of white space: 1 to 80 characters of valid UTF-8 without control or
// bidirectional control characters.
Result<std::string> sessionName(std::string_view text);

// The file of a normalized name: the key of its lower-case form, then ".json". Always a plain
// file name, whatever the session name holds.
std::string sessionFile(std::string_view name);

// The file's content for a session: one JSON object with the members "name", "updatedMs",
// "history", "notes" (only when not empty), "paths" and "version", in that order.
std::string encodeSessionRecord(const SavedSession& session);

// Reads a session file's content strictly: exactly one object of the record's members, version 1,
// a positive time, something to resume and the limits of a saved session. file_name is the name
// the content was read from; the name inside must map to it.
Result<SavedSession> decodeSessionRecord(std::string_view data, std::string_view file_name);

// Test builds stop the process dead at the named step of a save when TAVIX_FAULT_POINT names it,
// as if the machine had lost power there.
#if TAVIX_FAULT_POINTS
void sessionFaultPoint(std::string_view name);
#else
inline void sessionFaultPoint(std::string_view) {}
#endif

}  // namespace tavix::studio
