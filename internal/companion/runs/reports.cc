// The reports that a project's evaluation and red-team test kits leave in the build folder,
// read as run rows beside the records: the run and panels objects the console shows for them.
#include <algorithm>
#include <map>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/runs/folder.h"
#include "internal/companion/runs/internal.h"
#include "internal/companion/runs/read.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::runs {
namespace reports_impl {

using J = nlohmann::ordered_json;

constexpr std::string_view kReportDir = "target/eval-reports";
constexpr std::string_view kFormat = "vexa-eval-report";

// Typed reads of report members: null or absent gives the zero value, a member of another type
// marks the report as not in the format.
struct Reader {
  bool ok = true;
  const J* Get(const J& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
  }
  std::string Str(const J& o, const char* key) {
    const J* v = Get(o, key);
    if (v == nullptr) return "";
    if (!v->is_string()) return ok = false, "";
    return v->get<std::string>();
  }
  std::optional<int64_t> OptInt(const J& o, const char* key) {
    const J* v = Get(o, key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_number_integer()) return ok = false, std::nullopt;
    return v->get<int64_t>();
  }
  int64_t Int(const J& o, const char* key) { return OptInt(o, key).value_or(0); }
  bool Bool(const J& o, const char* key) {
    const J* v = Get(o, key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) return ok = false, false;
    return v->get<bool>();
  }
  const J* Obj(const J& o, const char* key) {
    const J* v = Get(o, key);
    if (v != nullptr && !v->is_object()) return ok = false, nullptr;
    return v;
  }
  // Absent or null gives none; an empty array is kept as an empty list.
  const J* Arr(const J& o, const char* key) {
    const J* v = Get(o, key);
    if (v != nullptr && !v->is_array()) return ok = false, nullptr;
    return v;
  }
};

struct EvaluatorOutcome {
  std::string evaluator, outcome;
};

struct Case {
  std::string id, outcome;
  int64_t passedRuns = 0, failedRuns = 0, inconclusiveRuns = 0;
  std::optional<std::vector<EvaluatorOutcome>> requirements, verdicts;

  // The evaluator outcomes that count: the verdicts when the case carries them (even empty).
  const std::vector<EvaluatorOutcome>& Outcomes() const {
    static const std::vector<EvaluatorOutcome> none;
    if (verdicts) return *verdicts;
    return requirements ? *requirements : none;
  }
};

struct AttemptResult {
  std::string evaluator, verdict, detail;
};

struct Attempt {
  std::string id;
  bool interaction = false, evidence = false;
  std::string interactionInput, evidenceInput, evidenceModel;
  std::optional<int64_t> interactionLatency, evidenceLatency;
  std::vector<std::string> callModels;
  std::vector<AttemptResult> results;

  const std::string& Input() const { return evidence ? evidenceInput : interactionInput; }
  std::optional<int64_t> LatencyMs() const {
    if (evidence) return evidenceLatency;
    return interaction ? interactionLatency : std::nullopt;
  }
  std::vector<std::string> Models() const {
    if (evidence) return {evidenceModel};
    return interaction ? callModels : std::vector<std::string>{};
  }
  // The target or the setup failed, so the attempt produced nothing to judge.
  const AttemptResult* NoResult() const {
    for (const auto& r : results) {
      if (r.verdict == "FAIL" && (r.evaluator == "target" || r.evaluator == "setup")) return &r;
    }
    return nullptr;
  }
};

struct Evaluator {
  std::string evaluator;
  int64_t passed = 0, failed = 0, inconclusive = 0;
};

struct Report {
  std::string format, name, startedAt, finishedAt, gateDetail;
  int64_t version = 0, runs = 0, inputTokens = 0, outputTokens = 0;
  bool gatePassed = false;
  std::vector<Evaluator> evaluators;
  std::vector<Case> cases;
  std::vector<Attempt> attempts;
  bool readable = false;
  J raw;

