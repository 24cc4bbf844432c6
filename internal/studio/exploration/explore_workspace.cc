/*
 * Checks the user's task, gathers the selected files, asks the model in "context-queries" mode for
 * a search plan, decodes it strictly and runs its queries against the project. Each step returns
 * its error through TAVIX_TRY, so a bad task or an unreadable selection stops before any request
 * is sent.
 */
#include "internal/studio/exploration/explore_workspace.h"

#include "internal/base/json_codec.h"
#include "internal/base/text.h"
#include "internal/project/reading/query_search.h"
#include "internal/project/snapshot.h"
#include "internal/studio/collect_reply.h"
#include "internal/studio/exploration/search_plan_internal.h"

namespace tavix::studio {

Result<project::ContextResult> ExploreWorkspace(const Context& ctx, const Connection& connection,
                                                const platform::Root& root,
                                                const std::string& model, std::string_view task,
                                                const std::vector<std::string>& paths) {
  std::string_view trimmed = TrimSpace(task);
  // The limits apply after trimming, so "  " plus 800 bytes plus "\n" passes while 801 bytes fail.
  // Blank, oversized, non-UTF-8 and NUL-holding tasks all share one message.
  if (trimmed.empty() || trimmed.size() > kMaxSearchTaskBytes || !ValidUTF8(trimmed) ||
      trimmed.find('\0') != std::string_view::npos) {
    return Error("enter a search task up to 800 UTF-8 bytes");
  }
  std::vector<project::Snapshot> snapshots = TAVIX_TRY(project::Gather(root, paths));

  wire::Request request;
  request.mode = "context-queries";
  request.model = model;
  request.prompt = std::string(trimmed);
  // With no selections, context stays unset, so the encoded request carries no "context" member at
  // all.
  if (!snapshots.empty()) {
    std::vector<wire::Source> sources;
    for (const project::Snapshot& snapshot : snapshots) sources.push_back(snapshot.source());
    request.context = EncodeJsonValue(sources);
  }
  std::string reply =
      TAVIX_TRY(CollectReply(ctx, connection, request, kMaxSearchPlanBytes,
                             Error("the model's search plan exceeds the size limit")));
  std::vector<std::string> queries = TAVIX_TRY(decodeContextQueries(reply));
  return project::SearchContextQueries(ctx, root, queries);
}

}  // namespace tavix::studio
