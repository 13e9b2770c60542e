// Experience rules, settled questions, spec requirements, review gates, mocks and screens
// through the API on throwaway projects, with the real engines and stores behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/format.h"
#include "internal/companion/specify/experience_api.h"
#include "internal/companion/specify/tests/record_api_fixture.h"
#include "internal/experience/experience.h"
#include "internal/record/gates.h"
#include "internal/record/ideas.h"
#include "internal/record/mocks.h"
#include "internal/record/runs.h"
#include "internal/record/sendback.h"
#include "internal/record/store/refusal.h"
#include "internal/record/views.h"
#include "internal/screens/screens.h"

namespace vexa::companion::specify {
namespace {

using record::store::testing_support::At;
using record::store::testing_support::ReadAll;

class ExperienceAPI : public RecordAPI {
 protected:
  void SetUp() override {
    RecordAPI::SetUp();
    // The system settings of the test machine name no company policy address.
    api_->policy = [](const std::string& root) { return experience::locate(root, "none", false); };
  }
  void Put(const std::string& rel, const std::string& text) {
    const std::string path = root_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  std::string Read(const std::string& rel) { return ReadAll(root_ + "/" + rel); }
  static std::vector<std::pair<std::string, std::string>> Page() {
    return {{"Origin", "http://127.0.0.1:7000"}};
  }
};

constexpr const char* kProjectRules =
    "# The shop's own rules.\n"
    "rules:\n"
    "  # the logo stays\n"
    "  - {id: P1, part: brand, rule: Use the logo}\n";

TEST_F(ExperienceAPI, AddingKeepsCommentsAndACompanyRuleStaysAsItWas) {
  Put(".vexa/governance/policy.yaml",
      "kind: OrgPolicy\nexperience:\n  rules:\n  - {id: C1, part: writing, rule: Plain words}\n");
  Put(".vexa/download-metadata.json",
      R"({"governance_policy": {"downloaded_at": "2026-01-02T03:04:05Z", "source_url": "https://u@corp.example/p.yaml"}})");
  Put(".vexa/experience.yaml", kProjectRules);

  IdeaReply added = Call("POST", "/specify/shop/design/experience/rules",
                         R"({"part": "brand", "rule": "Buttons are round"})");
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string id = added.doc["rule"]["id"];
  EXPECT_TRUE(id.starts_with("PXP-BR-")) << id;
  EXPECT_EQ(added.doc["file"], ".vexa/experience.yaml");
  const std::string after = Read(".vexa/experience.yaml");
  EXPECT_NE(after.find("# The shop's own rules."), std::string::npos) << after;
  EXPECT_NE(after.find("# the logo stays"), std::string::npos) << after;
  EXPECT_NE(after.find("Buttons are round"), std::string::npos) << after;
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0], (IdeaJournaled{"Experience rule added", {".vexa/experience.yaml"}}));

  IdeaReply company = Call("PUT", "/specify/shop/design/experience/rules/C1",
                           R"({"part": "writing", "rule": "Short words"})");
  EXPECT_EQ(company.status, 409) << company.body;
  EXPECT_EQ(company.error(),
            "C1 is your company's rule; it cannot be changed or removed in this project");
  EXPECT_EQ(Read(".vexa/experience.yaml"), after);
  EXPECT_EQ(Call("DELETE", "/specify/shop/design/experience/rules/C1").status, 409);
  EXPECT_EQ(Call("DELETE", "/specify/shop/design/experience/rules/P9").status, 404);
  EXPECT_EQ(Read(".vexa/experience.yaml"), after);
  EXPECT_EQ(journal_.size(), 1u);

