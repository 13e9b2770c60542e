// The idea routes called in-process over throwaway git projects whose ideas the record's own
// operations make: the route table, the answer forms, the write frame with its lock, person
// and notices, the idea controls and the idea views.
#include "internal/companion/specify/ideas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/companion/specify/json_body.h"
#include "internal/record/derived.h"
#include "internal/record/ideas.h"
#include "internal/record/mocks.h"
#include "internal/record/store/refusal.h"
#include "internal/companion/specify/tests/record_api_fixture.h"
#include "internal/record/tests/store_fixture.h"

namespace vexa::companion::specify {
namespace {

namespace fs = std::filesystem;
using Doc = nlohmann::json;
using record::store::testing_support::At;
using record::store::testing_support::ScratchProject;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class Ideas : public RecordAPI {};

TEST_F(Ideas, RouteTable) {
  const std::string id = Make("report sales");
  struct Case {
    std::string method, path;
    int status;
    std::string error, allow;
  };
  const std::vector<Case> cases = {
      {"GET", "/specify/shop", 404, "not found", ""},
      {"GET", "/specify/projects", 404, "not found", ""},
      {"POST", "/systems/s/tasks", 405, "method not allowed", "GET"},
      {"GET", "/systems/s/tasks", 404, "no system 's'", ""},
      {"GET", "/specify/Shop/ideas", 404, "no project 'Shop'", ""},
      {"GET", "/specify/elsewhere/x/y/z", 404, "no project 'elsewhere'", ""},
      {"GET", "/specify/shop//ideas", 404, "not found", ""},
      {"POST", "/specify/shop/ideas/" + id + "/lane", 405, "method not allowed", "PUT"},
      {"PUT", "/specify/shop/ideas/" + id + "/pause", 405, "method not allowed", "POST"},
      {"PUT", "/specify/shop/ideas/" + id + "/answers", 405, "method not allowed", "POST"},
      {"POST", "/specify/shop/ideas/" + id + "/rename", 404, "not found", ""},
      {"GET", "/specify/shop/ideas/" + id + "/rename", 404, "not found", ""},
      {"DELETE", "/specify/shop/ideas", 404, "not found", ""},
      {"DELETE", "/specify/shop/ideas/" + id + "/lane", 404, "not found", ""},
      {"GET", "/specify/shop/ideas/related/more", 404, "not found", ""},
      {"GET", "/specify/shop/ideas/" + id + "/Record", 404, "not found", ""},
      {"GET", "/specify/shop/ideas/" + Upper(id), 404,
       "no idea " + Upper(id) + " in project shop", ""},
  };
  for (const Case& c : cases) {
    IdeaReply r = Call(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
    EXPECT_EQ(r.error(), c.error) << c.method << " " << c.path;
    EXPECT_EQ(r.allow, c.allow) << c.method << " " << c.path;
  }
  EXPECT_TRUE(journal_.empty());
}

TEST_F(Ideas, ListViewsCountEveryIdea) {
  EXPECT_EQ(Idea("GET", "").doc["ideas"], Doc::array());
  Make("report sales");
  Make("score leads");
  Make("refund orders");
  IdeaReply all = Call("GET", "/specify/shop/ideas");
  ASSERT_EQ(all.status, 200) << all.body;
  ASSERT_EQ(all.doc["ideas"].size(), 3u);
  for (const std::string view : {"shipped", "running", "with"}) {
    IdeaReply r = Call("GET", "/specify/shop/ideas?view=" + view);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.doc["ideas"], Doc::array()) << view;
    EXPECT_EQ(r.doc["counts"], all.doc["counts"]) << view;
    EXPECT_EQ(r.doc["viewCounts"], all.doc["viewCounts"]) << view;
  }
  IdeaReply soon = Call("GET", "/specify/shop/ideas?view=soon");
  EXPECT_EQ(soon.status, 400);
  EXPECT_EQ(soon.error(), "view is in-motion, needs, running, with or shipped");
}

TEST_F(Ideas, DetailAndRecordViews) {
  const std::string id = Make("report sales");
  IdeaReply detail = Idea("GET", id);
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_EQ(detail.doc["idea"]["id"], id);
  EXPECT_EQ(detail.doc["stations"].size(), 9u);
  IdeaReply rec = Idea("GET", id + "/record");
  ASSERT_EQ(rec.status, 200) << rec.body;
  EXPECT_EQ(rec.doc["idea"], id);
  EXPECT_EQ(rec.doc["ideaEvents"], Doc::array());
  ASSERT_EQ(Idea("PUT", id + "/lane", R"({"lane":"internal"})").status, 200);
  rec = Idea("GET", id + "/record");
  ASSERT_EQ(rec.doc["ideaEvents"].size(), 1u) << rec.body;
  EXPECT_EQ(Idea("GET", "nope/record").error(), "no idea nope in project shop");
}

TEST_F(Ideas, AnswersEscapeMarkupCharacters) {
  const std::string id = Make("a<b&c >d");
  IdeaReply r = Idea("GET", id);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"(a\u003cb\u0026c \u003ed)"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("a<b"), std::string::npos);
}

TEST_F(Ideas, LimitIsSetAndClearedAndJournaled) {
  const std::string id = Make("report sales");
  IdeaReply set = Idea("PUT", id + "/limit", R"({"limitUsd": 12.5})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.doc["idea"]["limitUsd"], 12.5);
  for (const std::string body : {R"({"limitUsd": null})", "{}", ""}) {
    ASSERT_EQ(Idea("PUT", id + "/limit", R"({"limitUsd": 3})").status, 200);
    IdeaReply cleared = Idea("PUT", id + "/limit", body);
    ASSERT_EQ(cleared.status, 200) << body << ": " << cleared.body;
    EXPECT_FALSE(cleared.doc["idea"].contains("limitUsd") && !cleared.doc["idea"]["limitUsd"].is_null())
        << body << ": " << cleared.body;
  }
  ASSERT_FALSE(journal_.empty());
  EXPECT_EQ(journal_.back(), (IdeaJournaled{"Idea limit set", {".vexa/record/" + id + "/"}}));
  IdeaReply bad = Idea("PUT", id + "/limit", R"({"limitUsd": "5"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "body must be {limitUsd: number|null}");
  IdeaReply negative = Idea("PUT", id + "/limit", R"({"limitUsd": -1})");
  EXPECT_EQ(negative.status, 400);
  EXPECT_EQ(negative.error(), "a spending limit is not negative");
}

TEST_F(Ideas, NoOneToRecordAsRefusesEveryWriteAndWritesNothing) {
  const std::string id = Make("report sales");
  login_.clear();  // no login, and the scratch project has no git e-mail
  const auto before = RecordFiles();
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"PUT", "lane"},      {"PUT", "limit"},         {"PUT", "advance"},
      {"PUT", "decisions"}, {"POST", "pause"},        {"POST", "resume"},
      {"POST", "drop"},     {"POST", "split"},        {"POST", "follow-up"},
      {"POST", "observations"}, {"POST", "reversals"}, {"POST", "send-back"},
  };
  for (const auto& [method, action] : writes) {
    IdeaReply r = Idea(method, id + "/" + action, R"({"lane":"vexa","note":"n","text":"t"})");
    EXPECT_EQ(r.status, 409) << action << ": " << r.body;
    EXPECT_EQ(r.body,
              "{\"error\":\"the console knows no one to record the write as\","
              "\"remedy\":\"log in with vexa auth login, or set git's user.email\"}\n")
        << action;
  }
  EXPECT_EQ(RecordFiles(), before);
  EXPECT_TRUE(journal_.empty());
  // The idea is looked up before the person.
  EXPECT_EQ(Idea("PUT", "nope/lane", "{}").error(), "no idea nope in project shop");
}

TEST_F(Ideas, BodyLimitAndTextChecks) {
  const std::string id = Make("report sales");
  std::string fits = R"({"note":")" + std::string(65536 - 11, 'x') + "\"}";
  ASSERT_EQ(fits.size(), 65536u);
  const auto before = RecordFiles();
  IdeaReply tooBig = Idea("POST", id + "/pause", fits + " ");
  EXPECT_EQ(tooBig.status, 413);
  EXPECT_EQ(tooBig.error(), "the body is larger than 65536 bytes");
  EXPECT_EQ(RecordFiles(), before);
  // A body of exactly the limit is read; its note is then over the text limit.
  IdeaReply long1 = Idea("POST", id + "/pause", fits);
  EXPECT_EQ(long1.status, 400);
  EXPECT_EQ(long1.error(), "note is longer than 4000 characters");
  // 4,001 bytes of two-byte characters are refused although they are fewer characters.
  std::string twoByte;
  for (int i = 0; i < 2000; ++i) twoByte += "é";
  EXPECT_EQ(Idea("POST", id + "/drop", R"({"note":")" + twoByte + "x\"}").status, 400);
  EXPECT_EQ(Idea("POST", id + "/pause", R"({"note":"token ghp_0123456789abcdefghijABCDEFGHIJ012345"})")
                .status,
            400);
  EXPECT_EQ(RecordFiles(), before);
  IdeaReply paused = Idea("POST", id + "/pause", R"({"note":")" + std::string(4000, 'n') + "\"}");
  EXPECT_EQ(paused.status, 200) << paused.body;
  // Nesting deeper than 512 levels does not decode.
  IdeaReply deep = Idea("POST", id + "/drop",
                    R"({"note":null,"x":)" + std::string(600, '[') + std::string(600, ']') + "}");
  EXPECT_EQ(deep.status, 400);
  EXPECT_EQ(deep.error(), "body must be {note}");
}

