/*
 * Tests decoding of proposal replies and their conversion into edit plans. The format tests feed
 * raw replies to DecodeProposal and check that each is accepted or refused with the shared
 * invalid-edit message. The plan tests build snapshots in memory with WholeFile and replies with
 * FindReply or literal JSON, then check the spliced contents, error messages and the
 * EditMatchError detail. ProposalRangeTest writes real files through EditTest and takes line-range
 * snapshots with Snap, so the splice into the whole file and the selection label can be checked.
 */
#include "internal/project/edits/proposal.h"

#include <gtest/gtest.h>

#include "internal/project/testing/edit_test_support.h"

namespace tavix::project {
namespace {

using testing::EditTest;

// Every refused decode must carry exactly this message.
const char kInvalid[] = "the model did not return a valid edit. Try a smaller change";

TEST(ProposalFormatTest, DecodesValidShapesAndRefusesTheRest) {
  struct Case {
    std::string reply;
    bool valid;
  };
  // Valid cases include a fenced reply, CRLF and surrounding spaces, keys in any case, no summary,
  // and exactly eight empty entries; nine entries, a null or missing "files", unknown keys, wrong
  // types and trailing prose are refused.
  const std::vector<Case> cases = {
      {R"({"summary":"x","files":[]})", true},
      {"```json\n{\"summary\":\"x\",\"files\":[]}\n```", true},
      {"  \r\n```json\r\n{\"files\":[]}\r\n```\r\n ", true},
      {R"({"SUMMARY":"x","Files":[{"PATH":"a","Find":"b","LINES":["c"]}]})", true},
      {R"({"summary":"x"})", false},
      {R"({"summary":"x","files":null})", false},
      {R"({"summary":"x","files":[]} And some prose.)", false},
      {R"({"summary":"x","files":[{"path":"a","content":"b","reason":"c"}]})", false},
      {R"({"summary":"x","files":[],"note":1})", false},
      {R"({"summary":5,"files":[]})", false},
      {R"({"files":[{"path":"a","lines":"one"}]})", false},
      {R"({"files":[{"path":"a","lines":[1]}]})", false},
      {R"([])", false},
      {"", false},
      {R"({"summary":"tab	ok","files":[]})", false},  // a raw tab is not valid JSON
      {"{\"summary\":\"\\u0007\",\"files\":[]}", false},    // a bell is not plain text
      {R"({"files":[{},{},{},{},{},{},{},{}]})", true},
      {R"({"files":[{},{},{},{},{},{},{},{},{}]})", false},
  };
  for (const Case& c : cases) {
    auto doc = DecodeProposal(c.reply);
    EXPECT_EQ(doc.ok(), c.valid) << c.reply;
    if (!doc.ok()) {
      EXPECT_EQ(doc.error().Message(), kInvalid);
    }
  }
  // The summary limit is inclusive: 500 bytes pass and 501 fail.
  EXPECT_TRUE(DecodeProposal("{\"summary\":\"" + std::string(500, 's') + "\",\"files\":[]}").ok());
  EXPECT_FALSE(DecodeProposal("{\"summary\":\"" + std::string(501, 's') + "\",\"files\":[]}").ok());
}

// A null member and an absent member both give an empty optional, while an empty string or empty
// array is kept as a present value.
TEST(ProposalFormatTest, KeepsAbsentAndPresentMembersApart) {
  auto doc = DecodeProposal(
      R"({"files":[{"path":"a","content":null,"find":"","lines":[]},{"path":"b","content":""}]})");
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->files.size(), 2u);
  EXPECT_FALSE(doc->files[0].content.has_value());
  ASSERT_TRUE(doc->files[0].find.has_value());
  EXPECT_EQ(*doc->files[0].find, "");
  ASSERT_TRUE(doc->files[0].lines.has_value());
  EXPECT_TRUE(doc->files[0].lines->empty());
  ASSERT_TRUE(doc->files[1].content.has_value());
  EXPECT_FALSE(doc->files[1].find.has_value());
  EXPECT_FALSE(doc->files[1].lines.has_value());
}

// A snapshot with no range, standing for a whole selected file.
Snapshot WholeFile(const std::string& path, const std::string& content, uint32_t mode = 0644) {
  Snapshot snapshot;
  snapshot.path = path;
  snapshot.content = content;
  snapshot.mode = mode;
  return snapshot;
}

// A reply with one find entry, built through Json so that escaping comes out right.
std::string FindReply(const std::string& path, const std::string& find,
                      const std::vector<std::string>& lines) {
  Json entry = {{"path", path}, {"find", find}, {"lines", lines}};
  Json reply = {{"summary", "s"}, {"files", Json::array({entry})}};
  return reply.dump();
}

// Entries are listed out of order; sorted by position they are "one\n" at 0, "two\nthree\n" at 4
// and "four" at 14, giving "1\n1b" + "" + "4" + "\n".
TEST(ProposalTest, AppliesUniqueMatchesAndKeepsTheRestOfTheFile) {
  Snapshot file = WholeFile("src/a.go", "one\ntwo\nthree\nfour\n");
  Json reply = {{"summary", "Rename"},
                {"files",
                 {{{"path", "src/a.go"}, {"find", "four"}, {"lines", {"4"}}},
                  {{"path", "src/a.go"}, {"find", "one\n"}, {"lines", {"1", "1b"}}},
                  {{"path", "src/a.go"}, {"find", "two\nthree\n"}, {"lines", Json::array()}}}}};
  auto plan = Proposal(reply.dump(), {file}, {});
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  EXPECT_EQ(plan->summary, "Rename");
  ASSERT_EQ(plan->changes.size(), 1u);
  const Change& change = plan->changes[0];
  // The empty lines array deletes "two\nthree\n", and nothing is added after "1b" because
  // JoinLines puts no break after the last line.
  EXPECT_EQ(change.after, "1\n1b4\n");
  EXPECT_EQ(change.before.content, file.content);
  EXPECT_EQ(change.before.mode, 0644u);
  EXPECT_FALSE(change.create);
  EXPECT_TRUE(change.selection.empty());
}

TEST(ProposalTest, RefusesMatchesThatAreMissingRepeatedOrOverlapping) {
  Snapshot file = WholeFile("a.txt", "aaa\nxyz\n");
  struct Case {
    std::string reply;
    std::string message;
    bool match_error;
    bool repeated;
  };
  // Only the not-found and repeated cases are expected to carry an EditMatchError.
  const std::string each = "each proposed match for \"a.txt\" must occur exactly once in the selected source";
  // "aa" occurs at 0 and 1 in "aaa"; "xy" spans 4 to 6 and "yz" starts at 5, inside it; a path
  // differing only in case is not the selected file.
  const std::vector<Case> cases = {
      {FindReply("a.txt", "aa", {"b"}), each, true, true},  // overlapping occurrences count
      {FindReply("a.txt", "nope", {"b"}), each, true, false},
      {FindReply("a.txt", "", {"b"}), each, true, false},
      {R"({"files":[{"path":"a.txt","find":"xy","lines":["1"]},{"path":"a.txt","find":"yz","lines":["2"]}]})",
       "the proposed matches overlap in \"a.txt\"", false, false},
      {R"({"files":[{"path":"a.txt","find":"x","lines":["a\nb"]}]})",
       "the proposed replacement for \"a.txt\" must contain separate text lines", false, false},
      {R"({"files":[{"path":"a.txt","find":"x","content":"c","lines":[]}]})",
       "the proposed replacement for \"a.txt\" must contain separate text lines", false, false},
      {R"({"files":[{"path":"a.txt","find":"x"}]})",
       "the proposed replacement for \"a.txt\" must contain separate text lines", false, false},
      {R"({"files":[{"path":"a.txt","content":"c"},{"path":"a.txt","find":"x","lines":[]}]})",
       "use a single whole-file replacement or separate unique matches for \"a.txt\"", false, false},
      {R"({"files":[{"path":"a.txt","content":"c","lines":["d"]}]})",
       "use a single whole-file replacement or separate unique matches for \"a.txt\"", false, false},
      {R"({"files":[{"path":"a.txt","content":""}]})",
       "proposed file contents did not pass validation", false, false},
      {R"({"files":[{"path":"a.txt","content":"bad\u0000"}]})",
       "proposed file contents did not pass validation", false, false},
      {R"({"files":[{"path":"b.txt","content":"x"}]})",
       "the model tried to change a file you did not select", false, false},
      {R"({"files":[{"path":"A.txt","content":"x"}]})",
       "the model tried to change a file you did not select", false, false},
      {R"({"files":[{"path":"a.txt","content":"x"},{"path":"A.TXT","content":"y"}]})",
       "the model used different spellings for the same path", false, false},
      {R"({"files":[{"path":"1","content":"x"},{"path":"2","content":"x"},{"path":"3","content":"x"},{"path":"4","content":"x"},{"path":"5","content":"x"}]})",
       "an edit may change up to four files", false, false},
  };
  for (const Case& c : cases) {
    auto plan = Proposal(c.reply, {file}, {});
    ASSERT_FALSE(plan.ok()) << c.reply;
    EXPECT_EQ(plan.error().Message(), c.message) << c.reply;
    // Wrapping first proves the detail survives an outer error.
    const EditMatchError* match = As<EditMatchError>(Wrap(plan.error(), "outer"));
    EXPECT_EQ(match != nullptr, c.match_error) << c.reply;
    if (match) {
      EXPECT_EQ(match->Repeated, c.repeated) << c.reply;
      EXPECT_EQ(match->path, "a.txt");
    }
  }
}

// "ab" ends at 2 where "cd" starts, so the overlap check lets both through.
TEST(ProposalTest, AdjacentMatchesBothApply) {
  auto plan = Proposal(
      R"({"files":[{"path":"a.txt","find":"ab","lines":["1"]},{"path":"a.txt","find":"cd","lines":["2"]}]})",
      {WholeFile("a.txt", "abcd\n")}, {});
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  // "abcd\n" becomes "1" + "2" + "\n".
  EXPECT_EQ(plan->changes.at(0).after, "12\n");
}

// The LF find "a\nb" becomes "a\r\nb" and the lines "x", "y" become "x\r\ny", leaving "c\r\n" as
// it was.
TEST(ProposalTest, KeepsCrlfLineEndings) {
  Snapshot file = WholeFile("w.txt", "a\r\nb\r\nc\r\n");
  auto plan = Proposal(FindReply("w.txt", "a\nb", {"x", "y"}), {file}, {});
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  EXPECT_EQ(plan->changes.at(0).after, "x\r\ny\r\nc\r\n");

  // Mixed endings take the text unchanged: the LF-only find does not match "a\r\nb".
  auto mixed = Proposal(FindReply("m.txt", "a\nb", {"x"}), {WholeFile("m.txt", "a\r\nb\nc")}, {});
  ASSERT_FALSE(mixed.ok());
  EXPECT_NE(As<EditMatchError>(mixed.error()), nullptr);
  // The bare LF after b in the reference leaves the text alone.
  EXPECT_EQ(preserveLineEndings("a\r\nb\n", "x\ny"), "x\ny");
  // Existing CRLF is first folded to LF, so it does not double up.
  EXPECT_EQ(preserveLineEndings("a\r\n", "x\r\ny\nz"), "x\r\ny\r\nz");
  EXPECT_EQ(preserveLineEndings("", "x\ny"), "x\ny");
}

// The same reply is refused in strict mode and accepted in repair mode.
TEST(ProposalTest, RepairModeAcceptsCrlfInsideLines) {
  Snapshot file = WholeFile("a.txt", "old\n");
  auto strict = Proposal(FindReply("a.txt", "old", {"a\r\nb"}), {file}, {});
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().Message(),
            "the proposed replacement for \"a.txt\" must contain separate text lines");
  auto repaired = RepairProposal(FindReply("a.txt", "old", {"a\r\nb"}), {file}, {});
  ASSERT_TRUE(repaired.ok()) << repaired.error().Message();
  // "a\r\nb" is folded to "a\nb", and the file's bare LF means no CRLF is restored.
  EXPECT_EQ(repaired->changes.at(0).after, "a\nb\n");
  // A CR not followed by LF survives folding and is refused.
  auto lone_cr = RepairProposal(FindReply("a.txt", "old", {"a\rb"}), {file}, {});
  ASSERT_FALSE(lone_cr.ok());
  EXPECT_EQ(lone_cr.error().Message(),
            "the proposed replacement for \"a.txt\" contains an invalid line ending");
}

