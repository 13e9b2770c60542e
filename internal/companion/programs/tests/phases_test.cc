// Phase locks under signer rules, edits and reopenings of phases, the Assess phase's survey
// answers and their checks, signatures, and two writers starting a cycle at once.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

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

const std::string kStart = cycletest::StartBody().dump();

class Phases : public cycletest::CycleProgram {
 protected:
  Reply Sign(const std::string& login, const std::string& phase = "assess") {
    return As(login, "POST", "/v1/cycles/payments/1/phases/" + phase + "/sign");
  }
  Reply Answer(const std::string& login, const json& questions, const std::string& key = "shop") {
    return As(login, "PUT", "/v1/cycles/payments/1/answers/" + key, json{{"questions", questions}}.dump());
  }

  // Cycle 1 open at Assess in the fixture's program.
  void Started(const json& answerSet = nullptr) {
    Program(answerSet);
    Reply started = Call("POST", "/v1/cycles/payments", kStart);
    ASSERT_EQ(started.status, 201) << started.body.dump();
  }
};

// ---- locks ----

TEST_F(Phases, Lock_DefaultRuleLocksAtOnceFreezesAndOpensFind) {
  Started();
  Reply signed_ = Sign("dave");
  ASSERT_EQ(signed_.status, 200) << signed_.body.dump();
  json assess = signed_.body["phases"][0];
  EXPECT_EQ(assess["state"], "locked");
  EXPECT_EQ(assess["signatures"][0], (json{{"by", "dave"}, {"at", "2026-03-01T10:00:00Z"}, {"role", "head-of-compliance"},
                                           {"as", "delegate"}, {"for", {{"login", "hana"}, {"name", "hana"}}}}));
  EXPECT_EQ(assess["locked"]["by"], "dave");
  EXPECT_EQ(assess["outputs"][0]["frozen"], true);
  EXPECT_EQ(assess["history"].back()["event"], "locked");
  EXPECT_EQ(signed_.body["phases"][1]["state"], "open");
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/answers/shop").body["frozen"], true);
  Reply put = Answer("ana", json::array());
  EXPECT_EQ(put.body["kind"], "phase-not-open");
  EXPECT_EQ(put.body["error"], "assess is locked; it takes changes while it is open");
  EXPECT_EQ(put.body["remedy"], "reopen it to change it");

  Reply sign = Sign("hana", "sign");
  EXPECT_EQ(sign.body["error"], "the bundle is signed in the Sign phase's own routes");
  Reply waiting = Sign("hana", "author");
  EXPECT_EQ(waiting.body["error"], "author is waiting; its lock is signed while it is open");
  EXPECT_EQ(waiting.body["remedy"], "lock the phases before it first");
  EXPECT_EQ(Sign("hana", "assess").body["remedy"], "reopen it to change it");
  EXPECT_EQ(Sign("hana", "seek").body["error"],
            "a cycle has no phase 'seek'; the phases are assess, find, author, assemble, review, sign");
  EXPECT_EQ(As("hana", "POST", "/v1/cycles/payments/1/phases/find/sign", R"({"x":1})").status, 400);
  EXPECT_EQ(As("hana", "POST", "/v1/cycles/payments/1/phases/find/sign", "").status, 400);
  EXPECT_EQ(As("hana", "POST", "/v1/cycles/payments/1/phases/find/sign", "{}{}").status, 400);
}

TEST_F(Phases, Lock_TwoSignersInOrderAndAnEditBetweenDropsTheFirst) {
  Started(json{{"lockPoint", "answer-set"}, {"signers", 2}, {"roles", {"a", "b"}}, {"order", "in-order"},
               {"notAuthor", true}});
  Reply early = Sign("bob");
  EXPECT_EQ(early.status, 403);
  EXPECT_EQ(early.body["error"], "bob is not the holder or delegate in force of a");
  EXPECT_EQ(early.body["remedy"], "a holder or delegate of a signs it");

  Reply one = Sign("alice");
  ASSERT_EQ(one.status, 200) << one.body.dump();
  EXPECT_EQ(one.body["phases"][0]["state"], "open");
  EXPECT_EQ(one.body["phases"][0]["signatures"].size(), 1u);
  EXPECT_EQ(Sign("ALICE").body["kind"], "not-role-holder");  // the second turn is b's

  // An edit drops the first signature and its kept rule.
  ASSERT_EQ(Answer("hana", json::array()).status, 200);
  json phase = Call("GET", "/v1/cycles/payments/1").body["phases"][0];
  EXPECT_EQ(phase["signatures"], json::array());
  EXPECT_EQ(phase["authors"], (json{"hana"}));
  EXPECT_EQ(Sign("bob").body["error"], "bob is not the holder or delegate in force of a");
  ASSERT_EQ(Sign("alice").status, 200);
  Reply two = Sign("bob");
  ASSERT_EQ(two.status, 200) << two.body.dump();
  EXPECT_EQ(two.body["phases"][0]["state"], "locked");
  EXPECT_EQ(two.body["phases"][0]["rule"]["roles"], (json{"a", "b"}));
  EXPECT_EQ(two.body["phases"][1]["state"], "open");
}

