// Review gates over fixture projects: the entry caps, the fold and its damage, settling against
// artifacts and mocks, the order of the list and the waits.
#include "internal/record/gates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/record/mocks.h"
#include "internal/record/store/files.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/plan_fixture.h"
#include "internal/record/tests/store_fixture.h"

namespace vexa::record {
namespace gates_test {

using store::testing_support::At;

std::string Refused(const Error& e) {
  const auto* r = store::AsRecordError(e);
  if (r == nullptr) return "plain: " + e.message();
  return Sprintf("%d %s: %s | %s", r->Status, r->Kind, r->Msg, r->Remedy);
}

class Gates : public testing_support::PlanProject {
 protected:
  GateEntry Declaration(const std::string& gate, int64_t version, int64_t phase, const char* at = "2026-03-01T09:00:00Z") {
    GateEntry e;
    e.kind = "declared";
    e.gate = gate;
    e.version = version;
    e.at = At(at);
    e.by = idea_.owner;
    e.phase = phase;
    e.reviews = "data-model";
    e.what = "the data model";
    e.artifact = "docs/model.md";
    e.approver = "lead";
    return e;
  }
  void Put(const GateEntry& e) {
    auto done = writeGateEntry(root_, idea_.id, e);
    ASSERT_TRUE(done.ok()) << done.error().message();
  }
  void Declare(const std::string& gate, int64_t version, int64_t phase, const char* at = "2026-03-01T09:00:00Z") {
    Put(Declaration(gate, version, phase, at));
  }
  void DeclareMock(const std::string& gate, int64_t version, const char* at) {
    GateEntry e = Declaration(gate, version, 1, at);
    e.reviews = "mock";
    e.artifact.clear();
    e.screen = "cart";
    Put(e);
  }
  void Approve(const std::string& gate, int64_t version, const std::string& digest, const char* at) {
    GateEntry e;
    e.kind = "approved";
    e.gate = gate;
    e.version = version;
    e.at = At(at);
    e.by = Person{"bo", "vexa-login", ""};
    e.digest = digest;
    Put(e);
  }
  void Artifact(const std::string& text) {
    std::filesystem::create_directories(root_ + "/docs");
    std::ofstream(root_ + "/docs/model.md", std::ios::binary | std::ios::trunc) << text;
  }
  // A mock of "cart" at version 1, accepted at `accepted` when given.
  void Mock(const char* proposed, const char* accepted, int64_t base = 0) {
    MockEntry e;
    e.kind = "proposed";
    e.screen = "cart";
    e.version = 1;
    e.at = At(proposed);
    e.by = idea_.owner;
    e.base = base;
    e.change = "new";
    ASSERT_TRUE(store::appendEntryIn(mocksDir(root_, idea_.id), "cart.", e.at, *encodeMockEntry(e)).ok());
    if (accepted == nullptr) return;
    e.kind = "accepted";
    e.change.clear();
    e.at = At(accepted);
    ASSERT_TRUE(store::appendEntryIn(mocksDir(root_, idea_.id), "cart.", e.at, *encodeMockEntry(e)).ok());
  }
  std::vector<Gate> Read() {
    auto gates = ReadGates(root_, idea_.id);
    EXPECT_TRUE(gates.ok()) << gates.error().message();
    return gates.ok() ? *gates : std::vector<Gate>{};
  }
};

TEST_F(Gates, NoFolderAndBadIdeas) {
  EXPECT_TRUE(Read().empty());
  EXPECT_TRUE(gateWaits(root_, idea_.id).empty());
  EXPECT_EQ(Refused(ReadGates(root_, "bad_id").error()), "404 : no idea bad_id in this project | ");
  EXPECT_EQ(Refused(readGate(root_, idea_.id, "G-1").error()), "404 : idea idea-1 has no review gate G-1 | ");
}

TEST_F(Gates, Caps_EntriesAndGates) {
  const std::string damaged = "409 damaged: the record of idea idea-1 cannot be read: ";
  Declare("G-1", 1, 1);
  for (int i = 1; i < 512; ++i) Approve("G-1", 1, "", "2026-03-01T09:10:00Z");
  std::ofstream(gatesDir(root_, idea_.id) + "/notes.txt") << "stray";
  std::ofstream(gatesDir(root_, idea_.id) + "/.tmp-123") << "{";
  EXPECT_EQ(Read().size(), 1u);
  Approve("G-1", 1, "", "2026-03-01T09:10:00Z");
  auto over = ReadGates(root_, idea_.id);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(Refused(over.error()).rfind(damaged + "gates/ holds more than the 512 entries read | ", 0), 0u);
  std::vector<Wait> waits = gateWaits(root_, idea_.id);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].title, "Repair the idea's review gates");
  EXPECT_EQ(waits[0].ref, "gates");

