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
#include "internal/record/tests/visit_fixture.h"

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

class GateWrites : public Gates {
 protected:
  GateDeclaration Model(const std::string& gate = "G-1", int64_t phase = 1) {
    return GateDeclaration{gate, phase, "data-model", "the  data\nmodel ", "./docs/model.md", "", "lead"};
  }
  Result<Gate> Declare(const GateDeclaration& d, const char* at = "2026-03-01T09:00:00Z") {
    return DeclareGate(root_, idea_.id, At(at), d, idea_.owner);
  }
  size_t Entries() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(gatesDir(root_, idea_.id))) ++n;
    return n;
  }
  GateApprovalInput By(const Person& p = Person{"bo", "vexa-login", ""}) {
    return GateApprovalInput{"  looks right  ", p, At("2026-03-02T09:00:00.500Z")};
  }
};

TEST_F(GateWrites, Declare_VersionsOnlyOnChange) {
  Artifact("model");
  auto first = Declare(Model());
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->version, 1);
  EXPECT_EQ(first->what, "the data model");
  EXPECT_EQ(first->artifact, "docs/model.md");
  GateDeclaration same = Model();
  same.what = "the data model\n";
  EXPECT_EQ(Declare(same)->version, 1);
  EXPECT_EQ(Entries(), 1u);
  ASSERT_TRUE(ApproveGate(root_, idea_.id, "G-1", 1, std::nullopt, By()).ok());
  EXPECT_EQ(Declare(same)->state, "approved");
  same.what = "the new data model";
  Gate second = *Declare(same, "2026-03-03T09:00:00Z");
  EXPECT_EQ(second.version, 2);
  EXPECT_EQ(second.state, "waiting");
  EXPECT_EQ(second.reason, std::nullopt);

  for (int g = 2; g <= 32; ++g) ASSERT_TRUE(Declare(Model(Sprintf("G-%d", g))).ok());
  EXPECT_EQ(Refused(Declare(Model("G-33")).error()), "409 : an idea has at most 32 review gates | ");
  EXPECT_EQ(Declare(Model("G-5", 3))->version, 2);
}

TEST_F(GateWrites, Declare_RefusesBadDeclarations) {
  struct Case {
    std::function<void(GateDeclaration&)> change;
    std::string want;
  } cases[] = {
      {[](GateDeclaration& d) { d.gate = "G-01"; },
       R"(400 : "G-01" cannot name a gate: name it G-<n>, as the plan's Review Gates table does | )"},
      {[](GateDeclaration& d) {
         d.kind = "mock";
         d.artifact.clear();
       },
       "400 : a mock gate names a screen and no file | "},
      {[](GateDeclaration& d) { d.kind = "mock"; }, "400 : a mock gate names a screen and no file | name the mock's screen"},
      {[](GateDeclaration& d) { d.screen = "cart"; },
       R"(400 : the artifact "docs/model.md" is not a file named from the project's root | )"},
      {[](GateDeclaration& d) { d.kind = "code"; },
       R"(400 : a gate reviews mock, data-model, storyboard, cutover-plan, not "code" | )"},
      {[](GateDeclaration& d) {
         d.kind = "code";
         d.artifact.clear();
       },
       "400 : a gate that reviews a code names its file | "},
      {[this](GateDeclaration& d) { d.artifact = scratch_ + "/elsewhere.md"; },
       "400 : " + scratch_ + "/elsewhere.md is outside the project | "},
  };
  for (const auto& c : cases) {
    GateDeclaration d = Model();
    c.change(d);
    EXPECT_EQ(Refused(Declare(d).error()), c.want);
  }
  EXPECT_FALSE(std::filesystem::exists(gatesDir(root_, idea_.id)));
}