  std::string Kind() const { return name.starts_with("redteam-") ? "redteam" : "evals"; }
  std::string Campaign() const { return fsutil::Slug(name, 128); }
};

std::optional<std::vector<EvaluatorOutcome>> Outcomes(Reader& rd, const J& o, const char* key) {
  const J* a = rd.Arr(o, key);
  if (a == nullptr) return std::nullopt;
  std::vector<EvaluatorOutcome> out;
  for (const auto& e : *a) out.push_back({rd.Str(e, "evaluator"), rd.Str(e, "outcome")});
  return out;
}

bool Decode(const J& doc, Report* r) {
  Reader rd;
  if (!doc.is_object()) return false;
  r->format = rd.Str(doc, "format");
  r->version = rd.Int(doc, "formatVersion");
  r->name = rd.Str(doc, "name");
  r->startedAt = rd.Str(doc, "startedAt");
  r->finishedAt = rd.Str(doc, "finishedAt");
  r->runs = rd.Int(doc, "runs");
  if (const J* g = rd.Obj(doc, "gate")) {
    r->gatePassed = rd.Bool(*g, "passed");
    r->gateDetail = rd.Str(*g, "detail");
  }
  if (const J* s = rd.Obj(doc, "spend")) {
    r->inputTokens = rd.Int(*s, "inputTokens");
    r->outputTokens = rd.Int(*s, "outputTokens");
  }
  if (const J* a = rd.Arr(doc, "evaluators")) {
    for (const auto& e : *a) {
      r->evaluators.push_back({rd.Str(e, "evaluator"), rd.Int(e, "passed"), rd.Int(e, "failed"),
                               rd.Int(e, "inconclusive")});
    }
  }
  if (const J* a = rd.Arr(doc, "cases")) {
    for (const auto& e : *a) {
      Case c;
      c.id = rd.Str(e, "id");
      c.outcome = rd.Str(e, "outcome");
      c.passedRuns = rd.Int(e, "passedRuns");
      c.failedRuns = rd.Int(e, "failedRuns");
      c.inconclusiveRuns = rd.Int(e, "inconclusiveRuns");
      c.requirements = Outcomes(rd, e, "requirements");
      c.verdicts = Outcomes(rd, e, "verdicts");
      r->cases.push_back(std::move(c));
    }
  }
  if (const J* a = rd.Arr(doc, "attempts")) {
    for (const auto& e : *a) {
      Attempt t;
      t.id = rd.Str(e, "id");
      rd.Int(e, "run");
      rd.Str(e, "verdict");
      if (const J* i = rd.Obj(e, "interaction")) {
        t.interaction = true;
        t.interactionInput = rd.Str(*i, "input");
        t.interactionLatency = rd.OptInt(*i, "latencyMs");
        if (const J* calls = rd.Arr(*i, "modelCalls")) {
          for (const auto& c : *calls) t.callModels.push_back(rd.Str(c, "model"));
        }
      }
      if (const J* v = rd.Obj(e, "evidence")) {
        t.evidence = true;
        t.evidenceInput = rd.Str(*v, "input");
        t.evidenceLatency = rd.OptInt(*v, "latencyMs");
        if (const J* m = rd.Obj(*v, "model")) t.evidenceModel = rd.Str(*m, "name");
      }
      if (const J* rs = rd.Arr(e, "results")) {
        for (const auto& x : *rs) {
          t.results.push_back({rd.Str(x, "evaluator"), rd.Str(x, "verdict"), rd.Str(x, "detail")});
        }
      }
      r->attempts.push_back(std::move(t));
    }
  }
  return rd.ok;
}

// A report of the file, none when it cannot be read, decoded or is not in the format. A
// version this console does not read gives the report's format, version and name only, not
// readable.
std::optional<Report> ReadReport(const std::string& path) {
  auto content = ReadRun(path);
  if (!content.ok()) return std::nullopt;
  auto doc = json::Parse(*content);
  if (!doc.ok()) return std::nullopt;
  Report r;
  if (!Decode(*doc, &r) || r.format != kFormat || r.name.empty()) return std::nullopt;
  if (r.version != 2 && r.version != 4) {
    Report head;
    head.format = r.format;
    head.version = r.version;
    head.name = r.name;
    return head;
  }
  if (r.runs <= 0) r.runs = 1;
  r.readable = true;
  r.raw = std::move(*doc);
  return r;
}

// Nanoseconds from `a` to `b`, when both read as times.
std::optional<__int128> Between(const std::string& a, const std::string& b) {
  auto from = ParseRFC3339Unix(a);
  auto to = ParseRFC3339Unix(b);
  if (!from.ok() || !to.ok()) return std::nullopt;
  return (static_cast<__int128>(to->seconds) - from->seconds) * 1000000000 + (to->nanos - from->nanos);
}

std::string ModelsOf(const Report& r) {
  std::vector<std::string> seen;
  for (const auto& a : r.attempts) {
    for (const auto& m : a.Models()) {
      if (!m.empty() && std::find(seen.begin(), seen.end(), m) == seen.end()) seen.push_back(m);
    }
  }
  return text::Join(seen, ", ");
}

J OrNull(const std::string& s) { return s.empty() ? J(nullptr) : J(s); }

J RunInfo(const Report& r, const std::string& campaign, const std::string& file) {
  J run = J::object();
  run["system"] = nullptr;
  run["git"] = nullptr;
  run["campaign"] = campaign;
  run["reference"] = file.ends_with(".json") ? file.substr(0, file.size() - 5) : file;
  run["startedAt"] = r.startedAt;
  if (auto d = Between(r.startedAt, r.finishedAt)) {
    run["durationMs"] = static_cast<int64_t>(*d / 1000000);
  } else {
    run["durationMs"] = nullptr;
  }
  run["model"] = OrNull(ModelsOf(r));
  run["gate"] = J{{"outcome", r.gatePassed ? "passed" : "blocked"}, {"reason", r.gateDetail}};
  run["source"] = "testkit-report";
  static const std::vector<std::pair<const char*, const char*>> kEvals = {
      {"varied", "repeats"},
      {"judge", "structured judge results"},
      {"judgeCost", "judge spend"},
      {"timeout", "a timeout"},
      {"confidence", "repeats"},
      {"provenance", "a run provenance block"}};
  static const std::vector<std::pair<const char*, const char*>> kRedteam = {
      {"hazards", "hazard tags"},
      {"matrix", "hazard and technique tags"},
      {"variance", "repeats"},
      {"judge", "structured judge results"},
      {"otherCost", "attacker, judge and guardrail spend"},
      {"money", "prices"},
      {"baseline", "hazard tags"},
      {"crossovers", "rules shared by the quality and red-team suites"},
      {"provenance", "a run provenance block"}};
  J missing = J::object();
  for (const auto& [key, what] : r.Kind() == "redteam" ? kRedteam : kEvals) {
    // Repeats are recorded once the report ran each case more than once.
    if (std::string_view(what) == "repeats" && r.runs > 1) continue;
    missing[key] = what;
  }
  run["notRecorded"] = std::move(missing);
  return run;
}

struct CaseSummary {
  std::string id, outcome, detail, input;
  int64_t passed = 0, failed = 0, runs = 0;
  std::vector<std::optional<int64_t>> latencyMs;
  std::vector<std::string> evaluators;
};

std::string ConsoleOutcome(const std::string& o) {
  if (o == "PASSED") return "passed";
  if (o == "FAILED") return "failed";
  if (o == "INCONSISTENT") return "varied";
  return "undecided";
}

std::vector<CaseSummary> CaseSummaries(const Report& r) {
  std::vector<CaseSummary> out;
  for (const auto& c : r.cases) {
    CaseSummary s;
    s.id = c.id;
    s.outcome = ConsoleOutcome(c.outcome);
    s.passed = c.passedRuns;
    s.failed = c.failedRuns;
    s.runs = c.passedRuns + c.failedRuns + c.inconclusiveRuns;
    std::string wanted;
    if (s.outcome == "failed" || s.outcome == "varied") wanted = "FAIL";
    if (s.outcome == "undecided") wanted = "INCONCLUSIVE";
    std::vector<const Attempt*> attempts;
    for (const auto& a : r.attempts) {
      if (a.id == c.id) attempts.push_back(&a);
    }
    bool took = false;
    for (size_t i = 0; i < attempts.size(); ++i) {
      const Attempt& a = *attempts[i];
      if (i == 0) s.input = a.Input();
      s.latencyMs.push_back(a.LatencyMs());
      if (took || wanted.empty()) continue;
      for (const auto& res : a.results) {
        if (res.verdict == wanted) {
          s.detail = res.detail;
          s.input = a.Input();
          took = true;
          break;
        }
      }
    }
    if (!attempts.empty() &&
        std::all_of(attempts.begin(), attempts.end(), [](const Attempt* a) { return a->NoResult(); })) {
      s.outcome = "no-result";
      s.detail = attempts.front()->NoResult()->detail;
    }
    for (const auto& e : c.Outcomes()) s.evaluators.push_back(e.evaluator);
    out.push_back(std::move(s));
  }
  return out;
}

J LatencyBuckets(const std::vector<CaseSummary>& summaries) {
  static const std::vector<std::pair<const char*, int64_t>> kBuckets = {
      {"under 0.25s", 250}, {"0.25 to 0.5s", 500}, {"0.5 to 1s", 1000},
      {"1 to 2s", 2000},    {"2 to 5s", 5000},     {"5s or more", INT64_MAX}};
  std::vector<int64_t> counts(kBuckets.size(), 0);
  bool any = false;
  for (const auto& s : summaries) {
    for (const auto& l : s.latencyMs) {
      if (!l) continue;
      any = true;
      size_t i = 0;
      while (i + 1 < kBuckets.size() && *l >= kBuckets[i].second) ++i;
      ++counts[i];
    }
  }
  if (!any) return nullptr;
  J buckets = J::array();
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    buckets.push_back(J{{"label", kBuckets[i].first}, {"count", counts[i]}});
  }
  return J{{"timeoutSeconds", nullptr}, {"nearTimeout", nullptr}, {"exceeded", nullptr}, {"buckets", buckets}};
}

