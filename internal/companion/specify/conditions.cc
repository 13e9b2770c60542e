// The project's exit conditions as the console shows and changes them: the catalogue of every
// condition with its level, source, choice, gate, result, verification and sign-off; keeping
// and dropping a condition, moving its ship gate and switching the mode; and the conditions the
// project writes for itself.
#include "internal/companion/specify/conditions.h"
#include "internal/companion/specify/conditions_resolved.h"

#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/own.h"
#include "internal/exitconditions/policy.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/results.h"
#include "internal/exitconditions/state.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/sdd/resources.h"

namespace vexa::companion::specify {
namespace ec = exitconditions;

namespace conditions_impl {

const std::vector<std::string>& modes() {
  static const std::vector<std::string> m = {std::string(ec::kModeEnforced),
                                             std::string(ec::kModeALaCarte)};
  return m;
}

std::string sourceOf(std::string_view provenance) {
  if (provenance == ec::kProvIntrinsic || provenance == ec::kProvDefault) return "vexa";
  if (provenance == ec::kProvCorporate) return "corporate";
  if (provenance == ec::kProvDeveloper || provenance == ec::kProvGenerated) return "custom";
  return "";
}

}  // namespace conditions_impl

Result<conditions_impl::Resolved> projectConditions(const std::string& dir) {
  using conditions_impl::Resolved;
  const std::string given =
      sdd::GovernancePolicyExists(dir) ? sdd::GovernancePolicyPath(dir) : std::string();
  VEXA_TRY(sdd::PolicyPath path, sdd::EffectiveGovernancePolicyPath(dir, given));
  Resolved r;
  if (!path.path.empty()) {
    VEXA_TRY(ec::OrgPolicy policy, ec::LoadPolicy(path.path));
    r.policy = std::move(policy);
  }
  VEXA_TRY(ec::ProjectState state, ec::LoadState(dir));
  r.state = std::move(state);
  std::vector<ec::EC> own = r.state.developer;
  for (ec::EC g : r.state.generated) {
    g.provenance = std::string(ec::kProvGenerated);
    own.push_back(std::move(g));
  }
  r.conds = ec::Resolve(ec::DefaultLibrary(), r.org(), own);
  for (const auto& c : r.conds) r.gates[c.id] = c.EffectiveShipTier();
  ec::ApplyPre(&r.state, r.conds, r.org(), std::chrono::system_clock::now());
  return r;
}

namespace conditions_impl {

// The compact JSON text of what `write` writes.
template <typename F>
Result<std::string> jsonText(F&& write) {
  json::Writer w;
  write(w);
  return w.Finish();
}

// One object with the members of `first` followed by those of `second`.
std::string joinObjects(const std::string& first, const std::string& second) {
  if (second == "{}") return first;
  if (first == "{}") return second;
  return first.substr(0, first.size() - 1) + "," + second.substr(1);
}

void writeResult(json::Writer& w, const ec::RecordedResult& r) {
  w.BeginObject().Key("status").String(r.status);
  if (!r.detail.empty()) w.Key("detail").String(r.detail);
  if (r.verifiedAt.time_since_epoch().count() != 0) {
    w.Key("verified_at").String(FormatRFC3339Nano(r.verifiedAt));
  }
  if (!r.openReason.empty()) w.Key("open_reason").String(r.openReason);
  if (!r.idea.empty()) w.Key("idea").String(r.idea);
  w.EndObject();
}

// The recorded result the catalogue shows: for a check whose results are kept per idea only
// the project's own, else the first scope that has one.
const ec::RecordedResult* resultOf(const std::vector<ec::ScopeResults>& scopes,
                                   const ec::ResolvedCondition& c) {
  const bool perIdea = ec::IsIdeaScopedAuditor(c.check);
  for (const ec::ScopeResults& s : scopes) {
    if (perIdea && !s.idea.empty()) continue;
    if (auto it = s.results.find(c.id); it != s.results.end()) return &it->second;
    if (perIdea) return nullptr;
  }
  return nullptr;
}

// The first own, then generated, condition of this id that has an auditor.
const ec::EC* ownWithAuditor(const ec::ProjectState& state, const std::string& id) {
  for (const auto* list : {&state.developer, &state.generated}) {
    for (const ec::EC& e : *list) {
      if (e.id == id && e.auditor) return &e;
    }
  }
  return nullptr;
}

Result<std::string> conditionRow(const Resolved& r, const ec::ResolvedCondition& c,
                                 const std::set<std::string>& struck,
                                 const std::set<std::string>& included,
                                 const std::vector<ec::ScopeResults>& scopes,
                                 const std::vector<std::string>& citedBy) {
  ec::EC shown = c;
  shown.shipTier = c.EffectiveShipTier();
  VEXA_TRY(std::string own, jsonText([&](json::Writer& w) { ec::WriteECJSON(w, shown); }));
  std::string choice;
  if (!c.locked) {
    if (struck.count(c.id)) {
      choice = "struck";
    } else if (included.count(c.id) && c.level == ec::kOffConfigurable) {
      choice = "included";
    }
  }
  const ec::RecordedResult* result = resultOf(scopes, c);
  const Verification v = verificationOf(citedBy, c);
  const ec::EC* withAuditor = ownWithAuditor(r.state, c.id);
  VEXA_TRY(std::string rest, jsonText([&](json::Writer& w) {
    w.BeginObject().Key("level").String(c.level).Key("locked").Bool(c.locked);
    w.Key("source").String(sourceOf(c.provenance)).Key("included").Bool(c.applicable);
    if (!choice.empty()) w.Key("choice").String(choice);
    auto gate = r.gates.find(c.id);
    w.Key("default_ship_tier").String(gate == r.gates.end() ? "" : gate->second);
    if (result != nullptr) {
      w.Key("result");
      writeResult(w, *result);
    }
    w.Key("verification").BeginObject().Key("method").String(v.method).Key("detail").String(v.detail);
    w.EndObject().Key("citedBy").BeginArray();
    for (const std::string& name : citedBy) w.String(name);
    w.EndArray().Key("signoff");
    if (auto s = r.state.signoffRecords.find(c.id); s != r.state.signoffRecords.end()) {
      w.Raw(ec::SignoffRecordJSON(s->second));
    } else {
      w.Null();
    }
    w.Key("commandHash");
    bool approved = false;
    if (withAuditor != nullptr) {
      const auto& run = withAuditor->auditor->run;
      w.String(ec::HashRun(run));
      approved = run.empty() || r.state.AuditorApprovedByID(c.id, run);
    } else {
      w.Null();
    }
    const bool own = r.state.IsOwn(c.id);
    w.Key("own").Bool(own).Key("ownCheck");
    if (own) {
      ec::OwnFormOf form = ec::OwnForm(c);
      const int64_t seconds =
          c.auditor ? std::chrono::duration_cast<std::chrono::seconds>(c.auditor->timeout).count() : 0;
      w.BeginObject().Key("check").String(form.form).Key("run").BeginArray();
      for (const std::string& arg : form.run) w.String(arg);
      w.EndArray().Key("test").String(form.test).Key("timeoutSeconds").Int(seconds).EndObject();
    } else {
      w.Null();
    }
    w.Key("commandApproved").Bool(approved);
    std::string problem;
    if (c.auditor) {
      if (auto checked = ec::CheckCommand(c.auditor->run); !checked.ok()) {
        problem = checked.error().message();
      }
    }
    w.Key("commandProblem").String(problem).EndObject();
  }));
  return joinObjects(own, rest);
}

}  // namespace conditions_impl

Result<Value> catalogueOf(const std::string& dir, const conditions_impl::Resolved& r,
                          const std::string& added) {
  using namespace conditions_impl;
  auto [label, mode] = ec::LabelMode(r.org(), &r.state);
  const bool active = ec::ECsActive(r.org(), &r.state);
  const std::set<std::string> struck(r.state.strikes.begin(), r.state.strikes.end());
  const std::set<std::string> included(r.state.includes.begin(), r.state.includes.end());
  VEXA_TRY(std::vector<ec::ScopeResults> scopes, ec::ReadResults(dir));
  std::vector<std::string> ids;
  for (const auto& c : r.conds) ids.push_back(c.id);
  VEXA_TRY(auto citations, testCitations(dir, ids));
  std::vector<std::string> rows;
  for (const auto& c : r.conds) {
    auto cited = citations.find(c.id);
    VEXA_TRY(std::string row, conditionRow(r, c, struck, included, scopes,
                                           cited == citations.end() ? std::vector<std::string>{}
                                                                    : cited->second));
    rows.push_back(std::move(row));
  }
  json::Writer w;
  w.BeginObject().Key("active").Bool(active);
  if (!added.empty()) w.Key("added").String(added);
  w.Key("conditions").BeginArray();
  for (const std::string& row : rows) w.Raw(row);
  w.EndArray().Key("mode").String(mode).Key("policy").String(label).Key("problems").BeginArray();
  for (const std::string& p : r.state.approvalProblems) w.String(p);
  w.EndArray().EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return value(std::move(text));
}

namespace conditions_impl {

std::vector<std::string> allowedModes(const ec::OrgPolicy* policy) {
  if (policy == nullptr || !policy->mode.locked) return modes();
  std::vector<std::string> out;
  for (const std::string& m : modes()) {
    const bool listed = policy->mode.allowed.empty()
                            ? m == policy->mode.defaultMode
                            : std::find(policy->mode.allowed.begin(), policy->mode.allowed.end(),
                                        m) != policy->mode.allowed.end();
    if (listed) out.push_back(m);
  }
  return out;
}

Result<Value> modeOf(const Resolved& r) {
  auto [label, mode] = ec::LabelMode(r.org(), &r.state);
  json::Writer w;
  w.BeginObject().Key("mode").String(mode).Key("locked").Bool(r.policy && r.policy->mode.locked);
  w.Key("allowed").BeginArray();
  for (const std::string& m : allowedModes(r.org())) w.String(m);
  w.EndArray().Key("policy").String(label).EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return value(std::move(text));
}

// The engine's refusals of own-condition changes as answers; other errors pass unchanged.
Error ownError(const Error& err) {
  if (Is(err, ec::kErrOwnInvalid)) return httpError(400, err.message());
  for (const ErrorId* id : {&ec::kErrNotOwn, &ec::kErrOwnTooMany, &ec::kErrNoCommand,
                            &ec::kErrCommandSeen, &ec::kErrCommandArgs}) {
    if (Is(err, *id)) return httpError(409, err.message());
  }
  return err;
}

struct OwnBody {
  std::string sentence, check, test;
  std::vector<std::string> run;
  int64_t timeoutSeconds = 0;

