// Review cycles end to end over in-memory requests and throwaway program folders: starting,
// listing, reading, carrying and abandoning, and the store's numbering, bounds and write order.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/timefmt.h"
#include "internal/companion/programs/cycles.h"
#include "internal/companion/programs/tests/cycles_fixture.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::programs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using SetupRec = ::vexa::companion::programs::Setup;
using cycletest::StartBody;

class Cycles : public cycletest::CycleProgram {
 protected:
  // A cycle record written by the store's own code: every phase locked, Assess and Find with
  // frozen work records, closed (and abandoned when asked).
  void ClosedCycle(int64_t n, std::vector<std::string> members, bool abandoned = false) {
    cycleFile c;
    c.number = n;
    c.trigger = {"incident", "earlier", "", ""};
    c.started = {"ana", now_};
    c.closed = Stamp{"ana", now_};
    if (abandoned) c.abandoned = Abandonment{"ana", now_, "no longer needed"};
    c.setupVersion = 1;
    c.corpus = "eu-2026";
    c.members = members;
    for (const std::string& name : kPhaseOrder) {
      Phase p{.phase = name, .state = "locked"};
      p.locked = Stamp{"hana", now_};
      p.history = {{"locked", "hana", now_}};
      if (name == "assess") members.insert(members.begin(), "program");
      if (name == "assess" || name == "find") {
        for (const std::string& key : members) {
          std::string kind = name == "assess" ? "answers" : "candidates";
          auto v = nextVersion(Folder(), kind, key);
          ASSERT_TRUE(v.ok());
          if (name == "assess") {
            ASSERT_TRUE(draftAnswers(Folder(), c, key, 0, *v).ok());
          } else {
            ASSERT_TRUE(draftCandidates(Folder(), c, key, 0, *v).ok());
          }
          p.outputs.push_back({kind, key, *v, true});
        }
      }
      if (name == "assess") members.erase(members.begin());
      c.phases.push_back(p);
    }
    ASSERT_TRUE(writeCycle(Folder(), c).ok());
  }
};

std::string RefusalKind(const Result<void>& r) {
  if (r.ok()) return "ok";
  const Refusal* f = RefusalOf(r.error());
  return f ? f->Kind : "plain: " + r.error().message();
}
std::string TextOf(const Error& e) { return e.message(); }

// ---- starting, listing, reading ----

TEST_F(Cycles, Start_OpensAssessAndWritesTheAnswersBeforeTheCycleRecord) {
  Program();
  AddTill();
  std::vector<std::string> written;
  before_record_write = [&](const std::string& path) -> Result<void> {
    written.push_back(path.substr(dir_.size() + 6));
    return Ok();
  };
  Reply started = Call("POST", "/v1/cycles/payments", StartBody().dump());
  before_record_write = nullptr;
  ASSERT_EQ(started.status, 201) << started.body.dump();
  EXPECT_EQ(written, (std::vector<std::string>{"answers/program/1.yaml", "answers/shop/1.yaml", "answers/till/1.yaml",
                                               "cycles/1/cycle.yaml"}));
  json c = started.body;
  EXPECT_EQ(c["program"], "payments");
  EXPECT_EQ(c["number"], 1);
  EXPECT_EQ(c["members"], (json{"shop", "till"}));
  EXPECT_EQ(c["closed"], nullptr);
  EXPECT_EQ(c["viewer"]["login"], "ana");
  ASSERT_EQ(c["phases"].size(), 6u);
  json assess = c["phases"][0];
  EXPECT_EQ(assess["state"], "open");
  EXPECT_EQ(assess["lockPoint"], "answer-set");
  EXPECT_EQ(assess["rule"], (json{{"lockPoint", "answer-set"}, {"signers", 1}, {"roles", {"head-of-compliance"}},
                                  {"order", "any"}, {"notAuthor", true}}));
  EXPECT_EQ(assess["outputs"][0], (json{{"record", "answers"}, {"key", "program"}, {"version", 1}, {"frozen", false}}));
  EXPECT_EQ(assess["outputs"].size(), 3u);
  EXPECT_EQ(assess["history"][0]["event"], "opened");
  EXPECT_FALSE(assess.contains("from"));
  EXPECT_EQ(c["phases"][1]["state"], "waiting");
  EXPECT_EQ(c["phases"][1]["outputs"], json::array());
  EXPECT_EQ(c["phases"][5]["lockPoint"], "bundle");

  Reply again = Call("POST", "/v1/cycles/payments", StartBody().dump());
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["kind"], "cycle-open");
  EXPECT_EQ(again.body["remedy"], "finish or continue cycle 1");
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1").body, started.body);
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/2").body["error"], "program 'payments' has no cycle 2");
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/01").body["kind"], "no-cycle");

  // Retiring reads the real cycle records once no member is left.
  ASSERT_EQ(Call("POST", "/v1/programs/payments/members/shop/decommission").status, 200);
  ASSERT_EQ(Call("POST", "/v1/programs/payments/members/till/decommission").status, 200);
  Reply retire = Call("POST", "/v1/programs/payments/retire");
  EXPECT_EQ(retire.body["kind"], "cycle-open");
  EXPECT_EQ(retire.body["error"], "program 'payments' has cycle 1 open");
}

