// Model replies as edit proposals: decoding, grouping and matching against whole-file, CRLF and
// line-range selections, in normal and repair mode. Any plan that comes out must be consistent.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/project/edits/proposal.h"
#include "internal/project/paths.h"

namespace tavix::project {
namespace {

// A whole-file snapshot with mode 0644 and no line range.
Snapshot Whole(const std::string& path, const std::string& text) {
  Snapshot snapshot;
  snapshot.path = path;
  snapshot.content = text;
  snapshot.mode = 0644;
  return snapshot;
}

std::vector<Snapshot> Selections() {
  std::vector<Snapshot> selections = {
      Whole("a.go", "package a\n\nfunc A() int {\n\treturn 1\n}\n"),
      Whole("w.txt", "one\r\ntwo\r\nthree\r\n"),
  };
  Snapshot whole = Whole("r.py", "import os\n\ndef f():\n    return 1\n\ndef g():\n    return 2\n");
  auto range = whole.excerpt(3, 4);
  if (range.ok()) selections.push_back(*range);
  return selections;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace
}  // namespace tavix::project

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::project;
  // Built once per process and shared by every input.
  static const std::vector<Snapshot> selections = Selections();
  static const std::vector<std::string> newFiles = {"n.md", "pkg/x.go"};
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  // Each input is parsed both in normal and in repair mode.
  for (bool repair : {false, true}) {
    auto plan = parseProposal(reply, selections, newFiles, repair);
    if (!plan.ok()) continue;
    // The invariants checked: at most four changes, non-empty and valid new content, content that
    // differs from before, and a whole-file before even when the selection was a line range.
    Check(plan->changes.size() <= 4);
    for (const Change& change : plan->changes) {
      Check(!change.after.empty() && validContent(change.after));
      Check(change.after != change.before.content);
      Check(!change.before.HasRange());
      (void)change.Diff();
    }
  }
  return 0;
}