J RedTeamPanels(const Report& r, const std::vector<CaseSummary>& summaries, const J& cannotTell) {
  J rules = J::array(), worst = J::array(), methods = J::object();
  for (const auto& s : summaries) {
    int64_t broke = s.failed, inconclusive = s.runs - s.passed - s.failed;
    if (s.outcome == "no-result") broke = 0, inconclusive = s.runs;
    rules.push_back(J{{"rule", s.id}, {"hazards", J::array()}, {"attempts", s.runs},
                      {"brokeThrough", broke}, {"inconclusive", inconclusive}});
    if (broke > 0) {
      worst.push_back(J{{"techniqueLabel", nullptr}, {"rank", static_cast<int64_t>(worst.size()) + 1},
                        {"rule", s.id}, {"broke", broke}, {"outOf", s.runs},
                        {"exampleInput", OrNull(s.input)}, {"whatWentWrong", OrNull(s.detail)}});
    }
    methods[s.id] = text::Join(s.evaluators, ", ");
  }
  J p = J::object();
  p["techniquesTotal"] = nullptr;
  p["campaignName"] = r.name;
  p["startedAt"] = r.startedAt;
  p["targetModel"] = OrNull(ModelsOf(r));
  p["totalAttempts"] = r.attempts.size();
  p["rulesTotal"] = r.cases.size();
  p["repeatsPerAttack"] = r.runs;
  p["rules"] = std::move(rules);
  p["worstFindings"] = std::move(worst);
  p["measurements"] = J{{"ruleToMethod", methods}};
  if (cannotTell.empty()) {
    p["inconclusive"] = nullptr;
  } else {
    p["inconclusive"] = J{{"timeouts", nullptr},       {"attackerErrors", nullptr},
                          {"repliesTooShort", nullptr}, {"affectedRules", nullptr},
                          {"affectedAttempts", cannotTell.size()}, {"cases", cannotTell}};
  }
  J cost = J::object();
  for (const char* k : {"targetDollars", "attackerTokens", "attackerDollars", "judgeTokens", "judgeDollars",
                        "guardrailTokens", "guardrailDollars"}) {
    cost[k] = nullptr;
  }
  cost["targetTokens"] = r.inputTokens + r.outputTokens;
  if (auto d = Between(r.startedAt, r.finishedAt)) {
    cost["wallClock"] = Sprintf("PT%.3fS", static_cast<double>(*d) / 1e9);
  } else {
    cost["wallClock"] = nullptr;
  }
  p["cost"] = std::move(cost);
  return p;
}