TEST_F(Phases, Lock_AuthorsCannotSignUnderNotAuthor) {
  Started();
  // A delegate's edit makes both the delegate and the holder authors.
  ASSERT_EQ(Answer("dave", json::array()).status, 200);
  ASSERT_EQ(Answer("HANA", json::array()).status, 200);
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1").body["phases"][0]["authors"], (json{"dave", "hana"}));
  Reply refused = Sign("hana");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["kind"], "author-signs");
  EXPECT_EQ(refused.body["error"],
            "hana prepared assess, or acts for who did, and its signer rule separates the author from the signer");
  EXPECT_EQ(Sign("dave").body["kind"], "author-signs");
  EXPECT_EQ(Answer("mallory", json::array()).body["kind"], "not-role-holder");
  EXPECT_EQ(Answer("vexa-daemon", json::array()).body["error"],
            "vexa-daemon holds none of the program's roles, so cannot change the cycle's work");
}

TEST_F(Phases, Lock_WithoutNotAuthorTheEditorMaySign) {
  Started(json{{"lockPoint", "answer-set"}, {"signers", 1}, {"roles", {"a"}}, {"order", "any"}, {"notAuthor", false}});
  ASSERT_EQ(Answer("alice", json::array()).status, 200);
  Reply signed_ = Sign("alice");
  ASSERT_EQ(signed_.status, 200) << signed_.body.dump();
  EXPECT_EQ(signed_.body["phases"][0]["state"], "locked");
}

TEST_F(Phases, Lock_DamagedKeptRuleNamesTheCycleRecord) {
  Started(json{{"lockPoint", "answer-set"}, {"signers", 2}, {"roles", {"a", "b"}}, {"order", "any"},
               {"notAuthor", true}});
  ASSERT_EQ(Sign("alice").status, 200);
  std::string path = dir_ + "/prog/cycles/1/cycle.yaml";
  std::string rec = *fsutil::ReadFile(path);
  rec.replace(rec.find("signers: 2"), 10, "signers: 1");
  std::ofstream(path, std::ios::trunc) << rec;
  Reply got = Sign("bob");
  EXPECT_EQ(got.body["kind"], "damaged");
  EXPECT_EQ(got.body["error"],
            "cycles/1/cycle.yaml cannot be read: the signer rule kept with its signatures: it needs 1 signers and 1 "
            "signatures are kept with it");
}

// ---- reopening ----

