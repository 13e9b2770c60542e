// Officers' edits of controls.yaml over a started project: custom and chosen controls, retiring,
// sign-offs, and the validation of custom controls in its fixed order.
#include <pwd.h>

#include "internal/companion/policies/tests/workbench_fixture.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::policies::testing {
namespace {

using govdoc::Map;
using govdoc::Value;

class PoliciesControls : public Workbench {
 protected:
  void SetUp() override {
    Workbench::SetUp();
    Start();
  }
  Map Custom(const std::string& name) {
    return json(R"({"name":")" + name + R"(","summary":"Checks outputs","applies_to":["operator"],
      "enforcement_locus":"fully-vexa","mechanism":"gate","rationale":" why ",
      "evidence":{"type":"aud-event","name":"gate log","content":"","freshness":" 1d "},
      "mechanism_config":{"threshold":3}})");
  }
  int64_t Revision() { return revisionOf(DocOf("controls.yaml")); }
};

std::string messageOf(const Result<void>& r) { return r.ok() ? "ok" : r.error().message(); }

TEST_F(PoliciesControls, CustomValidationRefusesInItsOrder) {
  // Each step fills in the member the previous refusal named; the refusal before each step must
  // be exactly the one listed, so a check run out of order shows up as the wrong text.
  Map req = json(R"({"human_config":{"subject_kind":"x","mode":"x","trigger":{"detector":"x"},
      "routing":{"review_mode":"x"},"timeout_behaviour":"x","strength":{"pre-production":"x","production":"x"}},
      "mechanism_config":{"scope":"x","affected_calls":"x"}})");
  Map human = req.Get("human_config").asMap();
  Map halt = req.Get("mechanism_config").asMap();
  const struct {
    std::string refusal;
    std::function<void()> fix;
  } steps[] = {
      {"name is required", [&] { req.Set("name", " Halt switch "); }},
      {"summary is required", [&] { req.Set("summary", "Stops the system"); }},
      {"applies_to must include at least one role", [&] { req.Set("applies_to", govdoc::List{"operator"}); }},
      {"enforcement_locus must be one of [fully-vexa, partially-vexa, human-only]",
       [&] { req.Set("enforcement_locus", "human-only"); }},
      {"mechanism must be one of [gate, sanitizer, guardrail, eval, human]", [&] { req.Set("mechanism", "human"); }},
      {"flavor must be one of [human-domain-decision, human-system-authorization, human-monitoring, human-feedback, "
       "human-halt]",
       [&] { req.Set("flavor", "human-halt"); }},
      {"evidence.type must be one of [external-artifact, aud-event, td-document, l1-field, extension, parameter-pack]",
       [&] { req.Set("evidence", json(R"({"type":"aud-event"})")); }},
      {"evidence.name is required", [&] { req.Get("evidence").asMap().Set("name", "halt log"); }},
      {"human_config.subject_kind must be one of [action, behaviour, change, system, output]",
       [&] { human.Set("subject_kind", " system "); }},
      {"human_config.mode must be one of [HITL, HOTL, HALT]", [&] { human.Set("mode", "HALT"); }},
      {"human_config.trigger.detector must be one of [tool-policy, guardrail, eval, monitor, workflow, change-request, "
       "person]",
       [&] { human.Get("trigger").asMap().Set("detector", "monitor"); }},
      {"human_config.routing.review_mode must be one of [SINGLE, TWO_PERSON, N_OF_M, CONSENSUS]",
       [&] { human.Get("routing").asMap().Set("review_mode", nullptr); }},
      {"human_config.timeout_behaviour must be one of [RAISE_TIMEOUT, RESUME_WITH_DEFAULT, ESCALATE, ABANDON]",
       [&] { human.Set("timeout_behaviour", "ESCALATE"); }},
      {"human_config.strength.pre-production must be one of [prevent, warn, record]",
       [&] { human.Get("strength").asMap().Set("pre-production", "warn"); }},
      {"human_config.strength.production must be one of [prevent, warn, record]",
       [&] { human.Get("strength").asMap().Set("production", "prevent"); }},
      {"halt_config.scope must be one of [system, service, capability]", [&] { halt.Set("scope", "service"); }},
      {"halt_config.affected_calls must be one of [all-runtime-operations, tool-calls-only, llm-calls-only, "
       "write-operations-only]",
       [&] { halt.Set("affected_calls", "tool-calls-only"); }},
      {"halt_config.target is required when halt_config.scope is service or capability",
       [&] { halt.Set("target", " checkout "); }},
  };
  for (const auto& step : steps) {
    auto r = validateCustom(req);
    ASSERT_EQ(messageOf(r), step.refusal);
    EXPECT_EQ(jsonhttp::StatusOf(r.error()), 400);
    step.fix();
  }
  EXPECT_EQ(messageOf(validateCustom(req)), "ok");
  // The wider reading of mechanisms is for whole documents only.
  Map upper = req.Clone();
  upper.Set("mechanism", "HITL");
  EXPECT_EQ(messageOf(validateCustom(upper)), "mechanism must be one of [gate, sanitizer, guardrail, eval, human]");
}