TEST(JSONBody, NestingIsBoundedAt512Levels) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parseBounded(nested(512)).has_value());
  EXPECT_FALSE(parseBounded(nested(513)).has_value());
  EXPECT_FALSE(parseBounded(std::string(100000, '[')).has_value());
  EXPECT_FALSE(parseBounded("{} trailing").has_value());
  EXPECT_TRUE(parseBounded("{} trailing", /*whole=*/false).has_value());
}

TEST_F(Ideas, ControlRefusals) {
  const std::string id = Make("report sales");
  struct Case {
    std::string method, action, body;
    int status;
    std::string error, remedy;
  };
  const std::vector<Case> cases = {
      {"PUT", "lane", "", 400, "lane must be vexa or internal, not \"\"", ""},
      {"PUT", "lane", "[1]", 400, "body must be {lane: vexa|internal}", ""},
      {"PUT", "advance", R"({"advance":"jump"})", 400, "advance must be step or continue, not \"jump\"", ""},
      {"POST", "resume", "", 409, "idea " + id + " is not paused", ""},
      {"POST", "split", R"({"titles":["", "  ", "only one"]})", 400,
       "a split names two or more ideas; the first stays with this one", ""},
      {"POST", "follow-up", R"({"words":"more"})", 409, "a follow-up starts only from a shipped idea", ""},
      {"POST", "reversals", R"({"decision":"r1:approve-spec","note":" "})", 400, "a reversal says why", ""},
      {"POST", "send-back", R"({"to":"nowhere","reason":"x"})", 400,
       "\"nowhere\" is not a station; stations are discover, specify, clarify, plan, tasks, "
       "implement, review, conform, ship",
       ""},
  };
  for (const Case& c : cases) {
    IdeaReply r = Idea(c.method, id + "/" + c.action, c.body);
    EXPECT_EQ(r.status, c.status) << c.action << ": " << r.body;
    EXPECT_EQ(r.error(), c.error) << c.action;
  }
  ASSERT_EQ(Idea("POST", id + "/pause", "{}").status, 200);
  IdeaReply again = Idea("POST", id + "/pause", "{}");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error(), "idea " + id + " is already paused");
  IdeaReply split = Idea("POST", id + "/split", R"({"titles":["a","b"]})");
  EXPECT_EQ(split.status, 409);
  EXPECT_EQ(split.body, "{\"error\":\"idea " + id + " is paused\",\"remedy\":\"resume the idea first\"}\n");
  IdeaReply resumed = Idea("POST", id + "/resume");
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  EXPECT_TRUE(resumed.doc.contains("resumesAt"));
  ASSERT_EQ(Idea("POST", id + "/drop", R"({"note":"not now"})").status, 200);
  EXPECT_EQ(Idea("PUT", id + "/lane", R"({"lane":"vexa"})").error(), "idea " + id + " was dropped");
}

