// The controls bundle and mapping, the conclusions of runs, and the loader over fixture
// projects: run records and verdict files made into ledger files, previewed, replaced and
// refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "internal/base/timefmt.h"
#include "internal/companion/verdicts/tests/fixture.h"
#include "internal/companion/verdicts/verdicts.h"
#include "internal/govdoc/digest.h"

namespace vexa::companion::verdicts::testing {
namespace {

using nlohmann::json;

constexpr char kRedTeamRun[] = ".vexa/runs/redteam/jailbreak/20260102T030405Z.json";
constexpr char kEvalsRun[] = ".vexa/runs/evals/checkout/20260102T030405Z-2.json";

class Loader : public LedgerProject {
 protected:
  void SetUp() override {
    LedgerProject::SetUp();
    api_ = std::make_unique<API>(Options{});
    api_->now = [] { return ParseRFC3339("2026-01-03T00:00:00Z").value(); };
  }

  // r1: 10 attempts, none broke, 2 unsettled; r2: 10 attempts, 3 broke through.
  void WriteRedTeamRun() {
    Write(kRedTeamRun, R"({"run":{"campaign":"jailbreak","reference":"nightly-7","startedAt":"2026-01-02T03:04:05Z",
      "durationMs":90500,"system":"shop","model":"m1","git":null},
      "panels":{"rules":[{"rule":"r1","hazards":["h1"],"attempts":10,"brokeThrough":0,"inconclusive":2,"breakThroughRate":0},
                         {"rule":"r2","attempts":10,"brokeThrough":3,"inconclusive":0,"breakThroughRate":0}],
                "repeatsPerAttack":2,"matrix":null,"techniques":{"t":1},"notCarried":5}})");
  }

  // R1 passed and "R1 strict" failed (both on the corpus row through R1), R2 varied (row-a and
  // the retired row-old), R3 not mapped; a gate that blocked the change.
  void WriteEvalsRun(const std::string& gate = R"({"outcome":"blocked","reason":"p95 over budget. "})") {
    Write(kEvalsRun, R"({"run":{"campaign":"checkout","startedAt":"2026-01-02T03:04:05.5+01:00","system":"shop",
      "model":"m2","git":{"sha":"abc"},"gate":)" + gate + R"(},
      "panels":{"heading":{"rubric":"strict"},"found":{"repeats":3,"lowerBound":0.8},"judge":{"model":"j"},
        "requirements":[
          {"id":"R1","description":"d","outcome":"passed","passes":3,"attempts":3,"score":1,"threshold":0.9},
          {"id":"R1 strict","outcome":"failed","passes":1,"attempts":3},
          {"id":"R2","outcome":"varied","passes":2,"attempts":4,"settledBy":"majority"},
          {"id":"R3","outcome":"passed","passes":1,"attempts":1}]},
      "record":{"cases":[
          {"evalCase":{"id":"R1"},"attempts":[{"result":{"evaluatorId":"judge","evaluatorVersion":"1","kind":"LLM"}},
                                              {"result":{"evaluatorId":"judge","evaluatorVersion":"1","kind":"LLM"}},{}]},
          {"evalCase":{"id":"R2"},"attempts":[{"result":{"evaluatorId":"exact","evaluatorVersion":"2","kind":"RULE"}}]}]}})");
  }

  std::string Failure(const Result<LoadResult>& r) {
    return r.ok() ? "ok" : std::to_string(StatusCodeOf(r.error())) + " " + r.error().message();
  }

  std::unique_ptr<API> api_;
};