TEST_F(Cycles, Start_BodyChecksInOrderAndProgramState) {
  ASSERT_EQ(Call("POST", "/v1/programs", json{{"folder", dir_ + "/prog"}, {"name", "Payments"}}.dump()).status, 201);
  struct Case {
    json body;
    std::string error;
  };
  json ok = StartBody();
  std::vector<Case> cases = {
      {json{{"trigger", {{"kind", "storm"}, {"summary", ""}}}, {"corpus", ""}},
       "trigger.kind is one of review-date, corpus-change, corporate-set, material-change, code-change, move, "
       "incident, breach"},
      {json{{"trigger", {{"kind", "move"}, {"summary", " \t\n"}}}}, "trigger.summary says what happened"},
      {json{{"trigger", {{"kind", "move"}, {"summary", std::string(2001, 'x')}}}},
       "trigger.summary is longer than 2000 characters"},
      {json{{"trigger", {{"kind", "move"}, {"summary", "x"}, {"member", "Shop"}}}}, "trigger.member is a member id"},
      {json{{"trigger", {{"kind", "move"}, {"summary", "x"}}}, {"corpus", ".eu"}},
       "corpus names the corpus version Find draws on, in letters, digits, '.', '_' and '-'"},
      {json{{"trigger", {{"kind", "move"}, {"summary", "x"}, {"id", "t1"}}}, {"corpus", "eu"}},
       "trigger.id is set only by starting a cycle from an open trigger, POST /v1/triggers/:program/:id/cycle"},
  };
  for (const Case& c : cases) {
    Reply got = Call("POST", "/v1/cycles/payments", c.body.dump());
    EXPECT_EQ(got.status, 400) << c.error;
    EXPECT_EQ(got.body["error"], c.error);
  }
  EXPECT_EQ(Call("POST", "/v1/cycles/payments", R"({"corpus":"eu","extra":1})").body["kind"], "invalid");
  Reply setting = Call("POST", "/v1/cycles/payments", ok.dump());
  EXPECT_EQ(setting.body["error"], "program 'payments' is setting-up; a cycle runs in an active program");
  ASSERT_EQ(Call("POST", "/v1/programs/payments/activate").status, 200);
  Reply none = Call("POST", "/v1/cycles/payments", ok.dump());
  EXPECT_EQ(none.body["kind"], "no-members");
  EXPECT_EQ(As("mallory", "POST", "/v1/cycles/payments", ok.dump()).body["kind"], "not-role-holder");
  EXPECT_FALSE(fs::exists(dir_ + "/prog/cycles"));
}

TEST_F(Cycles, Routes_UnknownPathsAndOtherMethodsAreNotFound) {
  Program();
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/v1/cycles/payments/1/abandon"},
           {"DELETE", "/v1/cycles/payments"},
           {"PUT", "/v1/cycles/payments/1"},
           {"GET", "/v1/cycles/payments/1/phases/assess/sign"},
           {"POST", "/v1/cycles/payments/1/phases/assess/lock"},
           {"DELETE", "/v1/cycles/payments/1/answers/shop"},
           {"GET", "/v1/cycles/payments/1/answers"},
       }) {
    Reply got = Call(method, path);
    EXPECT_EQ(got.status, 404) << method << " " << path;
    EXPECT_EQ(got.body, (json{{"error", "not found"}, {"kind", "not-found"}})) << method << " " << path;
  }
}

