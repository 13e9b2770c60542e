// The specify API's read routes called in-process over fixture projects: the router, the
// answer forms, and the discovery and spec views they answer.
#include "internal/companion/specify/api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/companion/specify/read_views.h"
#include "internal/record/derived.h"
#include "internal/record/ideas.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/httpx/http.h"

namespace vexa::companion::specify {
namespace {

using Doc = nlohmann::json;

struct Reply {
  int status = 0;
  std::string contentType;
  std::string body;
  Doc doc;
};

class Routes : public ProjectFolder {
 protected:
  Routes() {
    Options o;
    o.Project = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "shop") return dir_;
      return std::nullopt;
    };
    api_ = std::make_unique<API>(std::move(o));
  }

  Reply Call(const std::string& path, const std::string& method = "GET") {
    httpx::Request r;
    r.method = method;
    r.path = path;
    httpx::Recorder rec;
    api_->ServeHTTP(rec, r);
    Reply out;
    out.status = rec.status();
    out.contentType = rec.header().Get("Content-Type");
    out.body = rec.body();
    out.doc = Doc::parse(out.body, nullptr, false);
    return out;
  }

  // The answer of a GET below specify/shop/, which must be 200.
  Doc Get(const std::string& rest) {
    Reply r = Call("/specify/shop/" + rest);
    EXPECT_EQ(r.status, 200) << rest << ": " << r.body;
    return r.doc;
  }

  std::unique_ptr<API> api_;
};

TEST_F(Routes, AnswerFormsAndRouting) {
  Write("discovery/sales/topic.md", "# Topic: Sales\n**Code**: SA\n");
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/specify/shop/discovery/topics/x", 404,
       R"({"error":"no topic 'x'"})"
       "\n"},
      {"GET", "/specify/nowhere/discovery/topics", 404,
       R"({"error":"no project 'nowhere'"})"
       "\n"},
      {"GET", "/specify/shop", 404,
       R"({"error":"not found"})"
       "\n"},
      {"GET", "/elsewhere/shop/discovery/topics", 404,
       R"({"error":"not found"})"
       "\n"},
      // The file route's path is checked before its folder is looked for.
      {"GET", "/specify/shop/specs/file", 400,
       R"({"error":"path must be a file inside specs"})"
       "\n"},
      {"GET", "/specify/shop/specs/none", 404,
       R"({"error":"no spec 'none'"})"
       "\n"},
      {"GET", "/specify/shop/discovery/topics/sales/else", 404,
       R"({"error":"not found"})"
       "\n"},
      {"GET", "/specify/shop/discovery/topics/nope/sources", 404,
       R"({"error":"no topic 'nope'"})"
       "\n"},
      // Only GET reaches the read routes.
      {"PUT", "/specify/shop/discovery/topics", 404,
       R"({"error":"not found"})"
       "\n"},
  };
  for (const Case& c : cases) {
    Reply r = Call(c.path, c.method);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(r.contentType, "application/json");
  }
  // Slashes at both ends are trimmed before the path is split.
  Reply trailing = Call("/specify/shop/discovery/topics/");
  EXPECT_EQ(trailing.status, 200);
  EXPECT_EQ(trailing.doc["topics"][0]["id"], "sales");
}

TEST_F(Routes, ProjectWithoutDiscoveryAnswersEmptyViews) {
  Reply topics = Call("/specify/shop/discovery/topics");
  EXPECT_EQ(topics.status, 200);
  EXPECT_EQ(topics.body, "{\"topics\":[]}\n");
  EXPECT_EQ(Get("discovery/concepts").dump(), R"({"concepts":[],"conflicts":[]})");
  EXPECT_EQ(Get("discovery/areas").dump(),
            R"({"areas":[],"file":"discovery/areas.md","present":false})");
  EXPECT_EQ(Call("/specify/shop/discovery/areas").body,
            R"({"file":"discovery/areas.md","present":false,"areas":[]})"
            "\n");
  EXPECT_EQ(
      Call("/specify/shop/needs-you").body,
      R"({"items":[],"counts":{"approval":0,"clarification":0,"conflict":0,"gate":0,"total":0}})"
      "\n");
  EXPECT_EQ(
      Call("/specify/shop/discovery/map").body,
      R"({"areas":[],"lanes":[{"id":"discover","name":"Discover"},{"id":"specify","name":"Specify"},)"
      R"({"id":"build","name":"Build"},{"id":"test-and-ship","name":"Test and ship"}],"cards":[]})"
      "\n");
}

