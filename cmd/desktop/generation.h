// The composer's request (the argument of Generate) and its result.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/desktop/review.h"
#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/project/git/git_review.h"
#include "internal/wire/request.h"

namespace tavix::desktop {

// A prompt typed in the composer, with everything the page selected for it.
struct Generation {
  std::string id;  // the page's request id; its events carry it
  std::string model;
  std::string mode;  // "ask", "plan" or "edit"
  std::string prompt;
  std::vector<std::string> files;          // selections the model may read (in Edit mode, write)
  std::vector<std::string> readOnlyFiles;  // Edit mode: selections sent as read-only references
  std::vector<std::string> newFiles;       // Edit mode: paths the edit may create
  std::vector<std::string> moveFiles;      // Edit mode: "SOURCE:DESTINATION" each
  std::vector<std::string> removeFiles;    // Edit mode: paths to remove
  bool useRepositoryGuidance = false;
  std::vector<std::string> projectFiles;  // synced only: ids of files stored on the server
  bool sync = false;
  std::string chatId;    // synced only: the chat to continue, empty for a new one
  std::string chatMode;  // synced only: "code" or "chat"
  std::string testProfile;
  std::optional<project::GitReviewFollowUp> gitFollowUp;

  // True when the request involves the project folder: files of any role, guidance or a test.
  bool NeedsFolder() const;
};
Status FromJson(const Json& value, Generation& out, JsonRead read = JsonRead::kLenient);
Json ToJson(const Generation& generation);

// The result of Generate. An answered Ask or Plan prompt returns it empty: its text reached the
// page through the delta events.
struct Response {
  std::optional<Review> review;  // an edit was staged
  std::string message;           // an edit made no change, or a synced retry's reply
  std::string chatId;            // a synced turn or retry was saved in this chat
  std::optional<wire::TestEvidence> testEvidence;
};
Json ToJson(const Response& response);

}  // namespace tavix::desktop
