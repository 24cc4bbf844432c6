// The model's search plan: one JSON object {"queries": [...]}, strictly checked.
#include <set>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/studio/exploration/search_plan_internal.h"

namespace tavix::studio {
namespace {

// Only a lowercase "json" tag followed at once by a line feed opens a fence. "```JSON" is not
// stripped and then fails as JSON.
constexpr std::string_view kFenceOpen = "```json\n";
// The closing fence must stand on its own line, so a body ending in "}```" is refused.
constexpr std::string_view kFenceClose = "\n```";

Error InvalidPlan() { return Error("the model did not return a valid search plan"); }

}  // namespace

Result<std::vector<std::string>> decodeContextQueries(std::string_view reply) {
  std::string_view body = TrimSpace(reply);
  if (HasPrefix(body, kFenceOpen)) {
    // The size check stops the two markers from sharing the opening line feed. "```json\n```" is
    // 11 bytes, under 8 + 4, and is refused.
    if (body.size() < kFenceOpen.size() + kFenceClose.size() || !HasSuffix(body, kFenceClose)) {
      return InvalidPlan();
    }
    body = body.substr(kFenceOpen.size(), body.size() - kFenceOpen.size() - kFenceClose.size());
  }
  auto plan = ParseJson(body);
  // Requiring exactly one member that is "queries" refuses extra members, and the object test
  // refuses a top-level list.
  if (!plan.ok() || !plan->is_object() || plan->size() != 1 || !plan->contains("queries")) {
    return InvalidPlan();
  }
  const Json& list = (*plan)["queries"];
  if (!list.is_array() || list.size() > kMaxPlanQueries) return InvalidPlan();

  std::vector<std::string> queries;
  std::set<std::string> seen;
  for (const Json& entry : list) {
    if (!entry.is_string()) return InvalidPlan();
    const std::string& text = entry.get_ref<const std::string&>();
    // Control characters are checked before trimming, so a tab, a line feed or a C1 control
    // anywhere refuses the whole plan.
    if (HasControl(text)) return InvalidPlan();
    std::string_view query = TrimSpace(text);
    if (query.empty() || query.size() > kMaxPlanQueryBytes) return InvalidPlan();
    // The lowercased text is the key, and the first spelling is kept: "Retry ", " retry", "RETRY"
    // yield only "Retry".
    if (seen.insert(ToLower(query)).second) queries.emplace_back(query);
  }
  return queries;
}

}  // namespace tavix::studio