TEST_F(PoliciesControls, HumanHaltControlIsStoredWholeAndSystemScopeDropsTarget) {
  Map req = json(R"({"name":"Halt switch","summary":"Stops it","applies_to":["operator"],
    "enforcement_locus":"human-only","mechanism":"human","flavor":" human-halt ",
    "evidence":{"type":"aud-event","name":"halt log"},
    "human_config":{"mode":"HALT","trigger":{"detector":"person","extra":1},"sla_target":" 5m "},
    "mechanism_config":{"scope":" system ","target":"checkout","affected_calls":"all-runtime-operations"}})");
  auto r = addCustom(*api_, g_, req, 0);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Map runtime = Rows().at(0).Get("vexa_runtime").asMap();
  const Map hc = runtime.Get("human_config").asMap();
  EXPECT_EQ(hc.Keys(), (std::vector<std::string>{
                           "flavor", "subject_kind", "mode", "blocking", "trigger", "routing", "accountable_owner",
                           "sla_target", "timeout_behaviour", "timeout_default", "escalation_chain", "allowed_actions",
                           "sticky_modes", "rationale_required", "minimum_review_seconds", "ai_recommendation",
                           "strength", "shadow"}));
  EXPECT_EQ(govdoc::toJSON(hc.Get("trigger")),
            R"({"detector":"person","condition":null,"metric":null,"comparison":null,"threshold":null,"window":null,"baseline":null})");
  EXPECT_EQ(hc.Get("sla_target").asString(), " 5m ");  // stored as given
  EXPECT_EQ(hc.Get("flavor").asString(), "human-halt");
  EXPECT_EQ(govdoc::toJSON(runtime.Get("halt_config")), R"({"scope":" system ","affected_calls":"all-runtime-operations"})");
  EXPECT_EQ(govdoc::toJSON(runtime.Get("mechanisms")), R"([{"kind":"human","flavor":"human-halt"}])");
}

TEST_F(PoliciesControls, CustomRowsOfOneNameInOneSecondGetTheirOwnIds) {
  auto a = addCustom(*api_, g_, Custom("Output gate"), 0);
  auto b = addCustom(*api_, g_, Custom("Output gate"), 1);
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string idA = a->Get("row_id").asString(), idB = b->Get("row_id").asString();
  EXPECT_EQ(idA, "custom-" + govdoc::Sha256Short({"Output gate", api_->nowISO()}).substr(0, 12));
  EXPECT_NE(idA, idB);
  EXPECT_EQ(idB.size(), idA.size());
  EXPECT_TRUE(validateControls(DocOf("controls.yaml")).empty());
  // Both stay reachable.
  ASSERT_TRUE(retireRow(*api_, g_, idB, 2).ok());
  ASSERT_TRUE(signOff(*api_, g_, idA, json(R"({"decision":"approve"})"), 3).ok());

  const Map row = Rows().at(0);
  EXPECT_EQ(govdoc::toJSON(row.Get("vexa_runtime")),
            R"({"enforcement_locus":"fully-vexa","mechanisms":[{"kind":"gate","flavor":"custom-gate"}],)"
            R"("evidence_required":[{"type":"aud-event","name":"gate log","content":"","freshness":"1d"}],)"
            R"("gate_config":{"threshold":3}})");
  EXPECT_EQ(row.Get("rationale").asString(), "why");
  EXPECT_TRUE(row.Has("corpus_ref") && row.Get("corpus_ref").isNull());
  EXPECT_EQ(Revision(), 4);
}

