// The governance board and its rail: the stage with its notes and counts, what reopens a
// finished contract, the versions on the rail, the cache that spares recomputation, and the
// amendment from the code answered with the new board.
#include "internal/base/format.h"
#include "internal/companion/policies/tests/inventory_fixture.h"
#include "internal/companion/policies/tests/repository_fixture.h"

namespace vexa::companion::policies::testing {
namespace {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

// ---- the rail, over versions made in memory ----

Map row(const std::string& id, bool bound = false) {
  Map r = govdoc::obj("row_id", id, "name", "Row " + id);
  if (bound) r.Set("targets", List{govdoc::obj("bom_ref", "tool:x")});
  return r;
}

bundle version(int64_t v, std::vector<Map> rows, Map config = Map()) {
  bundle b;
  b.version = v;
  b.config = config;
  b.matrix = std::move(rows);
  b.readable = true;
  return b;
}

std::string rail(const std::string& stage, const std::vector<bundle>& versions, const contract* draft = nullptr) {
  const stageStatuses statuses{{"adopt", "done"}, {"sign", "now"}};
  return govdoc::toJSON(Value(railOf(stage, statuses, versions, draft, 2, 1, nullptr)));
}

TEST(BoardRail, DraftAndVersionsNewestFirst) {
  // Nothing signed yet: the draft alone.
  EXPECT_EQ(rail("sign", {}),
            R"([{"kind":"draft","version":null,"inForce":false,"signedAt":null,"rows":2,"bound":1,"added":0,)"
            R"("removed":0,"statuses":{"adopt":"done","describe":"","plan":"","decide":"","sign":"now","inforce":""}}])");

  // In force: no draft entry, the versions newest first, only the newest in force; each
  // compared with the one before it.
  const std::vector<bundle> three = {
      version(1, {row("a"), row("b")}, govdoc::obj("created_at", "2026-01-01T00:00:00Z")),
      version(2, {row("a"), row("c", true)}), version(3, {row("a"), row("c")})};
  auto entries = govdoc::decodeJSON(rail("inforce", three));
  ASSERT_TRUE(entries.ok());
  const List list = entries->asList();
  ASSERT_EQ(list.size(), 3u);
  std::string seen;
  for (const Value& e : list) {
    const Map m = e.asMap();
    seen += Sprintf("v%s in=%s rows=%s bound=%s +%s -%s;", govdoc::jstr(m.Get("version")), govdoc::jstr(m.Get("inForce")),
                    govdoc::jstr(m.Get("rows")), govdoc::jstr(m.Get("bound")), govdoc::jstr(m.Get("added")),
                    govdoc::jstr(m.Get("removed")));
  }
  EXPECT_EQ(seen, "v3 in=true rows=2 bound=0 +0 -0;v2 in=false rows=2 bound=1 +1 -1;v1 in=false rows=2 bound=0 +0 -0;");
  EXPECT_EQ(govdoc::jstr(list[2].asMap().Get("signedAt")), "2026-01-01T00:00:00Z");
  EXPECT_EQ(govdoc::toJSON(list[0].asMap()),
            R"({"kind":"version","version":3,"inForce":true,"refused":false,"signedAt":null,"rows":2,"bound":0,)"
            R"("added":0,"removed":0,"baseline":null,"requiredFacts":null,"codeFacts":null,"inventoryBom":null,)"
            R"("codeRead":false})");
}

TEST(BoardRail, RefusedAndUnreadableVersions) {
  contract draft;
  draft.matrix = {row("a"), row("z")};
  std::vector<bundle> versions = {version(1, {row("a")}), version(2, {row("a"), row("b")})};
  // A draft against a good newest version shows what it adds and removes.
  auto good = govdoc::decodeJSON(rail("sign", versions, &draft))->asList();
  EXPECT_EQ(govdoc::jstr(good[0].asMap().Get("added")), "1");
  EXPECT_EQ(govdoc::jstr(good[0].asMap().Get("removed")), "1");
  // A refused newest version is still marked in force, and the draft is compared with nothing.
  versions[1].chain = {"the chain is broken"};
  auto refused = govdoc::decodeJSON(rail("sign", versions, &draft))->asList();
  EXPECT_EQ(govdoc::jstr(refused[0].asMap().Get("added")), "0");
  EXPECT_EQ(govdoc::jstr(refused[0].asMap().Get("removed")), "0");
  EXPECT_TRUE(refused[1].asMap().Get("refused").asBool());
  EXPECT_TRUE(refused[1].asMap().Get("inForce").asBool());
  // An unreadable version shows zeros, and so do the changes of the version after it.
  versions[1].chain.clear();
  versions[0].readable = false;
  auto unreadable = govdoc::decodeJSON(rail("inforce", versions))->asList();
  EXPECT_EQ(govdoc::jstr(unreadable[0].asMap().Get("added")), "0");
  EXPECT_EQ(govdoc::jstr(unreadable[0].asMap().Get("rows")), "2");
  EXPECT_EQ(govdoc::jstr(unreadable[1].asMap().Get("rows")), "0");
}

TEST(BoardRail, VersionRecords) {
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string name;
    Map config;
    std::string baseline, inventory;  // "null" when absent
  } cases[] = {
      {"prefixed digest", govdoc::obj("inventory_bom_digest", "sha256:" + hex), "null", "01234567"},
      {"bare digest", govdoc::obj("inventory_bom_digest", "fedcba9876543210"), "null", "fedcba98"},
      {"the prefix alone", govdoc::obj("inventory_bom_digest", "sha256:"), "null", ""},
      {"empty digest", govdoc::obj("inventory_bom_digest", ""), "null", "null"},
      {"baseline", govdoc::obj("baseline", govdoc::obj("id", "finance", "version", 1.2), "corpus_version", "2024.1"),
       "finance 1.2", "null"},
      {"empty baseline", govdoc::obj("baseline", Map(), "corpus_version", "2024.1"), "corpus 2024.1", "null"},
      {"neither", Map(), "null", "null"},
  };
  for (const Case& c : cases) {
    const versionRec r = versionRecord(version(1, {}, c.config), nullptr);
    EXPECT_EQ(r.baseline.isNull() ? "null" : govdoc::jstr(r.baseline), c.baseline) << c.name;
    EXPECT_EQ(r.inventoryBom.isNull() ? "null" : govdoc::jstr(r.inventoryBom), c.inventory) << c.name;
  }
  // Answers from the code: two observed, one suggested, and a source without an answer.
  const Map code = govdoc::obj("source", "code-inventory", "status", "observed");
  bundle b = version(1, {});
  b.derivation = govdoc::obj(
      "survey", govdoc::obj("answers", govdoc::obj("a", true, "b", 1, "c", "x", "d", nullptr),
                            "answer_sources",
                            govdoc::obj("a", code, "b", govdoc::obj("source", "code-inventory", "status", "confirmed"),
                                        "c", govdoc::obj("source", "code-inventory", "status", "suggested"), "gone",
                                        code, "d", govdoc::obj("source", "questionnaire"))));
  EXPECT_EQ(govdoc::toJSON(versionRecord(b, nullptr).codeFacts), R"({"confirmed":2,"waiting":1,"of":3})");
  EXPECT_EQ(codeAnswers(govdoc::obj("answers", 3)), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(BoardDay, MonthAndDayInUTC) {
  EXPECT_EQ(dayOf(Value("2025-03-07T23:30:00-02:00")), "03-08");
  EXPECT_EQ(dayOf(Value("2025-12-31T10:00:00Z")), "12-31");
  EXPECT_EQ(dayOf(Value("yesterday")), "");
  EXPECT_EQ(dayOf(Value()), "");
}

// ---- the board through the workbench ----

class BoardRoute : public SignedFromCode {
 protected:
  void SetUp() override {
    SignedFromCode::SetUp();
    forgetBoards();
  }
  Answer Get() { return Call("GET", "/policies/project/board"); }
  Map Read() {
    auto a = Get();
    EXPECT_EQ(a.status, 200) << a.body;
    return M(a);
  }
  static std::string J(const Map& m, const char* key) { return govdoc::toJSON(m.Get(key)); }
  // Started, the facts answered so that no corpus control applies, and these rows authored.
  void StartWith(const std::string& rows) {
    ASSERT_EQ(Call("POST", "/policies/project/start").status, 201);
    PutGov("survey.yaml", "revision: 1\nanswers: {pii: false, logging: false}\nresponses: {}\n");
    PutGov("controls.yaml", "revision: 1\nrows:\n" + rows);
  }
  static std::string Authored(const std::string& id, const std::string& decision = "", bool bound = false) {
    std::string r = "- {row_id: " + id + ", name: " + id + ", mechanism: gate, provenance: {kind: authored}";
    if (!decision.empty()) r += ", sign_off: {decision: " + decision + ", rationale: because}";
    if (bound) r += ", targets: [{bom_ref: 'tool:x'}]";
    return r + "}\n";
  }
  // The first row waived instead of approved.
  void Redecide() {
    auto w = Call("POST", "/policies/project/controls/" + Rows().front().Get("row_id").asString() + "/sign-off",
                  R"({"decision":"waive","rationale":"covered elsewhere","baseRevision":)" + Base("controls.yaml") + "}");
    ASSERT_EQ(w.status, 200) << w.body;
  }
  // Moves a file's modification time forward without changing its bytes.
  static void Touch(const std::string& path) { std::system(("touch -d '+1 minute' '" + path + "'").c_str()); }
};

TEST_F(BoardRoute, AProjectWithoutGovernance) {
  auto a = Get();
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string statuses =
      R"({"adopt":"now","describe":"idle","plan":"idle","decide":"idle","sign":"idle","inforce":"idle"})";
  EXPECT_EQ(a.body, R"({"system":"project","stage":"adopt","amend":{"trigger":null,"reopens":null},"statuses":)" +
                        statuses +
                        R"(,"notes":{"adopt":"Choose"},"center":["None","no contract yet"],"readiness":{"baseline":)"
                        R"({"pinned":null,"available":null},"requiredFacts":{"answered":0,"of":0},"codeFacts":null,)"
                        R"("rowsDecided":{"decided":0,"of":0},"bound":null,"code":null},"inForce":null,"rail":)"
                        R"([{"kind":"draft","version":null,"inForce":false,"signedAt":null,"rows":0,"bound":0,)"
                        R"("added":0,"removed":0,"statuses":)" +
                        statuses + "}]}");
  EXPECT_TRUE(Reports().empty());
  // The evidence folder of the project is described even so, never in sync without a lock.
  const std::string digest = writeBOM(root_, Inventory({}));
  const Map code = Read().Get("readiness").asMap().Get("code").asMap();
  EXPECT_EQ(govdoc::jstr(code.Get("digest")), shortDigest(digest));
  EXPECT_FALSE(code.Get("inSync").asBool());
  EXPECT_TRUE(code.Get("inForce").isNull());
  EXPECT_EQ(Call("GET", "/policies/nobody/board").status, 404);
}

TEST_F(BoardRoute, DecideCountsDecidedRows) {
  StartWith(Authored("r1", "approve") + Authored("r2", "approve") + Authored("r3", "approve") + Authored("r4", "waive") +
       Authored("r5") + Authored("r6") + Authored("r7") + Authored("gone", "reject") +
       "- {row_id: old, name: old, mechanism: gate, provenance: {kind: retired}}\n");
  const Map b = Read();
  EXPECT_EQ(govdoc::jstr(b.Get("stage")), "decide");
  EXPECT_EQ(J(b, "notes"), R"({"decide":"3 left"})");
  EXPECT_EQ(J(b, "center"), R"(["4","of 7 decided"])");
  EXPECT_EQ(govdoc::toJSON(b.Get("readiness").asMap().Get("rowsDecided")), R"({"decided":4,"of":7})");
  EXPECT_EQ(J(b, "statuses"),
            R"({"adopt":"done","describe":"done","plan":"done","decide":"now","sign":"idle","inforce":"idle"})");
  EXPECT_EQ(govdoc::toJSON(b.Get("readiness").asMap().Get("baseline")), R"({"pinned":"corpus 2026.1","available":null})");
  EXPECT_TRUE(b.Get("readiness").asMap().Get("bound").isNull());
}

TEST_F(BoardRoute, PlanCountsRowsAndBoundRows) {
  StartWith(Authored("r1"));
  Map b = Read();
  EXPECT_EQ(govdoc::jstr(b.Get("stage")), "plan");
  EXPECT_EQ(J(b, "notes"), R"({"plan":"1 row"})");
  EXPECT_EQ(J(b, "center"), R"(["1","rows"])");
  PutGov("controls.yaml", "revision: 2\nrows:\n" + Authored("r1") + Authored("r2", "", true));
  b = Read();
  EXPECT_EQ(J(b, "notes"), R"({"plan":"2 rows"})");
  EXPECT_EQ(J(b, "center"), R"(["2","rows","1 bound to code"])");
  EXPECT_EQ(govdoc::toJSON(b.Get("rail").asList()[0].asMap().Get("bound")), "1");
}

TEST_F(BoardRoute, TheCacheComputesOnlyWhenSomethingChanged) {
  StartWith(Authored("r1"));
  const int64_t before = boardComputations();
  const std::string first = Get().body;
  EXPECT_EQ(Get().body, first);
  EXPECT_EQ(boardComputations(), before + 1);
  // Every workbench value in the process shares the cache.
  API second(api_->options());
  second.now = [this] { return clock_; };
  auto other = board(second, g_);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(boardComputations(), before + 1);

  Touch(root_ + "/governance/survey.yaml");
  Get();
  EXPECT_EQ(boardComputations(), before + 2);
  writeBOM(root_, Inventory({}));
  Get();
  EXPECT_EQ(boardComputations(), before + 3);
  Touch(root_ + "/docs/bom/index.json");
  Get();
  EXPECT_EQ(boardComputations(), before + 4);

  // Without a repository a board does not age.
  clock_ += std::chrono::hours(1);
  Get();
  EXPECT_EQ(boardComputations(), before + 4);
  // With one, it lasts 30 seconds (the address changes the signature too). No baseline is
  // adopted, so the repository is never asked.
  Options o = api_->options();
  o.BaselineURL = "http://127.0.0.1:9/repo";
  api_ = std::make_unique<API>(o);
  api_->now = [this] { return clock_; };
  Get();
  EXPECT_EQ(boardComputations(), before + 5);
  clock_ += std::chrono::seconds(29);
  Get();
  EXPECT_EQ(boardComputations(), before + 5);
  clock_ += std::chrono::seconds(1);
  Get();
  EXPECT_EQ(boardComputations(), before + 6);
}

TEST_F(BoardRoute, InForceThenTheCodeMovesAndIsAmended) {
  SignFromCode();
  Map b = Read();
  EXPECT_EQ(govdoc::jstr(b.Get("stage")), "inforce");
  EXPECT_EQ(J(b, "amend"), R"({"trigger":null,"reopens":null})");
  EXPECT_EQ(J(b, "notes"), R"({"inforce":"v1"})");
  const std::string day = dayOf(b.Get("inForce").asMap().Get("signedAt"));
  EXPECT_EQ(J(b, "center"), R"(["v1","in force","since )" + day + R"("])");
  // The workbench's own signings are rehearsals; a program's bundles are not.
  EXPECT_EQ(J(b, "inForce"), R"({"version":1,"signedAt":)" + govdoc::toJSON(b.Get("inForce").asMap().Get("signedAt")) +
                                 R"(,"rehearsal":true,"refused":false,"problems":[]})");
  const Map readiness = b.Get("readiness").asMap();
  EXPECT_EQ(govdoc::toJSON(readiness.Get("codeFacts")), R"({"confirmed":2,"waiting":0,"of":2})");
  EXPECT_EQ(govdoc::toJSON(readiness.Get("bound")), R"({"bound":0,"of":2})");
  const Map code = readiness.Get("code").asMap();
  EXPECT_TRUE(code.Get("inSync").asBool());
  EXPECT_EQ(govdoc::jstr(code.Get("inForce")), shortDigest(firstDigest_));
  const List railList = b.Get("rail").asList();
  ASSERT_EQ(railList.size(), 1u);
  EXPECT_EQ(govdoc::jstr(railList[0].asMap().Get("inventoryBom")), shortDigest(firstDigest_));
  EXPECT_TRUE(railList[0].asMap().Get("codeRead").asBool());
  EXPECT_EQ(govdoc::toJSON(railList[0].asMap().Get("codeFacts")), R"({"confirmed":2,"waiting":0,"of":2})");
  EXPECT_EQ(govdoc::jstr(railList[0].asMap().Get("baseline")), "corpus 2026.1");
  // pii, logging and the audience are read by the corpus's controls and all answered.
  EXPECT_EQ(govdoc::toJSON(railList[0].asMap().Get("requiredFacts")), R"({"answered":3,"of":3})");
  EXPECT_EQ(govdoc::toJSON(readiness.Get("requiredFacts")), R"({"answered":3,"of":3})");

  // A new tool bound to a signed row: the plan is reopened and the contract held.
  const Map first = Rows().front();
  const std::string rowId = first.Get("row_id").asString();
  const std::string second = writeBOM(
      root_, Inventory({{"tool:lookup", "lookup",
                         {{"vexa:governance.control_id", rowId},
                          {"vexa:governance.control_id.evidence", "value=" + rowId + " at=Tools.java:12"}}}}));
  b = Read();
  EXPECT_EQ(J(b, "amend"), R"({"trigger":"code-changed","reopens":"plan"})");
  EXPECT_EQ(govdoc::jstr(b.Get("statuses").asMap().Get("inforce")), "held");
  EXPECT_FALSE(b.Get("readiness").asMap().Get("code").asMap().Get("inSync").asBool());

  // Amending imports the inventory under the lock and answers with the new board.
  auto amended = Call("POST", "/policies/project/drift/amend",
                      "{\"baseRevision\":" + Base("survey.yaml") + ",\"dryRun\":true}");
  ASSERT_EQ(amended.status, 200) << amended.body;
  EXPECT_EQ(govdoc::jstr(DocOf("survey.yaml").Get("bom_lock").asMap().Get("digest")), second);
  const Map now = M(amended);
  EXPECT_EQ(govdoc::jstr(now.Get("system")), "project");
  EXPECT_NE(govdoc::jstr(now.Get("amend").asMap().Get("trigger")), "code-changed");
  EXPECT_EQ(govdoc::jstr(Rows().front().Get("targets").asList()[0].asMap().Get("bom_ref")), "tool:lookup");
  EXPECT_EQ(amended.body, Get().body);
  ASSERT_FALSE(Reports().empty());
  EXPECT_EQ(Reports().back().label, "Risk survey answers read from code");
  EXPECT_EQ(Reports().back().paths, (std::vector<std::string>{"governance/survey.yaml", "governance/controls.yaml"}));
  // A stale base revision is refused before anything is written.
  auto stale = Call("POST", "/policies/project/drift/amend", R"({"baseRevision":0})");
  EXPECT_EQ(stale.status, 409) << stale.body;
}

TEST_F(BoardRoute, EditedRowsReopenASignedProfile) {
  SignFromCode();
  Redecide();
  const Map b = Read();
  EXPECT_EQ(govdoc::jstr(b.Get("stage")), "sign");
  EXPECT_EQ(J(b, "amend"), R"({"trigger":"profile-edited","reopens":null})");
  EXPECT_EQ(J(b, "notes"), R"({"sign":"v2"})");
  EXPECT_EQ(J(b, "center"), R"(["v2","ready to sign"])");
  const Map draft = b.Get("rail").asList()[0].asMap();
  EXPECT_EQ(govdoc::jstr(draft.Get("kind")), "draft");
  EXPECT_EQ(govdoc::jstr(draft.Get("rows")), "2");
  EXPECT_EQ(govdoc::jstr(draft.Get("added")), "0");
}

TEST_F(BoardRoute, RefusedVersionsAreShownAsRefused) {
  SignFromCode();
  Redecide();
  Sign();
  // The signer's key is no longer trusted on this machine.
  std::system(("rm -f '" + home_ + "/console/keys/'*.jwk").c_str());
  const Map b = Read();
  EXPECT_EQ(govdoc::jstr(b.Get("stage")), "sign");
  EXPECT_EQ(J(b, "notes"), R"({"sign":"v3"})");
  EXPECT_EQ(J(b, "center"), R"(["v2","refused"])");
  const Map inForce = b.Get("inForce").asMap();
  EXPECT_EQ(govdoc::jstr(inForce.Get("version")), "2");
  EXPECT_TRUE(inForce.Get("refused").asBool());
  EXPECT_FALSE(inForce.Get("problems").asList().empty());
  EXPECT_EQ(J(b, "amend"), R"({"trigger":null,"reopens":null})");
  const List railList = b.Get("rail").asList();
  ASSERT_EQ(railList.size(), 3u);
  EXPECT_TRUE(railList[1].asMap().Get("refused").asBool());
  EXPECT_TRUE(railList[1].asMap().Get("inForce").asBool());
}

TEST_F(BoardRoute, ASigningTimeAheadIsWaitedFor) {
  SignFromCode();
  // The version was signed a minute after the clock now reads.
  clock_ -= std::chrono::minutes(2);
  const int64_t before = boardComputations();
  Get();
  Get();
  EXPECT_EQ(boardComputations(), before + 1);
  clock_ += std::chrono::minutes(3);
  Get();
  EXPECT_EQ(boardComputations(), before + 2);
  Get();
  EXPECT_EQ(boardComputations(), before + 2);
}

// ---- a newer baseline in the repository ----

class BoardBaseline : public BoardRoute {
 protected:
  void SetUp() override {
    BoardRoute::SetUp();
    auto digest = corpusDigest(corpus_);
    ASSERT_TRUE(digest.ok());
    for (const char* v : {"1.2", "1.3"}) {
      repo_.Serve(std::string("baselines/corp/") + v + "/baseline.yaml",
                  std::string("schema_version: 1\nid: corp\nversion: '") + v +
                      "'\ncorpus:\n  version: '2026.1'\n  digest: sha256:" + *digest +
                      "\nsurvey: {definition: corpus, presets: corpus}\n");
    }
    repo_.Serve("baselines/index.yaml", "baselines:\n- {id: corp, version: '1.2'}\n");
    repo_.Start();
    Options o = api_->options();
    o.BaselineURL = repo_.Url("/repo");
    api_ = std::make_unique<API>(o);
    api_->now = [this] { return clock_; };
  }
  FakeRepository repo_;
};

TEST_F(BoardBaseline, ANewerVersionReopensAdopt) {
  auto adopted = Call("POST", "/policies/project/baseline/adopt", R"({"baseRevision":0,"id":"corp","version":"1.2"})");
  ASSERT_EQ(adopted.status, 200) << adopted.body;
  Map b = Read();
  EXPECT_EQ(J(b, "amend"), R"({"trigger":null,"reopens":null})");
  EXPECT_EQ(govdoc::toJSON(b.Get("readiness").asMap().Get("baseline")), R"({"pinned":"corp 1.2","available":null})");
  const std::string stage = govdoc::jstr(b.Get("stage"));

  // The repository publishes 1.3: once the board's 30 seconds are over, it is offered.
  repo_.Serve("baselines/index.yaml", "baselines:\n- {id: corp, version: '1.2'}\n- {id: corp, version: '1.3'}\n");
  EXPECT_EQ(J(Read(), "amend"), R"({"trigger":null,"reopens":null})");
  clock_ += std::chrono::seconds(30);
  b = Read();
  EXPECT_EQ(J(b, "amend"), R"({"trigger":"baseline-update","reopens":"adopt"})");
  EXPECT_EQ(govdoc::jstr(b.Get("statuses").asMap().Get("adopt")), "held");
  EXPECT_EQ(govdoc::jstr(b.Get("notes").asMap().Get("adopt")), "1.3 out");
  EXPECT_EQ(b.Get("notes").asMap().Keys().back(), "adopt");
  EXPECT_EQ(govdoc::jstr(b.Get("readiness").asMap().Get("baseline").asMap().Get("available")), "1.3");
  EXPECT_EQ(govdoc::jstr(b.Get("stage")), stage);
}

}  // namespace
}  // namespace vexa::companion::policies::testing
