/*
 * Clears what verifications of exited processes left behind: temporary folders and containers
 * whose name or label carries a process mark. Each remover lists candidates and keeps only those
 * whose mark parses and whose process the platform reports as gone. It then removes at most
 * kMaxCleared of them per run. Folder removal carries on past a failed removal and joins the
 * errors. Container removal lists with docker ps under one time limit, then removes the chosen
 * names in a single docker rm -f under another.
 */
#include "internal/project/verify/leftovers.h"

#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/process_mark.h"

namespace tavix::project {
namespace {

using namespace std::chrono_literals;

// Shared by folder names and container names, so folderMark and isContainerName both strip exactly
// this prefix.
constexpr std::string_view kFolderPrefix = "tavix-verify-";
constexpr auto kListLimit = 8s;
constexpr auto kRemoveLimit = 8s;
// Leftovers cleared per run; more wait for the next one.
constexpr size_t kMaxCleared = 64;

// Only kGone counts; any other state from MarkedProcessState leaves the leftover in place.
bool isGone(std::string_view mark) {
  return platform::MarkedProcessState(mark) == platform::MarkedProcess::kGone;
}

// The mark in a folder name "tavix-verify-<mark>-<suffix>"; empty for a name of another form.
std::string_view folderMark(std::string_view name) {
  if (!HasPrefix(name, kFolderPrefix)) return {};
  std::string_view rest = name.substr(kFolderPrefix.size());
  // rfind lets the mark itself hold dashes: "tavix-verify-a-b-c1" gives mark "a-b".
  // "tavix-verify-1a2b3c" has no dash left and gives an empty mark, which callers skip.
  size_t dash = rest.rfind('-');
  return dash == std::string_view::npos ? std::string_view() : rest.substr(0, dash);
}

bool isContainerName(std::string_view name) {
  // Exactly 26 characters from a-z and 2-7 after the prefix, so a folder-style name with a dash or
  // dot never matches.
  if (!HasPrefix(name, kFolderPrefix) || name.size() != kFolderPrefix.size() + 26) return false;
  for (char c : name.substr(kFolderPrefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

}  // namespace

std::string verificationFolderPrefix() {
  return std::string(kFolderPrefix) + platform::CurrentProcessMark() + "-";
}

Status removeStaleVerificationFolders() {
  // A listing failure returns here, before anything is removed.
  std::vector<std::string> folders = TAVIX_TRY(platform::OwnTempFolders(kFolderPrefix, 4096));
  std::vector<Error> errors;
  size_t cleared = 0;
  for (const std::string& name : folders) {
    std::string_view mark = folderMark(name);
    // Skipped names do not count toward kMaxCleared.
    if (mark.empty() || !isGone(mark)) continue;
    if (Status removed = platform::RemoveAll(platform::TempDir() + "/" + name); !removed.ok()) {
      errors.push_back(removed.error());
    }
    // Counts attempts, failed ones included, so a folder that keeps failing still uses up one of
    // the 64 per run.
    if (++cleared == kMaxCleared) break;
  }
  // The folders removed before and after a failure stay removed; only the errors are reported,
  // joined into one.
  if (!errors.empty()) return Join(std::move(errors));
  return OkStatus();
}

Status removeStaleVerificationContainers(const Context& ctx, const dockerEngine& engine) {
  std::vector<std::string> stale;
  {
    // Cancelled right after the listing, so the removal below gets a fresh kRemoveLimit instead of
    // sharing this one.
    auto [list_ctx, cancel] = WithTimeout(ctx, kListLimit);
    dockerRun listed = engine.command(
        list_ctx, {"ps", "--all", "--filter", "label=io.tavix.verification=true", "--filter",
                   "label=" + std::string(kVerificationProcessLabel), "--format",
                   "{{.Names}}\t{{.Label \"" + std::string(kVerificationProcessLabel) + "\"}}"});
    cancel();
    if (listed.error) return Wrap(*listed.error, "could not list verification containers");
    std::string_view rest = listed.output;
    // Parsing stops once kMaxCleared names are chosen; the rest wait for a later run.
    while (!rest.empty() && stale.size() < kMaxCleared) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // A last line without a newline becomes the whole remainder and ends the loop.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      size_t tab = line.find('\t');
      // A line without a tab between name and label is skipped, not reported.
      if (tab == std::string_view::npos) continue;
      std::string_view name = line.substr(0, tab);
      std::string_view mark = TrimSpace(line.substr(tab + 1));
      if (!isContainerName(name) || mark.empty() || !isGone(mark)) continue;
      stale.emplace_back(name);
    }
  }
  // With nothing stale, docker rm is never called.
  if (stale.empty()) return OkStatus();
  std::vector<std::string> args = {"rm", "-f"};
  // All names go into one rm -f, so a single error stands for the whole batch.
  args.insert(args.end(), stale.begin(), stale.end());
  auto [remove_ctx, cancel] = WithTimeout(ctx, kRemoveLimit);
  dockerRun removed = engine.command(remove_ctx, args);
  cancel();
  if (removed.error) return Wrap(*removed.error, "could not remove verification containers");
  return OkStatus();
}

}  // namespace tavix::project
