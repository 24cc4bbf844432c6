/*
 * Tests the transaction record: validate against a table of damaged records, the undo rules of
 * inverse, the exact JSON layout with its omitted empty members, strict decoding of damaged record
 * files, and where stage names go. The validate cases start from Move(), a two-entry record in
 * which a created lib/a.go and a removed a.go name each other. Each case changes one thing, so the
 * expected message shows which rule refused it. Most cases replace the files with one small entry
 * built by Replacement, Creation or Removal.
 */
#include "internal/project/journal/journal.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavix::project {
namespace {

// Two distinct well-formed IDs; kOther plays the earlier batch that creation links and undoOf
// point to.
const std::string kID = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

// A plain replacement that changes the text and keeps mode 0644.
JournalFile Replacement(const std::string& path) {
  JournalFile file;
  file.path = path;
  file.before = "old\n";
  file.after = "new\n";
  file.mode = 0644;
  return file;
}

// A forward creation that passes validOperation: it has non-empty text and the required mode 0600.
JournalFile Creation(const std::string& path) {
  JournalFile file;
  file.path = path;
  file.after = "made\n";
  file.mode = 0600;
  file.create = true;
  return file;
}

// A forward removal. The identity is required; its form is only test data.
JournalFile Removal(const std::string& path) {
  JournalFile file;
  file.path = path;
  file.before = "gone\n";
  file.mode = 0644;
  file.remove = true;
  file.identity = "1:0:2:3";
  return file;
}

// Both halves share mode 0755, because validate requires move partners to have one mode. The
// created half has no identity, which a forward creation allows.
EditJournal Move() {
  EditJournal journal;
  journal.id = kID;
  JournalFile created = Creation("lib/a.go");
  created.mode = 0755;
  created.partner = "a.go";
  JournalFile removed = Removal("a.go");
  removed.mode = 0755;
  removed.partner = "lib/a.go";
  journal.files = {created, removed};
  return journal;
}

// message is the exact error text expected from validate.
struct Case {
  std::string name;
  std::function<void(EditJournal&)> mutate;
  std::string message;  // empty: valid
};

TEST(JournalValidateTest, RefusesRecordsThisProgramNeverWrites) {
  const std::string invalid = "invalid edit transaction";
  const std::string file = "edit transaction contains an invalid file";
  const std::string move = "edit transaction contains an incomplete move";
  const std::vector<Case> cases = {
      {"a move", [](EditJournal&) {}, ""},
      {"33-digit id", [](EditJournal& j) { j.id += "0"; }, invalid},
      {"non-hex id", [](EditJournal& j) { j.id[0] = 'g'; }, invalid},
      {"undo of itself", [](EditJournal& j) { j.undoOf = j.id; }, invalid},
      {"bad undoOf", [](EditJournal& j) { j.undoOf = "x"; }, invalid},
      {"no files", [](EditJournal& j) { j.files.clear(); }, invalid},
      {"five files",
       [](EditJournal& j) {
         // Move already has two files, so three more make five, one past kMaxJournalFiles; the
         // next case adds two for exactly four.
         for (const char* p : {"b", "c", "d"}) j.files.push_back(Replacement(p));
       },
       invalid},
      {"four files",
       [](EditJournal& j) {
         for (const char* p : {"b", "c"}) j.files.push_back(Replacement(p));
       },
       ""},
      {"duplicated path",
       [](EditJournal& j) {
         // The paths differ only in case, so they could be one file on a folder that ignores case.
         j.files = {Replacement("x.go"), Replacement("X.GO")};
       },
       file},
      {"unapproved path", [](EditJournal& j) { j.files = {Replacement(".git/config")}; }, file},
      {"stage name", [](EditJournal& j) { j.files = {Replacement(".tavix-stage-x-0")}; }, file},
      {"mode above 0777", [](EditJournal& j) { j.files[1].mode = j.files[0].mode = 01777; }, file},
      {"removal without identity",
       [](EditJournal& j) { j.files = {Removal("r")}, j.files[0].identity.clear(); }, file},
      {"removal with text after", [](EditJournal& j) { j.files = {Removal("r")}, j.files[0].after = "x"; }, file},
      {"creation with text before",
       [](EditJournal& j) { j.files = {Creation("c")}, j.files[0].before = "x"; }, file},
      {"creation not 0600", [](EditJournal& j) { j.files = {Creation("c")}, j.files[0].mode = 0644; }, file},
      {"creation too large",
       [](EditJournal& j) { j.files = {Creation("c")}, j.files[0].after = std::string(24577, 'c'); }, file},
      {"empty creation", [](EditJournal& j) { j.files = {Creation("c")}, j.files[0].after.clear(); }, file},
      {"creation and removal",
       [](EditJournal& j) { j.files = {Creation("c")}, j.files[0].remove = true; }, file},
      {"replacement with identity",
       [](EditJournal& j) { j.files = {Replacement("r")}, j.files[0].identity = "i"; }, file},
      {"replacement without change",
       [](EditJournal& j) { j.files = {Replacement("r")}, j.files[0].after = "old\n"; }, file},
      {"not plain text",
       [](EditJournal& j) { j.files = {Replacement("r")}, j.files[0].after = "\x01"; }, file},
      {"identity too long",
       [](EditJournal& j) { j.files[1].identity = std::string(97, 'i'); }, file},
      {"move half without its partner", [](EditJournal& j) { j.files.pop_back(); }, move},
      {"partner spelled differently", [](EditJournal& j) { j.files[0].partner = "A.go"; }, move},
      {"partner names another file",
       [](EditJournal& j) {
         // Adding b.go keeps the file count legal, so the failure comes from the move check and
         // not the size limit.
         j.files.push_back(Replacement("b.go"));
         // a.go now names b.go, which does not name it back.
         j.files[1].partner = "b.go";
       },
       move},
      {"partner mode differs", [](EditJournal& j) { j.files[0].mode = 0644; }, move},
      {"both halves create",
       [](EditJournal& j) {
         // The removed half becomes a valid creation on its own, so only the rule that one half
         // creates and the other removes fails.
         j.files[1].create = true;
         j.files[1].remove = false;
         j.files[1].identity.clear();
         j.files[1].before.clear();
       },
       move},
      {"link on a forward creation",
       [](EditJournal& j) {
         // A creation may carry a link only in an undo, so this forward record is refused.
         j.files = {Creation("c")};
         j.files[0].priorCreation = kOther;
         j.files[0].priorIdentity = "1:0:2:3";
       },
       file},
      {"tracked replacement",
       [](EditJournal& j) {
         // A replacement may carry all three link fields; writtenIdentity stands for the new file
         // the batch writes.
         j.files = {Replacement("r")};
         j.files[0].priorCreation = kOther;
         j.files[0].priorIdentity = "1:0:2:3";
         j.files[0].writtenIdentity = "1:0:2:4";
       },
       ""},
      {"link to itself",
       [](EditJournal& j) {
         // A batch cannot be linked to a creation by itself.
         j.files = {Replacement("r")};
         j.files[0].priorCreation = kID;
         j.files[0].priorIdentity = "1:0:2:3";
       },
       file},
      {"link without prior identity",
       [](EditJournal& j) {
         // priorCreation without priorIdentity is refused.
         j.files = {Replacement("r")};
         j.files[0].priorCreation = kOther;
       },
       file},
      {"written identity without link",
       [](EditJournal& j) {
         // writtenIdentity is refused when there is no link.
         j.files = {Replacement("r")};
         j.files[0].writtenIdentity = "1:0:2:4";
       },
       file},
      {"linked removal",
       [](EditJournal& j) {
         // A forward removal may carry a link when the file still has the identity recorded at its
         // creation.
         j.files = {Removal("r")};
         j.files[0].priorCreation = kOther;
         j.files[0].priorIdentity = j.files[0].identity;
       },
       ""},
      {"linked removal with another identity",
       [](EditJournal& j) {
         // This differs from the removal's identity "1:0:2:3", so the link no longer matches the
         // file.
         j.files = {Removal("r")};
         j.files[0].priorCreation = kOther;
         j.files[0].priorIdentity = "9:9:9:9";
       },
       file},
  };
  // Each case starts from a fresh Move(), so no mutation carries over into the next case.
  for (const Case& c : cases) {
    EditJournal journal = Move();
    c.mutate(journal);
    Status valid = journal.validate();
    if (c.message.empty()) {
      EXPECT_TRUE(valid.ok()) << c.name << ": " << valid.error().Message();
    } else {
      ASSERT_FALSE(valid.ok()) << c.name;
      EXPECT_EQ(valid.error().Message(), c.message) << c.name;
    }
  }
}

TEST(JournalValidateTest, UndoRecordsHaveTheirOwnRules) {
  EditJournal forward;
  forward.id = kID;
  JournalFile created = Creation("n.txt");
  // A forward creation may hold an identity, and inverse keeps it for the removal that undoes it.
  created.identity = "1:0:2:3";
  forward.files = {created, Removal("r.txt"), Replacement("p.txt")};
  ASSERT_TRUE(forward.validate().ok());

  auto undo = forward.inverse();
  ASSERT_TRUE(undo.ok());
  EXPECT_EQ(undo->undoOf, kID);
  // inverse draws a new random ID and does not reuse the forward one.
  EXPECT_NE(undo->id, kID);
  EXPECT_TRUE(IsJournalID(undo->id));
  ASSERT_TRUE(undo->validate().ok()) << undo->validate().error().Message();
  const JournalFile& removal = undo->files[0];
  EXPECT_TRUE(removal.remove);
  EXPECT_EQ(removal.before, "made\n");
  EXPECT_EQ(removal.identity, "1:0:2:3");
  const JournalFile& recreation = undo->files[1];
  EXPECT_TRUE(recreation.create);
  EXPECT_EQ(recreation.after, "gone\n");
  EXPECT_TRUE(recreation.identity.empty());
  // The mode comes through unchanged; an undo creation may have any mode, though a forward one
  // must use 0600.
  EXPECT_EQ(recreation.mode, 0644u);
  EXPECT_EQ(undo->files[2].before, "new\n");
  EXPECT_EQ(undo->files[2].after, "old\n");

  EditJournal undo_with_identity = *undo;
  // validOperation refuses an identity on an undo creation.
  undo_with_identity.files[1].identity = "1:0:2:3";
  EXPECT_FALSE(undo_with_identity.validate().ok());

  EditJournal finished_move = Move();
  finished_move.files[0].identity = "1:0:2:9";  // recorded when the batch finished
  // Inverting swaps which half is created, so entry 0 becomes the removal and needs the identity
  // set above.
  auto undone_move = finished_move.inverse();
  ASSERT_TRUE(undone_move.ok());
  EXPECT_TRUE(undone_move->validate().ok());
  EXPECT_TRUE(undone_move->files[0].remove);
  EXPECT_TRUE(undone_move->files[1].create);
}

// The expected text fixes the key order and which members are omitted; modes are written as
// decimal numbers, 0755 as 493 and 0644 as 420.
TEST(JournalJsonTest, RoundTripsAndOmitsEmptyMembers) {
  EditJournal journal = Move();
  journal.files[1].priorCreation = kOther;
  journal.files[1].priorIdentity = journal.files[1].identity;
  Json json = ToJson(journal);
  EXPECT_EQ(EncodeJson(json, {.escape_html = false}),
            R"({"id":"0123456789abcdef0123456789abcdef","files":[)"
            R"({"path":"lib/a.go","before":"","after":"made\n","mode":493,"create":true,"movePartner":"a.go"},)"
            R"({"path":"a.go","before":"gone\n","after":"","mode":493,"remove":true,"identity":"1:0:2:3",)"
            R"("movePartner":"lib/a.go","priorCreation":"fedcba9876543210fedcba9876543210","priorIdentity":"1:0:2:3"}]})");
  // Sets every member, even ones validate would refuse together, to show each optional key and its
  // position when present.
  JournalFile every = Removal("b.txt");
  every.create = true;
  every.partner = "c.txt";
  every.priorCreation = kOther;
  every.priorIdentity = "1:0:2:4";
  every.writtenIdentity = "1:0:2:5";
  EXPECT_EQ(EncodeJson(ToJson(EditJournal{kID, {every}, kOther})),
            R"({"id":"0123456789abcdef0123456789abcdef","files":[)"
            R"({"path":"b.txt","before":"gone\n","after":"","mode":420,"create":true,)"
            R"("remove":true,"identity":"1:0:2:3","movePartner":"c.txt",)"
            R"("priorCreation":"fedcba9876543210fedcba9876543210","priorIdentity":"1:0:2:4",)"
            R"("writtenIdentity":"1:0:2:5"}],"undoOf":"fedcba9876543210fedcba9876543210"})");

  // Decoding the first encoding gives back the same record, link fields included.
  auto decoded = DecodeEditJournal(json);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, journal);