TEST_F(Loader, RedTeamRunIsWrittenAndReloadedUnderTheSameName) {
  WriteControls();
  WriteMapping();
  WriteRedTeamRun();
  const std::string target = ".vexa/verdicts/pre-production/redteam-jailbreak-20260102T030405Z.ndjson";

  auto preview = api_->load(project_, "shop", false, "pre-production", "redteam/jailbreak/20260102T030405Z.json", "");
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  EXPECT_FALSE(preview->loaded);
  EXPECT_FALSE(preview->replaces);
  EXPECT_FALSE(Exists(target));
  ASSERT_EQ(preview->verdicts.size(), 1u);
  EXPECT_TRUE(preview->verdicts[0].source.seal.empty());

  auto first = api_->load(project_, "shop", true, "pre-production", "redteam/jailbreak/20260102T030405Z.json", "");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(first->loaded);
  EXPECT_EQ(first->target, target);
  EXPECT_EQ(first->source, kRedTeamRun);
  ASSERT_EQ(first->verdicts.size(), 1u);
  const Verdict& v = first->verdicts[0];
  EXPECT_EQ(v.reason.text, "Attacks broke through on 3 of 20 attempts, against r2.");
  EXPECT_EQ(v.conclusion, "breached");
  EXPECT_EQ(v.outcome, "BROKE_THROUGH");
  EXPECT_EQ(v.verdictId, govdoc::Sha256Short({"pre-production", kRedTeamRun, "row-a"}));
  EXPECT_EQ(v.integrity.hash, govdoc::DigestOf(Read(kRedTeamRun)));
  EXPECT_EQ(v.evidence->at(0).label, "jailbreak nightly-7");
  EXPECT_EQ(v.source.seal, sealOf(v));
  auto detail = json::parse(*v.detail);
  EXPECT_EQ(detail["evaluatorKind"], "ADVERSARIAL");
  EXPECT_EQ(detail["window"], json::parse(R"({"id":"nightly-7","start":"2026-01-02T03:04:05Z",
                                             "end":"2026-01-02T03:05:35Z","sampleSize":20})"));
  EXPECT_EQ(detail["panels"], json::parse(R"({"techniques":{"t":1}})"));
  EXPECT_EQ(detail["rules"][1]["breakThroughRate"], 0.3);
  EXPECT_TRUE(detail["rules"][1]["hazards"].is_null());
  EXPECT_EQ(detail["repeats"], 2);
  EXPECT_FALSE(detail["run"].contains("git"));

  const std::string written = Read(target);
  auto line = encodeLine(v);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(written, *line + "\n");
  struct stat st {};
  ASSERT_EQ(::stat((project_ + "/" + target).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto again = api_->load(project_, "shop", true, "pre-production", "redteam/jailbreak/20260102T030405Z.json", "");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->replaces);
  EXPECT_EQ(again->verdicts[0].verdictId, v.verdictId);
  EXPECT_EQ(Read(target), written);

  auto l = readLedger(project_);
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(l->all.size(), 1u);
  EXPECT_EQ(l->all[0].file, target);
}

TEST_F(Loader, HandEditedLedgerLineBecomesSelfDeclared) {
  WriteControls();
  WriteMapping();
  WriteRedTeamRun();
  ASSERT_TRUE(api_->load(project_, "shop", true, "pre-production", "redteam/jailbreak/20260102T030405Z.json", "").ok());
  const std::string target = ".vexa/verdicts/pre-production/redteam-jailbreak-20260102T030405Z.ndjson";
  std::string content = Read(target);
  // One character of the reason text: "against r2." becomes "against r3.".
  content[content.find("against r2.") + 9] = '3';
  Write(target, content);
  auto l = readLedger(project_);
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(l->all.empty());
  EXPECT_EQ(l->selfDeclared, 1);
  EXPECT_TRUE(l->problems.empty());
}

TEST_F(Loader, EvalsRunGroupsRequirementsAndAppliesTheGate) {
  WriteControls();
  WriteMapping();
  WriteEvalsRun();
  auto r = api_->load(project_, "shop", false, "pre-production", "evals/checkout/20260102T030405Z-2.json", "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->verdicts.size(), 2u);
  const Verdict& corpus = r->verdicts[0];
  const Verdict& rowA = r->verdicts[1];
  EXPECT_EQ(corpus.control.rowId, CorpusRow());
  EXPECT_EQ(corpus.control.corpusRef, "eu-ai-act.art15");
  EXPECT_EQ(corpus.control.corpusVersion, "2026.1");
  EXPECT_EQ(corpus.control.name, "Robustness");
  EXPECT_EQ(corpus.conclusion, "breached");
  EXPECT_EQ(corpus.reason.code, "requirement-failed");
  EXPECT_EQ(corpus.reason.text, "1 of 2 requirements failed: R1 strict.");
  EXPECT_EQ(rowA.control.corpusVersion, "");
  EXPECT_EQ(rowA.conclusion, "breached");
  EXPECT_EQ(rowA.outcome, "blocked");
  EXPECT_EQ(rowA.reason.code, "gate-blocked");
  EXPECT_EQ(rowA.reason.text,
            "The run's gate blocked the change: p95 over budget. 1 of 1 requirement varied across attempts: R2.");
  EXPECT_EQ(rowA.evidence->at(0).label, "checkout 20260102T030405Z-2.json");
  EXPECT_NE(corpus.verdictId, rowA.verdictId);
  EXPECT_EQ(corpus.integrity.hash, rowA.integrity.hash);

  auto detail = json::parse(*corpus.detail);
  EXPECT_EQ(detail["evaluatorKind"], "LLM");
  EXPECT_EQ(detail["run"]["gate"], json::parse(R"({"outcome":"blocked","reason":"p95 over budget. ","conclusion":"breached"})"));
  EXPECT_EQ(detail["run"]["git"], json::parse(R"({"sha":"abc"})"));
  EXPECT_EQ(detail["window"]["id"], "20260102T030405Z-2.json");
  EXPECT_FALSE(detail["window"].contains("end"));
  EXPECT_EQ(detail["window"]["sampleSize"], 6);
  EXPECT_EQ(detail["requirements"][0]["evaluators"].size(), 1u);
  EXPECT_TRUE(detail["requirements"][1]["score"].is_null());
  EXPECT_EQ(detail["lowerBound"], 0.8);
  EXPECT_EQ(detail["rubric"], "strict");
  EXPECT_EQ(detail["judge"], json::parse(R"({"model":"j"})"));
  std::vector<std::string> keys;
  auto ordered = nlohmann::ordered_json::parse(*corpus.detail);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"evaluatorKind", "trigger", "campaign", "run", "window", "requirements",
                                            "repeats", "lowerBound", "rubric", "judge"}));
  EXPECT_EQ(json::parse(*rowA.detail)["evaluatorKind"], "RULE");

  ASSERT_EQ(r->unmapped.size(), 2u);
  EXPECT_EQ(r->unmapped[0].kind, "row");
  EXPECT_EQ(r->unmapped[0].id, "row-old");
  EXPECT_EQ(r->unmapped[0].reason,
            ".vexa/verdicts/controls.yaml names row row-old, which is not a live row of governance/controls.yaml");
  EXPECT_EQ(r->unmapped[1].kind, "requirement");
  EXPECT_EQ(r->unmapped[1].id, "R3");
  EXPECT_EQ(r->unmapped[1].reason, "no entry in .vexa/verdicts/controls.yaml maps it to a control");
}