TEST_F(Routes, LoadFailureIsAServerError) {
  Write("specs", "not a folder");
  Reply r = Call("/specify/shop/discovery/topics");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.doc.contains("error"));
  // The areas never load the workspace.
  EXPECT_EQ(Call("/specify/shop/discovery/areas").status, 200);
}

TEST_F(Routes, TopicWithOnlyItsHeader) {
  Write("discovery/sales/topic.md", "# Topic: Sales\n**Code**: SA\n**Choices**: scan: skipped\n");
  std::filesystem::create_directories(Path("discovery/sales/landscape.md"));  // a folder is no file
  Doc d = Get("discovery/topics/sales");
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(Call("/specify/shop/discovery/topics/sales").body.substr(0, 9), R"({"topic":)");
  for (const auto& f : d["files"]) EXPECT_FALSE(f["present"].get<bool>()) << f["name"];
  EXPECT_EQ(d["files"].size(), 7u);
  EXPECT_EQ(d["files"][6]["name"], "mocks/index.md");
  EXPECT_TRUE(d["landscape"].is_null());
  EXPECT_TRUE(d["system"].is_null());
  for (const char* list : {"findings", "understanding", "mocks", "decisions", "concepts"}) {
    EXPECT_EQ(d[list], Doc::array()) << list;
  }
  EXPECT_EQ(d["gates"].size(), 2u);
  std::string steps;
  for (const auto& s : d["steps"]) {
    steps += s["name"].get<std::string>() + "=" + s["state"].get<std::string>() + " ";
  }
  EXPECT_EQ(
      steps,
      "Inputs=not-run Research=not-run Landscape=not-run Market scan=skipped Concepts=not-run "
      "System=not-run Mocks=not-run Confirm=not-run ");
  EXPECT_EQ(d["scan"].dump(), R"({"examples":[]})");
}

TEST_F(Routes, TopicDetailStepsSystemAndConcepts) {
  Write("discovery/concepts.md", "### C-1: Shared thing\n");
  Write("discovery/sales/topic.md", "# Topic: Sales\n**Code**: SA\n**Scope**: billing\n");
  Write("discovery/sales/notes.md", "- [N-SA-1] a note | by: ana | date: 2025-01-02\n");
  Write("discovery/sales/research.md",
        "## Findings\n- [F-SA-1] Orders pile up | evidence: log | status: confirmed\n");
  Write("discovery/sales/concepts.md", "### C-SA-1: Order\n### C-SA-2: Refund\n");
  Write("discovery/sales/behaviour.md",
        "## Behaviour findings\n### Billing\n- [F-SA-2] bills | evidence: e | status: observed\n"
        "### Search\n- [F-SA-3] finds | evidence: e | status: observed\n"
        "### Billing\n- [F-SA-4] bills again | evidence: e | status: observed\n"
        "## Read but not run\n- F-SA-2 login flow: settle with a recorded trace\n- F-SA-2, F-SA-3: "
        "two\n"
        "- no colon F-SA-2\n- F-SA-4 x: Settle with kept\n");
  Write("discovery/sales/scan.md",
        "- [X-SA-1] Rival | kind: app | evidence: S-SA-1; X-SA-2,, F-SA-3 \n");
  Write("discovery/sales/understanding.md", "- [U-SA-1] one | response: agree\n- [U-SA-2] two\n");
  Doc d = Get("discovery/topics/sales");
  EXPECT_EQ(d["concepts"], Doc({"C-SA-1", "C-SA-2"}));
  Doc sys = d["system"];
  EXPECT_EQ(sys["studied"], Doc::array());
  EXPECT_EQ(
      sys["behaviour"].dump(),
      R"([{"capability":"Billing","findings":["F-SA-2"]},{"capability":"Search","findings":["F-SA-3"]},)"
      R"({"capability":"Billing","findings":["F-SA-4"]}])");
  EXPECT_EQ(
      sys["gaps"]["readNotRun"].dump(),
      R"([{"label":"F-SA-2 login flow","text":"a recorded trace"},{"label":"F-SA-4 x","text":"Settle with kept"}])");
  EXPECT_EQ(d["scan"]["examples"][0]["evidence"], Doc({"S-SA-1", "X-SA-2", "F-SA-3"}));
  std::map<std::string, std::string> steps;
  for (const auto& s : d["steps"]) {
    steps[s["name"]] = s["state"].get<std::string>() + " " + std::to_string(s["count"].get<int>());
  }
  EXPECT_EQ(steps["Inputs"], "done 1");
  EXPECT_EQ(steps["Research"], "done 1");
  EXPECT_EQ(steps["Market scan"], "done 1");
  EXPECT_EQ(steps["Concepts"], "done 2");
  EXPECT_EQ(steps["System"], "not-run 0");  // the state follows system-map.md alone
  EXPECT_EQ(steps["Confirm"], "in-progress 2");
}