TEST_F(Phases, Reopen_SetsLaterPhasesWaitingAndDraftsNewVersions) {
  Started();
  ASSERT_EQ(Answer("ana", json{{{"id", "q1"}, {"offersNone", false}, {"none", false}, {"value", true}}}).status, 200);
  ASSERT_EQ(Sign("hana").status, 200);
  EXPECT_EQ(Call("POST", "/v1/cycles/payments/1/phases/find/reopen").body["kind"], "phase-not-locked");
  EXPECT_EQ(As("hana", "POST", "/v1/cycles/payments/1/phases/assess/reopen").body["kind"], "not-role-holder");
  Reply reopened = Call("POST", "/v1/cycles/payments/1/phases/assess/reopen");
  ASSERT_EQ(reopened.status, 200) << reopened.body.dump();
  json assess = reopened.body["phases"][0];
  EXPECT_EQ(assess["state"], "open");
  EXPECT_EQ(assess["signatures"], json::array());
  EXPECT_EQ(assess["locked"], nullptr);
  EXPECT_EQ(assess["authors"], json::array());
  EXPECT_EQ(assess["outputs"][1], (json{{"record", "answers"}, {"key", "shop"}, {"version", 2}, {"frozen", false}}));
  EXPECT_EQ(assess["history"][assess["history"].size() - 2]["event"], "reopened");
  EXPECT_EQ(reopened.body["phases"][1]["state"], "waiting");
  EXPECT_EQ(reopened.body["phases"][1]["history"].back()["event"], "waiting");
  // The new version starts from the frozen one.
  Reply answers = Call("GET", "/v1/cycles/payments/1/answers/shop");
  EXPECT_EQ(answers.body["version"], 2);
  EXPECT_EQ(answers.body["questions"][0]["value"], true);
  EXPECT_EQ(answers.body["frozen"], false);
  EXPECT_TRUE(fs::exists(dir_ + "/prog/answers/shop/1.yaml"));
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/answers/shop").body["frozen"], false);

  for (int i = 2; i <= 20; ++i) {
    ASSERT_EQ(Sign("hana").status, 200) << i;
    ASSERT_EQ(Call("POST", "/v1/cycles/payments/1/phases/assess/reopen").status, 200) << i;
  }
  ASSERT_EQ(Sign("hana").status, 200);
  Reply more = Call("POST", "/v1/cycles/payments/1/phases/assess/reopen");
  EXPECT_EQ(more.body["kind"], "too-large");
  EXPECT_EQ(more.body["error"], "the owner has reopened assess 20 times in this cycle, the most it records");
  EXPECT_EQ(more.body["remedy"], "abandon the cycle and start another");
}

// ---- answers ----

TEST_F(Phases, Answers_StoredAsSentAndReadBack) {
  Started();
  json walk = {
      {{"id", "q1"}, {"offersNone", true}, {"none", true}},
      {{"id", "q2"}, {"offersNone", false}, {"none", false}, {"value", nullptr}},
      {{"id", "q3"}, {"offersNone", false}, {"none", false}, {"value", "1.10"}},
      {{"id", "q4"}, {"offersNone", false}, {"none", false}},
  };
  walk[3]["value"] = json::parse(R"([{"a":1,"b":null},{"big":9007199254740993}])");
  Reply put = Answer("ana", walk);
  ASSERT_EQ(put.status, 200) << put.body.dump();
  EXPECT_EQ(put.body["notAnswered"], (json{"q2"}));
  EXPECT_EQ(put.body["frozen"], false);
  EXPECT_EQ(put.body["member"], "shop");
  Reply got = Call("GET", "/v1/cycles/payments/1/answers/shop");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, put.body);
  json q = got.body["questions"];
  EXPECT_EQ(q[0], (json{{"id", "q1"}, {"offersNone", true}, {"state", "none"}}));
  EXPECT_EQ(q[1], (json{{"id", "q2"}, {"offersNone", false}, {"state", "not-answered"}}));
  EXPECT_EQ(q[2]["value"], "1.10");
  EXPECT_EQ(q[3]["value"][1]["big"].get<uint64_t>(), 9007199254740993u);
  EXPECT_EQ(q[3]["value"][0]["b"], nullptr);

  ASSERT_EQ(Answer("ana", json::array()).status, 200);
  Reply empty = Call("GET", "/v1/cycles/payments/1/answers/shop");
  EXPECT_EQ(empty.body["questions"], json::array());
  EXPECT_EQ(empty.body["notAnswered"], json::array());
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/answers/program").body["member"], "program");
  Reply other = Call("GET", "/v1/cycles/payments/1/answers/till");
  EXPECT_EQ(other.body["error"], "cycle 1 of program 'payments' holds no answers for member 'till'");
  EXPECT_EQ(Answer("ana", json::array(), "till").body["error"], "cycle 1 issues no bundle for member 'till'");
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/answers/shop").status, 200);
  // A version the cycle names but the disk lost.
  fs::remove(dir_ + "/prog/answers/shop/1.yaml");
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/answers/shop").body["error"],
            "answers/shop/1.yaml cannot be read: a cycle names it and it is missing");
}

