// The edit proposal exchange: the model's reply parsed, matched and syntax-checked against the
// selections, with one repair request for the routes that are known to need one.
#include "internal/studio/proposals/proposals.h"

#include "internal/base/format.h"
#include "internal/project/edits/proposal.h"
#include "internal/project/edits/syntax.h"
#include "internal/studio/collect_reply.h"
#include "internal/studio/connection.h"
#include "internal/studio/proposals/proposal_reply.h"
#include "internal/studio/proposals/repair.h"

namespace tavix::studio {

namespace {

using ProposalParser = Result<project::EditPlan> (*)(std::string_view,
                                                      const std::vector<project::Snapshot>&,
                                                      const std::vector<std::string>&);

// The reply collected, parsed with parser and checked.
Result<project::EditPlan> attempt(const Context& ctx, const Connection& connection,
                                  const wire::Request& request,
                                  const std::vector<project::Snapshot>& snapshots,
                                  ProposalParser parser) {
  // An error here, such as the invalid-edit error for a reply over the limit, returns at once.
  // That error is neither a match error nor a syntax error, so Propose never repairs it.
  std::string reply = TAVIX_TRY(collectProposalReply(ctx, connection, request));
  project::EditPlan plan = TAVIX_TRY(parser(reply, snapshots, request.newFiles));
  // A SyntaxError from this check is one of the two failures that Propose answers with a repair
  // request.
  TAVIX_RETURN_IF_ERROR(project::CheckSyntax(ctx, plan));
  // Read-only references are attached only to a plan that has parsed and passed the syntax check.
  return plan.WithReadOnlyReferences(request.readOnlyReferences);
}

bool RepairsProposals(const std::string& model) { return model == "local" || model == "quality"; }

}  // namespace

Result<project::EditPlan> Propose(const Context& ctx, const Connection& connection,
                                  const wire::Request& request,
                                  const std::vector<project::Snapshot>& snapshots) {
  auto first = attempt(ctx, connection, request, snapshots, &project::Proposal);
  // The first result is returned as it is when it succeeded, when the route is not one that
  // repairs, or when the context has already ended. In each of these cases only one request is
  // sent.
  if (first.ok() || !RepairsProposals(request.model) || ctx.Done()) return first;
  const Error& failure = first.error();

  std::string instruction;
  ProposalParser parser = &project::Proposal;
  if (const auto* syntax = As<project::SyntaxError>(failure)) {
    instruction = syntaxRepairInstruction(*syntax, snapshots);
  } else if (const auto* match = As<project::EditMatchError>(failure)) {
    instruction = matchRepairInstruction(*match, snapshots);
    // A match repair is parsed with RepairProposal, while a syntax repair keeps the ordinary
    // Proposal parser.
    parser = &project::RepairProposal;
  } else {
    return failure;
  }
  // The copy keeps model, mode, context and references. Only the prompt changes: the instruction
  // is appended after a blank line.
  wire::Request repair = request;
  repair.prompt = request.prompt + "\n\n" + instruction;
  auto second = attempt(ctx, connection, repair, snapshots, parser);
  // The first failure is folded in as text, while the second stays wrapped, so As finds the
  // repair's error type.
  if (!second.ok()) return Errorf("%v. The VPS model's repair failed: %w", failure, second.error());
  // Here the first failure stays wrapped, so As still finds its type, as the empty-repair test
  // checks.
  if (second->changes.empty()) return Errorf("%w. The VPS model's repair produced no changes", failure);
  return second;
}

}  // namespace tavix::studio