  IdeaReply opened = Call("GET", "/specify/shop/design/experience/rules/C1");
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(opened.doc["setIn"], "https://corp.example/p.yaml");
  EXPECT_EQ(opened.doc["changeable"], false);
  EXPECT_TRUE(opened.doc["verification"].is_null());
  IdeaReply own = Call("GET", "/specify/shop/design/experience/rules/P1");
  EXPECT_EQ(own.doc["setIn"], ".vexa/experience.yaml");
  EXPECT_EQ(own.doc["changeable"], true);
  EXPECT_EQ(Call("GET", "/specify/shop/design/experience/rules/NOPE").error(),
            "no experience rule NOPE");
  IdeaReply removed = Call("DELETE", "/specify/shop/design/experience/rules/P1");
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.doc["removed"], "P1");
}

TEST_F(ExperienceAPI, RuleWritesRefuseBeforeAnythingIsWritten) {
  Put(".vexa/experience.yaml", kProjectRules);
  const std::string secret = "ghp_" + std::string(36, 'a');
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"POST", "rules", Sprintf(R"({"part":"brand","rule":"%s","group":"%s"})", secret, secret),
            400, "the rule looks like it holds a secret; secrets are not recorded"},
           {"POST", "rules", Sprintf(R"({"part":"brand","rule":"ok","group":"%s"})", secret), 400,
            "the group looks like it holds a secret; secrets are not recorded"},
           {"POST", "rules", "null", 400,
            "the part \"\" is not design-system, brand, accessibility, writing or patterns"},
           {"POST", "rules", "[1]", 400, "body must be {part, rule, group}"},
           {"POST", "rules", std::string(65537, ' '), 413, "the body is larger than 65536 bytes"},
           {"GET", "rules", "", 404, "not found"},
           {"PATCH", "rules/P1", "{}", 404, "not found"},
           {"GET", "colours", "", 404, "not found"},
       }) {
    IdeaReply r = Call(c.method, "/specify/shop/design/experience/" + c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
    EXPECT_EQ(r.error(), c.error) << c.method << " " << c.path;
  }
  EXPECT_EQ(Read(".vexa/experience.yaml"), kProjectRules);
  EXPECT_TRUE(journal_.empty());
}

TEST(ExperienceError, MapsTheEngineErrorsFoundAnywhereInTheChain) {
  namespace xp = experience;
  const Error cause("no such file");
  struct Case {
    Error err;
    int status;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {xp::SourceError("company", cause), 503, ""},
           {Wrap(xp::SourceError("project", cause), "reading"), 422, ""},
           {xp::Refusal(xp::Reason::kInvalid, "bad"), 400, "bad"},
           {Wrap(xp::Refusal(xp::Reason::kNoRule, "no rule"), "editing"), 404, "no rule"},
           {xp::Refusal(xp::Reason::kCompanyRule, "company"), 409, "company"},
           {xp::Refusal(xp::Reason::kLimit, "full"), 409, "full"},
           {xp::Refusal(xp::Reason::kNoQuestion, "no question"), 404, "no question"},
       }) {
    Error mapped = experienceError(c.err);
    ASSERT_TRUE(mapped.status().has_value()) << c.err.message();
    EXPECT_EQ(mapped.status()->code, c.status) << c.err.message();
    EXPECT_EQ(mapped.message(), c.message.empty() ? c.err.message() : c.message);
  }
  EXPECT_FALSE(experienceError(cause).status().has_value());
}

constexpr const char* kTopicRecord =
    "# Payments\n"
    "questions:\n"
    "  - id: XQ-1\n"
    "    question: Which colour for the pay button?\n"
    "    recommended: Blue\n";