TEST_F(Phases, Answers_WalkChecks) {
  Started();
  auto entry = [](const std::string& id, const json& value) {
    return json{{"id", id}, {"offersNone", false}, {"none", false}, {"value", value}};
  };
  json many = json::array();
  for (int i = 0; i < 65; ++i) many.push_back(i);
  json parts = json::object();
  for (int i = 0; i < 33; ++i) parts["p" + std::to_string(100 + i)] = 1;
  struct Case {
    std::string body;
    std::string error;
  };
  std::vector<Case> cases = {
      {"{}", "questions is required: the walk is replaced whole"},
      {R"({"questions":null})", "questions is required: the walk is replaced whole"},
      {json{{"questions", {entry("-q", 1)}}}.dump(), "questions[0] id \"-q\" is not a survey question id"},
      {json{{"questions", {entry("q", 1), entry("q", 2)}}}.dump(), "questions[1] names question q a second time"},
      {json{{"questions", {{{"id", "q"}, {"none", true}}}}}.dump(),
       "questions[0] answers None, which question q does not offer"},
      {json{{"questions", {{{"id", "q"}, {"none", true}, {"offersNone", true}, {"value", 0}}}}}.dump(),
       "questions[0] answers None and a value"},
      {json{{"questions", {entry("q", std::string(4001, 'x'))}}}.dump(),
       "questions[0].value is longer than 4000 characters"},
      {json{{"questions", {entry("q", many)}}}.dump(), "questions[0].value is a list inside a list, or longer than 64"},
      {json{{"questions", {entry("q", json::parse("[1,[2]]"))}}}.dump(),
       "questions[0].value[1] is a list inside a list, or longer than 64"},
      {json{{"questions", {entry("q", parts)}}}.dump(),
       "questions[0].value is a group inside a group, or of more than 32 parts"},
      {json{{"questions", {entry("q", json::parse(R"({"a":{"b":1}})"))}}}.dump(),
       "questions[0].value.a is a group inside a group, or of more than 32 parts"},
      {json{{"questions", {entry("q", json::parse(R"([1,{"b":[2]}])"))}}}.dump(),
       "questions[0].value[1].b is a list inside a list, or longer than 64"},
      {json{{"questions", {entry("q", json::parse(R"({"a":[1,{"b":1}]})"))}}}.dump(),
       "questions[0].value.a[1] is a group inside a group, or of more than 32 parts"},
      {json{{"questions", {entry("q", json::parse("[1,null]"))}}}.dump(),
       "questions[0].value[1] is not an answer a survey question holds"},
      {json{{"questions", {entry("q", json::parse(R"({"z!":1,"b?":1})"))}}}.dump(),
       "questions[0].value names part \"b?\", which is not a survey id"},
      {json{{"questions", {entry("q", "a\x01")}}}.dump(), "questions[0].value holds a control character"},
      {json{{"questions", {{{"id", "q"}, {"colour", 1}}}}}.dump(), "invalid JSON body: json: unknown field \"questions[0].colour\""},
  };
  for (const Case& c : cases) {
    Reply got = As("ana", "PUT", "/v1/cycles/payments/1/answers/shop", c.body);
    EXPECT_EQ(got.status, 400) << c.body.substr(0, 200);
    EXPECT_EQ(got.body["error"], c.error) << c.body.substr(0, 200);
  }
  // The limits themselves pass: 500 questions, 64 elements, 32 parts, a list of groups, a group
  // of lists, text of 4000 characters with line breaks.
  json walk = json::array();
  many.erase(many.size() - 1);
  parts.erase("p100");
  walk.push_back(entry("many", many));
  walk.push_back(entry("parts", parts));
  walk.push_back(entry("listOfGroups", json::parse(R"([{"a":1},{"b":"x","c":null}])")));
  walk.push_back(entry("groupOfLists", json::parse(R"({"a":[1,2],"b":["x"]})")));
  walk.push_back(entry("text", std::string(3999, 'x') + "\n"));
  for (int i = static_cast<int>(walk.size()); i < 500; ++i) walk.push_back(entry("q" + std::to_string(i), i % 2 == 0));
  Reply ok = Answer("ana", walk);
  ASSERT_EQ(ok.status, 200) << ok.body.dump().substr(0, 300);
  walk.push_back(entry("q500", true));
  EXPECT_EQ(Answer("ana", walk).body["error"], "questions holds more than 500 questions");
}

// ---- signatures ----

