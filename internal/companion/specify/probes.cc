// The project's probes in the console: the catalogue with what each probe needs and whether a
// person approved what it runs, the address declared a copy, the project's own probes added,
// changed and removed, a person's answer on a probe, and one probe run now as a test.
#include <sys/stat.h>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/specify/conditions.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/discovery/model/declared.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/model/probe.h"
#include "internal/discovery/model/target.h"
#include "internal/discovery/run/evidence.h"
#include "internal/exitconditions/state.h"
#include "internal/extension/contract.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/probes/probes.h"
#include "internal/process/environment.h"
#include "internal/record/store/refusal.h"

namespace vexa::companion::specify {
namespace probes_impl {

namespace ec = exitconditions;
namespace model = discovery::model;

constexpr size_t kMaxFindings = 200;
constexpr size_t kStderrTail = 4096;

void writeStrings(json::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const std::string& s : list) w.String(s);
  w.EndArray();
}

void writeProbeView(json::Writer& w, const std::string& dir, const ec::ProjectState& state,
                    const model::Probe& p) {
  const bool oneOf = !p.needs_one_of.empty();
  w.BeginObject()
      .Key("name").String(p.name)
      .Key("group").String(p.group)
      .Key("answers").String(p.answers)
      .Key("does").String(p.does)
      .Key("effect").String(p.effects.empty() ? std::string(model::kEffectChange) : p.effects);
  w.Key("needs");
  writeStrings(w, oneOf ? p.needs_one_of : p.needs);
  w.Key("needsOneOf").Bool(oneOf).Key("studyLevels");
  writeStrings(w, p.default_at);
  w.Key("source").String(p.source).Key("run");
  writeStrings(w, p.run);
  w.Key("timeoutSeconds").Int(std::chrono::duration_cast<std::chrono::seconds>(p.timeout).count());
  std::string what, unapprovable;
  bool needsApproval = false, stale = false, programChanged = false;
  const ec::ProbeApproval* answer = nullptr;
  if (!p.run.empty()) {
    ec::ProbeCheck check = ec::CheckProbe(dir, p);
    what = check.seen;
    needsApproval = !state.ProbeApprovedAs(p, check);
    if (check.uncovered) unapprovable = check.uncovered->message();
    if (auto it = state.probeApprovals.find(p.name); it != state.probeApprovals.end()) {
      answer = &it->second;
      stale = answer->decision == "approved" && needsApproval;
      programChanged = !answer->program.empty() && answer->program != check.program;
    }
  }
  w.Key("what").String(what).Key("approval");
  if (answer != nullptr) {
    w.BeginObject()
        .Key("decision").String(answer->decision)
        .Key("by").String(answer->by)
        .Key("at").String(answer->at)
        .Key("note").String(answer->note)
        .EndObject();
  } else {
    w.Null();
  }
  w.Key("needsApproval").Bool(needsApproval)
      .Key("approvalStale").Bool(stale)
      .Key("programChanged").Bool(programChanged)
      .Key("unapprovable").String(unapprovable)
      .EndObject();
}

// The runner's and the engine's refusals as answers; others pass unchanged.
Error probeError(const Error& err) {
  for (const ErrorId* id : {&model::kErrInvalid, &ec::kErrProbeUnseen}) {
    if (Is(err, *id)) return httpError(400, err.message());
  }
  for (const ErrorId* id : {&model::kErrUnknown, &ec::kErrNoSuchProbe}) {
    if (Is(err, *id)) return httpError(404, err.message());
  }
  for (const ErrorId* id : {&model::kErrReserved, &model::kErrNoApproval, &model::kErrTooMany,
                            &ec::kErrProbeExists, &ec::kErrProbeChanged, &ec::kErrProbeName,
                            &ec::kErrProbeUncovered}) {
    if (Is(err, *id)) return httpError(409, err.message());
  }
  return err;
}

Result<ec::ProbeApproval> probeAnswer(const std::string& decision, const std::string& who,
                                      const std::string& note) {
  if (decision != "approved" && decision != "declined") {
    return httpError(400, "decision is approved or declined");
  }
  VEXA_TRY(std::string by, recordText("who", who));
  VEXA_TRY(std::string said, recordText("note", note));
  ec::ProbeApproval a;
  a.decision = decision;
  a.by = std::move(by);
  a.at = FormatRFC3339(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  a.note = std::move(said);
  return a;
}

struct ProbeBody {
  std::string name, group, answers, does, effect;
  std::vector<std::string> needs, run;
  bool needsOneOf = false;
  int64_t timeoutSeconds = 0;

  void Bind(jsonhttp::Members& m) {
    m.String("name", &name)
        .String("group", &group)
        .String("answers", &answers)
        .String("does", &does)
        .String("effect", &effect)
        .Strings("needs", &needs)
        .Bool("needsOneOf", &needsOneOf)
        .Strings("run", &run)
        .Int("timeoutSeconds", &timeoutSeconds);
  }
  model::Probe Probe() const {
    model::Probe p;
    p.name = name;
    p.group = group;
    p.answers = answers;
    p.does = does;
    p.effects = effect;
    (needsOneOf ? p.needs_one_of : p.needs) = needs;
    p.run = run;
    p.timeout = std::chrono::seconds(timeoutSeconds);
    return p;
  }
};

constexpr std::string_view kProbeShape =
    "{name, group, answers, does, effect, needs, needsOneOf, run, timeoutSeconds}";

// The last `n` bytes of `text`.
std::string tail(const std::string& text, size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

Routed catalogueAnswer(const std::string& dir) {
  auto out = probeCatalogue(dir);
  if (!out.ok()) return Result<Value>(out.error());
  return out;
}

}  // namespace probes_impl

namespace model = discovery::model;

Result<Value> probeCatalogue(const std::string& dir) {
  VEXA_TRY(probes::ProbeSet set, probes::Set(dir));
  json::Writer w;
  w.BeginObject().Key("probes").BeginArray();
  for (const model::Probe& p : model::Catalogue(set.probes)) {
    probes_impl::writeProbeView(w, dir, set.state, p);
  }
  w.EndArray().Key("refusals").BeginArray();
  for (const Error& e : set.notices) w.String(e.message());
  for (const std::string& problem : set.state.approvalProblems) w.String(problem);
  w.EndArray().EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return value(std::move(text));
}

Result<Value> declareTarget(const std::string& dir, const httpx::Request& r) {
  std::string url, kind;
  bool confirm = false;
  jsonhttp::Members m;
  m.String("url", &url).String("kind", &kind).Bool("confirm", &confirm);
  VEXA_CHECK(decodeStrict(r, m, "{url, kind: copy, confirm}"));
  if (!confirm) {
    return httpError(400,
                     "declaring an address a copy lets probes change its data; confirm: true says "
                     "the person agrees");
  }
  std::pair<std::string, std::string> stored;
  bool refused = false;
  Result<void> done = conditionsWriteErr(dir, [&](exitconditions::ProjectState& s) -> Result<void> {
    auto d = s.DeclareTarget(text::TrimSpace(url), kind);
    if (!d.ok()) {
      refused = true;
      return d.error();
    }
    stored = *d;
    return Ok();
  });
  if (!done.ok()) return refused ? httpError(400, done.error().message()) : done.error();
  json::Writer w;
  w.BeginObject().Key("url").String(stored.first).Key("kind").String(stored.second).EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return value(std::move(text));
}

Result<Value> testProbe(const httpx::Request& r, const std::string& dir, const std::string& name) {
  namespace ec = exitconditions;
  std::string source, target, study;
  jsonhttp::Members m;
  m.String("source", &source).String("target", &target).String("study", &study);
  VEXA_CHECK(decodeStrict(r, m, "{source, target, study}"));
  if (study.empty()) study = std::string(model::kLevelRun);
  if (study != model::kLevelRead && study != model::kLevelRun && study != model::kLevelDiff) {
    return httpError(400, "study is read, run or diff");
  }
  if (!source.empty()) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return httpError(400, "source is a folder on this machine");
    }
  } else {
    source = dir;
  }
  VEXA_TRY(probes::ProbeSet set, probes::Set(dir));
  const std::vector<model::Probe> all = model::Catalogue(set.probes);
  auto found = std::find_if(all.begin(), all.end(), [&](const model::Probe& p) { return p.name == name; });
  if (found == all.end()) return httpError(404, Sprintf("no probe %s", name));
  const model::Probe& probe = *found;
  if (probe.run.empty()) {
    return record::store::Refuse(409, "built-in", Sprintf("%s is built in; a discovery runs it", name));
  }
  ec::ProbeCheck check = ec::CheckProbe(dir, probe);
  if (check.uncovered) return record::store::Refuse(409, "unapprovable", check.uncovered->message());
  if (!set.state.ProbeApproved(dir, probe)) {
    return record::store::Refuse(409, "needs-approval",
                                 Sprintf("%s is not approved to run; approve what it does first", name));
  }
  model::Environment env;
  env.source_root = source;
  env.base_url = target;
  if (!target.empty()) env.target = model::FindTarget(set.state.discoveryTargets, target);
  const model::Capabilities offered = env.Resolve();
  const bool passive = probe.effects == model::kEffectPassive;
  if (!passive && !offered.count(std::string(model::kCapCopy))) {
    return record::store::Refuse(
        409, "needs-copy",
        Sprintf("%s reaches a running system, so it is tested only against an address declared a copy", name));
  }
  std::vector<std::string> missing = probe.Missing(offered);
  if (!missing.empty()) {
    return record::store::Refuse(409, "unavailable",
                                 Sprintf("%s needs %s, which this environment does not offer", name,
                                         text::Join(missing, ", ")));
  }
  const WorkingTree tree = workingTree(dir);
  // The program gets the user's environment without this program's credentials.
  const std::vector<std::string> childEnv = process::WithoutCredentials();
  discovery::run::ExchangeRunner runner =
      [&childEnv](const Context& ctx, const std::string& at, const std::vector<std::string>& words,
                  const extension::Request& req, std::chrono::nanoseconds limit) {
        return extension::RunInGroup(ctx, at, words, req, limit, childEnv);
      };
  discovery::run::ProbeExchange ex = discovery::run::TestExchange(
      Context::Background(), dir, study, runner,
      [&](const model::Probe& p) { return set.state.ProbeApproved(dir, p); }, probe, env);
  json::Writer w;
  w.BeginObject().Key("probe").String(name);
  writeWorkingTree(w, tree);
  w.Key("ran").Bool(ex.ran);
  if (ex.err) w.Key("error").String(ex.err->message());
  const bool answered = ex.ran && !ex.err;
  w.Key("examined").Int(answered ? ex.result.examined : 0).Key("findings").BeginArray();
  const auto& findings = ex.result.findings;
  if (answered) {
    for (size_t i = 0; i < findings.size() && i < probes_impl::kMaxFindings; ++i) {
      w.BeginObject()
          .Key("element").String(findings[i].element)
          .Key("says").String(findings[i].says)
          .Key("evidence").String(findings[i].evidence)
          .EndObject();
    }
  }
  w.EndArray().Key("findingsMore").Bool(answered && findings.size() > probes_impl::kMaxFindings);
  w.Key("stderr").String(probes_impl::tail(ex.stderr_text, probes_impl::kStderrTail)).EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return value(std::move(text));
}

