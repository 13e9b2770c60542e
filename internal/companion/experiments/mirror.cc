// The effects mirror: the resumable walk over a step's effects, the tagging ruleset, the
// serving-policy commands and the change record. Every command goes as an argument list;
// bodies are JSON objects with their members in name order.
#include "internal/companion/experiments/mirror.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/timefmt.h"
#include "internal/companion/experiments/measure.h"
#include "internal/companion/experiments/store.h"
#include "internal/companion/experiments/tables.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::experiments {

namespace {

using SortedJSON = nlohmann::json;  // objects keep their members in name order

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool isPolicyKind(std::string_view kind) {
  return kind == "policy-fleet" || kind == "policy-canary" || kind == "policy-shadow" ||
         kind == "policy-hold-all" || kind == "policy-rollback";
}

// A text that the optimisation commands would read as a flag, or that holds control
// characters, is no name: it never becomes an argument.
bool unsafeArgument(std::string_view s) {
  if (startsWith(s, "-")) return true;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A share in percent as the route command takes it: a whole number, the fraction cut off.
std::string wholePercent(double share) {
  if (!std::isfinite(share)) return "0";
  double t = std::trunc(share);
  if (t > 1e15) t = 1e15;
  if (t < -1e15) t = -1e15;
  return std::to_string(static_cast<int64_t>(t));
}

Result<std::string> commandBody(const SortedJSON& v) { return json::Dump(v, json::Pretty()); }

// The ruleset read answered that there is no ruleset yet, as opposed to failing.
bool doesNotExist(const Error& err) {
  if (auto st = err.status(); st && st->code == 404) return true;
  return err.message().find("not found") != std::string::npos;
}

SortedJSON defaultRuleset() {
  SortedJSON doc = SortedJSON::object();
  doc["kind"] = "tag";
  doc["defaultDestination"] = "none";
  doc["outputHeader"] = "";
  doc["reasonHeader"] = "";
  doc["destinations"] = SortedJSON::array({{{"label", "none"}, {"description", "none"}}});
  SortedJSON rule = SortedJSON::object();
  rule["id"] = "by-experiment";
  rule["priority"] = 100;
  rule["match"] = {{"attribute", "header.x-optimize-experiment"}, {"exists", true}};
  rule["outcome"] = {{"byAttribute",
                      {{"input", "header.x-optimize-experiment"}, {"values", SortedJSON::object()}}}};
  doc["rules"] = SortedJSON::array({rule});
  return doc;
}

// Adds the experiment to every by-attribute rule of the ruleset and puts a destination for it
// in front; false when a rule lists it already (nothing to write).
bool addExperimentTag(SortedJSON& doc, const std::string& id) {
  doc.erase("name");
  doc.erase("revision");
  if (auto rules = doc.find("rules"); rules != doc.end() && rules->is_array()) {
    for (auto& rule : *rules) {
      if (!rule.is_object()) continue;
      auto outcome = rule.find("outcome");
      if (outcome == rule.end() || !outcome->is_object()) continue;
      auto by = outcome->find("byAttribute");
      if (by == outcome->end() || !by->is_object()) continue;
      auto values = by->find("values");
      if (values == by->end() || !values->is_object()) {
        (*by)["values"] = SortedJSON::object();
        values = by->find("values");
      }
      if (values->contains(id)) return false;
      (*values)[id] = id;
    }
  }
  SortedJSON dest = {{"label", id}, {"description", id}};
  auto dests = doc.find("destinations");
  if (dests == doc.end() || !dests->is_array()) doc["destinations"] = SortedJSON::array({dest});
  else dests->insert(dests->begin(), dest);
  return true;
}

}  // namespace

std::string MirrorStateJSON(const MirrorState& s) {
  json::Writer w;
  auto optInt = [&](const std::optional<int64_t>& v) {
    if (v) w.Int(*v);
    else w.Null();
  };
  w.BeginObject().Key("seq").Int(s.seq).Key("done").Int(s.done).Key("tagged").Bool(s.tagged);
  w.Key("before");
  optInt(s.before);
  w.Key("promoted");
  optInt(s.promoted);
  w.Key("changeId").String(s.changeId).Key("approved").Bool(s.approved).EndObject();
  return w.Finish().value_or("{}");
}

MirrorState ParseMirrorState(std::string_view text) {
  MirrorState s;
  SortedJSON doc = SortedJSON::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return s;
  auto integer = [&](const char* name) -> std::optional<int64_t> {
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
  };
  auto flag = [&](const char* name) {
    auto it = doc.find(name);
    return it != doc.end() && it->is_boolean() && it->get<bool>();
  };
  s.seq = integer("seq").value_or(0);
  s.done = integer("done").value_or(0);
  s.tagged = flag("tagged");
  s.before = integer("before");
  s.promoted = integer("promoted");
  if (auto it = doc.find("changeId"); it != doc.end() && it->is_string())
    s.changeId = it->get<std::string>();
  s.approved = flag("approved");
  return s;
}

Mirror::Mirror(MirrorOptions opts) : opts_(std::move(opts)) {}

void Mirror::SetReplay(ReplayHook hook) {
  std::lock_guard lk(mu_);
  opts_.Replay = std::move(hook);
}

MirrorState Mirror::load(const std::string& id) const {
  if (!ValidID(id)) return {};
  auto text = fsutil::ReadFile(opts_.Root + "/" + id + "/mirror.json");
  if (!text.ok()) return {};
  return ParseMirrorState(*text);
}

Result<void> Mirror::save(const std::string& id, const MirrorState& s) const {
  if (!ValidID(id)) return Error(kErrNotFound);
  return writeJSON(opts_.Root + "/" + id + "/mirror.json", MirrorStateJSON(s));
}

PolicyVersions Mirror::Versions(const std::string& id) {
  std::lock_guard lk(mu_);
  MirrorState s = load(id);
  return {s.before, s.promoted};
}

std::string Mirror::ChangeRecord(const std::string& id) {
  std::lock_guard lk(mu_);
  return load(id).changeId;
}

Result<void> Mirror::Apply(const Context& ctx, const Experiment& x,
                           const std::vector<Effect>& effects) {
  std::lock_guard lk(mu_);
  if (effects.empty()) return Ok();
  if (!ValidID(x.id)) return Error(kErrNotFound);
  // Names become arguments of the optimisation commands: one that reads as a flag is refused
  // before anything runs (a record edited by hand can hold anything).
  bool runsCommands = false;
  for (const Effect& e : effects)
    if (e.kind == "replay-start" || isPolicyKind(e.kind)) runsCommands = true;
  if (runsCommands) {
    if (unsafeArgument(x.candidate.model))
      return Errorf("candidate.model %q is not a model name", x.candidate.model);
    if (unsafeArgument(x.scope.useCase))
      return Errorf("scope.useCase %q is not a use case", x.scope.useCase);
  }
  MirrorState s = load(x.id);
  for (size_t i = 0; i < effects.size(); ++i) {
    const Effect& e = effects[i];
    if (e.seq < s.seq) continue;
    if (e.seq > s.seq) {
      s.seq = e.seq;
      s.done = 0;
    }
    if (static_cast<int64_t>(i) < s.done) continue;
    auto r = dispatch(ctx, x, e, s);
    if (!r.ok()) {
      if (!startsWith(e.kind, "change-")) {
        (void)save(x.id, s);
        return r.error();
      }
      if (opts_.Logf)
        opts_.Logf(Sprintf("experiments: change record of %s: %s: %v", x.id, e.kind, r.error()));
    }
    s.done = static_cast<int64_t>(i) + 1;
    VEXA_CHECK(save(x.id, s));
  }
  return Ok();
}

Result<void> Mirror::dispatch(const Context& ctx, const Experiment& x, const Effect& e,
                              MirrorState& s) {
  if (e.kind == "plan-freeze" || e.kind == "plan-exclude" || e.kind == "plan-unfreeze")
    return Ok();
  if (e.kind == "replay-start") {
    VEXA_CHECK(tag(ctx, x, s));
    if (opts_.Replay) opts_.Replay(ctx, x);
    return Ok();
  }
  if (isPolicyKind(e.kind)) return policy(ctx, x, e, s);
  return change(ctx, x, e, s);
}

Result<void> Mirror::tag(const Context& ctx, const Experiment& x, MirrorState& s) {
  if (s.tagged) return Ok();
  auto wrap = [&](const Error& err) {
    return Errorf("add %s to the experiment tagging ruleset: %w", x.id, err);
  };
  if (!opts_.Read || !opts_.Write) return wrap(Error("no optimisation command runner is configured"));
  SortedJSON doc = SortedJSON::object();
  auto read = opts_.Read(ctx, {"rulesets", "get", "experiment"});
  if (read.ok()) {
    SortedJSON got = SortedJSON::parse(*read, nullptr, false);
    if (!got.is_discarded() && got.is_object()) doc = std::move(got);
  } else if (!doesNotExist(read.error())) {
    // Only an answer that there is no ruleset starts from the default: writing the default
    // after a failed read would drop every other experiment's tag.
    return wrap(read.error());
  }
  if (doc.empty()) doc = defaultRuleset();
  if (addExperimentTag(doc, x.id)) {
    auto body = commandBody(doc);
    if (!body.ok()) return wrap(body.error());
    auto w = opts_.Write(ctx, {"rulesets", "apply", "experiment", "-f", "-", "--force"}, *body);
    if (!w.ok()) return wrap(w.error());
  }
  s.tagged = true;
  return Ok();
}

Result<void> Mirror::policy(const Context& ctx, const Experiment& x, const Effect& e,
                            MirrorState& s) {
  const std::string& useCase = x.scope.useCase;
  bool isRollback = e.kind == "policy-rollback";
  if (isRollback && !s.before && e.version.value_or(0) == 0) return Ok();
  if (x.scope.segment && !x.scope.segment->Zero()) {
    if (isRollback) return Ok();
    return tag(ctx, x, s);
  }
  if (!isRollback) {
    VEXA_CHECK(tag(ctx, x, s));
    if (!s.before) {
      VEXA_TRY(int64_t v, policyOf(ctx, useCase));
      if (v == 0) {
        VEXA_CHECK(publish(ctx, useCase, x.baseline.model,
                           "initial policy: " + x.baseline.model + " serves the fleet"));
        VEXA_TRY(v, policyOf(ctx, useCase));
      }
      s.before = v;
    }
  }
  if (e.kind == "policy-canary") return route(ctx, x, e.share, 0);
  if (e.kind == "policy-shadow") return route(ctx, x, 0, e.share);
  if (e.kind == "policy-hold-all") return route(ctx, x, 0, 0);
  if (e.kind == "policy-fleet") return promote(ctx, x, s);
  std::optional<int64_t> target = s.before ? s.before : e.version;
  if (target && *target == 0) target.reset();
  return rollback(ctx, useCase, target, "experiment " + x.id + " rolled back");
}

Result<void> Mirror::route(const Context& ctx, const Experiment& x, double canary, double shadow) {
  return opts_.Write(ctx,
                     {"routing-policies", "route", x.candidate.model,
                      "--usecase=" + x.scope.useCase, "--canary=" + wholePercent(canary),
                      "--shadow=" + wholePercent(shadow), "--force"},
                     std::nullopt);
}

Result<void> Mirror::rollback(const Context& ctx, const std::string& useCase,
                              std::optional<int64_t> target, const std::string& reason) {
  std::vector<std::string> args = {"routing-policies", "rollback", useCase, "--reason=" + reason};
  if (target) args.push_back("--to-version=" + std::to_string(*target));
  args.push_back("--force");
  return opts_.Write(ctx, args, std::nullopt);
}

Result<void> Mirror::publish(const Context& ctx, const std::string& useCase,
                             const std::string& model, const std::string& reason) {
  SortedJSON body = SortedJSON::object();
  body["destinations"] =
      SortedJSON::array({{{"model", model}, {"mode", "FLEET"}, {"sharePercent", 100}}});
  body["reason"] = reason;
  VEXA_TRY(std::string text, commandBody(body));
  return opts_.Write(ctx, {"routing-policies", "apply", useCase, "-f", "-", "--force"}, text);
}

Result<int64_t> Mirror::policyOf(const Context& ctx, const std::string& useCase) {
  VEXA_TRY(std::string out, opts_.Read(ctx, {"routing-policies", "get", useCase}));
  auto doc = json::Parse(out);
  if (!doc.ok()) return Errorf("routing-policies get %s printed what is not its JSON: %w", useCase,
                               doc.error());
  auto notJSON = [&](std::string_view why) {
    return Errorf("routing-policies get %s printed what is not its JSON: %w", useCase,
                  Error(std::string(why)));
  };
  if (!doc->is_object()) return notJSON("not an object");
  auto versions = doc->find("versions");
  if (versions == doc->end() || versions->is_null()) return int64_t{0};
  if (!versions->is_array()) return notJSON("versions is not a list");
  if (versions->empty()) return int64_t{0};
  const auto& last = versions->back();
  if (!last.is_object()) return notJSON("a version is not an object");
  auto number = last.find("number");
  if (number == last.end() || number->is_null()) return int64_t{0};
  if (!number->is_number_integer()) return notJSON("a version number is not an integer");
  return number->get<int64_t>();
}

Result<void> Mirror::promote(const Context& ctx, const Experiment& x, MirrorState& s) {
  const std::string& useCase = x.scope.useCase;
  if (RestoreRollout(x)) {
    const std::string& ref = x.origin->ref;
    std::string tail = ref.substr(ref.rfind(':') + 1);
    int64_t version = 0;
    bool digits = !tail.empty() && tail.size() <= 18;
    for (char c : tail) digits = digits && c >= '0' && c <= '9';
    if (!digits) return Errorf("restore ref %q names no version", ref);
    version = std::stoll(tail);
    VEXA_CHECK(rollback(ctx, useCase, version,
                        "restore version " + std::to_string(version) + " by " + x.id));
  } else {
    VEXA_CHECK(publish(ctx, useCase, x.candidate.model,
                       "experiment " + x.id + " promoted " + x.candidate.model));
  }
  VEXA_TRY(int64_t v, policyOf(ctx, useCase));
  s.promoted = v;
  return Ok();
}

std::string Mirror::stamp(const Effect& e) const {
  Time t = e.at;
  if (t == Time{}) t = opts_.Now ? opts_.Now() : std::chrono::system_clock::now();
  return FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(t));
}