  void Bind(jsonhttp::Members& m) {
    m.String("sentence", &sentence)
        .String("check", &check)
        .Strings("run", &run)
        .String("test", &test)
        .Int("timeoutSeconds", &timeoutSeconds);
  }
  ec::OwnCheck Check() const {
    return ec::OwnCheck{sentence, check, run, test, std::chrono::seconds(timeoutSeconds)};
  }
};

constexpr std::string_view kOwnShape = "{sentence, check: command|test|signoff, run, test, timeoutSeconds}";

}  // namespace conditions_impl

using conditions_impl::Resolved;

Result<Value> catalogue(const std::string& root) {
  VEXA_TRY(Resolved r, projectConditions(root));
  return catalogueOf(root, r);
}

Result<Value> modeView(const std::string& root) {
  VEXA_TRY(Resolved r, projectConditions(root));
  return conditions_impl::modeOf(r);
}

Result<Value> choose(const std::string& root, const std::string& id, bool include) {
  VEXA_TRY(Resolved r, projectConditions(root));
  VEXA_TRY(const ec::ResolvedCondition* c, r.changeable(id));
  auto drop = [&](std::vector<std::string>& list) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
  };
  auto add = [&](std::vector<std::string>& list) {
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  };
  if (include) {
    drop(r.state.strikes);
    if (c->level == ec::kOffConfigurable) add(r.state.includes);
  } else {
    drop(r.state.includes);
    if (c->level == ec::kOnConfigurable) add(r.state.strikes);
  }
  VEXA_CHECK(ec::Save(r.state, root));
  return catalogue(root);
}

