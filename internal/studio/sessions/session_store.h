// Saved workbench sessions: the local conversation kept on disk under a name, per user, per
// Studio server and per project folder, and compaction of the conversation into notes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/studio/workbench.h"
#include "internal/wire/request.h"

namespace tavix::studio {

// One entry of the session list.
struct SessionInfo {
  std::string name;
  int64_t updatedMs = 0;  // milliseconds since 1970-01-01 UTC when saved

  bool operator==(const SessionInfo&) const = default;
};

struct SavedSession : SessionInfo {
  std::vector<wire::Message> history;
  std::string notes;
  std::vector<std::string> paths;  // source selections as the page names them
  int skipped = 0;                 // stored paths dropped by Load; never stored

  bool operator==(const SavedSession&) const = default;
};

// The result of a compaction: the notes that now replace the history, and the saved session
// that holds the transcript as it was.
struct CompactedWorkbench {
  std::string notes;
  std::string checkpoint;

  bool operator==(const CompactedWorkbench&) const = default;
};

Json ToJson(const SessionInfo& info);
Json ToJson(const SavedSession& session);
Json ToJson(const CompactedWorkbench& compacted);

// Limits of a saved session.
inline constexpr size_t kMaxSessionNameRunes = 80;
inline constexpr size_t kMaxSessionPaths = 8;
inline constexpr size_t kMaxSessionFileBytes = 393216;

// The sessions of one project folder for one server: one JSON file per session in a private
// folder under the user's configuration folder. A session file is never changed in place: a save
// writes a complete new file and renames it over the old one, so a reader (or a crash) only ever
// sees the old or the new session. Damaged files are refused, never repaired or replaced.
//
// A plain value; the root must outlive it. Not safe for concurrent use: its owner serialises the
// calls.
class SessionStore {
 public:
  // The folder holding the session files; it may not exist yet.
  const std::string& Folder() const { return folder_; }

  // Saves the history, the selections and the notes under name, replacing a session of the same
  // name (without regard to letter case). Returns the normalized name and the time saved.
  Result<SessionInfo> Save(std::string_view name, const std::vector<wire::Message>& history,
                           const std::vector<std::string>& paths, std::string_view notes) const;
  // Every readable session, newest first; equal times by name.
  Result<std::vector<SessionInfo>> List() const;
  // The session with the selections that can no longer be read (or that repeat a file) dropped
  // and counted in skipped.
  Result<SavedSession> Load(std::string_view name) const;
  Status Delete(std::string_view name) const;
  // Saves the transcript as a checkpoint session, then pins the normalized draft as the notes and
  // empties the history. A failed save leaves the workbench as it was.
  Result<CompactedWorkbench> Compact(Workbench& workbench, const std::vector<std::string>& paths,
                                     std::string_view draft) const;

 private:
  friend Result<SessionStore> OpenSessionStore(const platform::Root& root, std::string_view server);
  SessionStore(const platform::Root* root, std::string config, std::string relative)
      : root_(root),
        config_(std::move(config)),
        relative_(std::move(relative)),
        folder_(config_ + "/" + relative_) {}

  const platform::Root* root_;
  std::string config_;    // the user's configuration folder
  std::string relative_;  // the store folder below it
  std::string folder_;
};

// The store of a project folder for a server origin. Creates nothing.
Result<SessionStore> OpenSessionStore(const platform::Root& root, std::string_view server);

}  // namespace tavix::studio