class ExperienceQuestions : public ExperienceAPI {
 protected:
  void SetUp() override {
    ExperienceAPI::SetUp();
    record::SetCloseHooks({.openExperienceQuestion = [](const std::string& root, std::string_view topic,
                                                        std::string_view id, bool*) {
      return experience::OpenQuestion(root, topic, id);
    }});
    Put("discovery/pay/topic.md", "# Payments\n");
    Put("discovery/pay/experience.yaml", kTopicRecord);
  }
  void TearDown() override {
    record::SetCloseHooks({});
    ExperienceAPI::TearDown();
  }
  // An idea of the topic whose discover run stopped to ask the experience question.
  std::string Asking(const std::string& words, const std::string& topic = "pay") {
    std::string id = Make(words, topic);
    record::RunStart s;
    s.Idea = id;
    s.Station = "discover";
    s.Command = "/vexa:discover";
    s.By = owner_;
    s.Now = At("2026-03-01T08:10:00Z");
    auto started = record::StartRun(root_, s);
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (!started.ok()) return id;
    record::CloseRequest c;
    c.Idea = id;
    c.Run = started->run.id;
    c.Outcome = "waiting";
    c.Question = "Which colour for the pay button?";
    c.ExperienceQuestion = "XQ-1";
    c.At = At("2026-03-01T08:20:00Z");
    record::CloseResult closed = record::CloseRun(root_, c);
    EXPECT_FALSE(closed.error) << closed.error->message();
    return id;
  }
  // The "answered" events anywhere in the idea's record.
  size_t Answered(const std::string& id) {
    size_t n = 0;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& v) {
      if (v.is_object() && v.contains("kind") && v["kind"] == "answered") ++n;
      if (v.is_structured()) {
        for (const auto& item : v) walk(item);
      }
    };
    walk(Idea("GET", id + "/record").doc);
    return n;
  }
};

TEST_F(ExperienceQuestions, SettlingAnswersEveryIdeaOfTheTopicThatAskedInOneNotice) {
  const std::string a = Asking("Pay with cards");
  const std::string b = Asking("Pay with vouchers");
  const std::string other = Make("Refund faster", "refunds");
  journal_.clear();
  IdeaReply r = Call("POST", "/specify/shop/discovery/topics/pay/experience/questions/XQ-1/settle",
                     R"({"answer": "Green"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.doc["question"]["settled"]["answer"], "Green");
  EXPECT_EQ(r.doc["question"]["settled"]["by"], "ann@example.com");
  EXPECT_EQ(r.doc["question"]["settled"]["date"], "2026-03-01");
  EXPECT_EQ(r.doc["file"], "discovery/pay/experience.yaml");
  EXPECT_EQ(r.doc["problems"], nlohmann::json::array());
  EXPECT_EQ(Answered(a), 1u);
  EXPECT_EQ(Answered(b), 1u);
  EXPECT_EQ(Answered(other), 0u);
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].label, "Experience question settled");
  EXPECT_EQ(journal_[0].paths, (std::vector<std::string>{"discovery/pay/experience.yaml",
                                                         recordPath(a), recordPath(b)}));
}

TEST_F(ExperienceQuestions, APausedIdeasWaitIsListedAndADroppedOneIsLeftAlone) {
  const std::string paused = Asking("Pay with cards");
  const std::string dropped = Asking("Pay with coins");
  const std::string waiting = Asking("Pay with vouchers");
  ASSERT_TRUE(record::Pause(root_, paused, At("2026-03-01T08:50:00Z"), owner_).ok());
  ASSERT_TRUE(record::Drop(root_, dropped, At("2026-03-01T08:50:00Z"), owner_).ok());
  journal_.clear();
  IdeaReply r = Call("POST", "/specify/shop/discovery/topics/pay/experience/questions/XQ-1/settle",
                     R"({"useRecommendation": true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.doc["question"]["settled"]["answer"], "Blue");
  ASSERT_EQ(r.doc["problems"].size(), 1u) << r.body;
  EXPECT_EQ(r.doc["problems"][0]["idea"], paused);
  EXPECT_EQ(Answered(paused), 0u);
  EXPECT_EQ(Answered(dropped), 0u);
  EXPECT_EQ(Answered(waiting), 1u);
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].paths, (std::vector<std::string>{"discovery/pay/experience.yaml",
                                                         recordPath(waiting)}));
}