TEST_F(Cycles, List_PagesNewestFirstWithNext) {
  Program();
  for (int n = 1; n <= 25; ++n) ClosedCycle(n, {"shop"}, n % 2 == 0);
  Reply first = Call("GET", "/v1/cycles/payments", "");
  ASSERT_EQ(first.status, 200) << first.body.dump();
  ASSERT_EQ(first.body["cycles"].size(), 20u);
  EXPECT_EQ(first.body["cycles"][0]["number"], 25);
  EXPECT_EQ(first.body["cycles"][19]["number"], 6);
  EXPECT_EQ(first.body["next"], 6);
  json s = first.body["cycles"][1];
  EXPECT_EQ(s["abandoned"]["reason"], "no longer needed");
  EXPECT_EQ(s["phases"], (json{"locked", "locked", "locked", "locked", "locked", "locked"}));
  EXPECT_EQ(first.body["cycles"][0]["abandoned"], nullptr);
  EXPECT_EQ(first.body["cycles"][0]["trigger"], (json{{"kind", "incident"}, {"summary", "earlier"}}));
  Reply rest = Call("GET", "/v1/cycles/payments", "", "before=6");
  ASSERT_EQ(rest.body["cycles"].size(), 5u);
  EXPECT_EQ(rest.body["cycles"][0]["number"], 5);
  EXPECT_EQ(rest.body["cycles"][4]["number"], 1);
  EXPECT_EQ(rest.body["next"], 0);
  EXPECT_EQ(Call("GET", "/v1/cycles/payments", "", "limit=3&before=25").body["next"], 22);
  for (std::string q : {"limit=0", "limit=101", "limit=x"}) {
    EXPECT_EQ(Call("GET", "/v1/cycles/payments", "", q).body["error"], "limit is a whole number from 1 to 100") << q;
  }
  for (std::string q : {"before=07", "before=", "before=0"}) {
    EXPECT_EQ(Call("GET", "/v1/cycles/payments", "", q).body["error"], "before is a cycle number") << q;
  }
  EXPECT_EQ(Call("GET", "/v1/cycles/nobody", "").body["kind"], "no-program");
}

// ---- carrying ----

TEST_F(Cycles, Start_CarriesAssessAndFindWhenNothingChanged) {
  Program();
  ClosedCycle(1, {"shop"});
  for (bool urgent : {false, true}) {
    SCOPED_TRACE(urgent);
    Reply started = Call("POST", "/v1/cycles/payments", StartBody("eu-2026", urgent).dump());
    ASSERT_EQ(started.status, 201) << started.body.dump();
    json p = started.body["phases"];
    EXPECT_EQ(p[0]["state"], "carried");
    EXPECT_EQ(p[0]["from"], 1);
    EXPECT_EQ(p[0]["history"], (json{{{"event", "carried"}, {"by", "ana"}, {"at", "2026-03-01T10:00:00Z"}}}));
    EXPECT_EQ(p[0]["outputs"][1], (json{{"record", "answers"}, {"key", "shop"}, {"version", 1}, {"frozen", true}}));
    EXPECT_EQ(p[1]["state"], "carried");
    EXPECT_EQ(p[2]["state"], "open");
    // Abandoned: the next start compares with cycle 1 again.
    int64_t n = started.body["number"];
    ASSERT_EQ(Call("POST", "/v1/cycles/payments/" + std::to_string(n) + "/abandon", json{{"reason", "again"}}.dump()).status,
              200);
  }

  // One more member: Assess opens from the frozen versions, and urgent is refused.
  AddTill();
  Reply urgent = Call("POST", "/v1/cycles/payments", StartBody("eu-2026", true).dump());
  EXPECT_EQ(urgent.body["kind"], "inputs-changed");
  EXPECT_EQ(urgent.body["error"], "assess cannot be carried forward, so the cycle cannot start at Author: members");
  EXPECT_EQ(urgent.body["remedy"], "start the cycle without urgent, from Assess");
  Reply started = Call("POST", "/v1/cycles/payments", StartBody("eu-2027").dump());
  ASSERT_EQ(started.status, 201) << started.body.dump();
  json assess = started.body["phases"][0];
  EXPECT_EQ(assess["state"], "open");
  EXPECT_EQ(assess["changed"], (json{"members", "corpus"}));
  EXPECT_EQ(assess["outputs"], (json{{{"record", "answers"}, {"key", "program"}, {"version", 2}, {"frozen", false}},
                                     {{"record", "answers"}, {"key", "shop"}, {"version", 2}, {"frozen", false}},
                                     {{"record", "answers"}, {"key", "till"}, {"version", 1}, {"frozen", false}}}));
  EXPECT_EQ(started.body["phases"][1]["state"], "waiting");
  EXPECT_EQ(started.body["phases"][1]["changed"], (json{"members", "corpus"}));
  Reply drafted = Call("GET", "/v1/cycles/payments/4/answers/shop");
  ASSERT_EQ(drafted.status, 200) << drafted.body.dump();
  EXPECT_EQ(drafted.body["cycle"], 4);
  EXPECT_EQ(drafted.body["corpus"], "eu-2027");
  EXPECT_EQ(drafted.body["version"], 2);
}