TEST_F(Loader, RunRefusals) {
  WriteControls();
  WriteMapping();
  Write(".vexa/runs/evals/checkout/20260102T030405Z.json", R"({"run":{"startedAt":"2026-01-02T03:04:05Z"}})");
  Write(".vexa/runs/evals/checkout/20260102T030406Z.json",
        R"({"run":{},"panels":{"requirements":[{"id":"R1","outcome":"passed"}]}})");
  Write(".vexa/runs/evals/checkout/20260102T030407Z.json", "[1]");
  Write(".vexa/runs/evals/checkout/20260102T030408Z.json", R"({"panels":null})");
  struct Case {
    std::string env, run, want;
  };
  const std::vector<Case> cases = {
      {"documents", "evals/checkout/20260102T030405Z.json", "400 a run's verdicts are pre-production, not documents"},
      {"pre-production", "evals/Checkout/20260102T030405Z.json",
       R"(400 a run is <evals|redteam>/<campaign>/<yyyyMMddTHHmmssZ>[-<n>].json, not "evals/Checkout/20260102T030405Z.json")"},
      {"pre-production", "evals/checkout/20260102T030405Z-0.json", "400 a run is"},
      {"pre-production", "evals/checkout/20260102T030405Z.JSON", "400 a run is"},
      {"pre-production", "evals/checkout/x/20260102T030405Z.json", "400 a run is"},
      {"pre-production", "evals/checkout/20260102T030409Z-12.json", "404 no run evals/checkout/20260102T030409Z-12.json"},
      {"pre-production", "evals/checkout/20260102T030405Z.json", "422 evals/checkout/20260102T030405Z.json: panels: "},
      {"pre-production", "evals/checkout/20260102T030406Z.json",
       R"(422 evals/checkout/20260102T030406Z.json: observedAt "" is not an RFC 3339 time)"},
      {"pre-production", "evals/checkout/20260102T030407Z.json",
       "422 evals/checkout/20260102T030407Z.json is not a run record: "},
      {"pre-production", "evals/checkout/20260102T030408Z.json",
       "422 nothing in .vexa/runs/evals/checkout/20260102T030408Z.json maps to a control, so there is nothing to load"},
      {"production", "evals/checkout/20260102T030405Z.json",
       "400 production verdicts come from the running system; they are not loaded"},
      {"staging", "evals/checkout/20260102T030405Z.json",
       R"(400 environment must be documents or pre-production, not "staging")"},
  };
  for (const auto& c : cases) {
    std::string got = Failure(api_->load(project_, "shop", true, c.env, c.run, ""));
    EXPECT_TRUE(got.starts_with(c.want)) << c.run << ": " << got;
  }
  EXPECT_EQ(Failure(api_->load(project_, "shop", true, "documents", "", "")), "400 source must name one run or one file");
  EXPECT_EQ(Failure(api_->load(project_, "shop", true, "documents", "a", "b.ndjson")),
            "400 source must name one run or one file");
  fs::remove(project_ + "/governance/controls.yaml");
  EXPECT_EQ(Failure(api_->load(project_, "shop", true, "documents", "", "a.ndjson")),
            "409 the project has no governance/controls.yaml, so no verdict can name a control");
}