  UndoHistory history{{journal, Move()}};
  auto decoded_history = DecodeUndoHistory(ToJson(history));
  ASSERT_TRUE(decoded_history.ok());
  EXPECT_EQ(decoded_history->batches, history.batches);
  // An empty history still writes its batches key.
  EXPECT_EQ(EncodeJson(ToJson(UndoHistory{})), R"({"batches":[]})");
}

// What a damaged or foreign record file holds: refused when it is read, or, where the members
// decode, by the checks every record read from disk passes.
TEST(JournalJsonTest, RefusesRecordFilesThisProgramNeverWrites) {
  // A valid single-replacement record; each case damages one part of its JSON.
  const Json valid = ToJson(EditJournal{kID, {Replacement("a.txt")}, ""});
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    // Whether DecodeEditJournal accepts the changed value. Any value that decodes, other than the
    // unchanged one, must then fail validate.
    bool decodes;
  };
  const Case cases[] = {
      {"unchanged", [](Json&) {}, true},
      {"null", [](Json& j) { j = nullptr; }, false},
      {"list", [](Json& j) { j = Json::array({j}); }, false},
      {"unknown member", [](Json& j) { j["note"] = "x"; }, false},
      {"unknown file member", [](Json& j) { j["files"][0]["note"] = "x"; }, false},
      {"mode as text", [](Json& j) { j["files"][0]["mode"] = "420"; }, false},
      {"negative mode", [](Json& j) { j["files"][0]["mode"] = -1; }, false},
      {"mode past 32 bits", [](Json& j) { j["files"][0]["mode"] = 4294967296u; }, false},
      {"fractional mode", [](Json& j) { j["files"][0]["mode"] = 420.5; }, false},
      {"create as number", [](Json& j) { j["files"][0]["create"] = 1; }, false},
      {"files as object", [](Json& j) { j["files"] = Json::object(); }, false},
      // Read as an empty entry, which has no path.
      {"null file", [](Json& j) { j["files"][0] = nullptr; }, true},
      {"largest mode", [](Json& j) { j["files"][0]["mode"] = 4294967295u; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json json = valid;
    c.change(json);
    auto journal = DecodeEditJournal(json);
    EXPECT_EQ(journal.ok(), c.decodes);
    if (journal.ok()) {
      EXPECT_EQ(journal->validate().ok(), std::string(c.name) == "unchanged");
    }

    // In a history, a null batch is read as an empty batch, which has no id.
    auto history = DecodeUndoHistory(Json{{"batches", Json::array({json})}});
    // A null batch decodes inside a history even though a null record file is refused, because
    // only the top level is checked for an object.
    EXPECT_EQ(history.ok(), c.decodes || json.is_null());
    if (history.ok()) {
      ASSERT_EQ(history->batches.size(), 1u);
      EXPECT_EQ(history->batches[0].validate().ok(), std::string(c.name) == "unchanged");
    }
  }
  // The history file must also be an object, and it may hold no member besides batches.
  EXPECT_FALSE(DecodeUndoHistory(Json(nullptr)).ok());
  EXPECT_FALSE(DecodeUndoHistory(Json{{"batches", Json::array()}, {"latest", 1}}).ok());
}

// Entry 0 is under lib/, so its stage goes there; entry 1 is at the top, so its stage name has no
// folder part.
TEST(JournalStageTest, NamesStagesBesideTheirTargets) {
  EditJournal journal = Move();
  EXPECT_EQ(journal.stage(0), "lib/.tavix-stage-" + kID + "-0");
  EXPECT_EQ(journal.stage(1, true), ".tavix-stage-" + kID + "-1-restore");
}

}  // namespace
}  // namespace tavix::project