TEST_F(Cycles, Start_UrgentWithOnlyAnAbandonedCycleBeforeIt) {
  Program();
  ClosedCycle(1, {"shop"}, true);
  Reply urgent = Call("POST", "/v1/cycles/payments", StartBody("eu-2026", true).dump());
  EXPECT_EQ(urgent.body["error"],
            "there is no earlier cycle to carry assess forward from, so the cycle cannot start at Author");
  EXPECT_FALSE(fs::exists(dir_ + "/prog/cycles/2"));
}

TEST_F(Cycles, Start_EarlierCycleWithoutThePhaseNamesIsDamage) {
  Program();
  ClosedCycle(1, {"shop"});
  std::string rec = *fsutil::ReadFile(dir_ + "/prog/cycles/1/cycle.yaml");
  rec.replace(rec.find("phase: find"), 11, "phase: seek");
  std::ofstream(dir_ + "/prog/cycles/1/cycle.yaml", std::ios::trunc) << rec;
  Reply got = Call("POST", "/v1/cycles/payments", StartBody().dump());
  EXPECT_EQ(got.body["kind"], "damaged");
  EXPECT_EQ(got.body["error"], dir_ + "/prog/cycles/1/cycle.yaml cannot be read: cycle 1 has no record of its number "
                                      "and six phases");
}

TEST_F(Cycles, Start_RefusedAfterTheThousandthCycle) {
  Program();
  ClosedCycle(1, {"shop"});
  const std::string first = *fsutil::ReadFile(dir_ + "/prog/cycles/1/cycle.yaml");
  for (int n = 2; n <= 1000; ++n) {
    std::string rec = first;
    rec.replace(rec.find("number: 1"), 9, "number: " + std::to_string(n));
    fs::create_directories(dir_ + "/prog/cycles/" + std::to_string(n));
    std::ofstream(dir_ + "/prog/cycles/" + std::to_string(n) + "/cycle.yaml") << rec;
  }
  Reply full = Call("POST", "/v1/cycles/payments", StartBody().dump());
  EXPECT_EQ(full.body["kind"], "too-large");
  EXPECT_EQ(full.body["error"], "program 'payments' holds 1000 cycles, the most it keeps");
  EXPECT_EQ(full.body["remedy"], "start a new program for later cycles");
  fs::create_directories(dir_ + "/prog/cycles/1001");
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1").body["error"],
            dir_ + "/prog/cycles cannot be read: it holds more than 1000 cycles");
}