Result<Value> moveGate(const std::string& root, const std::string& id, const std::string& gate) {
  if (gate != ec::kShipAuthor && gate != ec::kShipReview && gate != ec::kShipRelease) {
    return httpError(400, Sprintf("gate must be %s, %s or %s", ec::kShipAuthor, ec::kShipReview,
                                  ec::kShipRelease));
  }
  VEXA_TRY(Resolved r, projectConditions(root));
  VEXA_CHECK(r.changeable(id));
  if (r.gates[id] == gate) {
    r.state.shipTiers.erase(id);
  } else {
    r.state.shipTiers[id] = gate;
  }
  VEXA_CHECK(ec::Save(r.state, root));
  return catalogue(root);
}

Result<Value> setMode(const std::string& root, const std::string& mode) {
  VEXA_TRY(Resolved r, projectConditions(root));
  std::optional<std::string> decision;
  if (mode == ec::kModeALaCarte) decision = "ignore";
  auto applied = ec::ApplyMode(r.org(), &r.state, mode, decision);
  if (!applied.ok()) {
    if (Is(applied.error(), ec::kErrModeUnknown)) {
      return httpError(400, Sprintf("mode must be %s or %s", ec::kModeEnforced, ec::kModeALaCarte));
    }
    if (Is(applied.error(), ec::kErrModeLocked)) {
      return httpError(409, Sprintf("the org policy does not allow %s mode in this project", mode));
    }
    return applied.error();
  }
  VEXA_CHECK(ec::Save(*applied, root));
  return modeView(root);
}