TEST(Signatures, SignerAndKeptRule) {
  SetupRec s;
  s.version = 1;
  s.locked = Stamp{"ana", *ParseRFC3339("2026-03-01T00:00:00Z")};
  s.roles = {{.id = "head-of-compliance", .title = "", .holder = {"hana", "Hana"}, .delegate = Person{"dave", "Dave"}, .from = "2026-03-01"},
             {.id = "a", .title = "", .holder = {"alice", "Alice"}, .from = "2026-03-01"}};
  std::vector<SetupRec> setups = {s};
  Time t = *ParseRFC3339("2026-03-02T00:00:00Z");
  SignerRule one{"answer-set", 1, {"head-of-compliance"}, "any", true};
  SignerRule two{"answer-set", 2, {"head-of-compliance"}, "any", true};

  auto holder = signer(setups, {}, one, {"HANA", t});
  ASSERT_TRUE(holder.ok());
  EXPECT_EQ(holder->as, "holder");
  EXPECT_EQ(holder->forWhom, (Person{"hana", "Hana"}));
  auto delegate = signer(setups, {}, one, {"dave", t});
  EXPECT_EQ(delegate->as, "delegate");
  EXPECT_EQ(delegate->forWhom.login, "hana");
  // The delegate stands for the holder who signed already, and so does the same login.
  for (std::string who : {"dave", "Hana"}) {
    auto again = signer(setups, {*holder}, two, {who, t});
    ASSERT_FALSE(again.ok()) << who;
    EXPECT_EQ(again.error().message(), "hana has signed this lock already, in person or through a delegate");
  }
  auto daemon = signer(setups, {}, one, {"vexa-daemon", t});
  EXPECT_EQ(RefusalOf(daemon.error())->Kind, "not-role-holder");
  SignerRule either{"answer-set", 1, {"x", "a"}, "any", true};
  EXPECT_EQ(signer(setups, {}, either, {"bob", t}).error().message(), "bob is not the holder or delegate in force of x or a");
  EXPECT_EQ(signer(setups, {}, either, {"alice", t})->role, "a");

  const std::string file = "cycles/4/cycle.yaml";
  EXPECT_EQ(*keptRule(std::nullopt, 0, file, one), one);
  EXPECT_EQ(*keptRule(two, 1, file, one), two);  // the rule of the first signature stands
  struct Case {
    SignerRule stored;
    size_t signatures;
    std::string cause;
  };
  for (const Case& c : std::vector<Case>{
           {two, 2, "it needs 2 signers and 2 signatures are kept with it"},
           {SignerRule{"candidate-list", 2, {"a"}, "any", true}, 0, "it is for candidate-list, not answer-set"},
           {SignerRule{"answer-set", 2, {"a"}, "sometimes", true}, 0, "signerRules[0] order is any or in-order"},
       }) {
    auto r = keptRule(c.stored, c.signatures, file, one);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), file + " cannot be read: the signer rule kept with its signatures: " + c.cause);
    EXPECT_EQ(RefusalOf(r.error())->Kind, "damaged");
  }
}

// ---- two writers ----

TEST_F(Phases, Start_TwoThreadsAndTwoProcessesMakeOneCycle) {
  Started();
  ASSERT_EQ(Call("POST", "/v1/cycles/payments/1/abandon", json{{"reason", "again"}}.dump()).status, 200);
  int a = 0, b = 0;
  std::thread one([&] { a = Call("POST", "/v1/cycles/payments", kStart).status; });
  std::thread two([&] { b = Call("POST", "/v1/cycles/payments", kStart).status; });
  one.join();
  two.join();
  EXPECT_EQ(std::min(a, b), 201);
  EXPECT_EQ(std::max(a, b), 409);
  ASSERT_EQ(Call("POST", "/v1/cycles/payments/2/abandon", json{{"reason", "again"}}.dump()).status, 200);

  pid_t child = ::fork();
  if (child == 0) {
    int status = Call("POST", "/v1/cycles/payments", kStart).status;
    _exit(status == 201 ? 0 : status == 409 ? 1 : 2);
  }
  int mine = Call("POST", "/v1/cycles/payments", kStart).status;
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus));
  int theirs = WEXITSTATUS(wstatus) == 0 ? 201 : WEXITSTATUS(wstatus) == 1 ? 409 : 500;
  EXPECT_EQ(std::min(mine, theirs), 201);
  EXPECT_EQ(std::max(mine, theirs), 409);
  EXPECT_TRUE(fs::exists(dir_ + "/prog/cycles/3/cycle.yaml"));
  EXPECT_FALSE(fs::exists(dir_ + "/prog/cycles/4"));
}

}  // namespace
}  // namespace vexa::companion::programs