// Reopening Find while Author is locked and Assemble open: the later phases wait and keep
// their work and authors.
TEST_F(Cycles, Reopen_LaterPhasesWaitKeepingTheirWork) {
  Program();
  ClosedCycle(1, {"shop"});
  cycleFile c = cycles(Folder())->at(0);
  c.closed.reset();
  Phase& assemble = c.phases[3];
  assemble.state = "open";
  assemble.locked.reset();
  assemble.outputs = {{"drafts", "shop", 1, false}};
  assemble.authors = {"hana"};
  assemble.signatures = {{"hana", now_, "head-of-compliance", "holder", {"hana", "hana"}}};
  c.phases[4].state = c.phases[5].state = "waiting";
  ASSERT_TRUE(writeCycle(Folder(), c).ok());
  Reply got = Call("POST", "/v1/cycles/payments/1/phases/find/reopen");
  ASSERT_EQ(got.status, 200) << got.body.dump();
  json p = got.body["phases"];
  EXPECT_EQ(p[0]["state"], "locked");
  EXPECT_EQ(p[1]["state"], "open");
  EXPECT_EQ(p[1]["locked"], nullptr);
  EXPECT_EQ(p[1]["history"].size(), 3u);  // locked, reopened, opened
  EXPECT_EQ(p[1]["history"][1]["event"], "reopened");
  for (int i : {2, 3}) {
    EXPECT_EQ(p[i]["state"], "waiting") << i;
    EXPECT_EQ(p[i]["history"].back()["event"], "waiting") << i;
    EXPECT_EQ(p[i]["signatures"], json::array()) << i;
  }
  EXPECT_EQ(p[3]["outputs"][0]["version"], 1);
  EXPECT_EQ(p[3]["authors"], (json{"hana"}));
  EXPECT_EQ(p[4]["history"].size(), 1u);  // already waiting: no event added
}

// ---- the store ----

TEST_F(Cycles, Store_NumberingGapsDamageAndSummaries) {
  Program();
  folder f = Folder();
  auto got = cycles(f);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  ClosedCycle(1, {"shop"});
  ClosedCycle(2, {"shop"});
  fs::create_directories(dir_ + "/prog/cycles/01");
  fs::create_directories(dir_ + "/prog/cycles/x");
  EXPECT_EQ(cycles(f)->size(), 2u);
  fs::create_directories(dir_ + "/prog/cycles/4");
  EXPECT_EQ(TextOf(cycles(f).error()), dir_ + "/prog/cycles cannot be read: cycle 3 is missing");
  fs::remove_all(dir_ + "/prog/cycles/4");

  // Five phases: damaged for every reader of the cycles, while the summary still answers.
  std::string path = dir_ + "/prog/cycles/2/cycle.yaml";
  std::string rec = *fsutil::ReadFile(path);
  std::string cut = rec.substr(0, rec.find("  - phase: sign"));
  std::ofstream(path, std::ios::trunc) << cut;
  EXPECT_EQ(TextOf(cycles(f).error()),
            dir_ + "/prog/cycles cannot be read: cycle 2 has no record of its number and six phases");
  EXPECT_EQ(summary(f, 2)->phases.size(), 5u);
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1").body["kind"], "damaged");
  // A key no cycle record holds: damaged for the full reader, passed over by the summary.
  std::ofstream(path, std::ios::trunc) << rec << "colour: red\n";
  EXPECT_NE(TextOf(cycles(f).error()).find("field colour not found"), std::string::npos);
  EXPECT_TRUE(summary(f, 2).ok());
  std::string other = rec;
  other.replace(other.find("number: 2"), 9, "number: 3");
  std::ofstream(path, std::ios::trunc) << other;
  EXPECT_EQ(TextOf(summary(f, 2).error()), path + " cannot be read: it is not cycle 2: <nil>");
  // A key of a work record that would leave its folder.
  other = rec;
  other.replace(other.find("key: shop"), 9, "key: ../x");
  std::ofstream(path, std::ios::trunc) << other;
  EXPECT_NE(TextOf(cycles(f).error()).find("an output names key \"../x\", which is not a member id"),
            std::string::npos);
}

TEST_F(Cycles, Store_VersionsAndMissingRecords) {
  Program();
  folder f = Folder();
  EXPECT_EQ(*nextVersion(f, "answers", "shop"), 1);
  fs::create_directories(dir_ + "/prog/answers/shop");
  fs::create_directories(dir_ + "/prog/answers/till");
  for (const char* v : {"1.yaml", "2.yaml", "7.yaml", "07.yaml", ".7.yaml.123.tmp"}) {
    std::ofstream(dir_ + "/prog/answers/shop/" + v) << "x";
  }
  EXPECT_EQ(*nextVersion(f, "answers", "shop"), 8);
  for (int v = 1; v <= 1000; ++v) std::ofstream(dir_ + "/prog/answers/till/" + std::to_string(v) + ".yaml");
  auto full = nextVersion(f, "answers", "till");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(TextOf(full.error()), dir_ + "/prog/answers/till holds 1000 versions, the most a record keeps");

  auto missing = readRecord(f, [](const yaml::Node&) { return Ok(); }, "answers", "shop", 3);
  EXPECT_EQ(TextOf(missing.error()), "answers/shop/3.yaml cannot be read: a cycle names it and it is missing");
}