// New files need no snapshot; the path is only listed among the new files.
TEST(ProposalTest, CreatesNewFiles) {
  auto plan = Proposal(FindReply("pkg/x.go", "", {"package x", ""}), {}, {"pkg/x.go"});
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  ASSERT_EQ(plan->changes.size(), 1u);
  const Change& change = plan->changes[0];
  EXPECT_TRUE(change.create);
  // The lines "package x" and "" join to one line ending in LF.
  EXPECT_EQ(change.after, "package x\n");
  EXPECT_EQ(change.before.mode, 0600u);
  EXPECT_EQ(change.before.content, "");

  auto whole = Proposal(R"({"files":[{"path":"n.md","content":"# N\n"}]})", {}, {"n.md"});
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->changes.at(0).after, "# N\n");

  // An empty lines list joins to empty text, which replace refuses.
  auto empty = Proposal(FindReply("n.md", "", {}), {}, {"n.md"});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "proposed file contents did not pass validation");

  // A creation with a non-empty find is refused before any matching.
  auto nonempty_find = Proposal(FindReply("n.md", "x", {"y"}), {}, {"n.md"});
  ASSERT_FALSE(nonempty_find.ok());
  EXPECT_EQ(nonempty_find.error().Message(),
            "provide a single creation with an empty match for \"n.md\"");

  // The two paths differ only in case; the new-path check rejects them before the reply is
  // decoded.
  auto bad_new = Proposal(R"({"files":[]})", {}, {"a.go", "A.go"});
  ASSERT_FALSE(bad_new.ok());
  EXPECT_EQ(bad_new.error().Message(), "new file path listed more than once: \"A.go\"");
}