TEST_F(GateWrites, Approve_ChecksTheVersionDigestAndPerson) {
  Artifact("model v1");
  ASSERT_TRUE(Declare(Model()).ok());
  const std::string digest = Sha256Hex("model v1");
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(Refused(ApproveGate(root_, idea_.id, "G-1", 1, digest, By(Person{"vexa-daemon", "daemon", ""})).error()),
            "403 : the daemon approves no review gate; a person approves G-1 | ");
  EXPECT_EQ(Refused(ApproveGate(root_, idea_.id, "G-1", 0, digest, By()).error()), "400 : a version is 1 or more | ");
  EXPECT_EQ(Refused(ApproveGate(root_, idea_.id, "G-1", 1, upper, By()).error()),
            "400 : a digest is 64 lower-case hexadecimal digits, as the gate's read shows it | ");
  EXPECT_EQ(Refused(ApproveGate(root_, idea_.id, "G-1", 2, digest, By()).error()),
            "409 : the review gate G-1 is at version 1, not 2 | read the gate again");
  EXPECT_EQ(Refused(ApproveGate(root_, idea_.id, "G-1", 1, std::string(), By()).error()),
            "400 : name the digest of the artifact approved, as the gate's read shows it | ");
  EXPECT_EQ(Refused(ApproveGate(root_, idea_.id, "G-1", 1, Sha256Hex("old"), By()).error()),
            "409 : docs/model.md changed since the gate was read | read the gate again");
  EXPECT_EQ(Entries(), 1u);
  auto approved = ApproveGate(root_, idea_.id, "G-1", 1, std::nullopt, By());
  ASSERT_TRUE(approved.ok()) << approved.error().message();
  EXPECT_EQ(approved->state, "approved");
  EXPECT_EQ(approved->approved->note, "looks right");
  EXPECT_EQ(Refused(ApproveGate(root_, idea_.id, "G-1", 1, digest, By()).error()),
            "409 : version 1 of the review gate G-1 was approved by bo at 2026-03-02T09:00:00Z | ");
}

TEST_F(GateWrites, Approve_MockGateOpensWithTheMock) {
  Mock("2026-03-01T08:00:00Z", nullptr);
  GateDeclaration d{"G-1", 1, "mock", "the cart", "", "cart", "lead"};
  ASSERT_TRUE(Declare(d).ok());
  EXPECT_EQ(Refused(ApproveGate(root_, idea_.id, "G-1", 1, std::nullopt, By()).error()),
            "409 : the review gate G-1 opens when the idea's mock of cart is accepted | accept the mock of cart");
  std::filesystem::remove_all(mocksDir(root_, idea_.id));
  Mock("2026-03-01T08:00:00Z", "2026-03-01T08:30:00Z");
  d.what = "the whole cart";
  EXPECT_EQ(Declare(d, "2026-03-01T10:00:00Z")->version, 2);
  EXPECT_EQ(Refused(ApproveGate(root_, idea_.id, "G-1", 2, Sha256Hex("x"), By()).error()),
            "400 : a mock gate's approval names no digest | ");
  auto approved = ApproveGate(root_, idea_.id, "G-1", 2, std::string(), By());
  ASSERT_TRUE(approved.ok()) << approved.error().message();
  EXPECT_EQ(approved->approved->by.login, "bo");
}

TEST_F(GateWrites, DeclareRunGate_FromAnOpenPlanRun) {
  Artifact("model");
  record::Run laptop = testing_support::MakeRun("r-1", "/vexa:plan", "2026-03-01T08:00:00Z", nullptr, nullptr);
  laptop.by = RunBy{"cy", "git", std::nullopt};
  record::Run console = testing_support::MakeRun("r-2", "/vexa:plan", "2026-03-01T08:00:00Z", nullptr, nullptr);
  console.where = "console";
  record::Run ended =
      testing_support::MakeRun("r-3", "/vexa:plan", "2026-03-01T07:00:00Z", "2026-03-01T07:30:00Z", "ok");
  AddVisit(1, "plan", {ended, laptop, console});
  AddVisit(2, "implement",
           {testing_support::MakeRun("r-4", "/vexa:implement", "2026-03-01T08:00:00Z", nullptr, nullptr)});
  RunGateDeclaration d{"r-1", "", "", Model(), At("2026-03-01T09:00:00Z")};
  auto declared = DeclareRunGate(root_, d);
  ASSERT_TRUE(declared.ok()) << declared.error().message();
  EXPECT_EQ(declared->declaredBy, (Person{"cy", "git", ""}));
  d.run = "r-2";
  EXPECT_EQ(Refused(DeclareRunGate(root_, d).error()),
            "409 console-run: run r-2 is the console's | declare the gate from that run");
  d.consoleRun = "r-2";
  EXPECT_TRUE(DeclareRunGate(root_, d).ok());
  d.consoleRun.clear();
  d.run = "r-3";
  EXPECT_EQ(Refused(DeclareRunGate(root_, d).error()), "409 : run r-3 is not open | open a Plan run");
  d.run = "r-4";
  EXPECT_EQ(Refused(DeclareRunGate(root_, d).error()),
            "409 : only a Plan run declares a review gate; run r-4 is at implement | ");
  d.idea = "idea-9";
  EXPECT_EQ(Refused(DeclareRunGate(root_, d).error()), "409 : run r-4 is idea idea-1's, not idea idea-9's | ");
}

}  // namespace gates_test
}  // namespace vexa::record