TEST_F(Ideas, SplitAnswersEveryIdeaAndNamesEachFolder) {
  const std::string id = Make("report sales");
  IdeaReply r = Idea("POST", id + "/split", R"({"titles":["Sales by region","Sales by  month", " "]})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.doc["ideas"].size(), 2u);
  EXPECT_EQ(r.doc["ideas"][0]["id"], id);
  const std::string second = r.doc["ideas"][1]["id"];
  EXPECT_EQ(r.doc["ideas"][1]["title"], "Sales by month");
  ASSERT_FALSE(journal_.empty());
  EXPECT_EQ(journal_.back(),
            (IdeaJournaled{"Idea split", {".vexa/record/" + id + "/", ".vexa/record/" + second + "/"}}));
}

TEST_F(Ideas, AdoptionByEveryControlButAReversal) {
  api_->sources = [](const std::string&) -> Result<record::Sources> {
    record::Sources src;
    src.Topics = {{"sales", "Sales", "ann@example.com", At("2026-02-01T00:00:00Z")},
                  {"leads", "Leads", "ann@example.com", At("2026-02-01T00:00:00Z")}};
    return src;
  };
  IdeaReply list = Idea("GET", "");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.doc["ideas"].size(), 2u) << list.body;
  std::string sales, leads;
  for (const auto& s : list.doc["ideas"]) {
    EXPECT_TRUE(s["derived"].get<bool>());
    (s["topic"] == "sales" ? sales : leads) = s["id"];
  }
  ASSERT_FALSE(record::ReadIdea(root_, sales).ok());
  IdeaReply advance = Idea("PUT", sales + "/advance", R"({"advance":"continue"})");
  ASSERT_EQ(advance.status, 200) << advance.body;
  EXPECT_FALSE(advance.doc["idea"]["derived"].get<bool>());
  auto adopted = record::ReadIdea(root_, sales);
  ASSERT_TRUE(adopted.ok()) << adopted.error().message();
  EXPECT_EQ(adopted->advance, "continue");

  IdeaReply reversal = Idea("POST", leads + "/reversals", R"({"decision":"r-1:approve-spec","note":"wrong"})");
  EXPECT_NE(reversal.status, 200) << reversal.body;
  EXPECT_FALSE(record::ReadIdea(root_, leads).ok());
  EXPECT_FALSE(fs::exists(root_ + "/.vexa/record/" + leads));
}