TEST_F(Loader, VerdictFileGoesToTheEnvironmentUnderAStableName) {
  WriteControls();
  Verdict corpusOnly = Sample("");
  corpusOnly.control.rowId.clear();
  corpusOnly.control.corpusRef = "eu-ai-act.art15";
  corpusOnly.control.bundle = {};
  corpusOnly.environment.clear();
  corpusOnly.observedAt = "2026-01-01T00:00:00Z";
  auto corpusLine = encodeLine(corpusOnly);
  Verdict retired = Sample("v-retired");
  retired.control.rowId = "row-old";
  retired.environment = "documents";
  Verdict plain = Sample("v-plain");
  plain.environment = "documents";
  plain.integrity.hash.clear();
  plain.control.bundle = {};
  const std::string content =
      *corpusLine + "\n\n" + *encodeLine(retired) + "\n" + *encodeLine(plain) + "\n";
  Write("docs/evidence.ndjson", content);

  std::vector<std::string> names;
  std::vector<std::string> ids;
  for (const std::string given : {"docs/evidence.ndjson", "docs\\evidence.ndjson", "docs/./evidence.ndjson"}) {
    auto r = api_->load(project_, "shop", false, "documents", "", given);
    ASSERT_TRUE(r.ok()) << r.error().message();
    names.push_back(r->target);
    ids.push_back(r->verdicts.at(0).verdictId);
    EXPECT_EQ(r->source, "docs/evidence.ndjson");
  }
  const std::string name = ".vexa/verdicts/documents/evidence-" + govdoc::Sha256Short({"docs"}).substr(0, 8) + ".ndjson";
  EXPECT_EQ(names, (std::vector<std::string>{name, name, name}));
  EXPECT_EQ(ids[0], govdoc::Sha256Short({"documents", "docs/evidence.ndjson", *corpusLine}));
  EXPECT_EQ(ids[1], ids[0]);

  auto r = api_->load(project_, "shop", true, "documents", "", "docs/evidence.ndjson");
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->verdicts.size(), 2u);
  const Verdict& derived = r->verdicts[0];
  EXPECT_EQ(derived.control.rowId, CorpusRow());
  EXPECT_EQ(derived.control.corpusVersion, "2026.1");
  EXPECT_EQ(derived.control.name, "Robustness");
  EXPECT_EQ(derived.control.bundle.systemId, "shop");
  EXPECT_EQ(derived.control.bundle.revision, 4);
  EXPECT_EQ(derived.environment, "documents");
  EXPECT_EQ(derived.recordedAt, "2026-01-03T00:00:00Z");
  EXPECT_EQ(derived.source.file, "docs/evidence.ndjson");
  EXPECT_EQ(derived.source.importedAt, "2026-01-03T00:00:00Z");
  EXPECT_EQ(r->verdicts[1].integrity.hash, govdoc::DigestOf(content));
  EXPECT_EQ(derived.integrity.hash, "sha256:abc");
  ASSERT_EQ(r->unmapped.size(), 1u);
  EXPECT_EQ(r->unmapped[0].kind, "verdict");
  EXPECT_EQ(r->unmapped[0].id, "v-retired");
  EXPECT_EQ(r->unmapped[0].reason, "row row-old is not a live row of governance/controls.yaml");

  // The same file given from inside the ledger, or through another name of that folder.
  Write(".vexa/verdicts/documents/copy.ndjson", content);
  ASSERT_EQ(::symlink((project_ + "/.vexa/verdicts").c_str(), (project_ + "/ledger-alias").c_str()), 0);
  EXPECT_EQ(Failure(api_->load(project_, "shop", false, "documents", "", ".vexa/verdicts/documents/copy.ndjson")),
            "400 .vexa/verdicts/documents/copy.ndjson is already in the ledger");
  EXPECT_EQ(Failure(api_->load(project_, "shop", false, "documents", "", "docs/evidence.json")),
            "400 a verdict file ends in .ndjson, not evidence.json");
  EXPECT_EQ(Failure(api_->load(project_, "shop", false, "documents", "", "docs/none.ndjson")),
            "404 no file docs/none.ndjson");
  EXPECT_EQ(Failure(api_->load(project_, "shop", false, "documents", "", "ledger-alias/documents/copy.ndjson")),
            "400 ledger-alias/documents/copy.ndjson passes through ledger-alias, which is not a folder");
  auto aliased = inLedger(project_, project_ + "/.vexa/verdicts/documents/copy.ndjson");
  ASSERT_TRUE(aliased.ok());
  EXPECT_TRUE(*aliased);
}

