// Session names and the session file's format, read back strictly.
#include <optional>

#include "internal/base/crypto.h"
#include "internal/base/json_codec.h"
#include "internal/base/text.h"
#include "internal/studio/sessions/session_internal.h"
#include "internal/wire/text_rules.h"

namespace tavix::studio {
namespace {

// The one message for every name refusal: empty after trimming, invalid UTF-8, too long, or
// holding a control or bidirectional control character.
constexpr char kBadName[] = "enter a session name between 1 and 80 characters";
constexpr int64_t kSessionVersion = 1;

// The file's content. The lists are written as null when empty; "skipped" is never written
// but read, so that a file holding it as 0 stays valid and any other value is refused.
struct sessionRecord {
  std::string name;
  int64_t updatedMs = 0;
  std::optional<std::vector<wire::Message>> history;
  std::string notes;
  std::optional<std::vector<std::string>> paths;
  int64_t skipped = 0;
  int64_t version = 0;
};

// The member order here is the order written to the file. Since skipped is always 0 on write,
// kOmitEmpty keeps it out of every file written, and notes appears only when not empty.
constexpr auto kSessionRecord =
    JsonRecord<sessionRecord>("sessionRecord", JsonField("name", &sessionRecord::name),
                              JsonField("updatedMs", &sessionRecord::updatedMs),
                              JsonField("history", &sessionRecord::history),
                              JsonField("notes", &sessionRecord::notes, kOmitEmpty),
                              JsonField("paths", &sessionRecord::paths),
                              JsonField("skipped", &sessionRecord::skipped, kOmitEmpty),
                              JsonField("version", &sessionRecord::version));

constexpr auto kSessionInfo =
    JsonRecord<SessionInfo>("SessionInfo", JsonField("name", &SessionInfo::name),
                            JsonField("updatedMs", &SessionInfo::updatedMs));

// With kOmitEmpty, skipped shows in the JSON only when Load dropped at least one selection.
constexpr auto kSavedSession = JsonRecord<SavedSession>(
    "SavedSession", JsonEmbed(kSessionInfo), JsonField("history", &SavedSession::history),
    JsonField("notes", &SavedSession::notes, kOmitEmpty), JsonField("paths", &SavedSession::paths),
    JsonField("skipped", &SavedSession::skipped, kOmitEmpty));

constexpr auto kCompactedWorkbench = JsonRecord<CompactedWorkbench>(
    "CompactedWorkbench", JsonField("notes", &CompactedWorkbench::notes),
    JsonField("checkpoint", &CompactedWorkbench::checkpoint));

// An empty list becomes nullopt, which is written as null; decodeSessionRecord turns null back
// into an empty list.
template <class T>
std::optional<std::vector<T>> NullWhenEmpty(const std::vector<T>& items) {
  if (items.empty()) return std::nullopt;
  return items;
}

}  // namespace

Json ToJson(const SessionInfo& info) { return kSessionInfo.Write(info); }
Json ToJson(const SavedSession& session) { return kSavedSession.Write(session); }
Json ToJson(const CompactedWorkbench& compacted) { return kCompactedWorkbench.Write(compacted); }

std::string sessionKey(std::string_view text) { return Sha256Hex(text); }

Result<std::string> sessionName(std::string_view text) {
  std::string_view name = TrimSpace(text);
  // The length counts code points, not bytes: 80 copies of "ж" (160 bytes) pass, and 81 are
  // refused.
  if (name.empty() || !ValidUTF8(name) || RuneCount(name) > kMaxSessionNameRunes) {
    return Error(kBadName);
  }
  // Trimming only removed white space at the ends, so each rune inside is checked too; one control
  // or bidi control rune anywhere refuses the whole name.
  for (size_t at = 0; at < name.size();) {
    auto [rune, size] = DecodeRune(name.substr(at));
    if (IsControl(rune) || IsBidiControl(rune)) return Error(kBadName);
    at += size;
  }
  return std::string(name);
}

// Lower-casing before the digest makes "Plan" and "plan" share one file. The digest keeps a name
// like "../../outside" from ever becoming a path.
std::string sessionFile(std::string_view name) { return sessionKey(ToLower(name)) + ".json"; }

std::string encodeSessionRecord(const SavedSession& session) {
  sessionRecord record{session.name,
                       session.updatedMs,
                       NullWhenEmpty(session.history),
                       session.notes,
                       NullWhenEmpty(session.paths),
                       0,
                       kSessionVersion};
  // Without HTML escaping, "<" and "&" are stored as they are.
  return EncodeJson(kSessionRecord.Write(record), {.escape_html = false});
}

Result<SavedSession> decodeSessionRecord(std::string_view data, std::string_view file_name) {
  // Oversized content is refused before any parsing is done.
  if (data.size() > kMaxSessionFileBytes) return Error(kInvalidSession);
  Result<Json> value = ParseJson(data);
  sessionRecord record;
  // Unparsable text, a non-object and a failed strict read all give the same message.
  if (!value.ok() || !value->is_object() ||
      !kSessionRecord.Read(*value, record, JsonRead::kStrict).ok()) {
    return Error(kInvalidSession);
  }
  // A null or absent list reads the same as an empty one.
  std::vector<wire::Message> history = record.history.value_or(std::vector<wire::Message>{});
  std::vector<std::string> paths = record.paths.value_or(std::vector<std::string>{});
  // At least one of history and notes must be non-empty, mirroring the rule Save enforces before
  // writing.
  if (record.version != kSessionVersion || record.updatedMs <= 0 || record.skipped != 0 ||
      (history.empty() && record.notes.empty()) || !wire::ValidateWorkbenchHistory(history).ok() ||
      paths.size() > kMaxSessionPaths) {
    return Error(kInvalidSession);
  }
  Result<std::string> notes = wire::NormalizeWorkbenchNotes(record.notes);
  // Notes must already be normalized: " n " normalizes to something else, so it is refused with
  // its own message rather than quietly trimmed.
  if (!notes.ok() || *notes != record.notes) return Error("saved workbench notes are invalid");
  Result<std::string> name = sessionName(record.name);
  // The name must already be normalized and must hash to this very file: a file named for
  // "renamed" whose record says "other" is refused.
  if (!name.ok() || *name != record.name || sessionFile(*name) != file_name) {
    return Error(kInvalidSession);
  }
  // skipped stays 0 here; only Load sets it.
  SavedSession session;
  session.name = std::move(record.name);
  session.updatedMs = record.updatedMs;
  session.history = std::move(history);
  session.notes = std::move(record.notes);
  session.paths = std::move(paths);
  return session;
}

}  // namespace tavix::studio