Result<void> decodeStrict(const httpx::Request& r, jsonhttp::Members& dest, std::string_view shape) {
  auto body = readFirst(r, 65537);
  if (!body.ok() || body->size() > 65536) {
    return httpError(400, Sprintf("body must be %s, of at most 64 KiB", std::string(shape)));
  }
  if (jsonhttp::Unmarshal(*body, dest, jsonhttp::Strict())) {
    return httpError(400, Sprintf("body must be %s", std::string(shape)));
  }
  return Ok();
}

Result<void> conditionsWriteErr(const std::string& dir,
                                const std::function<Result<void>(ec::ProjectState&)>& change) {
  auto out = conditionsWrite(dir, [&]() -> Result<Value> {
    VEXA_TRY(ec::ProjectState state, ec::LoadState(dir));
    VEXA_CHECK(change(state));
    VEXA_CHECK(ec::Save(state, dir));
    return Value{};
  });
  if (!out.ok()) return out.error();
  return Ok();
}

Result<void> fromConsolePage(const httpx::Request& r) {
  if (!r.header.Get("Origin").empty()) return Ok();
  return httpError(403, "an approval is given from the console's page");
}

Routed conditionsOwnWrite(API& a, const RouteCall& call) {
  using namespace conditions_impl;
  const auto& p = call.parts;
  const std::string& m = call.request.method;
  if (p.empty() || p[0] != "auditors") return std::nullopt;
  const bool add = m == "POST" && p.size() == 1;
  const bool edit = m == "PUT" && p.size() == 3 && p[2] == "definition";
  const bool remove = m == "DELETE" && p.size() == 2;
  const bool approve = m == "POST" && p.size() == 3 && p[2] == "approval";
  const bool test = m == "POST" && p.size() == 3 && p[2] == "test";
  if (test) return testCondition(call.root, p[1]);
  if (!add && !edit && !remove && !approve) return std::nullopt;

  if (approve) {
    if (auto page = fromConsolePage(call.request); !page.ok()) return Result<Value>(page.error());
  }
  OwnBody own;
  std::string seen;
  if (add || edit) {
    jsonhttp::Members members;
    own.Bind(members);
    if (auto d = decodeStrict(call.request, members, kOwnShape); !d.ok()) return Result<Value>(d.error());
  } else if (approve) {
    jsonhttp::Members members;
    members.String("seen", &seen);
    if (auto d = decodeStrict(call.request, members, "{seen}"); !d.ok()) return Result<Value>(d.error());
  }

  std::lock_guard<WriteLock> lock(a.mu);
  const std::string& dir = call.root;
  std::string added, label;
  Result<void> changed = Ok();
  if (add) {
    label = "Exit condition added";
    changed = conditionsWriteErr(dir, [&](ec::ProjectState& s) -> Result<void> {
      auto id = s.AddOwn(ec::DefaultLibrary(), own.Check());
      if (!id.ok()) return id.error();
      added = *id;
      return Ok();
    });
  } else if (edit) {
    label = "Exit condition changed";
    changed = conditionsWriteErr(dir, [&](ec::ProjectState& s) -> Result<void> {
      VEXA_CHECK(s.EditOwn(p[1], own.Check()));
      return ec::ForgetResult(dir, p[1]);
    });
  } else if (remove) {
    label = "Exit condition removed";
    changed = conditionsWriteErr(dir, [&](ec::ProjectState& s) -> Result<void> {
      VEXA_CHECK(s.RemoveOwn(p[1]));
      return ec::ForgetResult(dir, p[1]);
    });
  } else {
    label = "Exit condition command approved";
    changed = conditionsWriteErr(
        dir, [&](ec::ProjectState& s) { return s.ApproveOwnCommand(p[1], seen); });
  }
  if (!changed.ok()) return Result<Value>(ownError(changed.error()));
  auto r = projectConditions(dir);
  if (!r.ok()) return Result<Value>(r.error());
  Result<Value> out = catalogueOf(dir, *r, added);
  if (!out.ok()) return out;
  if (a.opts.Wrote) {
    if (auto rel = stateRel(dir)) a.opts.Wrote(call.project, label, {*rel});
  }
  return out;
}

}  // namespace vexa::companion::specify