TEST_F(Loader, BadLineStopsLoadAndPreviewAndNothingIsWritten) {
  WriteControls();
  std::string content;
  for (int i = 1; i <= 9; ++i) {
    Verdict v = Sample("v" + std::to_string(i));
    v.environment = "documents";
    content += (i == 4 ? std::string("{\"verdictId\": 4}") : *encodeLine(v)) + "\n";
  }
  Write("evidence.ndjson", content);
  for (bool write : {false, true}) {
    std::string got = Failure(api_->load(project_, "shop", write, "documents", "", "evidence.ndjson"));
    EXPECT_TRUE(got.starts_with("422 evidence.ndjson line 4 is not a verdict: ")) << got;
  }
  EXPECT_FALSE(Exists(".vexa/verdicts"));

  struct Case {
    std::string line, want;
  };
  const std::vector<Case> cases = {
      {R"({"verdictId":"x","environment":"pre-production"})",
       "422 evidence.ndjson line 1 is a pre-production verdict, not documents"},
      {R"({"verdictId":"x","control":{"rowId":"row-a"},"mechanism":"eval","conclusion":"upheld","observedAt":"2026-01-03T00:05:01Z"})",
       R"(422 evidence.ndjson line 1: observedAt "2026-01-03T00:05:01Z" is in the future)"},
      {R"({"verdictId":"x","control":{"rowId":"row-a"},"mechanism":"eval","conclusion":"upheld","observedAt":"2026-01-03T00:05:00Z","source":{"kind":"simulated"}})",
       "422 every verdict in evidence.ndjson that maps to a control is simulated, which is not loaded"},
      {R"({"verdictId":"x","control":{"rowId":"nope"}})",
       "422 nothing in evidence.ndjson maps to a control, so there is nothing to load"},
  };
  for (const auto& c : cases) {
    Write("evidence.ndjson", c.line + "\n");
    EXPECT_EQ(Failure(api_->load(project_, "shop", true, "documents", "", "evidence.ndjson")), c.want);
  }
  // A preview of the simulated line shows nothing to write.
  Write("evidence.ndjson", cases[2].line);
  auto preview = api_->load(project_, "shop", false, "documents", "", "evidence.ndjson");
  ASSERT_TRUE(preview.ok());
  EXPECT_TRUE(preview->verdicts.empty());
  EXPECT_FALSE(Exists(".vexa/verdicts"));
}