// The whole-file content equals the file, so the plan has a summary but no changes.
TEST(ProposalTest, UnchangedTextGivesNoChange) {
  auto plan = Proposal(R"({"summary":"same","files":[{"path":"a.txt","content":"x\n"}]})",
                       {WholeFile("a.txt", "x\n")}, {});
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->changes.empty());
}

// The whole-file limit falls between 24576 and 24577 bytes and reports as a failed validation.
TEST(ProposalTest, WholeFileLimit) {
  Snapshot file = WholeFile("a.txt", "x");
  Json fits = {{"files", {{{"path", "a.txt"}, {"content", std::string(24576, 'y')}}}}};
  Json over = {{"files", {{{"path", "a.txt"}, {"content", std::string(24577, 'y')}}}}};
  EXPECT_TRUE(Proposal(fits.dump(), {file}, {}).ok());
  auto refused = Proposal(over.dump(), {file}, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "proposed file contents did not pass validation");
}

class ProposalRangeTest : public EditTest {};

TEST_F(ProposalRangeTest, ReplacesALineRangeWithinItsWholeFile) {
  std::string text;
  for (int i = 1; i <= 14; ++i) text += "line " + std::to_string(i) + "\n";
  Write("a.go", text, 0640);
  Snapshot range = Snap("a.go:10-12");
  auto plan = Proposal(R"({"files":[{"path":"a.go","content":"x"}]})", {range}, {});
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  const Change& change = plan->changes.at(0);
  EXPECT_EQ(change.selection, "a.go:10-10");
  EXPECT_FALSE(change.before.HasRange());
  EXPECT_EQ(change.before.content, text);
  // The before state holds the whole file and the mode as kept by the test support.
  EXPECT_EQ(change.before.mode, testing::KeptMode(0640));
  std::string expected;
  for (int i = 1; i <= 9; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "x\nline 13\nline 14\n";
  EXPECT_EQ(change.after, expected);

  auto two = Proposal(FindReply("a.go", "line 11\n", {"a", "b", "c", ""}), {range}, {});
  ASSERT_TRUE(two.ok()) << two.error().Message();
  EXPECT_EQ(two->changes.at(0).selection, "a.go:10-14");
}

TEST_F(ProposalRangeTest, RangeReplacementLimits) {
  Write("big.txt", "a\nb\nc\n");
  Snapshot range = Snap("big.txt:2-2");
  // 161 one-character lines are more than a line selection may hold, although their bytes are few.
  std::vector<std::string> lines(161, "l");
  Json too_many = {{"files", {{{"path", "big.txt"}, {"find", "b"}, {"lines", lines}}}}};
  auto refused = Proposal(too_many.dump(), {range}, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "replacement exceeds the limit for a line selection");

  std::string row(4000, 'r');
  std::string base;
  // 130 rows of 4001 bytes each; replacing the first row with 12001 bytes gives 528,130 bytes,
  // above the whole-file limit.
  for (int i = 0; i < 130; ++i) base += row + "\n";  // 520,130 bytes
  Write("wide.txt", base);
  Snapshot wide = Snap("wide.txt:1-1");
  Json grow = {{"files", {{{"path", "wide.txt"}, {"content", std::string(12000, 'g') + "\n"}}}}};
  auto over = Proposal(grow.dump(), {wide}, {});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "the changed file would exceed 512 KiB");
}

}  // namespace
}  // namespace tavix::project
