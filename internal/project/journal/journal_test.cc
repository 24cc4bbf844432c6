#include "internal/project/journal/journal.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavix::project {
namespace {

const std::string kID = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

JournalFile Replacement(const std::string& path) {
  JournalFile file;
  file.Path = path;
  file.Before = "old\n";
  file.After = "new\n";
  file.Mode = 0644;
  return file;
}

JournalFile Creation(const std::string& path) {
  JournalFile file;
  file.Path = path;
  file.After = "made\n";
  file.Mode = 0600;
  file.Create = true;
  return file;
}

JournalFile Removal(const std::string& path) {
  JournalFile file;
  file.Path = path;
  file.Before = "gone\n";
  file.Mode = 0644;
  file.Remove = true;
  file.Identity = "1:0:2:3";
  return file;
}

EditJournal Move() {
  EditJournal journal;
  journal.ID = kID;
  JournalFile created = Creation("lib/a.go");
  created.Mode = 0755;
  created.Partner = "a.go";
  JournalFile removed = Removal("a.go");
  removed.Mode = 0755;
  removed.Partner = "lib/a.go";
  journal.Files = {created, removed};
  return journal;
}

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
      {"33-digit id", [](EditJournal& j) { j.ID += "0"; }, invalid},
      {"non-hex id", [](EditJournal& j) { j.ID[0] = 'g'; }, invalid},
      {"undo of itself", [](EditJournal& j) { j.UndoOf = j.ID; }, invalid},
      {"bad undoOf", [](EditJournal& j) { j.UndoOf = "x"; }, invalid},
      {"no files", [](EditJournal& j) { j.Files.clear(); }, invalid},
      {"five files",
       [](EditJournal& j) {
         for (const char* p : {"b", "c", "d"}) j.Files.push_back(Replacement(p));
       },
       invalid},
      {"four files",
       [](EditJournal& j) {
         for (const char* p : {"b", "c"}) j.Files.push_back(Replacement(p));
       },
       ""},
      {"duplicated path",
       [](EditJournal& j) {
         j.Files = {Replacement("x.go"), Replacement("X.GO")};
       },
       file},
      {"unapproved path", [](EditJournal& j) { j.Files = {Replacement(".git/config")}; }, file},
      {"stage name", [](EditJournal& j) { j.Files = {Replacement(".tavix-stage-x-0")}; }, file},
      {"mode above 0777", [](EditJournal& j) { j.Files[1].Mode = j.Files[0].Mode = 01777; }, file},
      {"removal without identity",
       [](EditJournal& j) { j.Files = {Removal("r")}, j.Files[0].Identity.clear(); }, file},
      {"removal with text after", [](EditJournal& j) { j.Files = {Removal("r")}, j.Files[0].After = "x"; }, file},
      {"creation with text before",
       [](EditJournal& j) { j.Files = {Creation("c")}, j.Files[0].Before = "x"; }, file},
      {"creation not 0600", [](EditJournal& j) { j.Files = {Creation("c")}, j.Files[0].Mode = 0644; }, file},
      {"creation too large",
       [](EditJournal& j) { j.Files = {Creation("c")}, j.Files[0].After = std::string(24577, 'c'); }, file},
      {"empty creation", [](EditJournal& j) { j.Files = {Creation("c")}, j.Files[0].After.clear(); }, file},
      {"creation and removal",
       [](EditJournal& j) { j.Files = {Creation("c")}, j.Files[0].Remove = true; }, file},
      {"replacement with identity",
       [](EditJournal& j) { j.Files = {Replacement("r")}, j.Files[0].Identity = "i"; }, file},
      {"replacement without change",
       [](EditJournal& j) { j.Files = {Replacement("r")}, j.Files[0].After = "old\n"; }, file},
      {"not plain text",
       [](EditJournal& j) { j.Files = {Replacement("r")}, j.Files[0].After = "\x01"; }, file},
      {"identity too long",
       [](EditJournal& j) { j.Files[1].Identity = std::string(97, 'i'); }, file},
      {"move half without its partner", [](EditJournal& j) { j.Files.pop_back(); }, move},
      {"partner spelled differently", [](EditJournal& j) { j.Files[0].Partner = "A.go"; }, move},
      {"partner names another file",
       [](EditJournal& j) {
         j.Files.push_back(Replacement("b.go"));
         j.Files[1].Partner = "b.go";
       },
       move},
      {"partner mode differs", [](EditJournal& j) { j.Files[0].Mode = 0644; }, move},
      {"both halves create",
       [](EditJournal& j) {
         j.Files[1].Create = true;
         j.Files[1].Remove = false;
         j.Files[1].Identity.clear();
         j.Files[1].Before.clear();
       },
       move},
      {"link on a forward creation",
       [](EditJournal& j) {
         j.Files = {Creation("c")};
         j.Files[0].PriorCreation = kOther;
         j.Files[0].PriorIdentity = "1:0:2:3";
       },
       file},
      {"tracked replacement",
       [](EditJournal& j) {
         j.Files = {Replacement("r")};
         j.Files[0].PriorCreation = kOther;
         j.Files[0].PriorIdentity = "1:0:2:3";
         j.Files[0].WrittenIdentity = "1:0:2:4";
       },
       ""},
      {"link to itself",
       [](EditJournal& j) {
         j.Files = {Replacement("r")};
         j.Files[0].PriorCreation = kID;
         j.Files[0].PriorIdentity = "1:0:2:3";
       },
       file},
      {"link without prior identity",
       [](EditJournal& j) {
         j.Files = {Replacement("r")};
         j.Files[0].PriorCreation = kOther;
       },
       file},
      {"written identity without link",
       [](EditJournal& j) {
         j.Files = {Replacement("r")};
         j.Files[0].WrittenIdentity = "1:0:2:4";
       },
       file},
      {"linked removal",
       [](EditJournal& j) {
         j.Files = {Removal("r")};
         j.Files[0].PriorCreation = kOther;
         j.Files[0].PriorIdentity = j.Files[0].Identity;
       },
       ""},
      {"linked removal with another identity",
       [](EditJournal& j) {
         j.Files = {Removal("r")};
         j.Files[0].PriorCreation = kOther;
         j.Files[0].PriorIdentity = "9:9:9:9";
       },
       file},
  };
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
  forward.ID = kID;
  JournalFile created = Creation("n.txt");
  created.Identity = "1:0:2:3";
  forward.Files = {created, Removal("r.txt"), Replacement("p.txt")};
  ASSERT_TRUE(forward.validate().ok());

  auto undo = forward.inverse();
  ASSERT_TRUE(undo.ok());
  EXPECT_EQ(undo->UndoOf, kID);
  EXPECT_NE(undo->ID, kID);
  EXPECT_TRUE(IsJournalID(undo->ID));
  ASSERT_TRUE(undo->validate().ok()) << undo->validate().error().Message();
  const JournalFile& removal = undo->Files[0];
  EXPECT_TRUE(removal.Remove);
  EXPECT_EQ(removal.Before, "made\n");
  EXPECT_EQ(removal.Identity, "1:0:2:3");
  const JournalFile& recreation = undo->Files[1];
  EXPECT_TRUE(recreation.Create);
  EXPECT_EQ(recreation.After, "gone\n");
  EXPECT_TRUE(recreation.Identity.empty());
  EXPECT_EQ(recreation.Mode, 0644u);
  EXPECT_EQ(undo->Files[2].Before, "new\n");
  EXPECT_EQ(undo->Files[2].After, "old\n");

  EditJournal undo_with_identity = *undo;
  undo_with_identity.Files[1].Identity = "1:0:2:3";
  EXPECT_FALSE(undo_with_identity.validate().ok());

  EditJournal finished_move = Move();
  finished_move.Files[0].Identity = "1:0:2:9";  // recorded when the batch finished
  auto undone_move = finished_move.inverse();
  ASSERT_TRUE(undone_move.ok());
  EXPECT_TRUE(undone_move->validate().ok());
  EXPECT_TRUE(undone_move->Files[0].Remove);
  EXPECT_TRUE(undone_move->Files[1].Create);
}