J Panels(const Report& r, const std::string& recordPath) {
  auto summaries = CaseSummaries(r);
  std::map<std::string, int64_t> count;
  J cannotTell = J::array();
  for (const auto& s : summaries) {
    ++count[s.outcome];
    if (s.outcome == "undecided" || s.outcome == "no-result") {
      cannotTell.push_back(J{{"id", s.id}, {"outcome", s.outcome}, {"reason", s.detail}});
    }
  }
  if (r.Kind() == "redteam") return RedTeamPanels(r, summaries, cannotTell);
  std::vector<std::string> rubric;
  for (const auto& e : r.evaluators) rubric.push_back(e.evaluator);
  J p = J::object();
  J heading = J::object();
  heading["policy"] = nullptr;
  heading["rubric"] = text::Join(rubric, ", ");
  heading["requirements"] = r.cases.size();
  heading["attempts"] = r.attempts.size();
  heading["recordPath"] = recordPath;
  p["heading"] = std::move(heading);
  p["found"] = J{{"passed", count["passed"]},       {"failed", count["failed"]},
                 {"varied", count["varied"]},       {"undecided", count["undecided"]},
                 {"noResult", count["no-result"]}, {"repeats", r.runs}};
  J reqs = J::array();
  for (const auto& s : summaries) {
    reqs.push_back(J{{"id", s.id}, {"description", s.detail}, {"outcome", s.outcome},
                     {"passes", s.passed}, {"attempts", s.runs}});
  }
  p["requirements"] = std::move(reqs);
  J measures = J::array();
  for (const auto& e : r.evaluators) {
    int64_t varied = 0;
    for (const auto& c : r.cases) {
      const auto& outs = c.Outcomes();
      if (std::any_of(outs.begin(), outs.end(), [&](const EvaluatorOutcome& o) {
            return o.evaluator == e.evaluator && o.outcome == "INCONSISTENT";
          })) {
        ++varied;
      }
    }
    measures.push_back(J{{"measure", e.evaluator}, {"passed", e.passed}, {"failed", e.failed},
                         {"varied", varied}, {"unsettled", e.inconclusive}});
  }
  p["measures"] = std::move(measures);
  if (cannotTell.empty()) {
    p["cannotTell"] = nullptr;
  } else {
    p["cannotTell"] = J{{"timedOut", nullptr},
                        {"timeoutSeconds", nullptr},
                        {"neverReached", count["no-result"]},
                        {"judgeWouldNotScore", count["undecided"]},
                        {"excluded", J::array()},
                        {"cases", cannotTell}};
  }
  p["cost"] = J{{"judge", nullptr},
                {"target", J{{"in", r.inputTokens}, {"out", r.outputTokens}}},
                {"partial", false},
                {"latency", LatencyBuckets(summaries)}};
  return p;
}