TEST_F(PoliciesControls, ChoosingControls) {
  // C-PII is derived once personal data is answered.
  ASSERT_TRUE(applyAnswers(*api_, g_, Pinned(), govdoc::obj("pii", true), std::nullopt, 0).ok());
  const std::string derivedId = Rows().at(0).Get("row_id").asString();
  ASSERT_TRUE(signOff(*api_, g_, derivedId, json(R"({"decision":"waive","rationale":"covered by DPA"})"), 1).ok());

  auto live = addChosen(*api_, g_, Pinned(), "C-PII", 2);
  ASSERT_FALSE(live.ok());
  EXPECT_EQ(live.error().message(), "C-PII is already in the draft as row " + derivedId);
  EXPECT_EQ(jsonhttp::StatusOf(live.error()), 409);
  auto missing = addChosen(*api_, g_, Pinned(), "C-NONE", 2);
  EXPECT_EQ(missing.error().message(), "corpus control C-NONE is not in the pinned corpus 2026.1");

  auto chosen = addChosen(*api_, g_, Pinned(), "C-LOG", 2);
  ASSERT_TRUE(chosen.ok()) << chosen.error().message();
  EXPECT_EQ(chosen->Get("controls_revision").asInt64(), 3);
  const std::string before = ReadGov("controls.yaml");
  auto again = addChosen(*api_, g_, Pinned(), "C-LOG", 0);  // stale, but nothing to change
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(govdoc::toJSON(*again),
            R"({"ok":true,"row_id":")" + chosen->Get("row_id").asString() + R"(","controls_revision":3})");
  EXPECT_EQ(ReadGov("controls.yaml"), before);
  const Map prov = Rows().at(1).Get("provenance").asMap();
  EXPECT_EQ(prov.Keys(), (std::vector<std::string>{"kind", "corpus_version", "chosen_by"}));
  EXPECT_EQ(prov.Get("chosen_by").asMap().Get("user").asString(), LocalUser());

  // Once the derived row is retired, choosing the control brings it back with its sign-off.
  ASSERT_TRUE(applyAnswers(*api_, g_, Pinned(), govdoc::obj("pii", false), std::nullopt, 1).ok());
  ASSERT_EQ(kindOf(Rows().at(0)), "retired");
  auto revived = addChosen(*api_, g_, Pinned(), "C-PII", 4);
  ASSERT_TRUE(revived.ok()) << revived.error().message();
  EXPECT_EQ(revived->Get("row_id").asString(), derivedId);
  const Map row = Rows().at(0);
  EXPECT_EQ(kindOf(row), "chosen");
  EXPECT_EQ(row.Get("rationale").asString(), "Personal data is minimised.");
  EXPECT_EQ(row.Get("sign_off").asMap().Get("decision").asString(), "waive");
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(PoliciesControls, SignOffsKeepTheirHistory) {
  auto added = addCustom(*api_, g_, Custom("Output gate"), 0);
  const std::string id = added->Get("row_id").asString();
  auto first = signOff(*api_, g_, id, json(R"({"decision":"approve","rationale":"  "})"), 1);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->Get("sign_off").asMap().Has("rationale"));
  clock_ += std::chrono::seconds(60);
  ASSERT_TRUE(signOff(*api_, g_, id, json(R"({"decision":"waive","rationale":"accepted risk"})"), 2).ok());
  const Map row = Rows().at(0);
  EXPECT_EQ(govdoc::toJSON(row.Get("sign_off_history")),
            R"([{"decision":"approve","reviewer":")" + LocalUser() + R"(","at":"2026-12-17T09:33:20Z"}])");
  EXPECT_EQ(govdoc::toJSON(row.Get("sign_off")), R"({"decision":"waive","reviewer":")" + LocalUser() +
                                                     R"(","at":"2026-12-17T09:34:20Z","rationale":"accepted risk"})");

  const struct {
    std::string body;
    int status;
    std::string message;
  } refusals[] = {
      {R"({"decision":"maybe"})", 400, "decision must be one of [approve, waive, reject]"},
      {R"({"decision":"reject"})", 400, "a rationale is required to reject a control"},
      {R"({"decision":"waive","rationale":"x"})", 409, ""},  // stale revision
  };
  for (const auto& c : refusals) {
    auto r = signOff(*api_, g_, id, json(c.body), 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(jsonhttp::StatusOf(r.error()), c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  auto stale = signOff(*api_, g_, id, json(R"({"decision":"approve"})"), 0);
  EXPECT_EQ(stale.error().message(), "controls.yaml changed elsewhere: it is at revision 3, this change was based on 0");
  EXPECT_EQ(govdoc::toJSON(httpExtraOf(stale.error())), R"({"revision":3})");
}

TEST_F(PoliciesControls, RetiredAndInheritedRowsRefuseTheirDecisions) {
  PutGov("controls.yaml",
         "revision: 5\n"
         "rows:\n"
         "- row_id: base-1\n"
         "  name: Corporate rule\n"
         "  mechanism: gate\n"
         "  provenance: {kind: inherited, inherited_from: {baseline: corp, version: '3'}}\n"
         "- just a note\n"
         "- row_id: own-1\n"
         "  name: Old custom\n"
         "  mechanism: gate\n"
         "  provenance: {kind: officer, authored_by: {user: workbench-user, at: '2026-01-01T00:00:00Z'}}\n");
  auto reject = signOff(*api_, g_, "base-1", json(R"({"decision":"reject","rationale":"no"})"), 5);
  EXPECT_EQ(reject.error().message(),
            "row base-1 is inherited from corporate policy and cannot be removed; waive it with a rationale instead");
  EXPECT_EQ(retireRow(*api_, g_, "base-1", 5).error().message(),
            "only custom (officer-authored) and chosen controls may be retired");
  EXPECT_EQ(retireRow(*api_, g_, "nope", 5).error().message(), "row nope not found");

  ASSERT_TRUE(retireRow(*api_, g_, "own-1", 5).ok());
  const std::vector<Map> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);  // the note between the rows is dropped
  EXPECT_EQ(govdoc::toJSON(rows[1].Get("provenance")),
            R"({"kind":"retired","previous_kind":"authored","authored_by":{"user":"workbench-user","at":"2026-01-01T00:00:00Z"},)"
            R"("retired":{"at":"2026-12-17T09:33:20Z","by":"workbench-user","reason":"retired by officer"}})");
  auto retired = signOff(*api_, g_, "own-1", json(R"({"decision":"approve"})"), 6);
  EXPECT_EQ(retired.error().message(), "row own-1 is retired; only live rows are signed off");
  EXPECT_EQ(jsonhttp::StatusOf(retired.error()), 409);
  EXPECT_EQ(Revision(), 6);
  EXPECT_EQ(DocOf("controls.yaml").Keys(), (std::vector<std::string>{"revision", "rows", "updated_at"}));
}

TEST_F(PoliciesControls, LocalUserIsTheAccountName) {
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(LocalUser(), pw->pw_name);
  EXPECT_TRUE(knownMechanism("hitl"));
  EXPECT_TRUE(knownMechanism("gate"));
  EXPECT_FALSE(knownMechanism("Gate"));
  EXPECT_FALSE(knownMechanism("policy"));
}

}  // namespace
}  // namespace vexa::companion::policies::testing