Routed probesWrite(API& a, const RouteCall& call) {
  using namespace probes_impl;
  const auto& p = call.parts;
  const std::string& m = call.request.method;
  if (p.size() < 2 || p[0] != "discovery") return std::nullopt;
  const bool target = m == "POST" && p.size() == 2 && p[1] == "targets";
  const bool probesPath = p[1] == "probes";
  const bool add = m == "POST" && probesPath && p.size() == 2;
  const bool change = m == "PUT" && probesPath && p.size() == 3;
  const bool remove = m == "DELETE" && probesPath && p.size() == 3;
  const bool approve = m == "POST" && probesPath && p.size() == 4 && p[3] == "approval";
  const bool test = m == "POST" && probesPath && p.size() == 4 && p[3] == "test";
  const std::string& dir = call.root;
  auto notify = [&](const std::string& label) {
    if (!a.opts.Wrote) return;
    if (auto rel = stateRel(dir)) a.opts.Wrote(call.project, label, {*rel});
  };
  if (test) return testProbe(call.request, dir, p[2]);
  if (target) {
    std::lock_guard<WriteLock> lock(a.mu);
    Result<Value> out = declareTarget(dir, call.request);
    if (out.ok()) notify("Probe target declared");
    return out;
  }
  if (!add && !change && !remove && !approve) return std::nullopt;

  if (approve) {
    if (auto page = fromConsolePage(call.request); !page.ok()) return Result<Value>(page.error());
  }
  ProbeBody body;
  std::string decision, seen, who, note;
  exitconditions::ProbeApproval answer;
  if (add || change) {
    jsonhttp::Members members;
    body.Bind(members);
    if (auto d = decodeStrict(call.request, members, kProbeShape); !d.ok()) return Result<Value>(d.error());
    if (change && body.name != p[2]) {
      return Result<Value>(httpError(
          400, Sprintf("the body names %q and the address %q; a probe keeps its name", body.name, p[2])));
    }
  } else if (approve) {
    jsonhttp::Members members;
    members.String("decision", &decision).String("seen", &seen).String("who", &who).String("note", &note);
    if (auto d = decodeStrict(call.request, members, "{decision: approved|declined, seen, who, note}");
        !d.ok()) {
      return Result<Value>(d.error());
    }
    auto made = probeAnswer(decision, who, note);
    if (!made.ok()) return Result<Value>(made.error());
    answer = *made;
  }

  std::lock_guard<WriteLock> lock(a.mu);
  Result<void> done = Ok();
  std::string label;
  if (add) {
    label = "Probe added";
    done = probes::Declare(dir, /*replace=*/false, body.Probe());
  } else if (change) {
    label = "Probe changed";
    done = probes::Declare(dir, /*replace=*/true, body.Probe());
  } else if (remove) {
    label = "Probe removed";
    done = probes::Remove(dir, p[2]);
  } else {
    label = "Probe " + decision;
    probes::Answered answered = probes::Answer(dir, p[2], seen, answer);
    if (answered.err) done = *answered.err;
  }
  if (!done.ok()) return Result<Value>(probeError(done.error()));
  Result<Value> out = probeCatalogue(dir);
  if (!out.ok()) return out;
  notify(label);
  return out;
}

}  // namespace vexa::companion::specify