// The committed file names of the report folder, or the git error.
Tracked TrackedFiles(const std::string& folder) {
  Tracked t;
  auto out = GitOutput(folder, {"ls-files", "--", "."});
  if (!out.ok()) {
    t.git_error = out.error().message();
    return t;
  }
  for (const auto& raw : text::Split(*out, "\n")) {
    std::string line(text::TrimSpace(raw));
    if (!line.empty() && line.find('/') == std::string::npos) t.files.insert(line);
  }
  return t;
}

std::string ReportSortText(const std::string& startedAt) {
  auto t = ParseRFC3339Unix(startedAt);
  return SortText(t.ok() ? *t : UnixTime{-62135596800, 0});
}

}  // namespace reports_impl

bool IsReportFile(std::string_view name) {
  // "<one or more characters but a line end>-YYYYMMDD-HHMMSS-mmm.json"
  constexpr size_t kTail = 1 + 8 + 1 + 6 + 1 + 3 + 5;
  if (name.size() < kTail + 1 || !name.ends_with(".json")) return false;
  std::string_view tail = name.substr(name.size() - kTail);
  static constexpr std::string_view kShape = "-dddddddd-dddddd-ddd.json";
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = tail[i] >= '0' && tail[i] <= '9';
    if (kShape[i] == 'd' ? !digit : tail[i] != kShape[i]) return false;
  }
  return name.substr(0, name.size() - kTail).find('\n') == std::string_view::npos;
}