TEST_F(Ideas, WritesSerialiseAndNotifyInOrder) {
  const std::string id = Make("report sales");
  std::mutex mu;
  std::vector<std::string> events;
  auto note = [&](std::string e) {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(std::move(e));
  };
  std::atomic<bool> firstIn{false};
  auto handler = [&](std::string name, int sleepMs) -> IdeaHandler {
    return [&, name, sleepMs](ideaCall& c) {
      EXPECT_EQ(c.now, At("2026-03-01T09:00:00Z"));  // the write's time is cut to seconds
      EXPECT_EQ(c.idea->summary.id, id);
      note(name + " in");
      firstIn = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
      note(name + " out");
      return IdeaResult{value("{}"), {name}};
    };
  };
  std::thread a([&] { EXPECT_TRUE(writeBody(*api_, "shop", root_, id, "A", "", handler("a", 300)).ok()); });
  while (!firstIn) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread b([&] { EXPECT_TRUE(writeBody(*api_, "shop", root_, id, "B", "", handler("b", 0)).ok()); });
  // A read runs beside the write in progress.
  EXPECT_EQ(Idea("GET", id).status, 200);
  a.join();
  b.join();
  EXPECT_EQ(events, (std::vector<std::string>{"a in", "a out", "b in", "b out"}));
  EXPECT_EQ(journal_, (std::vector<IdeaJournaled>{{"A", {"a"}}, {"B", {"b"}}}));
  // A handler that gives no paths is noted with the exit-condition state file.
  ASSERT_TRUE(writeBody(*api_, "shop", root_, id, "C", "", [](ideaCall&) { return IdeaResult{}; }).ok());
  EXPECT_EQ(journal_.back(), (IdeaJournaled{"C", {".vexa/exit-conditions.yaml"}}));
  // A failed write notes nothing and frees the lock.
  auto failed = writeBody(*api_, "shop", root_, "nope", "D", "", handler("d", 0));
  EXPECT_EQ(failed.error().message(), "no idea nope in project shop");
  EXPECT_EQ(journal_.size(), 3u);
  ASSERT_TRUE(api_->RecordWrite("shop", "", "i7", "Run usage recorded", [] { return Ok(); }).ok());
  EXPECT_EQ(journal_.back(), (IdeaJournaled{"Run usage recorded", {".vexa/record/i7/"}}));
  EXPECT_FALSE(api_->RecordWrite("shop", "", "i7", "x", [] { return Result<void>(Error("no")); }).ok());
  EXPECT_EQ(journal_.size(), 4u);
}