TEST_F(Cycles, Store_RecordAndCycleBounds) {
  staged s;
  yaml::Node rec = yaml::Map();
  rec.Set("member", std::string(131072 - 9, 'x'));
  EXPECT_TRUE(s.add(rec, {"answers", "shop", "1.yaml"}).ok());
  EXPECT_EQ(s.files[0].data.size(), 131072u);
  rec.Set("member", std::string(131072 - 8, 'x'));
  auto over = s.add(rec, {"answers", "shop", "1.yaml"});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(RefusalOf(over.error())->Kind, "too-large");
  EXPECT_EQ(TextOf(over.error()), "answers/shop/1.yaml would be 131073 bytes, more than the 131072 a record holds");
  EXPECT_EQ(s.files.size(), 1u);

  cycleFile c;
  c.number = 3;
  for (const std::string& name : kPhaseOrder) c.phases.push_back({.phase = name, .state = "waiting"});
  size_t base = yamlOf(encodeWith(cycleTable(), c))->size() - 2;  // without the quotes of ""
  c.trigger.summary = std::string(kCycleLimit - base, 'y');
  EXPECT_TRUE(s.addCycle(c).ok());
  EXPECT_EQ(s.files.back().data.size(), kCycleLimit);
  EXPECT_EQ(s.files.back().parts, (std::vector<std::string>{"cycles", "3", "cycle.yaml"}));
  c.trigger.summary += "y";
  auto big = s.addCycle(c);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(TextOf(big.error()),
            "cycle 3's record would be 114689 bytes, leaving too little room below 131072 to abandon it");
  EXPECT_EQ(RefusalOf(big.error())->Remedy, "abandon the cycle and start another");
}

TEST_F(Cycles, Store_FlushStopsAtTheFirstFailureAndKeepsWhatWasWritten) {
  Program();
  staged s;
  for (const char* key : {"a", "b", "c", "d"}) {
    yaml::Node rec = yaml::Map();
    rec.Set("member", key);
    ASSERT_TRUE(s.add(rec, {"answers", key, "1.yaml"}).ok());
  }
  int writes = 0;
  before_record_write = [&](const std::string&) -> Result<void> {
    if (++writes == 3) return Error("disk full");
    return Ok();
  };
  std::vector<size_t> after;
  auto r = flushThen(Folder(), s, [&](size_t n) -> Result<void> {
    after.push_back(n);
    return Ok();
  });
  EXPECT_EQ(RefusalKind(r), "plain: disk full");
  EXPECT_EQ(after, (std::vector<size_t>{1, 2}));
  EXPECT_TRUE(fs::exists(dir_ + "/prog/answers/a/1.yaml"));
  EXPECT_TRUE(fs::exists(dir_ + "/prog/answers/b/1.yaml"));
  EXPECT_FALSE(fs::exists(dir_ + "/prog/answers/c/1.yaml"));
}

TEST_F(Cycles, Store_TextsThatLookLikeOtherValuesStayTexts) {
  cycleFile c;
  c.number = 1;
  c.corpus = "1.10";
  c.trigger = {"incident", "true", "", ""};
  c.members = {"007", "null"};
  auto text = yamlOf(encodeWith(cycleTable(), c));
  ASSERT_TRUE(text.ok());
  cycleFile back;
  Program();
  fs::create_directories(dir_ + "/prog/x");
  std::ofstream(dir_ + "/prog/x/c.yaml") << *text;
  ASSERT_TRUE(*Folder().read([&](const yaml::Node& n) { return decodeWith(cycleTable(), "cycleFile", n, &back); },
                             {"x", "c.yaml"}));
  EXPECT_EQ(back.corpus, "1.10");
  EXPECT_EQ(back.trigger.summary, "true");
  EXPECT_EQ(back.members, (std::vector<std::string>{"007", "null"}));
  EXPECT_NE(text->find("corpus: \"1.10\""), std::string::npos) << *text;
}