Result<void> Mirror::call(const Context& ctx, const std::string& method, const std::string& path,
                          const std::optional<std::string>& body) {
  if (!opts_.Changes) return Error("no change entity is configured");
  return opts_.Changes(ctx, method, path, body);
}

namespace {

Result<std::string> registerBody(const SortedJSON& v) { return json::Dump(v, json::Compact()); }

// The share of traffic a change-register stage reports, as a fraction, and its minimum days.
std::pair<double, int> stageShare(const Experiment& x, const Effect& e) {
  if (e.reason != "canary") return {x.shadowShare / 100, 2};
  if (x.stage == "watch") return {1, 3};
  if (x.stage == "shadow" || x.stage == "propose" || x.stage == "evaluate") return {0, 3};
  if (x.ramp.empty()) return {0, 3};
  int64_t step = std::clamp<int64_t>(x.run.step, 0, static_cast<int64_t>(x.ramp.size()) - 1);
  return {x.ramp[static_cast<size_t>(step)] / 100, 3};
}

}  // namespace

Result<void> Mirror::propose(const Context& ctx, const Experiment& x, const Effect& e,
                             MirrorState& s) {
  if (!s.changeId.empty()) return Ok();
  std::string id = startsWith(x.id, "exp-") ? x.id.substr(4) : x.id;
  SortedJSON body = {{"id", id},
                     {"kind", "model-swap"},
                     {"title", x.title},
                     {"scope", {{"useCase", x.scope.useCase}}},
                     {"from", x.baseline.model},
                     {"to", x.candidate.model},
                     {"note", "Experiment " + x.id},
                     {"proposedBy", opts_.Actor},
                     {"proposedAt", stamp(e)}};
  VEXA_TRY(std::string text, registerBody(body));
  auto r = call(ctx, "POST", "", text);
  if (!r.ok() && r.error().message().find("already exists") == std::string::npos) return r;
  s.changeId = id;
  return Ok();
}