TEST(JournalJsonTest, RoundTripsAndOmitsEmptyMembers) {
  EditJournal journal = Move();
  journal.Files[1].PriorCreation = kOther;
  journal.Files[1].PriorIdentity = journal.Files[1].Identity;
  Json json = ToJson(journal);
  EXPECT_EQ(EncodeJson(json, {.escape_html = false}),
            R"({"id":"0123456789abcdef0123456789abcdef","files":[)"
            R"({"path":"lib/a.go","before":"","after":"made\n","mode":493,"create":true,"movePartner":"a.go"},)"
            R"({"path":"a.go","before":"gone\n","after":"","mode":493,"remove":true,"identity":"1:0:2:3",)"
            R"("movePartner":"lib/a.go","priorCreation":"fedcba9876543210fedcba9876543210","priorIdentity":"1:0:2:3"}]})");
  EditJournal decoded;
  ASSERT_TRUE(FromJson(json, decoded).ok());
  EXPECT_EQ(decoded, journal);

  EditJournal unknown;
  Json extra = json;
  extra["note"] = "x";
  EXPECT_FALSE(FromJson(extra, unknown).ok());
  Json wrong_type = json;
  wrong_type["files"][0]["mode"] = "493";
  EXPECT_FALSE(FromJson(wrong_type, unknown).ok());
  Json negative = json;
  negative["files"][0]["mode"] = -1;
  EXPECT_FALSE(FromJson(negative, unknown).ok());

  UndoHistory history{{journal, Move()}};
  UndoHistory decoded_history;
  ASSERT_TRUE(FromJson(ToJson(history), decoded_history).ok());
  EXPECT_EQ(decoded_history.Batches.size(), 2u);
}

TEST(JournalStageTest, NamesStagesBesideTheirTargets) {
  EditJournal journal = Move();
  EXPECT_EQ(journal.stage(0), "lib/.tavix-stage-" + kID + "-0");
  EXPECT_EQ(journal.stage(1, true), ".tavix-stage-" + kID + "-1-restore");
}

}  // namespace
}  // namespace tavix::project