TEST_F(Routes, ConceptConflictSettledOnlyByAgreedItems) {
  Write("discovery/concepts.md", "### C-1: Order\n- **What it is**: a purchase\n");
  Write("discovery/sales/topic.md", "# Topic: Sales\n**Code**: SA\n");
  Write("discovery/sales/concepts.md",
        "### C-SA-2: order\n- **What It Is**: first\n- **what it is**: a basket\n");
  Doc c = Get("discovery/concepts");
  ASSERT_EQ(c["conflicts"].size(), 1u);
  EXPECT_EQ(
      c["conflicts"][0].dump(),
      R"({"concepts":[{"id":"C-1","meaning":"a purchase","topic":""},{"id":"C-SA-2","meaning":"a basket","topic":"sales"}],)"
      R"("id":"conflict:C-1,C-SA-2","items":[],"name":"Order","settled":false})");
  EXPECT_EQ(c["concepts"][0]["conflicts"], Doc({"C-SA-2"}));
  EXPECT_EQ(c["concepts"][1]["conflicts"], Doc({"C-1"}));
  EXPECT_EQ(c["concepts"][0]["origin"], "project");
  EXPECT_EQ(c["concepts"][1]["topicName"], "Sales");

  Doc n = Get("needs-you");
  ASSERT_EQ(n["items"].size(), 1u);
  EXPECT_EQ(n["items"][0]["title"], "Order means different things in different topics");
  EXPECT_EQ(n["items"][0]["in"].dump(), R"({"id":"","kind":"project","name":""})");
  EXPECT_EQ(n["counts"]["conflict"], 1);

  // An item naming both sides joins once; an open item keeps the conflict open.
  Write("discovery/sales/understanding.md",
        "- [U-SA-1] which order? | conflict: sales/C-SA-2, C-1\n");
  c = Get("discovery/concepts");
  EXPECT_EQ(c["conflicts"][0]["items"].size(), 1u);
  EXPECT_FALSE(c["conflicts"][0]["settled"].get<bool>());
  // Not a clarification: it reaches needs-you through its conflict.
  n = Get("needs-you");
  ASSERT_EQ(n["items"].size(), 1u);
  EXPECT_EQ(n["items"][0]["refs"].dump(), R"([{"item":"U-SA-1","topic":"sales"}])");

  Write("discovery/sales/understanding.md",
        "- [U-SA-1] which order? | conflict: sales/C-SA-2, C-1 | response: agree\n");
  c = Get("discovery/concepts");
  EXPECT_TRUE(c["conflicts"][0]["settled"].get<bool>());
  EXPECT_EQ(Get("needs-you")["counts"]["total"], 0);
}