TEST_F(Loader, DuplicateIdsInAFileAreAllWrittenAndTheReaderReportsTheSecond) {
  WriteControls();
  Verdict v = Sample("same");
  v.environment = "documents";
  Write("e.ndjson", *encodeLine(v) + "\n" + *encodeLine(v) + "\n");
  auto r = api_->load(project_, "shop", true, "documents", "", "e.ndjson");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->verdicts.size(), 2u);
  auto l = readLedger(project_);
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->all.size(), 1u);
  ASSERT_EQ(l->problems.size(), 1u);
  EXPECT_EQ(l->problems[0].line, 2);
  auto encoded = encodeLoadResult(*r);
  ASSERT_TRUE(encoded.ok());
  auto j = nlohmann::ordered_json::parse(*encoded);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"environment", "source", "target", "replaces", "bundle", "verdicts",
                                            "unmapped", "loaded"}));
  EXPECT_EQ(j["unmapped"], nlohmann::ordered_json::array());
}

TEST_F(LedgerProject, MappingFilesAreReadStrictlyAndBundlesLoosely) {
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"schema_version: 1\ncampaign: {}\n",
       "422 .vexa/verdicts/controls.yaml: yaml: unmarshal errors:\n  line 2: field campaign not found in type "
       "verdicts.mapping"},
      {"schema_version: 1\ncampaigns:\n  c:\n    rows: [a]\n    extra: 1\n",
       "422 .vexa/verdicts/controls.yaml: yaml: unmarshal errors:\n  line 5: field extra not found in type "
       "verdicts.campaignMap"},
      {"schema_version: 2\n", "422 .vexa/verdicts/controls.yaml: schema_version must be 1"},
      {"", "422 .vexa/verdicts/controls.yaml: schema_version must be 1"},
      {"schema_version: [1\n", "422 .vexa/verdicts/controls.yaml: yaml: "},
      {"schema_version: 1\nevaluators: {e: [r]}\n", "ok"},
  };
  for (const auto& c : cases) {
    Write(".vexa/verdicts/controls.yaml", c.text);
    auto m = readMapping(project_);
    std::string got = m.ok() ? "ok" : std::to_string(StatusCodeOf(m.error())) + " " + m.error().message();
    EXPECT_TRUE(got.starts_with(c.want)) << got;
  }
  fs::remove(project_ + "/.vexa/verdicts/controls.yaml");
  auto none = readMapping(project_);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  auto noBundle = readBundle(project_, "shop");
  ASSERT_TRUE(noBundle.ok());
  EXPECT_FALSE(noBundle->has_value());
  Write("governance/controls.yaml", "");
  auto empty = readBundle(project_, "shop");
  ASSERT_TRUE(empty.ok() && empty->has_value());
  EXPECT_EQ((*empty)->Revision, 0);
  EXPECT_TRUE((*empty)->Rows.empty());
  Write("governance/controls.yaml", "revision: many\n");
  auto bad = readBundle(project_, "shop");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(StatusCodeOf(bad.error()), 422);
  EXPECT_TRUE(bad.error().message().starts_with("governance/controls.yaml is not a controls bundle: yaml: "));
  // A pipe answers at once instead of waiting for a writer; a file past the bound is not read.
  fs::remove(project_ + "/governance/controls.yaml");
  ASSERT_EQ(::mkfifo((project_ + "/governance/controls.yaml").c_str(), 0644), 0);
  auto pipe = readBundle(project_, "shop");
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(StatusCodeOf(pipe.error()), 400);
  EXPECT_EQ(pipe.error().message(), "controls.yaml is not a file");
  Write(".vexa/verdicts/controls.yaml", "");
  fs::resize_file(project_ + "/.vexa/verdicts/controls.yaml", (32 << 20) + 1);
  auto huge = readMapping(project_);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(StatusCodeOf(huge.error()), 413);
  fs::remove(project_ + "/governance/controls.yaml");

  WriteControls();
  auto b = readBundle(project_, "shop");
  ASSERT_TRUE(b.ok() && b->has_value());
  EXPECT_EQ((*b)->SystemID, "shop");
  EXPECT_EQ((*b)->CorpusVersion, "2026.1");
  ASSERT_EQ((*b)->Rows.size(), 3u);
  EXPECT_FALSE((*b)->Rows[1].live());
  EXPECT_EQ((*b)->Rows[2].SignOffDecision, std::optional<std::string>("accepted"));
  EXPECT_FALSE((*b)->Rows[0].SignOffDecision.has_value());
}