#ifndef NDEBUG
TEST(WriteLockDeathTest, TakingItAgainFromUnderItAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        WriteLock l;
        std::lock_guard<WriteLock> held(l);
        l.lock();
      },
      "");
}
#endif

TEST_F(Ideas, AnswerFormsOfRefusals) {
  struct Case {
    Error err;
    int status;
    std::string body;
  };
  Busy busy;
  busy.Status = 409;
  busy.Kind = "running";
  busy.Message = "a run is running";
  busy.Remedy = "wait";
  busy.Run = "r-1";
  busy.Idea = "i-1";
  const std::vector<Case> cases = {
      {BusyError(busy), 409,
       R"({"refused":"running","message":"a run is running","remedy":"wait","run":"r-1","idea":"i-1"})"},
      {record::store::Refuse(409, "damaged", "x <y>", "fix & commit"), 409,
       R"({"error":"x \u003cy\u003e","kind":"damaged","remedy":"fix \u0026 commit"})"},
      {record::store::Refuse(404, "", "gone"), 404, R"({"error":"gone"})"},
      {Wrap(record::store::Refuse(403, "person-only", "no"), "context"), 403,
       R"({"error":"no","kind":"person-only"})"},
      {answered(410, R"({"error":"ended","reason":"ended"})"), 410,
       R"({"error":"ended","reason":"ended"})"},
      {Error("plain"), 500, R"({"error":"plain"})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(api_->Fill("experience", [&](const RouteCall&) -> Routed { return Result<Value>(c.err); }));
    IdeaReply r = Call("GET", "/specify/shop/x/y");
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.body + "\n");
  }
  ASSERT_TRUE(api_->Fill("experience", [](const RouteCall&) -> Routed { return accepted(R"({"b":1})"); }));
  IdeaReply r = Call("GET", "/specify/shop/x/y");
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "{\"b\":1}\n");
}

TEST_F(Ideas, ConditionWriteBodiesAreRefusedBeforeAnyLock) {
  struct Case {
    std::string method, rest, body, error;
  };
  const std::vector<Case> cases = {
      {"PUT", "mode", "not json", "body must be {mode: enforced|a-la-carte}"},
      {"PUT", "mode", R"({"mode":3})", "body must be {mode: enforced|a-la-carte}"},
      {"PUT", "auditors/EC-1", "{}", "body must be {include: true|false}"},
      {"PUT", "auditors/EC-1", R"({"include":null})", "body must be {include: true|false}"},
      {"PUT", "auditors/EC-1/gate", R"([1])", "body must be {gate: author|review|release}"},
  };
  for (const Case& c : cases) {
    IdeaReply r = Call(c.method, "/specify/shop/" + c.rest, c.body);
    EXPECT_EQ(r.status, 400) << c.rest << " " << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(root_ + "/.vexa/record/.locks/.exit-conditions.lock"));
  EXPECT_EQ(Call("POST", "/specify/shop/auditors/EC-1/gate", R"({"gate":"review"})").error(), "not found");
  EXPECT_TRUE(journal_.empty());
}