TEST_F(ExperienceQuestions, SettleRefusalsComeBeforeAnyWrite) {
  const std::string secret = "ghp_" + std::string(36, 'a');
  struct Case {
    std::string topic, body;
    int status;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"pay", Sprintf(R"({"answer":"%s","useRecommendation":true})", secret), 400,
            "the answer looks like it holds a secret; secrets are not recorded"},
           {"Pay", R"({"useRecommendation":true})", 404, "no topic 'Pay'"},
           {"pay", R"({"useRecommendation":"yes"})", 400,
            "body must be {answer | useRecommendation, proposed}"},
           {"pay", R"({"answer":"Green","useRecommendation":true})", 400,
            "give an answer or useRecommendation, not both"},
       }) {
    IdeaReply r = Call("POST", "/specify/shop/discovery/topics/" + c.topic +
                                   "/experience/questions/XQ-1/settle",
                       c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
  EXPECT_EQ(Call("POST", "/specify/shop/discovery/topics/pay/experience/questions/XQ-7/settle",
                 R"({"answer":"x"})")
                .status,
            404);
  EXPECT_EQ(Read("discovery/pay/experience.yaml"), kTopicRecord);
  EXPECT_TRUE(journal_.empty());
}

TEST_F(ExperienceQuestions, AnIdeasOwnAnswerPutsTheRecordBackWhenItsEventFails) {
  const std::string a = Asking("Pay with cards");
  const std::string b = Asking("Pay with vouchers");
  int calls = 0;
  api_->answer = [&](const std::string& root, const std::string& idea, const std::string& station,
                     const record::store::Event& e) -> Result<record::store::Event> {
    ++calls;
    if (idea == a) return record::store::Refuse(409, "", "idea is paused", "resume it");
    return record::Answer(root, idea, station, e);
  };
  auto asked = [&](const std::string& id) {
    ideaCall c;
    c.a = api_.get();
    c.project = "shop";
    c.dir = root_;
    c.by = owner_;
    c.now = At("2026-03-01T09:00:00Z");
    c.src = record::Sources{};
    c.idea = find(*api_, "shop", root_, id, c.src).value();
    EXPECT_FALSE(c.idea->Waits.empty());
    return answerAsked(c, c.idea->Waits.front(), "XQ-1", "Green");
  };
  IdeaResult failed = asked(a);
  ASSERT_FALSE(failed.answer.ok());
  EXPECT_EQ(failed.answer.error().message(), "idea is paused");
  EXPECT_EQ(Read("discovery/pay/experience.yaml"), kTopicRecord);
  EXPECT_EQ(calls, 1);

  IdeaResult done = asked(b);
  ASSERT_TRUE(done.answer.ok()) << done.answer.error().message();
  EXPECT_EQ(done.paths, (std::vector<std::string>{recordPath(b), "discovery/pay/experience.yaml"}));
  auto doc = nlohmann::json::parse(done.answer->json);
  ASSERT_EQ(doc["problems"].size(), 1u) << doc.dump();
  EXPECT_EQ(doc["problems"][0]["idea"], a);
  EXPECT_EQ(doc["problems"][0]["message"], "idea is paused");
  EXPECT_NE(Read("discovery/pay/experience.yaml").find("Green"), std::string::npos);
}

TEST_F(ExperienceAPI, SpecRequirementsAreLaidAgainstTheStandard) {
  Put(".vexa/experience.yaml", kProjectRules);
  Put("discovery/pay/topic.md", "# Payments\n");
  Put("specs/checkout.md",
      "# Checkout\n\n## Experience\n\n"
      "- **XR-1** (P1): The logo shows on the pay page\n"
      "- **XR-2**: Errors say what to do\n"
      "- **XR-3** (P 1): Spaced out\n"
      "- **XR-4** (P7): Missing\n");
  IdeaReply r = Call("GET", "/specify/shop/specs/checkout/experience");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto& reqs = r.doc["requirements"];
  ASSERT_EQ(reqs.size(), 4u) << r.body;
  EXPECT_TRUE(reqs[0]["problem"].is_null());
  EXPECT_EQ(reqs[0]["rule"]["id"], "P1");
  EXPECT_TRUE(reqs[1]["ruleId"].is_null());
  EXPECT_EQ(reqs[1]["problem"], "XR-2 names no rule of the experience standard");
  EXPECT_EQ(reqs[2]["problem"], "XR-3: \"P 1\" is not one rule's id");
  EXPECT_EQ(reqs[3]["problem"], "XR-4: P7 is not in the standard");
  EXPECT_EQ(Call("GET", "/specify/shop/specs/nope/experience").error(), "no spec 'nope'");
}

class GatesAndMocks : public ExperienceAPI {
 protected:
  record::Gate Declare(const std::string& idea, const std::string& gate, const std::string& file) {
    record::GateDeclaration d{gate, 1, "data-model", "the data model", file, "", "lead"};
    auto g = record::DeclareGate(root_, idea, At("2026-03-01T08:30:00Z"), d, owner_);
    EXPECT_TRUE(g.ok()) << g.error().message();
    return g.ok() ? *g : record::Gate{};
  }
  std::string DigestOf(const std::string& idea, const std::string& gate) {
    IdeaReply r = Idea("GET", idea + "/gates");
    for (const auto& g : r.doc["gates"]) {
      if (g["id"] == gate) return g["digest"];
    }
    return "";
  }
};

TEST_F(GatesAndMocks, AGateIsApprovedWithWhatThePersonRead) {
  const std::string idea = Make("Checkout");
  Put("docs/model.md", "orders have lines\n");
  Put("docs/flow.md", "pay, then ship\n");
  Declare(idea, "G-1", "docs/model.md");
  Declare(idea, "G-2", "docs/flow.md");
  const std::string model = DigestOf(idea, "G-1");
  const std::string flow = DigestOf(idea, "G-2");
  ASSERT_EQ(model.size(), 64u);

  IdeaReply noOrigin = Call("POST", "/specify/shop/ideas/" + idea + "/gates/G-1/approve",
                            "not json at all");
  EXPECT_EQ(noOrigin.status, 403);
  EXPECT_EQ(noOrigin.error(), "a review gate is approved from the console's page");

  IdeaReply ok = Call("POST", "/specify/shop/ideas/" + idea + "/gates/G-1/approve",
                      Sprintf(R"({"version": 1, "digest": "%s", "note": "fine"})", model), Page());
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.doc["state"], "approved");
  EXPECT_EQ(journal_.back(),
            (IdeaJournaled{"Review gate approved", {recordPath(idea) + "gates/"}}));

  Put("docs/flow.md", "pay, then ship, then bill\n");
  IdeaReply stale = Call("POST", "/specify/shop/ideas/" + idea + "/gates/G-2/approve",
                         Sprintf(R"({"version": 1, "digest": "%s"})", flow), Page());
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_TRUE(stale.error().ends_with(" changed since the gate was read")) << stale.error();

  for (const char* body : {R"({"version": 0})", R"({"digest": "x"})"}) {
    IdeaReply r = Call("POST", "/specify/shop/ideas/" + idea + "/gates/G-2/approve", body, Page());
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.error(), "name the version of the gate approved, as its read shows it");
  }
  EXPECT_EQ(Idea("GET", idea + "/gates/G-1").error(), "not found");
  EXPECT_EQ(Idea("GET", "nobody/gates").status, 404);
}