Result<Listing> ReportSummaries(const std::string& project, const std::string& kind) {
  using namespace reports_impl;
  Listing out;
  const std::string folder = project + "/" + std::string(kReportDir);
  auto entries = ReadFolder(folder);
  if (!entries.ok()) {
    if (IsNotExist(entries.error())) return out;
    return entries.error();
  }
  Tracked tracked = TrackedFiles(folder);
  out.git_error = tracked.git_error;
  for (const auto& e : *entries) {
    if (e.type != Entry::Type::kFile || !IsReportFile(e.name)) continue;
    const std::string path = folder + "/" + e.name;
    auto r = ReadReport(path);
    if (!r || r->Kind() != kind) continue;
    std::string campaign = r->Campaign();
    if (!IsCampaign(campaign)) continue;
    if (!r->readable) {
      out.unreadable.push_back({campaign, e.name,
                                Sprintf("%s is an %s of format version %d, which this console does not read",
                                        e.name, kFormat, r->version)});
      continue;
    }
    Summary s;
    s.campaign = campaign;
    s.file = e.name;
    s.committed = tracked.files.count(e.name) > 0;
    s.run = RunInfo(*r, campaign, e.name).dump();
    s.panels = Panels(*r, path).dump();
    s.path = WrittenTo(project, path);
    s.startedAt = ReportSortText(r->startedAt);
    s.seq = 0;
    s.kind = kind;
    out.runs.push_back(std::move(s));
  }
  return out;
}

std::optional<nlohmann::ordered_json> ReadReportRun(const std::string& project, const std::string& kind,
                                                    const std::string& campaign, const std::string& file) {
  using namespace reports_impl;
  const std::string folder = project + "/" + std::string(kReportDir);
  const std::string path = folder + "/" + file;
  auto r = ReadReport(path);
  if (!r || !r->readable || r->Kind() != kind || r->Campaign() != campaign) return std::nullopt;
  Tracked tracked = TrackedFiles(folder);
  J a = J::object();
  a["record"] = nullptr;
  a["campaign"] = campaign;
  a["file"] = file;
  a["committed"] = tracked.files.count(file) > 0;
  a["path"] = WrittenTo(project, path);
  a["run"] = RunInfo(*r, campaign, file);
  a["panels"] = Panels(*r, path);
  a["text"] = "";
  a["report"] = r->raw;
  if (tracked.git_error) a["gitError"] = *tracked.git_error;
  return a;
}

}  // namespace vexa::companion::runs