TEST_F(Ideas, SpecGateShowsTheStateOfAnIdeasAcceptedMock) {
  fs::create_directories(root_ + "/specs/001-refunds");
  std::ofstream(root_ + "/specs/001-refunds/spec.md") << "# Refunds\n**User Interface**: yes\n";
  std::ofstream(root_ + "/specs/001-refunds/plan.md")
      << "## Review gates\n| Gate | Before | What | Artifact | Approver | Kind |\n"
         "|---|---|---|---|---|---|\n| G-1 | 1 | a | `list` | po | mock |\n"
         "| G-2 | 1 | b | detail | po | mock |\n";
  fs::create_directories(root_ + "/design");
  std::ofstream(root_ + "/design/list.html") << "<html></html>";
  const std::string id = Make("refund orders", "", "001-refunds");
  auto proposed = record::ProposeMock(root_, id, {"list", "new", "The list", "shoppers", "", "design/list.html"},
                                      owner_, At("2026-03-01T08:30:00Z"));
  ASSERT_TRUE(proposed.ok()) << proposed.error().message();
  auto accepted = record::AcceptMock(root_, id, "list", 0, owner_, At("2026-03-01T08:40:00Z"));
  ASSERT_TRUE(accepted.ok()) << accepted.error().message();
  IdeaReply spec = Call("GET", "/specify/shop/specs/001-refunds");
  ASSERT_EQ(spec.status, 200) << spec.body;
  std::string detail;
  for (const auto& g : spec.doc["spec"]["gates"]) {
    if (g["id"] == "mocks-approved") detail = g["detail"];
  }
  EXPECT_EQ(detail, "1 of 2 approved; 1 not proposed");
}

}  // namespace
}  // namespace vexa::companion::specify

namespace vexa::companion::specify {
namespace {

TEST(SendBackRefused, ShippedIdeasAndOpenRuns) {
  struct Case {
    std::string shippedAs;
    std::optional<std::string> follow;  // the following state, none when not followed
    bool running;
    std::string error, remedy;
  };
  const std::string shipped = "idea i1 has shipped; start a follow-up idea instead";
  const std::string open = "idea i1 has a run open at implement";
  const std::string remedy =
      "wait for it to end; if its process is gone, stop it with POST ideas/i1/runs/r-9/stop or "
      "vexa specify run close --run r-9 --outcome stopped, then send the idea back";
  const std::vector<Case> cases = {
      {"", std::nullopt, false, "", ""},
      {"v1", std::nullopt, false, shipped, ""},
      {"v1", "live", false, shipped, ""},
      {"v1", "gone", false, shipped, ""},
      {"v1", "stopped", false, shipped, ""},
      {"v1", "not-followed", false, shipped, ""},
      {"v1", "looking", false, "", ""},
      {"v1", "confirm", true, open, remedy},
      {"", std::nullopt, true, open, remedy},
  };
  for (const Case& c : cases) {
    record::Derived d;
    d.summary.id = "i1";
    d.summary.shippedAs = c.shippedAs;
    if (c.follow) {
      d.follow.emplace();
      d.follow->state = *c.follow;
    }
    if (c.running) {
      d.running.emplace();
      d.running->Station = "implement";
      d.running->run.id = "r-9";
    }
    std::optional<Error> got = sendBackRefused(d);
    const std::string label = c.shippedAs + "/" + c.follow.value_or("-") + "/" + (c.running ? "run" : "");
    if (c.error.empty()) {
      EXPECT_FALSE(got) << label;
      continue;
    }
    ASSERT_TRUE(got) << label;
    const auto* refusal = record::store::AsRecordError(*got);
    ASSERT_NE(refusal, nullptr) << label;
    EXPECT_EQ(refusal->Status, 409) << label;
    EXPECT_EQ(refusal->Msg, c.error) << label;
    EXPECT_EQ(refusal->Remedy, c.remedy) << label;
  }
}

}  // namespace
}  // namespace vexa::companion::specify