TEST_F(GatesAndMocks, AMockIsAcceptedFromThePageOnly) {
  const std::string idea = Make("Checkout");
  Put("design/cart.html", "<html></html>");
  record::MockProposal p{"cart", "new", "The cart", "shoppers", "what it is", "design/cart.html"};
  auto proposed = record::ProposeMock(root_, idea, p, owner_, At("2026-03-01T08:40:00Z"));
  ASSERT_TRUE(proposed.ok()) << proposed.error().message();

  IdeaReply page = Idea("GET", idea + "/mocks");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.doc["figures"]["screens"], 1);
  EXPECT_EQ(page.doc["figures"]["waiting"], 1);
  EXPECT_EQ(page.doc["allAccepted"], false);
  EXPECT_FALSE(page.doc["mocks"][0].contains("versions"));
  EXPECT_TRUE(page.doc["mocks"][0]["today"].is_null());
  EXPECT_TRUE(Idea("GET", idea + "/mocks/cart").doc.contains("versions"));

  IdeaReply refused = Call("POST", "/specify/shop/ideas/" + idea + "/mocks/cart/accept", "{}");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.error(), "a mock is accepted or sent back from the console's page");
  IdeaReply longComment =
      Call("POST", "/specify/shop/ideas/" + idea + "/mocks/cart/send-back",
           Sprintf(R"({"comment": "%s"})", std::string(4001, 'x')), Page());
  EXPECT_EQ(longComment.status, 400);
  IdeaReply accepted = Call("POST", "/specify/shop/ideas/" + idea + "/mocks/cart/accept", "", Page());
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(accepted.doc["state"], "accepted");
  EXPECT_EQ(journal_.back(), (IdeaJournaled{"Mock accepted", {recordPath(idea) + "mocks/"}}));
  EXPECT_EQ(Idea("GET", idea + "/mocks").doc["allAccepted"], true);
  EXPECT_EQ(Idea("GET", idea + "/mocks/home").error(),
            Sprintf("idea %s has no mock of the screen home", idea));
}