  std::filesystem::remove_all(gatesDir(root_, idea_.id));
  for (int g = 1; g <= 32; ++g) Declare(Sprintf("G-%d", g), 1, 1);
  EXPECT_EQ(Read().size(), 32u);
  Declare("G-33", 1, 1);
  EXPECT_EQ(Refused(ReadGates(root_, idea_.id).error()).rfind(damaged + "gates/ holds 33 gates, more than the 32 an idea has", 0),
            0u);
}

TEST_F(Gates, Order_ReadableByPhaseAndNumberThenDamaged) {
  Artifact("model");
  Declare("G-7", 1, 1);
  Declare("G-1", 1, 2);
  Declare("G-10", 1, 1);
  GateEntry wrong = Declaration("G-3", 1, 1);
  wrong.gate = "G-4";
  ASSERT_TRUE(store::appendEntryIn(gatesDir(root_, idea_.id), "G-3.", wrong.at, *encodeGateEntry(wrong)).ok());
  Declare("G-2", 1, 1);
  Approve("G-7", 2, "", "2026-03-01T09:10:00Z");
  std::vector<Gate> gates = Read();
  std::vector<std::string> ids;
  for (const auto& g : gates) ids.push_back(g.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"G-2", "G-10", "G-1", "G-3", "G-7"}));
  EXPECT_EQ(gates[3].state, "damaged");
  EXPECT_NE(gates[3].reason->find(R"(: the entry names the gate "G-4")"), std::string::npos) << *gates[3].reason;
  EXPECT_EQ(gates[4].reason, "gates/: an approval of G-7 names version 2, which no entry declares");
  EXPECT_EQ(gates[4].JSON(),
            R"({"id":"G-7","phase":0,"kind":"","what":"","artifact":null,"screen":null,"digest":null,"approver":"",)"
            R"("version":0,"declaredAt":"0001-01-01T00:00:00Z","declaredBy":{"login":"","source":""},)"
            R"("state":"damaged","approved":null,)"
            R"("reason":"gates/: an approval of G-7 names version 2, which no entry declares","approvable":false})");
  std::vector<Wait> waits = gateWaits(root_, idea_.id);
  ASSERT_EQ(waits.size(), 5u);
  EXPECT_EQ(waits[3].title, "Repair the review gate G-3");
  EXPECT_EQ(waits[0].title, "Approve the data model before Phase 1");
  EXPECT_EQ(waits[0].who, "lead");
  EXPECT_EQ(waits[0].detail,
            "Phase 1 starts once a person approves it, in the console or with vexa specify idea gate approve idea-1 "
            "G-2 --version 1.");
}

TEST_F(Gates, Fold_DeclarationsThatDifferDamageTheGate) {
  Artifact("model");
  Declare("G-1", 1, 1);
  Declare("G-1", 2, 1, "2026-03-01T09:05:00Z");
  GateEntry again = Declaration("G-1", 2, 1, "2026-03-01T09:06:00Z");
  again.by = Person{"bo", "git", ""};
  Put(again);
  std::vector<Gate> gates = Read();
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].state, "waiting");
  EXPECT_EQ(gates[0].version, 2);
  EXPECT_EQ(gates[0].declaredAt, At("2026-03-01T09:05:00Z"));
  again.what = "another model";
  Put(again);
  EXPECT_EQ(Read()[0].reason, "gates/: two declarations of version 2 of G-1 differ");
  std::filesystem::remove_all(gatesDir(root_, idea_.id));
  Approve("G-1", 1, "", "2026-03-01T09:10:00Z");
  EXPECT_EQ(Read()[0].reason, "gates/: an approval of G-1 names version 1, which no entry declares");
}

TEST_F(Gates, Declarations_AreChecked) {
  struct Case {
    std::function<void(GateEntry&)> change;
    std::optional<std::string> want;
  } cases[] = {
      {[](GateEntry&) {}, std::nullopt},
      {[](GateEntry& e) { e.phase = 100; }, "a gate holds a phase from 1 to 99, not 100"},
      {[](GateEntry& e) { e.reviews = "code"; },
       R"(a gate reviews mock, data-model, storyboard, cutover-plan, not "code")"},
      {[](GateEntry& e) { e.what = std::string(501, 'w'); }, "a gate says what is reviewed, in at most 500 bytes"},
      {[](GateEntry& e) { e.approver = ""; }, "a gate names who approves it, in at most 200 bytes"},
      {[](GateEntry& e) { e.reviews = "mock"; }, "a mock gate names a screen and no file"},
      {[](GateEntry& e) { e.artifact = "./docs/model.md"; },
       R"(the artifact "./docs/model.md" is not a file named from the project's root)"},
  };
  for (const auto& c : cases) {
    GateEntry e = Declaration("G-1", 1, 1);
    c.change(e);
    EXPECT_EQ(checkDeclared(e), c.want);
  }
  for (const char* bad : {"../x", "/x", "a//b", "a/", "a\\b", "c:x", ".", ""}) EXPECT_FALSE(relativeInProject(bad)) << bad;
  EXPECT_TRUE(relativeInProject("docs/model.md"));
}