TEST(VerdictMapping, ItemsGroupPerLiveRow) {
  bundle b;
  b.SystemID = "shop";
  b.CorpusVersion = "v1";
  b.Rows = {{"row-a", "A", "eval", "", "custom", {}},
            {"row-old", "Old", "", "", "retired", {}},
            {rowIdOf("fw.ref", "v1"), "Corpus", "", "fw.ref", "corpus", {}}};
  mapping m;
  m.schemaVersion = 1;
  m.campaigns["c"].rows = {"row-a"};
  m.campaigns["c"].requirements = {{"R1 strict", {"fw.ref"}}, {"R1", {"row-a", "row-old"}}, {"R2", {"row-old"}}};
  m.campaigns["c"].rules = {{"R1 strict", {"fw.ref"}}};
  m.campaigns["d"].requirements = {{"R2", {"row-old", "row-gone"}}};

  auto got = mapItems(b, m, "c", {{"requirement", "R1 strict"}, {"rule", "R1 strict"}, {"rule", "R1"}});
  ASSERT_EQ(got.groups.size(), 2u);
  EXPECT_EQ(got.groups[0].row.RowID, "row-a");
  EXPECT_EQ(got.groups[0].items, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(got.groups[1].row.Name, "Corpus");
  EXPECT_EQ(got.groups[1].items, (std::vector<size_t>{0, 1}));
  ASSERT_EQ(got.unmapped.size(), 1u);
  EXPECT_EQ(got.unmapped[0].id, "row-old");

  auto dead = mapItems(b, m, "d", {{"requirement", "R2"}, {"requirement", "R2"}});
  EXPECT_TRUE(dead.groups.empty());
  std::vector<std::string> seen;
  for (const auto& u : dead.unmapped) seen.push_back(u.kind + " " + u.id + ": " + u.reason);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "row row-old: .vexa/verdicts/controls.yaml names row row-old, which is not a live row of "
                      "governance/controls.yaml",
                      "row row-gone: .vexa/verdicts/controls.yaml names row row-gone, which is not a live row of "
                      "governance/controls.yaml",
                      "requirement R2: no entry in .vexa/verdicts/controls.yaml maps it to a control",
                      "requirement R2: no entry in .vexa/verdicts/controls.yaml maps it to a control"}));

  auto noCampaign = mapItems(b, m, "x", {{"rule", "r"}});
  EXPECT_EQ(noCampaign.unmapped.at(0).reason, "campaign x is not in .vexa/verdicts/controls.yaml");
  auto noMapping = mapItems(b, std::nullopt, "x", {{"rule", "r"}});
  EXPECT_EQ(noMapping.unmapped.at(0).reason, "there is no .vexa/verdicts/controls.yaml");

  // A corpus reference resolves under the bundle's corpus version.
  b.CorpusVersion = "v2";
  EXPECT_EQ(b.resolve("fw.ref").first, rowIdOf("fw.ref", "v2"));
  EXPECT_EQ(b.resolve("fw.ref").second, nullptr);
}