TEST_F(GatesAndMocks, TheScreensPageGroupsByUseAndListsWhatOpenIdeasAdd) {
  for (const auto& [id, used] : std::vector<std::pair<std::string, std::string>>{
           {"cart", "shoppers"}, {"admin", "staff"}, {"home", "shoppers"}}) {
    screens::Screen s;
    s.screen = id;
    s.title = "The " + id;
    s.used_by = used;
    s.version = 1;
    ASSERT_TRUE(screens::Write(root_, "<html></html>", s).ok());
  }
  const std::string idea = Make("Refunds");
  Put("design/refund.html", "<html></html>");
  Put("design/cart.html", "<html>new</html>");
  ASSERT_TRUE(record::ProposeMock(root_, idea,
                                  {"refunds", "new", "Refunds", "shoppers", "a new page",
                                   "design/refund.html"},
                                  owner_, At("2026-03-01T08:40:00Z"))
                  .ok());
  ASSERT_TRUE(record::ProposeMock(root_, idea,
                                  {"cart", "changes", "The cart", "shoppers", "a refund button",
                                   "design/cart.html"},
                                  owner_, At("2026-03-01T08:41:00Z"))
                  .ok());
  IdeaReply r = Call("GET", "/specify/shop/design/screens");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.doc["groups"].size(), 2u) << r.body;
  EXPECT_EQ(r.doc["groups"][0]["usedBy"], "shoppers");
  EXPECT_EQ(r.doc["groups"][0]["screens"].size(), 2u);
  EXPECT_EQ(r.doc["groups"][1]["usedBy"], "staff");
  ASSERT_EQ(r.doc["adding"].size(), 1u);
  EXPECT_EQ(r.doc["adding"][0]["idea"], idea);
  EXPECT_EQ(r.doc["adding"][0]["screens"][0]["screen"], "refunds");
  EXPECT_EQ(r.doc["changing"][0]["screens"], nlohmann::json::array({"cart"}));
  EXPECT_EQ(r.doc["beingAdded"], 1);
  EXPECT_EQ(r.doc["beingChanged"], 1);
  EXPECT_EQ(r.doc["accepted"], 3);
  EXPECT_TRUE(r.doc["cut"].is_null());
  EXPECT_TRUE(r.doc["withoutMock"].is_null());

  IdeaReply cart = Call("GET", "/specify/shop/design/screens/cart");
  ASSERT_EQ(cart.status, 200) << cart.body;
  EXPECT_EQ(cart.doc["openIdeas"], 1);
  EXPECT_EQ(cart.doc["file"], ".vexa/screens/cart.html");
  EXPECT_EQ(cart.doc["changedBy"][0]["idea"], idea);
  EXPECT_EQ(Call("GET", "/specify/shop/design/screens/nope").error(),
            "the project has no screen nope");
}

}  // namespace
}  // namespace vexa::companion::specify
