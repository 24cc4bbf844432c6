/*
 * Drafts workbench notes from an exchange history in several model requests. The history is
 * encoded as a JSON transcript and cut into batches that each fit a byte budget taken from the
 * model's context size. Each batch is sent in "workbench-summary" mode with the current notes, and
 * the reply becomes the notes for the next batch. SummaryBatches packs whole messages greedily and
 * splits a message that cannot fit alone at character boundaries, found by binary search. All
 * requests share one ten-minute limit.
 */
#include "internal/studio/notes_draft.h"

#include <algorithm>
#include <chrono>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/studio/collect_reply.h"
#include "internal/studio/connection.h"
#include "internal/wire/text_rules.h"

namespace tavix::studio {
namespace {

constexpr size_t kMinBudget = 512;
constexpr size_t kMaxBatches = 12;
constexpr int64_t kPromptOverhead = 3131;
constexpr size_t kMaxBudget = 16000;
constexpr size_t kMaxNoteReply = 4096;
constexpr std::chrono::seconds kDraftTimeLimit{600};

// Byte offsets of the character boundaries of text, 0 and text.size() included.
std::vector<size_t> CharacterBoundaries(std::string_view text) {
  std::vector<size_t> bounds{0};
  for (size_t i = 0; i < text.size();) {
    // The width is at least one, so even an undecodable byte moves the loop forward, and every
    // byte lies between two boundaries.
    i += std::max<size_t>(1, DecodeRune(text.substr(i)).second);
    bounds.push_back(i);
  }
  return bounds;
}

// The longest prefix of content, in whole characters, that encodes alone within budget.
size_t LongestFittingPrefix(const std::string& role, std::string_view content, size_t budget) {
  std::vector<size_t> bounds = CharacterBoundaries(content);
  size_t low = 0;                   // fits (the empty prefix always does within 512 bytes)
  size_t high = bounds.size() - 1;  // the whole content does not fit
  // The loop keeps low fitting and high not fitting, halving the gap. For "abcd" it starts at 0
  // and 4 and ends on two adjacent indices, and low is the longest fit.
  while (high - low > 1) {
    size_t mid = low + (high - low) / 2;
    wire::Message part{role, std::string(content.substr(0, bounds[mid]))};
    if (EncodedTranscript({part}).size() <= budget) {
      low = mid;
    } else {
      high = mid;
    }
  }
  // Always make progress, even should a single character not fit.
  return bounds[std::max<size_t>(low, 1)];
}

Result<std::string> DraftSummaryBatch(const Context& ctx, const Connection& connection,
                                      const std::string& model, const std::string& notes,
                                      const std::string& batch) {
  wire::Request request;
  request.model = model;
  request.mode = "workbench-summary";
  request.workbenchNotes = notes;
  request.context = batch;
  // A reply over 4,096 bytes is cut off with this error instead of being read to its end.
  std::string reply = TAVIX_TRY(CollectReply(ctx, connection, request, kMaxNoteReply,
                                            Error("the model returned an oversized note")));
  auto normalized = wire::NormalizeWorkbenchNotes(reply);
  // A reply that normalizes to an empty note is refused the same way as one that fails to
  // normalize.
  if (!normalized.ok() || normalized->empty())
    return Error("the model did not return a short plain-text note");
  return *normalized;
}

}  // namespace

std::string EncodedTranscript(const std::vector<wire::Message>& messages) {
  return EncodeJsonValue(messages, {.escape_html = false});
}

Result<std::vector<std::string>> SummaryBatches(const std::vector<wire::Message>& messages,
                                                size_t budget) {
  // Below 512 bytes even an empty message of one role may not encode within the budget.
  if (budget < kMinBudget) return Error("choose a model with a larger context to draft notes");
  std::vector<std::string> batches;
  std::vector<wire::Message> current;
  for (const wire::Message& message : messages) {
    std::string_view rest = message.content;
    while (!rest.empty()) {
      current.push_back({message.role, std::string(rest)});
      // The whole remainder joins the open batch when the encoded batch still fits; then the next
      // message starts.
      if (EncodedTranscript(current).size() <= budget) break;
      current.pop_back();
      // A non-empty batch is closed first, and the remainder is tried again against an empty batch
      // before any split.
      if (!current.empty()) {
        batches.push_back(EncodedTranscript(current));
        current.clear();
      } else {
        // The remainder does not fit even alone, so its longest fitting prefix becomes a batch of
        // its own.
        size_t prefix = LongestFittingPrefix(message.role, rest, budget);
        batches.push_back(EncodedTranscript({{message.role, std::string(rest.substr(0, prefix))}}));
        rest.remove_prefix(prefix);
      }
      // This check follows each batch closed in the loop, so at most eleven come from here; the
      // leftover batch below can make twelve.
      if (batches.size() >= kMaxBatches)
        return Error("the transcript needs too many requests. Choose a model with a larger context");
    }
  }
  if (!current.empty()) batches.push_back(EncodedTranscript(current));
  return batches;
}

Result<std::string> Connection::DraftWorkbenchNotes(const Context& ctx, const std::string& model,
                                                    const std::string& notes,
                                                    const std::vector<wire::Message>& history) const {
  TAVIX_RETURN_IF_ERROR(wire::ValidateWorkbenchHistory(history));
  // The empty check comes after validation, so an invalid history reports its own error first.
  if (history.empty()) return Error("complete an exchange before drafting workbench notes");
  std::string draft = TAVIX_TRY(wire::NormalizeWorkbenchNotes(notes));
  auto [limited, cancel] = WithTimeout(ctx, kDraftTimeLimit);
  // Running cancel on every return, early TAVIX_TRY exits included, releases the time-limited
  // context.
  struct CancelOnExit {
    CancelFunc fn;
    ~CancelOnExit() { fn(); }
  } cancel_on_exit{cancel};

  std::vector<wire::Model> models = TAVIX_TRY(Models(limited));
  auto route = std::find_if(models.begin(), models.end(),
                            [&](const wire::Model& m) { return m.id == model; });
  if (route == models.end()) return Error("this model route is unavailable");
  int64_t room = route->contextMax - kPromptOverhead;
  // contextMax 8192 gives room 5061 and that budget. 30000 is capped at 16000. 3000 is negative
  // and becomes 0, which SummaryBatches refuses.
  size_t budget = room < 0 ? 0 : std::min<size_t>(static_cast<size_t>(room), kMaxBudget);
  std::vector<std::string> batches = TAVIX_TRY(SummaryBatches(history, budget));

  for (size_t i = 0; i < batches.size(); ++i) {
    auto next = DraftSummaryBatch(limited, *this, model, draft, batches[i]);
    if (!next.ok()) {
      // Part numbers count from one, so a failure on the first of three batches reads "part 1 of
      // 3".
      return Errorf("drafting notes from part %d of %d: %w", i + 1, batches.size(), next.error());
    }
    draft = std::move(*next);
  }
  // If the time limit ended just as the last reply came, the draft still fails.
  if (auto err = limited.Err()) return *err;
  return draft;
}

}  // namespace tavix::studio
