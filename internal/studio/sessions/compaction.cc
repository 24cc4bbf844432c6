// Compaction: the transcript is saved as a checkpoint session before the drafted notes replace it.
#include <chrono>
#include <cstdio>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/platform/local_time.h"
#include "internal/studio/sessions/session_internal.h"
#include "internal/wire/text_rules.h"

namespace tavix::studio {
namespace {

// "Before compaction 2026-12-17 07-10-00 0123456789abcdef": the local time a person recognises,
// and random digits so that two compactions in one second keep separate checkpoints.
Result<std::string> checkpointName() {
  platform::LocalDateTime now = platform::LocalTimeOf(std::chrono::system_clock::now());
  std::string suffix = HexEncode(TAVIX_TRY(RandomBytes(8)));
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d-%02d-%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  return "Before compaction " + std::string(stamp) + " " + suffix;
}

}  // namespace

Result<CompactedWorkbench> SessionStore::Compact(Workbench& workbench,
                                                 const std::vector<std::string>& paths,
                                                 std::string_view draft) const {
  Result<std::string> notes = wire::NormalizeWorkbenchNotes(draft);
  if (!notes.ok() || notes->empty()) {
    return Error("save a draft between 1 and 2,048 bytes to compact the workbench");
  }
  std::vector<wire::Message> history = workbench.History();
  if (history.empty()) return Error("there is no transcript to compact");
  std::string checkpoint = TAVIX_TRY(checkpointName());
  TAVIX_RETURN_IF_ERROR(Save(checkpoint, history, paths, workbench.Notes()));
  TAVIX_RETURN_IF_ERROR(workbench.SetNotes(*notes));
  workbench.ClearHistory();
  return CompactedWorkbench{*notes, checkpoint};
}

}  // namespace tavix::studio