TEST_F(Cycles, RuleFor_SetupDefaultOrOwner) {
  SetupRec s;
  s.signerRules = {{"answer-set", 2, {"a", "b"}, "in-order", false}};
  EXPECT_EQ(ruleFor("answer-set", s), s.signerRules[0]);
  EXPECT_EQ(ruleFor("candidate-list", s), (SignerRule{"candidate-list", 1, {"head-of-compliance"}, "any", true}));
  EXPECT_EQ(ruleFor("retire", s), (SignerRule{"retire", 1, {"owner"}, "any", true}));
  EXPECT_EQ(ruleFor("Answer-set", s), (SignerRule{"Answer-set", 1, {"owner"}, "any", true}));
}

// ---- bounds through the routes ----

TEST_F(Cycles, Abandon_FitsAtTheFullCycleBoundWithTheLongestReason) {
  Program();
  ASSERT_EQ(Call("POST", "/v1/cycles/payments", StartBody().dump()).status, 201);
  // Pad the open cycle's record to the cycle bound exactly.
  auto all = cycles(Folder());
  ASSERT_TRUE(all.ok());
  cycleFile c = all->at(0);
  size_t base = yamlOf(encodeWith(cycleTable(), c))->size();
  c.trigger.summary += std::string(kCycleLimit - base, 'z');
  ASSERT_TRUE(writeCycle(Folder(), c).ok());
  ASSERT_EQ(fs::file_size(dir_ + "/prog/cycles/1/cycle.yaml"), kCycleLimit);

  // An edit would grow it past the bound: refused, nothing written.
  json walk{{"questions", json::array()}};
  Reply edit = Call("PUT", "/v1/cycles/payments/1/answers/shop", walk.dump());
  EXPECT_EQ(edit.body["kind"], "too-large") << edit.body.dump();
  EXPECT_EQ(fs::file_size(dir_ + "/prog/cycles/1/cycle.yaml"), kCycleLimit);

  std::string reason;
  for (int i = 0; i < 2000; ++i) reason += "\xF0\x9F\x98\x80";  // U+1F600, four bytes each
  Reply gone = Call("POST", "/v1/cycles/payments/1/abandon", json{{"reason", reason}}.dump());
  ASSERT_EQ(gone.status, 200) << gone.body.dump();
  EXPECT_EQ(gone.body["abandoned"]["reason"], reason);
  EXPECT_EQ(gone.body["closed"]["by"], "ana");
  EXPECT_LE(fs::file_size(dir_ + "/prog/cycles/1/cycle.yaml"), kRecordLimit);
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1").body["abandoned"]["reason"], reason);

  Reply twice = Call("POST", "/v1/cycles/payments/1/abandon", json{{"reason", "again"}}.dump());
  EXPECT_EQ(twice.body["kind"], "cycle-closed");
  EXPECT_EQ(twice.body["error"], "cycle 1 of program 'payments' is closed");
  EXPECT_EQ(Call("POST", "/v1/cycles/payments/1/abandon", json{{"reason", " "}}.dump()).body["error"],
            "reason says why the cycle is abandoned");
  // Reading a closed cycle's phase still works.
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/answers/program").status, 200);
}

TEST_F(Cycles, Abandon_RefusedOnceTheSignPhaseHoldsASignature) {
  Program();
  ClosedCycle(1, {"shop"});
  cycleFile c = cycles(Folder())->at(0);
  c.number = 2;
  c.closed.reset();
  c.phases[5].state = "open";
  c.phases[5].locked.reset();
  c.phases[5].signatures = {{"hana", now_, "head-of-compliance", "holder", {"hana", "hana"}}};
  ASSERT_TRUE(writeCycle(Folder(), c).ok());
  Reply got = Call("POST", "/v1/cycles/payments/2/abandon", json{{"reason", "stop"}}.dump());
  EXPECT_EQ(got.body["kind"], "bundle-signed");
  EXPECT_EQ(got.body["error"], "cycle 2 has a signed bundle, so it is finished rather than abandoned");
  EXPECT_EQ(As("hana", "POST", "/v1/cycles/payments/2/abandon", json{{"reason", "stop"}}.dump()).body["kind"],
            "not-role-holder");
}

}  // namespace
}  // namespace vexa::companion::programs