TEST_F(Routes, SpecGatesAndDetail) {
  Write("discovery/orders/topic.md", "# Topic: Orders\n**Code**: ORD\n");
  Write("discovery/orders/research.md",
        "- [F-ORD-2] a | evidence: e | status: confirmed\n- [F-ORD-4] b | evidence: e | status: "
        "observed\n");
  Write("specs/001-refunds/spec.md",
        "# Feature Specification: Refund tracking\n**Status**: Building\n**Areas**: billing, , "
        "payments \n"
        "**User Interface**: yes\n**Modernization**: yes\n\n## Requirements\n"
        "- **FR-1**: Users can refund [F-ORD-2] orders [F-ORD-3].\n- **FR-2**: Shows [F-ORD-4]\n");
  Write("specs/001-refunds/plan.md", "## Phase 1: Build\n");
  Doc d = Get("specs/001-refunds");
  Doc spec = d["spec"];
  EXPECT_EQ(spec["name"], "Refund tracking");
  EXPECT_EQ(spec["status"], "building");
  EXPECT_EQ(spec["areas"], Doc({"billing", "payments"}));
  EXPECT_EQ(spec["stage"], "plan");
  EXPECT_EQ(spec["topics"], Doc({"orders"}));
  std::map<std::string, std::pair<bool, std::string>> gates;
  for (const auto& g : spec["gates"]) {
    gates[g["id"]] = {g["met"].get<bool>(), g["detail"].get<std::string>()};
  }
  EXPECT_EQ(
      gates["cites-confirmed"],
      std::make_pair(
          false,
          std::string(
              "FR-1 cites F-ORD-3, which no finding defines; FR-2 cites F-ORD-4 (observed)")));
  EXPECT_EQ(gates["mocks-approved"],
            std::make_pair(false, std::string("the plan's Review Gates name no mock")));
  EXPECT_EQ(gates["baseline-recorded"],
            std::make_pair(false, std::string("plan.md has no baseline section")));
  EXPECT_EQ(gates.count("model-plan"), 1u);
  EXPECT_EQ(d["requirements"][0]["text"], "Users can refund orders.");
  EXPECT_EQ(d["requirements"][0]["cites"][1].dump(),
            R"({"claim":"","id":"F-ORD-3","known":false,"status":"","topic":"orders"})");
  EXPECT_FALSE(d["plan"].is_null());
  EXPECT_TRUE(d["tasks"].is_null());

  Doc map = Get("discovery/map");
  ASSERT_EQ(map["cards"].size(), 2u);
  EXPECT_EQ(map["cards"][1]["lane"], "build");
  EXPECT_EQ(map["cards"][0]["wide"], true);
  EXPECT_EQ(map["areas"].dump(),
            R"([{"listed":false,"name":"billing"},{"listed":false,"name":"payments"}])");
}

TEST_F(Routes, ScreenMockStatesFromTheIdeaRecord) {
  Write("specs/001-refunds/spec.md", "# Refunds\n**User Interface**: yes\n");
  Write("specs/001-refunds/plan.md",
        "## Review gates\n| Gate | Before | What | Artifact | Approver | Kind "
        "|\n|---|---|---|---|---|---|\n"
        "| G-1 | 1 | a | `list` | po | mock |\n| G-2 | 1 | b | detail | po | mock |\n");
  auto gate = [&] {
    Doc d = Get("specs/001-refunds");
    for (const auto& g : d["spec"]["gates"]) {
      if (g["id"] == "mocks-approved") return g["detail"].get<std::string>();
    }
    return std::string("none");
  };
  // A project without ideas has proposed no mock.
  EXPECT_EQ(gate(), "0 of 2 approved; 2 not proposed");
  IdeaRecordSeam seam;
  seam.ideasMocks = [](const std::string&) {
    return IdeasMocksResult{
        {{"I-1", {{"list", "accepted"}, {"detail", "waiting"}}}}, {}, std::nullopt};
  };
  seam.readIdea = [](const std::string&, const std::string&) -> Result<std::string> {
    return std::string("001-refunds");
  };
  SetIdeaRecord(seam);
  EXPECT_EQ(gate(), "1 of 2 approved; 1 pending");
  // An idea of a spec whose mocks cannot be read makes its unproposed screens unreadable; an
  // idea bound to another spec changes nothing.
  seam.ideasMocks = [](const std::string&) {
    return IdeasMocksResult{{{"I-1", {{"list", "sent-back"}}}, {"I-3", {{"detail", "accepted"}}}},
                            {"I-2"},
                            std::nullopt};
  };
  seam.readIdea = [](const std::string&, const std::string& idea) -> Result<std::string> {
    return std::string(idea == "I-3" ? "002-other" : "001-refunds");
  };
  SetIdeaRecord(seam);
  EXPECT_EQ(gate(), "0 of 2 approved; 1 changes requested; 1 in an idea's record that cannot be read");
  SetIdeaRecord({});
}

