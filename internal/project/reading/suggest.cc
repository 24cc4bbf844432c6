/*
 * Suggests files for a task: it checks the task, parses it into terms, ranks each scanned file
 * against those terms and widens the best ranks through expandContextImports. Ranking runs ahead
 * on the scan's threads; the visit callback ranks the file itself when nothing was prepared.
 * scanned maps each lower-cased path to the path that was read, for use in the import step.
 */
#include "internal/project/reading/suggest.h"

#include <algorithm>
#include <memory>

#include "internal/base/text.h"
#include "internal/project/paths.h"
#include "internal/project/reading/context_terms.h"
#include "internal/project/reading/imports.h"
#include "internal/project/reading/scan.h"

namespace tavix::project {

Result<ContextResult> SuggestContext(const Context& ctx, const platform::Root& root,
                                     std::string_view task) {
  std::string_view trimmed = TrimSpace(task);
  if (trimmed.empty() || trimmed.size() > kMaxTaskBytes || !validContent(trimmed)) {
    return Error("enter a task up to 800 bytes");
  }
  contextTerms terms = parseContextTerms(trimmed);
  if (terms.empty()) return Error("include a code term, filename, or feature in the task");

  ScannedFiles scanned;
  std::vector<rankedContext> ranked;
  // Files are ranked ahead on the scan's threads; the ranks are taken in scan order here.
  bool limited = TAVIX_TRY(scanSourcesPrepared(
      ctx, root, terms.paths,
      [&terms](const Context& scan_ctx, const std::string& path, std::string_view text) {
        return std::shared_ptr<const void>(
            std::make_shared<const rankedContext>(terms.rankFile(scan_ctx, path, text)));
      },
      [&](const Context& scan_ctx, const std::string& path, std::string_view text, bool read,
          const std::shared_ptr<const void>& prepared) {
        // Unread or empty files are neither ranked nor known to the import step.
        if (!read || text.empty()) return true;
        scanned.emplace(ToLower(path), path);
        rankedContext rank = prepared ? *static_cast<const rankedContext*>(prepared.get())
                                      : terms.rankFile(scan_ctx, path, text);
        if (rank.score > 0) ranked.push_back(std::move(rank));
        return !scan_ctx.Done();
      }));

  // Explicitly named paths come first, then higher scores, then path order, so equal scores sort
  // the same way on every run; only the first 8 are kept.
  std::sort(ranked.begin(), ranked.end(), [](const rankedContext& a, const rankedContext& b) {
    if (a.explicitPath != b.explicitPath) return a.explicitPath;
    if (a.score != b.score) return a.score > b.score;
    return a.match.path < b.match.path;
  });
  if (ranked.size() > 8) ranked.resize(8);
  std::vector<ContextMatch> matches = expandContextImports(ctx, root, ranked, scanned);
  // This check comes after the import step, so a cancellation during the scan or the expansion
  // fails the whole call.
  if (auto err = ctx.Err()) return *err;
  return ContextResult{std::move(matches), limited || terms.limited, {}};
}

}  // namespace tavix::project
