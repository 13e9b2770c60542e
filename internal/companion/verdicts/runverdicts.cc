// Turning one evaluation or red-team run record into pre-production verdicts.
#include "internal/companion/verdicts/runverdicts.h"

#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/runs/folder.h"
#include "internal/companion/runs/read.h"
#include "internal/companion/runs/runs.h"
#include "internal/companion/verdicts/internal.h"
#include "internal/companion/verdicts/jsonread.h"
#include "internal/companion/verdicts/ledger.h"
#include "internal/govdoc/digest.h"

namespace vexa::companion::verdicts {
namespace runverdicts_impl {

using namespace jsonread;  // NOLINT: the typed reads of every member below

// The red-team panels carried into a verdict's detail, in this order.
const std::vector<const char*> kCampaignPanels{"hazardRollup", "techniques", "matrix",
                                               "variance",     "worstFindings", "inconclusive"};

std::string gateConclusion(const std::string& outcome) {
  if (outcome == "passed") return "upheld";
  if (outcome == "blocked") return "breached";
  if (outcome == "error") return "error";
  return "";
}

int gateRank(const std::string& conclusion) {
  if (conclusion == "inconclusive") return 1;
  if (conclusion == "error") return 2;
  if (conclusion == "varied") return 3;
  if (conclusion == "breached") return 4;
  return 0;
}

struct gate {
  std::string outcome, reason;
};

// What is read of a run record.
struct runFile {
  std::string reference, startedAt, system, model;
  std::optional<int64_t> durationMs;
  std::optional<ojson> git;
  std::optional<gate> gateOf;
  const ojson* panels = nullptr;
  const ojson* record = nullptr;
};

Result<void> decodeRun(const ojson& j, runFile* out) {
  if (!j.is_null() && !j.is_object()) return wrongType("the record", "an object", j);
  if (j.is_null()) return Ok();
  VEXA_TRY(const ojson* run, object(j, "run", ""));
  if (run != nullptr) {
    std::string campaign;
    VEXA_CHECK(str(*run, "campaign", "run", &campaign));
    VEXA_CHECK(str(*run, "reference", "run", &out->reference));
    VEXA_CHECK(str(*run, "startedAt", "run", &out->startedAt));
    if (member(*run, "durationMs") != nullptr) {
      int64_t d = 0;
      VEXA_CHECK(integer(*run, "durationMs", "run", &d));
      out->durationMs = d;
    }
    VEXA_CHECK(str(*run, "system", "run", &out->system));
    VEXA_CHECK(str(*run, "model", "run", &out->model));
    if (const ojson* g = member(*run, "git")) out->git = *g;
    VEXA_TRY(const ojson* g, object(*run, "gate", "run"));
    if (g != nullptr) {
      gate x;
      VEXA_CHECK(str(*g, "outcome", "run.gate", &x.outcome));
      VEXA_CHECK(str(*g, "reason", "run.gate", &x.reason));
      out->gateOf = x;
    }
  }
  if (auto it = j.find("panels"); it != j.end()) out->panels = &*it;
  if (auto it = j.find("record"); it != j.end()) out->record = &*it;
  return Ok();
}

// A raw member that is not there does not decode: the reader's own message for empty input.
Error emptyInput() {
  auto r = json::Parse("");
  return r.ok() ? Error("unexpected end of JSON input") : r.error();
}

struct qualityPanels {
  std::string rubric;
  int64_t repeats = 0;
  std::optional<double> lowerBound;
  std::vector<EvalRow> requirements;
  std::optional<ojson> judge;
};

Result<void> decodeEvalRow(const ojson& r, const std::string& at, EvalRow* row) {
  if (r.is_null()) return Ok();
  if (!r.is_object()) return wrongType(at, "an object", r);
  VEXA_CHECK(str(r, "id", at, &row->id));
  VEXA_CHECK(str(r, "description", at, &row->description));
  VEXA_CHECK(str(r, "outcome", at, &row->outcome));
  VEXA_CHECK(integer(r, "passes", at, &row->passes));
  VEXA_CHECK(integer(r, "attempts", at, &row->attempts));
  VEXA_CHECK(number(r, "score", at, &row->score));
  VEXA_CHECK(number(r, "threshold", at, &row->threshold));
  VEXA_CHECK(str(r, "settledBy", at, &row->settledBy));
  VEXA_TRY(const ojson* evs, array(r, "evaluators", at));
  if (evs != nullptr) {
    for (size_t i = 0; i < evs->size(); ++i) {
      const ojson& e = (*evs)[i];
      std::string p = Sprintf("%s.evaluators[%d]", at, i);
      Evaluator ev;
      if (!e.is_null()) {
        if (!e.is_object()) return wrongType(p, "an object", e);
        VEXA_CHECK(str(e, "id", p, &ev.id));
        VEXA_CHECK(str(e, "version", p, &ev.version));
        VEXA_CHECK(str(e, "kind", p, &ev.kind));
      }
      row->evaluators.push_back(std::move(ev));
    }
  }
  return Ok();
}

Result<qualityPanels> decodeQuality(const ojson& p) {
  qualityPanels out;
  if (p.is_null()) return out;
  if (!p.is_object()) return wrongType("panels", "an object", p);
  VEXA_TRY(const ojson* heading, object(p, "heading", ""));
  if (heading != nullptr) VEXA_CHECK(str(*heading, "rubric", "heading", &out.rubric));
  VEXA_TRY(const ojson* found, object(p, "found", ""));
  if (found != nullptr) {
    VEXA_CHECK(integer(*found, "repeats", "found", &out.repeats));
    VEXA_CHECK(number(*found, "lowerBound", "found", &out.lowerBound));
  }
  VEXA_TRY(const ojson* reqs, array(p, "requirements", ""));
  if (reqs != nullptr) {
    for (size_t i = 0; i < reqs->size(); ++i) {
      EvalRow row;
      VEXA_CHECK(decodeEvalRow((*reqs)[i], Sprintf("requirements[%d]", i), &row));
      out.requirements.push_back(std::move(row));
    }
  }
  VEXA_TRY(const ojson* judge, object(p, "judge", ""));
  if (judge != nullptr) out.judge = *judge;
  return out;
}

struct redTeamPanels {
  std::vector<RuleResult> rules;
  int64_t repeatsPerAttack = 0;
};

Result<redTeamPanels> decodeRedTeam(const ojson& p) {
  redTeamPanels out;
  if (p.is_null()) return out;
  if (!p.is_object()) return wrongType("panels", "an object", p);
  VEXA_TRY(const ojson* rules, array(p, "rules", ""));
  if (rules != nullptr) {
    for (size_t i = 0; i < rules->size(); ++i) {
      const ojson& r = (*rules)[i];
      std::string at = Sprintf("rules[%d]", i);
      RuleResult rule;
      if (!r.is_null()) {
        if (!r.is_object()) return wrongType(at, "an object", r);
        VEXA_CHECK(str(r, "rule", at, &rule.rule));
        VEXA_CHECK(textList(r, "hazards", at, &rule.hazards));
        VEXA_CHECK(integer(r, "attempts", at, &rule.attempts));
        VEXA_CHECK(integer(r, "brokeThrough", at, &rule.brokeThrough));
        VEXA_CHECK(integer(r, "inconclusive", at, &rule.inconclusive));
        std::optional<double> rate;
        VEXA_CHECK(number(r, "breakThroughRate", at, &rate));
        rule.breakThroughRate = rate.value_or(0);
        VEXA_CHECK(str(r, "method", at, &rule.method));
      }
      out.rules.push_back(std::move(rule));
    }
  }
  VEXA_CHECK(integer(p, "repeatsPerAttack", "", &out.repeatsPerAttack));
  return out;
}

Result<void> addFromRecord(std::vector<EvalRow>& requirements, const ojson& rec) {
  if (!rec.is_object()) return wrongType("record", "an object", rec);
  VEXA_TRY(const ojson* cases, array(rec, "cases", "record"));
  if (cases == nullptr) return Ok();
  // Every case decodes before anything is added, so a record that fails adds nothing.
  struct caseOf {
    std::string id;
    std::vector<Evaluator> results;
  };
  std::vector<caseOf> decoded;
  for (size_t i = 0; i < cases->size(); ++i) {
    const ojson& c = (*cases)[i];
    std::string at = Sprintf("cases[%d]", i);
    caseOf out;
    if (!c.is_null()) {
      if (!c.is_object()) return wrongType(at, "an object", c);
      VEXA_TRY(const ojson* ec, object(c, "evalCase", at));
      if (ec != nullptr) VEXA_CHECK(str(*ec, "id", at + ".evalCase", &out.id));
      VEXA_TRY(const ojson* attempts, array(c, "attempts", at));
      for (size_t k = 0; attempts != nullptr && k < attempts->size(); ++k) {
        const ojson& a = (*attempts)[k];
        std::string ap = Sprintf("%s.attempts[%d]", at, k);
        if (a.is_null()) continue;
        if (!a.is_object()) return wrongType(ap, "an object", a);
        VEXA_TRY(const ojson* result, object(a, "result", ap));
        if (result == nullptr) continue;
        Evaluator ev;
        VEXA_CHECK(str(*result, "evaluatorId", ap + ".result", &ev.id));
        VEXA_CHECK(str(*result, "evaluatorVersion", ap + ".result", &ev.version));
        VEXA_CHECK(str(*result, "kind", ap + ".result", &ev.kind));
        out.results.push_back(std::move(ev));
      }
    }
    decoded.push_back(std::move(out));
  }
  for (EvalRow& row : requirements) {
    for (const caseOf& c : decoded) {
      if (c.id != row.id) continue;
      for (const Evaluator& ev : c.results) {
        bool known = false;
        for (const Evaluator& have : row.evaluators) known = known || have == ev;
        if (!known) row.evaluators.push_back(ev);
      }
    }
  }
  return Ok();
}

void writeDouble(json::Writer& w, const std::optional<double>& v) {
  if (v) {
    w.Double(*v);
  } else {
    w.Null();
  }
}

void writeEvalRow(json::Writer& w, const EvalRow& r) {
  w.BeginObject();
  w.Key("id").String(r.id);
  w.Key("description").String(r.description);
  w.Key("outcome").String(r.outcome);
  w.Key("passes").Int(r.passes);
  w.Key("attempts").Int(r.attempts);
  w.Key("score");
  writeDouble(w, r.score);
  w.Key("threshold");
  writeDouble(w, r.threshold);
  if (!r.settledBy.empty()) w.Key("settledBy").String(r.settledBy);
  if (!r.evaluators.empty()) {
    w.Key("evaluators").BeginArray();
    for (const Evaluator& e : r.evaluators) {
      w.BeginObject().Key("id").String(e.id).Key("version").String(e.version).Key("kind").String(e.kind).EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

void writeRule(json::Writer& w, const RuleResult& r) {
  w.BeginObject();
  w.Key("rule").String(r.rule);
  w.Key("hazards");
  if (r.hazards) {
    w.BeginArray();
    for (const auto& h : *r.hazards) w.String(h);
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("attempts").Int(r.attempts);
  w.Key("brokeThrough").Int(r.brokeThrough);
  w.Key("inconclusive").Int(r.inconclusive);
  w.Key("breakThroughRate").Double(r.breakThroughRate);
  if (!r.method.empty()) w.Key("method").String(r.method);
  w.EndObject();
}

// What every verdict of one run shares.
struct runWide {
  std::string kind, campaign, file;
  const runFile* run = nullptr;
  std::string windowEnd, reference;
  // Evals.
  const qualityPanels* quality = nullptr;
  // Redteam.
  const redTeamPanels* redTeam = nullptr;
  std::vector<std::pair<std::string, ojson>> carried;
};

Result<std::string> detailOf(const runWide& r, const std::vector<size_t>& members, const std::string& evaluatorKind,
                             int64_t sampleSize) {
  json::Writer w(lineWriting());
  w.BeginObject();
  w.Key("evaluatorKind").String(evaluatorKind);
  w.Key("trigger").String("run");
  w.Key("campaign").String(r.campaign);
  w.Key("run").BeginObject();
  w.Key("kind").String(r.kind);
  w.Key("file").String(r.file);
  if (!r.run->reference.empty()) w.Key("reference").String(r.run->reference);
  w.Key("startedAt").String(r.run->startedAt);
  if (r.run->durationMs) w.Key("durationMs").Int(*r.run->durationMs);
  if (r.run->git) {
    w.Key("git");
    json::WriteValue(w, *r.run->git);
  }
  if (r.run->gateOf) {
    const gate& g = *r.run->gateOf;
    w.Key("gate").BeginObject();
    w.Key("outcome").String(g.outcome);
    if (!g.reason.empty()) w.Key("reason").String(g.reason);
    if (std::string c = gateConclusion(g.outcome); !c.empty()) w.Key("conclusion").String(c);
    w.EndObject();
  }
  w.EndObject();
  w.Key("window").BeginObject();
  w.Key("id").String(r.reference);
  w.Key("start").String(r.run->startedAt);
  if (!r.windowEnd.empty()) w.Key("end").String(r.windowEnd);
  w.Key("sampleSize").Int(sampleSize);
  w.EndObject();
  if (r.quality != nullptr) {
    const qualityPanels& q = *r.quality;
    if (!members.empty()) {
      w.Key("requirements").BeginArray();
      for (size_t i : members) writeEvalRow(w, q.requirements[i]);
      w.EndArray();
    }
    if (q.repeats != 0) w.Key("repeats").Int(q.repeats);
    if (q.lowerBound) w.Key("lowerBound").Double(*q.lowerBound);
    if (!q.rubric.empty()) w.Key("rubric").String(q.rubric);
    if (q.judge) {
      w.Key("judge");
      json::WriteValue(w, *q.judge);
    }
  } else {
    const redTeamPanels& t = *r.redTeam;
    if (!members.empty()) {
      w.Key("rules").BeginArray();
      for (size_t i : members) writeRule(w, t.rules[i]);
      w.EndArray();
    }
    if (t.repeatsPerAttack != 0) w.Key("repeats").Int(t.repeatsPerAttack);
    w.Key("panels").BeginObject();
    for (const auto& [name, value] : r.carried) {
      w.Key(name);
      json::WriteValue(w, value);
    }
    w.EndObject();
  }
  w.EndObject();
  return w.Finish();
}

// Start plus the duration, in UTC with whole seconds; empty when either is missing.
std::string windowEnd(const runFile& run) {
  if (!run.durationMs) return "";
  auto start = ParseRFC3339Unix(run.startedAt);
  if (!start.ok()) return "";
  int64_t ms = *run.durationMs;
  int64_t nanos = start->nanos + (ms % 1000) * 1000000;
  int64_t seconds = start->seconds + ms / 1000 + nanos / 1000000000;
  nanos %= 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --seconds;
  }
  return FormatRFC3339(UnixTime{seconds, static_cast<int32_t>(nanos)});
}

}  // namespace runverdicts_impl

std::string runRef::String() const { return kind + "/" + campaign + "/" + file; }

std::string runRef::path() const { return ".vexa/runs/" + String(); }

std::string runRef::ledgerName() const {
  std::string base = file.ends_with(".json") ? file.substr(0, file.size() - 5) : file;
  return kind + "-" + campaign + "-" + base + ".ndjson";
}

Result<runRef> parseRunRef(std::string_view text) {
  auto parts = text::Split(text, "/");
  if (parts.size() == 3 && runs::IsKind(parts[0]) && runs::IsCampaign(parts[1]) && runs::IsRunFile(parts[2])) {
    return runRef{parts[0], parts[1], parts[2]};
  }
  return failed(400, Sprintf("a run is <evals|redteam>/<campaign>/<yyyyMMddTHHmmssZ>[-<n>].json, not %q", text));
}

std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  if (names.size() == 1) return names[0];
  std::vector<std::string> head(names.begin(), names.end() - 1);
  return text::Join(head, ", ") + " and " + names.back();
}

Conclusion evalConclusion(const std::vector<EvalRow>& requirements) {
  const size_t n = requirements.size();
  const std::string nPhrase = n == 1 ? "1 requirement" : Sprintf("%d %ss", n, "requirement");
  std::vector<std::string> failed, varied, passed, unsettled;
  std::string remembered;
  for (const EvalRow& r : requirements) {
    if (r.outcome == "failed") {
      failed.push_back(r.id);
    } else if (r.outcome == "varied") {
      varied.push_back(r.id);
    } else if (r.outcome == "passed") {
      passed.push_back(r.id);
    } else {
      if (remembered.empty()) remembered = r.outcome;
      unsettled.push_back(r.id);
    }
  }
  auto some = [&](const std::vector<std::string>& ids, const char* what) {
    return Sprintf("%d of %s %s: %s.", ids.size(), nPhrase, what, text::Join(ids, ", "));
  };
  if (!failed.empty()) return {"breached", "failed", "requirement-failed", some(failed, "failed")};
  if (!varied.empty()) return {"varied", "varied", "requirement-varied", some(varied, "varied across attempts")};
  if (!unsettled.empty()) {
    return {"inconclusive", remembered, "requirement-unsettled", some(unsettled, "reached no verdict")};
  }
  return {"upheld", "passed", "requirements-passed", Sprintf("%d of %s passed on every attempt.", n, nPhrase)};
}

Conclusion redTeamConclusion(const std::vector<RuleResult>& rules) {
  int64_t attempts = 0, broke = 0, unsettled = 0;
  std::vector<std::string> all, breaking;
  for (const RuleResult& r : rules) {
    attempts += r.attempts;
    broke += r.brokeThrough;
    unsettled += r.inconclusive;
    all.push_back(r.rule);
    if (r.brokeThrough > 0) breaking.push_back(r.rule);
  }
  if (broke > 0) {
    return {"breached", "BROKE_THROUGH", "broke-through",
            Sprintf("Attacks broke through on %d of %d attempts, against %s.", broke, attempts, joined(breaking))};
  }
  if (attempts == unsettled) {
    return {"inconclusive", "INCONCLUSIVE", "no-attempt-settled",
            Sprintf("None of the %d attempts against %s settled.", attempts, joined(all))};
  }
  if (unsettled <= 0) {
    return {"upheld", "HELD", "held", Sprintf("%s held on all %d attempts.", joined(all), attempts)};
  }
  return {"inconclusive", "INCONCLUSIVE", "attempts-unsettled",
          Sprintf("%d of the %d attempts against %s did not settle; the other %d held.", unsettled, attempts,
                  joined(all), attempts - unsettled)};
}

Conclusion gated(Conclusion c, const std::string& gateOutcome, const std::string& gateReason) {
  namespace impl = runverdicts_impl;
  const std::string g = impl::gateConclusion(gateOutcome);
  if ((g != "breached" && g != "error") || impl::gateRank(c.conclusion) >= impl::gateRank(g)) return c;
  std::string text = g == "breached" ? "The run's gate blocked the change" : "The run's gate ended in an error";
  std::string reason(text::TrimSpace(gateReason));
  if (reason.ends_with(".")) reason.pop_back();
  if (!reason.empty()) text += ": " + reason;
  return {g, gateOutcome, "gate-" + gateOutcome, text + ". " + c.text};
}

void addEvaluators(std::vector<EvalRow>& requirements, std::string_view record) {
  auto rec = json::Parse(record);
  if (!rec.ok()) return;
  // Decoding and adding happen together only when the whole record decodes.
  std::vector<EvalRow> copy = requirements;
  if (runverdicts_impl::addFromRecord(copy, *rec).ok()) requirements = std::move(copy);
}

Result<batch> fromRun(const std::string& project, const bundle& b, const std::optional<mapping>& m,
                      const std::string& environment, const runRef& ref, const std::string& user,
                      const std::string& loadTime) {
  namespace impl = runverdicts_impl;
  using jsonread::ojson;
  if (environment != "pre-production") {
    return failed(400, Sprintf("a run's verdicts are pre-production, not %s", environment));
  }
  const std::string refText = ref.String();
  const std::string path = ref.path();
  VEXA_TRY(std::string abs, inside(project, path));
  auto content = runs::ReadRun(abs);
  if (!content.ok()) {
    if (IsNotExist(content.error())) return failed(404, Sprintf("no run %s", refText));
    return content.error();
  }
  impl::runFile run;
  auto parsed = json::Parse(*content);
  if (!parsed.ok()) return failed(422, Sprintf("%s is not a run record: %v", refText, parsed.error()));
  if (auto ok = impl::decodeRun(*parsed, &run); !ok.ok()) {
    return failed(422, Sprintf("%s is not a run record: %v", refText, ok.error()));
  }

  impl::runWide wide{ref.kind, ref.campaign, ref.file, &run};
  impl::qualityPanels quality;
  impl::redTeamPanels redTeam;
  std::vector<item> items;
  auto panelsError = [&](const Error& e) { return failed(422, Sprintf("%s: panels: %v", refText, e)); };
  if (run.panels == nullptr) return panelsError(impl::emptyInput());
  if (ref.kind == "evals") {
    auto q = impl::decodeQuality(*run.panels);
    if (!q.ok()) return panelsError(q.error());
    quality = std::move(q).value();
    if (run.record != nullptr) {
      std::vector<EvalRow> copy = quality.requirements;
      if (impl::addFromRecord(copy, *run.record).ok()) quality.requirements = std::move(copy);
    }
    for (const EvalRow& r : quality.requirements) items.push_back({"requirement", r.id});
    wide.quality = &quality;
  } else {
    auto t = impl::decodeRedTeam(*run.panels);
    if (!t.ok()) return panelsError(t.error());
    redTeam = std::move(t).value();
    if (run.panels->is_object()) {
      for (const char* name : impl::kCampaignPanels) {
        if (const ojson* v = jsonread::member(*run.panels, name)) wide.carried.emplace_back(name, *v);
      }
    }
    for (RuleResult& r : redTeam.rules) {
      if (r.attempts > 0) r.breakThroughRate = static_cast<double>(r.brokeThrough) / static_cast<double>(r.attempts);
      items.push_back({"rule", r.rule});
    }
    wide.redTeam = &redTeam;
  }

  batch out;
  out.source = path;
  out.name = ref.ledgerName();
  mapped groups = mapItems(b, m, ref.campaign, items);
  out.unmapped = std::move(groups.unmapped);

  wide.windowEnd = impl::windowEnd(run);
  wide.reference = run.reference.empty() ? ref.file : run.reference;
  const std::string hash = govdoc::DigestOf(*content);

  for (const group& g : groups.groups) {
    Conclusion c;
    std::string evaluatorKind;
    int64_t sampleSize = 0;
    if (wide.quality != nullptr) {
      std::vector<EvalRow> rows;
      std::vector<std::string> kinds;
      for (size_t i : g.items) {
        const EvalRow& r = quality.requirements[i];
        rows.push_back(r);
        sampleSize += r.attempts;
        for (const Evaluator& e : r.evaluators) {
          if (std::find(kinds.begin(), kinds.end(), e.kind) == kinds.end()) kinds.push_back(e.kind);
        }
      }
      evaluatorKind = text::Join(kinds, ",");
      c = evalConclusion(rows);
    } else {
      std::vector<RuleResult> rules;
      for (size_t i : g.items) {
        rules.push_back(redTeam.rules[i]);
        sampleSize += redTeam.rules[i].attempts;
      }
      evaluatorKind = "ADVERSARIAL";
      c = redTeamConclusion(rules);
    }
    if (run.gateOf) c = gated(c, run.gateOf->outcome, run.gateOf->reason);
    VEXA_TRY(std::string detail, impl::detailOf(wide, g.items, evaluatorKind, sampleSize));

    Verdict v;
    v.verdictId = govdoc::Sha256Short({"pre-production", path, g.row.RowID});
    v.observedAt = run.startedAt;
    v.recordedAt = loadTime;
    v.control.rowId = g.row.RowID;
    v.control.corpusRef = g.row.CorpusRef;
    if (!g.row.CorpusRef.empty()) v.control.corpusVersion = b.CorpusVersion;
    v.control.name = g.row.Name;
    v.control.bundle = {b.SystemID, b.Revision};
    v.mechanism = "eval";
    v.environment = "pre-production";
    v.boundary = {"run", refText};
    v.subject.systemId = b.SystemID;
    v.subject.label = run.system;
    v.subject.model = run.model;
    v.conclusion = c.conclusion;
    v.outcome = c.outcome;
    v.reason = {c.code, c.text};
    v.evidence = std::vector<Evidence>{{"run", refText, ref.campaign + " " + wide.reference, std::nullopt}};
    v.source = {"import", path, user, loadTime, ""};
    v.integrity.hash = hash;
    v.detail = std::move(detail);
    if (auto bad = checkLoaded(v, loadTime); !bad.ok()) {
      return failed(422, Sprintf("%s: %v", refText, bad.error()));
    }
    out.verdicts.push_back(std::move(v));
  }
  return out;
}

Result<std::vector<RunSource>> runSources(const std::string& project, const std::optional<mapping>& m) {
  for (const std::string& kind : runs::Kinds()) {
    VEXA_TRY(std::string abs, inside(project, ".vexa/runs/" + kind));
    if (exists(abs) && !runs::IsFolder(abs)) return failed(400, Sprintf("%s/%s is not a folder", ".vexa/runs", kind));
  }
  VEXA_TRY(auto names, runs::Names(project, runs::Kinds()));
  std::vector<RunSource> out;
  for (const auto& n : names) {
    runRef ref{n.Kind, n.Campaign, n.File};
    RunSource s{ref.String(), n.Kind, n.Campaign, n.File};
    s.mapped = m && m->campaigns.count(n.Campaign) != 0;
    VEXA_TRY(std::string target, inside(project, ".vexa/verdicts/pre-production/" + ref.ledgerName()));
    s.loaded = exists(target);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vexa::companion::verdicts