TEST_F(Routes, ReopenedGatesAreasAndCardsInMapAndNeedsYou) {
  Write("discovery/areas.md", "- Billing | money in\n- billing\n-Reporting\n");
  Write("discovery/sales/topic.md", "# Topic: Sales\n**Code**: SA\n**Scope**: Reporting\n");
  Write("discovery/sales/research.md", "- [F-SA-1] a | evidence: e | status: observed\n");
  Write("discovery/sales/understanding.md", "- [U-SA-1] why? | impact: high\n");
  Write("discovery/whole/topic.md", "# Topic: Whole\n**Scope**: reporting\n");
  Write("specs/001-refunds/spec.md", "# Refunds\n**Status**: Testing\n");
  Write("specs/001-refunds/plan.md", "## Phase 1: Build\n");
  Write(".vexa/specify/gate-history.jsonl",
        R"({"in":"topic:sales","gate":"findings-confirmed","met":true,"at":"2025-01-01"})"
        "\n"
        R"({"in":"spec:001-refunds","gate":"model-plan","met":true,"at":"2025-02-02"})"
        "\n");

  EXPECT_EQ(
      Call("/specify/shop/discovery/areas").body,
      R"({"file":"discovery/areas.md","present":true,"areas":[{"name":"Billing","description":"money in"},)"
      R"({"name":"billing","description":""}]})"
      "\n");
  Doc map = Get("discovery/map");
  EXPECT_EQ(map["areas"].dump(),
            R"([{"listed":true,"name":"Billing"},{"listed":false,"name":"Reporting"}])");
  std::vector<std::string> cards;
  for (const auto& c : map["cards"]) {
    cards.push_back(c["kind"].get<std::string>() + ":" + c["id"].get<std::string>() + ":" +
                    c["lane"].get<std::string>() + (c["reopened"].get<bool>() ? ":reopened" : ""));
  }
  EXPECT_THAT(cards, ::testing::ElementsAre("topic:sales:discover:reopened", "topic:whole:discover",
                                            "spec:001-refunds:test-and-ship:reopened"));

  Doc n = Get("needs-you");
  std::vector<std::string> items;
  for (const auto& i : n["items"]) {
    items.push_back(i["kind"].get<std::string>() + ":" + i["id"].get<std::string>() + ":" +
                    i["in"]["kind"].get<std::string>() + ":" + i.value("date", ""));
  }
  EXPECT_THAT(items, ::testing::ElementsAre(
                         "clarification:U-SA-1:topic:", "gate:findings-confirmed:topic:2025-01-01",
                         "gate:model-plan:spec:2025-02-02"));
  EXPECT_EQ(n["items"][0]["impact"], "high");
  EXPECT_EQ(n["counts"].dump(),
            R"({"approval":0,"clarification":1,"conflict":0,"gate":2,"total":3})");
}