TEST_F(Gates, ArtifactGate_ApprovalHoldsWhileTheFileIsUnchanged) {
  Artifact("model v1");
  Declare("G-1", 1, 1);
  Approve("G-1", 1, Sha256Hex("model v1"), "2026-03-02T09:00:00Z");
  Gate g = *readGate(root_, idea_.id, "G-1");
  EXPECT_EQ(g.state, "approved");
  EXPECT_EQ(g.digest, Sha256Hex("model v1"));
  EXPECT_FALSE(g.approvable);
  EXPECT_EQ(Refused(openGate(root_, idea_.id, "G-1").error()),
            "409 : the review gate G-1 is approved | go on with Phase 1");
  EXPECT_TRUE(gateWaits(root_, idea_.id).empty());

  Artifact("model v2");
  g = *readGate(root_, idea_.id, "G-1");
  EXPECT_EQ(g.state, "waiting");
  EXPECT_TRUE(g.approvable);
  EXPECT_EQ(g.reason, "docs/model.md changed after bo approved it on 2026-03-02");
  EXPECT_TRUE(openGate(root_, idea_.id, "G-1").ok());
  Approve("G-1", 1, Sha256Hex("model v2"), "2026-03-03T09:00:00Z");
  EXPECT_EQ(readGate(root_, idea_.id, "G-1")->state, "approved");

  std::filesystem::remove(root_ + "/docs/model.md");
  g = *readGate(root_, idea_.id, "G-1");
  EXPECT_EQ(g.digest, std::nullopt);
  EXPECT_EQ(g.reason->rfind("bo approved version 1, and the artifact cannot be read now: the artifact docs/model.md "
                            "cannot be read: ",
                            0),
            0u)
      << *g.reason;
  Declare("G-1", 2, 1, "2026-03-04T09:00:00Z");
  Artifact("model v2");
  g = *readGate(root_, idea_.id, "G-1");
  EXPECT_EQ(g.state, "waiting");
  EXPECT_EQ(g.reason, std::nullopt);
}

TEST_F(Gates, MockGate_FollowsTheMock) {
  Mock("2026-03-01T08:00:00Z", "2026-03-01T08:30:00Z");
  DeclareMock("G-1", 1, "2026-03-01T09:00:00Z");
  Gate g = *readGate(root_, idea_.id, "G-1");
  EXPECT_EQ(g.state, "approved");
  EXPECT_EQ(g.approved->by.login, "ana");
  EXPECT_EQ(g.approved->at, At("2026-03-01T08:30:00Z"));

  DeclareMock("G-1", 2, "2026-03-01T10:00:00Z");
  g = *readGate(root_, idea_.id, "G-1");
  EXPECT_EQ(g.state, "waiting");
  EXPECT_TRUE(g.approvable);
  EXPECT_EQ(g.reason, "the mock of cart was accepted before version 2 of G-1 was declared, so a person approves the gate");
  Approve("G-1", 2, "", "2026-03-01T11:00:00Z");
  EXPECT_EQ(readGate(root_, idea_.id, "G-1")->approved->by.login, "bo");

  std::filesystem::remove_all(mocksDir(root_, idea_.id));
  Mock("2026-03-01T08:00:00Z", nullptr, 2);
  std::filesystem::remove_all(gatesDir(root_, idea_.id));
  DeclareMock("G-1", 1, "2026-03-01T09:00:00Z");
  g = *readGate(root_, idea_.id, "G-1");
  EXPECT_FALSE(g.approvable);
  EXPECT_EQ(g.reason, "version 1 of the mock of cart is waiting, drawn against an older version of the screen");
  std::vector<Wait> waits = gateWaits(root_, idea_.id);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].detail,
            "version 1 of the mock of cart is waiting, drawn against an older version of the screen. Phase 1 starts "
            "once a person accepts the idea's mock of cart.");
}

TEST_F(Gates, ReadProjectFile_FollowsOnlyLinksThatStayInside) {
  Artifact("model");
  std::filesystem::create_symlink(root_ + "/docs/model.md", root_ + "/inside.md");
  std::filesystem::create_directories(scratch_ + "/out");
  std::ofstream(scratch_ + "/out/secret.md") << "secret";
  std::filesystem::create_symlink(scratch_ + "/out", root_ + "/outside");
  EXPECT_EQ(*readProjectFile(root_, "inside.md", 100, "artifact"), "model");
  EXPECT_EQ(Refused(readProjectFile(root_, "outside/secret.md", 100, "artifact").error()),
            "400 : outside/secret.md is outside the project | ");
  EXPECT_EQ(Refused(readProjectFile(root_, "nowhere/model.md", 100, "artifact").error()),
            "400 : the artifact nowhere/model.md is reached through a link or a missing folder | use a file in the "
            "project; a link is followed only when it resolves inside the project");
  EXPECT_EQ(Refused(readProjectFile(root_, "docs/model.md", 3, "artifact").error()),
            "400 : the artifact docs/model.md cannot be read: it is larger than 3 bytes | ");
}

}  // namespace gates_test
}  // namespace vexa::record
