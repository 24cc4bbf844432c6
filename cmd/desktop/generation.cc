// The JSON forms of the composer's request and of its result.
#include "cmd/desktop/generation.h"

namespace tavix::desktop {

namespace {

// Unlike kResponse, no field here is marked kOmitEmpty; FromJson reads through it in the caller's
// JsonRead mode, which is lenient unless the caller asks otherwise.
constexpr auto kGeneration = JsonRecord<Generation>(
    "generation", JsonField("id", &Generation::id), JsonField("model", &Generation::model),
    JsonField("mode", &Generation::mode), JsonField("prompt", &Generation::prompt),
    JsonField("files", &Generation::files),
    JsonField("readOnlyFiles", &Generation::readOnlyFiles),
    JsonField("newFiles", &Generation::newFiles),
    JsonField("moveFiles", &Generation::moveFiles),
    JsonField("removeFiles", &Generation::removeFiles),
    JsonField("useRepositoryGuidance", &Generation::useRepositoryGuidance),
    JsonField("projectFiles", &Generation::projectFiles), JsonField("sync", &Generation::sync),
    JsonField("chatId", &Generation::chatId), JsonField("chatMode", &Generation::chatMode),
    JsonField("testProfile", &Generation::testProfile),
    JsonField("gitFollowUp", &Generation::gitFollowUp));

// Every field is marked kOmitEmpty, so the empty Response of an answered Ask or Plan prompt writes
// as an object with no keys.
constexpr auto kResponse = JsonRecord<Response>(
    "response", JsonField("review", &Response::review, kOmitEmpty),
    JsonField("message", &Response::message, kOmitEmpty),
    JsonField("chatId", &Response::chatId, kOmitEmpty),
    JsonField("testEvidence", &Response::testEvidence, kOmitEmpty));

}  // namespace

// Files of any role, repository guidance or a test profile count; model, mode, prompt, gitFollowUp
// and the synced-only members do not. For example, an Ask prompt with no files and no test profile
// returns false.
bool Generation::NeedsFolder() const {
  return !files.empty() || !readOnlyFiles.empty() || !newFiles.empty() || !moveFiles.empty() ||
         !removeFiles.empty() || useRepositoryGuidance || !testProfile.empty();
}

Status FromJson(const Json& value, Generation& out, JsonRead read) {
  return kGeneration.Read(value, out, read);
}
Json ToJson(const Generation& generation) { return kGeneration.Write(generation); }

Json ToJson(const Response& response) { return kResponse.Write(response); }

}  // namespace tavix::desktop