TEST_F(Routes, StoryWithoutPages) {
  Write("discovery/sales/topic.md", "# Topic: Sales\n**Scope**: billing\n**Status**: Open\n");
  Write("discovery/whole/topic.md", "# Topic: Whole\n**Scope**: Project\n");
  Reply r = Call("/specify/shop/docs/story");
  EXPECT_EQ(
      r.body,
      R"({"present":false,"overview":null,"essence":["whole"],"chapters":[{"topic":"sales","name":"Sales",)"
      R"("scope":"billing","status":"open","written":false,"page":null,"findings":0,"concepts":0}]})"
      "\n");

  Write("docs/story/index.htm", "<title>no</title>");
  Write("docs/story/sales/index.html",
        "<TITLE>\n  Sales\n story </TITLE> F-SA-1 F-SA-1 <!-- F-SA-9 --> F-SA-1 F-SA-2");
  Doc s = Get("docs/story");
  EXPECT_TRUE(s["present"].get<bool>());
  EXPECT_TRUE(s["overview"].is_null());
  EXPECT_EQ(s["chapters"][0]["page"]["title"], "Sales\n story");
  EXPECT_EQ(s["chapters"][0]["page"]["cites"], Doc({"F-SA-1", "F-SA-2"}));
}

TEST_F(Routes, SourcesOfATopic) {
  Write("discovery/sales/topic.md", "# Topic: Sales\n**Code**: SA\n");
  Write("discovery/sales/research.md",
        "## Findings\n- [F-SA-10] a | evidence: S-SA-1; .vexa/discovery/surface.json, "
        ".vexa/discovery/run.Doc | status: observed\n"
        "- [F-SA-2] b | evidence: S-SA-1 | status: observed\n- [F-SA-3] c | evidence: S-SA-12 | "
        "status: observed\n"
        "## Sources\n- S-4: Market study | kind: report | where: shared drive\n");
  Write("discovery/sales/materials.md",
        "- [S-SA-1] Ledger | kind: file | location: materials/ledger.csv | feeds: research | "
        "status: read |"
        " by: ana | date: 2025-01-01 | fulfils: W-SA-1 | snapshot: Withheld | reason: private\n"
        "## Wanted\n- [W-SA-1] the ledger | kind: file | why: totals | status: Wanted\n");
  Write("discovery/sales/materials/ledger.csv", "x");
  Write(".vexa/discovery/run.json", R"({"started_at":"2025-03-04T10:00:00Z"})");

  Doc v = Get("discovery/topics/sales/sources");
  std::vector<std::string> ids;
  for (const auto& s : v["sources"]) {
    ids.push_back(s["origin"].get<std::string>() + ":" + s["id"].get<std::string>());
  }
  EXPECT_THAT(ids, ::testing::ElementsAre("provided:S-SA-1", "gathered:S-4"));
  EXPECT_EQ(v["sources"][0]["citedBy"], Doc({"F-SA-2", "F-SA-10"}));
  EXPECT_EQ(v["sources"][0]["snapshot"].dump(),
            R"({"reason":"private","sha256":"","taken":"","withheld":true})");
  EXPECT_EQ(v["sources"][1]["location"], "shared drive");
  EXPECT_EQ(v["wanted"][0]["fulfilledBy"], "S-SA-1");
  EXPECT_EQ(v["wanted"][0]["status"], "wanted");
  EXPECT_TRUE(v["active"].get<bool>());

  // The probe's result file makes it a source; the run record never is one.
  Write(".vexa/discovery/surface.json", "{}");
  Write(".vexa/discovery/run.json", R"({"started_at":"2025-03-04T10:00:00Z"})");
  v = Get("discovery/topics/sales/sources");
  ASSERT_EQ(v["sources"].size(), 3u);
  EXPECT_EQ(
      v["sources"][2].dump(),
      R"({"by":"","citedBy":["F-SA-10"],"date":"2025-03-04","id":"surface","kind":"probe",)"
      R"("location":".vexa/discovery/surface.json","name":"surface","origin":"probe","status":"read"})");
}