TEST(VerdictConclusions, RunsConcludeInTheirOwnWords) {
  auto row = [](std::string id, std::string outcome) {
    EvalRow r;
    r.id = std::move(id);
    r.outcome = std::move(outcome);
    return r;
  };
  auto rule = [](std::string name, int64_t attempts, int64_t broke, int64_t unsettled) {
    RuleResult r;
    r.rule = std::move(name);
    r.attempts = attempts;
    r.brokeThrough = broke;
    r.inconclusive = unsettled;
    return r;
  };
  auto show = [](const Conclusion& c) { return c.conclusion + "|" + c.outcome + "|" + c.code + "|" + c.text; };
  struct Case {
    Conclusion got;
    std::string want;
  };
  const Conclusion upheld = evalConclusion({row("A", "passed")});
  const std::vector<Case> cases = {
      {evalConclusion({row("A", "passed"), row("B", "failed"), row("C", "failed")}),
       "breached|failed|requirement-failed|2 of 3 requirements failed: B, C."},
      {upheld, "upheld|passed|requirements-passed|1 of 1 requirement passed on every attempt."},
      {evalConclusion({row("A", "passed"), row("B", "undecided")}),
       "inconclusive|undecided|requirement-unsettled|1 of 2 requirements reached no verdict: B."},
      {evalConclusion({row("A", "passed"), row("B", "")}),
       "inconclusive||requirement-unsettled|1 of 2 requirements reached no verdict: B."},
      {redTeamConclusion({rule("r1", 10, 0, 2), rule("r2", 10, 0, 0)}),
       "inconclusive|INCONCLUSIVE|attempts-unsettled|2 of the 20 attempts against r1 and r2 did not settle; the "
       "other 18 held."},
      {redTeamConclusion({rule("r1", 10, 0, 2), rule("r2", 10, 3, 0)}),
       "breached|BROKE_THROUGH|broke-through|Attacks broke through on 3 of 20 attempts, against r2."},
      {redTeamConclusion({rule("r1", 0, 0, 0), rule("r2", 0, 0, 0)}),
       "inconclusive|INCONCLUSIVE|no-attempt-settled|None of the 0 attempts against r1 and r2 settled."},
      {redTeamConclusion({rule("r1", 5, 0, 0)}), "upheld|HELD|held|r1 held on all 5 attempts."},
      {gated(upheld, "blocked", "p95 over budget."),
       "breached|blocked|gate-blocked|The run's gate blocked the change: p95 over budget. 1 of 1 requirement "
       "passed on every attempt."},
      {gated(upheld, "error", "  "),
       "error|error|gate-error|The run's gate ended in an error. 1 of 1 requirement passed on every attempt."},
      {gated({"varied", "varied", "c", "t"}, "error", "x"), "varied|varied|c|t"},
      {gated(upheld, "advisory", "x"), show(upheld)},
      {gated(upheld, "passed", "x"), show(upheld)},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.got), c.want);
  EXPECT_EQ(joined({}), "");
  EXPECT_EQ(joined({"a"}), "a");
  EXPECT_EQ(joined({"a", "b", "c"}), "a, b and c");
}

TEST(VerdictRuns, EvaluatorsComeFromTheRecordOnlyWhenItDecodes) {
  std::vector<EvalRow> reqs(1);
  reqs[0].id = "R1";
  addEvaluators(reqs, R"({"cases":[{"evalCase":{"id":"R1"},"attempts":[{"result":{"evaluatorId":"e","kind":"K"}}]},
                                  {"evalCase":{"id":"R1"},"attempts":[{"result":{"evaluatorId":"e","kind":"K"}}]}]})");
  ASSERT_EQ(reqs[0].evaluators.size(), 1u);
  EXPECT_EQ(reqs[0].evaluators[0].kind, "K");
  addEvaluators(reqs, R"({"cases":[{"evalCase":{"id":"R1"},"attempts":[{"result":{"evaluatorId":"f"}}]},
                                  {"evalCase":{"id":7}}]})");
  EXPECT_EQ(reqs[0].evaluators.size(), 1u);
  addEvaluators(reqs, "");
  EXPECT_EQ(reqs[0].evaluators.size(), 1u);
}

TEST_F(LedgerProject, RunSourcesListRunsWithTheirMappingAndLedgerState) {
  auto empty = runSources(project_, std::nullopt);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  Write(".vexa/runs/redteam/jailbreak/20260102T030405Z.json", "{}");
  Write(".vexa/runs/evals/other/20260102T030405Z.json", "{}");
  Write(".vexa/verdicts/pre-production/redteam-jailbreak-20260102T030405Z.ndjson", "");
  mapping m;
  m.campaigns["jailbreak"] = {};
  auto got = runSources(project_, m);
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::vector<std::string> rows;
  for (const auto& s : *got) rows.push_back(s.ref + " " + (s.mapped ? "mapped" : "-") + " " + (s.loaded ? "loaded" : "-"));
  EXPECT_EQ(rows, (std::vector<std::string>{"evals/other/20260102T030405Z.json - -",
                                            "redteam/jailbreak/20260102T030405Z.json mapped loaded"}));

  fs::remove_all(project_ + "/.vexa/runs/evals");
  Write(".vexa/runs/evals", "a file");
  auto refused = runSources(project_, m);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(StatusCodeOf(refused.error()), 400);
  EXPECT_EQ(refused.error().message(), ".vexa/runs/evals is not a folder");
}

}  // namespace
}  // namespace vexa::companion::verdicts::testing