Result<void> Mirror::approve(const Context& ctx, const Experiment& x, const Effect& e,
                             MirrorState& s) {
  VEXA_CHECK(propose(ctx, x, e, s));
  if (s.approved) return Ok();
  VEXA_TRY(std::string text, registerBody({{"by", opts_.Actor}, {"at", stamp(e)}}));
  auto r = call(ctx, "POST", "/" + s.changeId + "/approve", text);
  if (!r.ok() && r.error().message().find("already approved") == std::string::npos) return r;
  s.approved = true;
  return Ok();
}

Result<void> Mirror::change(const Context& ctx, const Experiment& x, const Effect& e,
                            MirrorState& s) {
  const std::string p = "/" + s.changeId;
  if (e.kind == "change-proposed") return propose(ctx, x, e, s);
  if (e.kind == "change-approved") return approve(ctx, x, e, s);
  if (e.kind == "change-live") {
    VEXA_CHECK(approve(ctx, x, e, s));
    VEXA_TRY(std::string text, registerBody({{"liveSince", stamp(e)}}));
    return call(ctx, "POST", "/" + s.changeId + "/live", text);
  }
  if (e.kind == "change-stage") {
    VEXA_CHECK(approve(ctx, x, e, s));
    auto [share, minDays] = stageShare(x, e);
    VEXA_TRY(std::string text, registerBody({{"stage", e.reason},
                                             {"share", share},
                                             {"startedAt", stamp(e)},
                                             {"minDays", minDays},
                                             {"policy", x.scope.useCase}}));
    return call(ctx, "POST", "/" + s.changeId + "/stages", text);
  }
  if (e.kind == "change-reason") {
    if (x.state != "running" || s.changeId.empty()) return Ok();
    VEXA_TRY(std::string text, registerBody({{"by", opts_.Actor},
                                             {"action", "continue"},
                                             {"text", e.reason}}));
    return call(ctx, "POST", p + "/reasons", text);
  }
  if (e.kind == "change-realized") {
    if (s.changeId.empty()) return Ok();
    Time from = x.created, to = x.updated;
    for (const StageRecord& r : x.stages) {
      if (r.stage != "watch") continue;
      from = r.from;
      if (r.to) to = *r.to;
    }
    int64_t days = std::chrono::duration_cast<std::chrono::hours>(to - from).count() / 24;
    if (days <= 0) days = 1;
    double spend = opts_.Spend ? opts_.Spend(x.id) : 0;
    if (!std::isfinite(spend)) spend = 0;
    auto whole = [](Time t) {
      return FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(t));
    };
    SortedJSON body = {
        {"realized",
         {{"perDay", nullptr},
          {"window", {{"from", whole(from)}, {"to", whole(to)}}},
          {"days", days},
          {"of", x.watchDays},
          {"status", "preliminary"},
          {"basis", "before-after"},
          {"unit", "exchange"},
          {"catalogVersion", 0}}},
        {"costToProve", {{"total", spend}, {"trial", 0}, {"shadow", spend}}}};
    VEXA_TRY(std::string text, registerBody(body));
    return call(ctx, "PUT", p + "/realized", text);
  }
  if (e.kind == "change-rolled-back") {
    if (s.changeId.empty() || !s.approved) return Ok();
    VEXA_TRY(std::string text, registerBody({{"by", opts_.Actor},
                                             {"reason", e.reason},
                                             {"at", stamp(e)}}));
    return call(ctx, "POST", p + "/rollback", text);
  }
  return Errorf("no effect %q", e.kind);
}

}  // namespace vexa::companion::experiments