TEST_F(Routes, TopicActiveFollowsItsFirstIdea) {
  Write("discovery/sales/topic.md", "# Topic: Sales\n**Code**: SA\n");
  Write("discovery/leads/topic.md", "# Topic: Leads\n**Code**: LE\n");
  EXPECT_TRUE(Get("discovery/topics/sales/sources")["active"].get<bool>());
  const record::store::Person owner{"ann@example.com", "git", ""};
  const auto now = std::chrono::system_clock::now();
  record::NewIdea sales;
  sales.words = "report sales by region";
  sales.topic = "sales";
  auto made = record::Create(dir_, owner, sales, now);
  ASSERT_TRUE(made.ok()) << made.error().message();
  ASSERT_TRUE(record::DropNote(dir_, made->id, "", now, owner).ok());
  record::NewIdea leads;
  leads.words = "score new leads";
  leads.topic = "leads";
  ASSERT_TRUE(record::Create(dir_, owner, leads, now).ok());
  EXPECT_FALSE(Get("discovery/topics/sales/sources")["active"].get<bool>());
  EXPECT_TRUE(Get("discovery/topics/leads/sources")["active"].get<bool>());
  api_->sources = [](const std::string&) -> Result<record::Sources> {
    return httpError(409, "no ideas now");
  };
  Reply r = Call("/specify/shop/discovery/topics/sales/sources");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "{\"error\":\"no ideas now\"}\n");
}

TEST_F(Routes, SlotOrderAndAnswerForms) {
  std::vector<std::string> tried;
  auto route = [&](std::string name, Routed answer) {
    return [&tried, name, answer](const RouteCall& c) -> Routed {
      tried.push_back(name + ":" + c.project + ":" + c.parts.front());
      if (c.parts.front() != name) return std::nullopt;
      return answer;
    };
  };
  ASSERT_TRUE(api_->Fill("ideas", route("ideas", value(R"({"ideas":[]})"))));
  ASSERT_TRUE(api_->Fill("run-events", route("made", created(R"({"id":1})"))));
  ASSERT_TRUE(api_->Fill("design", route("later", accepted("[1]"))));
  ASSERT_TRUE(
      api_->Fill("probe-writes", route("own", Result<Value>(answered(409, R"({"ended":true})")))));
  ASSERT_TRUE(api_->Fill("run-write", route("broken", Result<Value>(Error("disk on fire")))));
  EXPECT_FALSE(api_->Fill("nothing", nullptr));

  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"DELETE", "/specify/shop/ideas", 200, "{\"ideas\":[]}\n"},
      {"GET", "/specify/shop/made", 201, "{\"id\":1}\n"},
      {"GET", "/specify/shop/later", 202, "[1]\n"},
      {"POST", "/specify/shop/own", 409, "{\"ended\":true}\n"},
      {"PUT", "/specify/shop/broken", 500, "{\"error\":\"disk on fire\"}\n"},
      // A read route never sees a write, nor a write route a read.
      {"POST", "/specify/shop/made", 404, "{\"error\":\"not found\"}\n"},
      {"GET", "/specify/shop/own", 404, "{\"error\":\"not found\"}\n"},
  };
  for (const Case& c : cases) {
    Reply r = Call(c.path, c.method);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
  }
  tried.clear();
  Call("/specify/shop/discovery/topics");
  // The discovery reads come after the run events and answer before the design routes.
  EXPECT_THAT(tried, ::testing::ElementsAre("ideas:shop:discovery", "made:shop:discovery"));
}

TEST(SpecifyAnswers, RefreshDocsAsksOnlyForStoryAndPlans) {
  std::vector<std::string> asked;
  Options o;
  o.RefreshDocs = [&](const std::string& p, const std::string& what) {
    asked.push_back(p + ":" + what);
  };
  API api(std::move(o));
  api.refreshDocs("shop", "Topic created", {"discovery/x/topic.md"});
  api.refreshDocs("shop", "Task updated", {"specs/1/tasks.md"});
  api.refreshDocs("shop", "Note added", {"discovery/x/notes.md"});
  api.refreshDocs("shop", "Plan decided",
                  {"specs/1/spec.md", "specs/1/plan.md", "specs/2/tasks.md"});
  EXPECT_THAT(asked, ::testing::ElementsAre("shop:story", "shop:"));
  API bare(Options{});
  bare.refreshDocs("shop", "Topic created", {});  // no hook: nothing happens
}

}  // namespace
}  // namespace vexa::companion::specify
