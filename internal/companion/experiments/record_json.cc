// The JSON forms of experiment records, events and effects: member order and null rules as
// the stored files and the console's answers expect them, and the reading of stored records.
#include <stdexcept>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/experiments/experiment.h"
#include "internal/companion/experiments/windows.h"

namespace vexa::companion::experiments {

bool Experiment::Ended() const {
  return state == "closed" || state == "superseded" || state == "rolled-back";
}

Error Refusal(std::string msg) {
  Error e(msg);
  return e.WithDetail(std::make_shared<GuardError>(std::move(msg)));
}

const GuardError* AsGuard(const Error& err) { return As<GuardError>(err); }

namespace {

void WriteTime(json::Writer& w, Time t) { w.String(FormatRFC3339Nano(t)); }

void WriteOptTime(json::Writer& w, const std::optional<Time>& t) {
  if (t) WriteTime(w, *t);
  else w.Null();
}

void WriteSegment(json::Writer& w, const Segment& s) {
  w.BeginObject().Key("header").String(s.header).Key("value").String(s.value).EndObject();
}

void WriteOptSegment(json::Writer& w, const std::optional<Segment>& s) {
  if (s) WriteSegment(w, *s);
  else w.Null();
}

void WriteOptInt(json::Writer& w, const std::optional<int64_t>& v) {
  if (v) w.Int(*v);
  else w.Null();
}

void WriteOptString(json::Writer& w, const std::optional<std::string>& v) {
  if (v) w.String(*v);
  else w.Null();
}

void WriteExperiment(json::Writer& w, const Experiment& x) {
  w.BeginObject();
  w.Key("id").String(x.id);
  w.Key("title").String(x.title);
  w.Key("technique").BeginObject().Key("id").String(x.technique.id).Key("name")
      .String(x.technique.name).Key("version").Int(x.technique.version).EndObject();
  w.Key("scope").BeginObject().Key("useCase").String(x.scope.useCase).Key("segment");
  WriteOptSegment(w, x.scope.segment);
  w.Key("excluded").BeginArray();
  for (const auto& s : x.scope.excluded) WriteSegment(w, s);
  w.EndArray().EndObject();
  w.Key("baseline").BeginObject().Key("model").String(x.baseline.model).Key("policyVersion")
      .Int(x.baseline.policyVersion).EndObject();
  w.Key("candidate").BeginObject().Key("model").String(x.candidate.model).EndObject();
  w.Key("judge").BeginObject().Key("id").String(x.judge.id).Key("version").Int(x.judge.version)
      .EndObject();
  w.Key("limits").BeginArray();
  for (const auto& l : x.limits) {
    w.BeginObject().Key("key").String(l.key).Key("side").String(l.side).Key("value")
        .Double(l.value).Key("unit").String(l.unit).EndObject();
  }
  w.EndArray();
  w.Key("breach");
  WriteOptString(w, x.breach);
  w.Key("advance").String(x.advance);
  w.Key("ramp").BeginArray();
  for (double r : x.ramp) w.Double(r);
  w.EndArray();
  w.Key("shadowShare").Double(x.shadowShare);
  w.Key("minSample").Int(x.minSample);
  w.Key("budget").Double(x.budget);
  w.Key("watchDays").Int(x.watchDays);
  w.Key("direct").Bool(x.direct);
  w.Key("stage").String(x.stage);
  w.Key("state").String(x.state);
  w.Key("stages").BeginArray();
  for (const auto& s : x.stages) {
    w.BeginObject().Key("stage").String(s.stage).Key("from");
    WriteTime(w, s.from);
    w.Key("to");
    WriteOptTime(w, s.to);
    w.Key("calls").Int(s.calls).Key("cost").Double(s.cost).Key("ended").String(s.ended)
        .Key("skipped").Bool(s.skipped).EndObject();
  }
  w.EndArray();
  w.Key("holds").BeginArray();
  for (const auto& h : x.holds) {
    w.BeginObject().Key("at");
    WriteTime(w, h.at);
    w.Key("limit").String(h.limit).Key("segment");
    WriteOptSegment(w, h.segment);
    w.Key("value").Double(h.value).Key("choice").String(h.choice).Key("resolution");
    WriteOptString(w, h.resolution);
    w.EndObject();
  }
  w.EndArray();
  w.Key("policyVersions").BeginObject().Key("before");
  WriteOptInt(w, x.policyVersions.before);
  w.Key("promoted");
  WriteOptInt(w, x.policyVersions.promoted);
  w.EndObject();
  w.Key("changeId");
  WriteOptString(w, x.changeId);
  w.Key("supersededBy");
  WriteOptString(w, x.supersededBy);
  w.Key("origin");
  if (x.origin) {
    w.BeginObject().Key("page").String(x.origin->page).Key("ref").String(x.origin->ref)
        .EndObject();
  } else {
    w.Null();
  }
  w.Key("closesAt");
  WriteOptTime(w, x.closesAt);
  w.Key("created");
  WriteTime(w, x.created);
  w.Key("updated");
  WriteTime(w, x.updated);
  w.EndObject();
}

void WriteRun(json::Writer& w, const Run& r) {
  w.BeginObject().Key("step").Int(r.step).Key("frozen").Bool(r.frozen).Key("steps").BeginArray();
  for (const auto& s : r.steps) {
    w.BeginObject().Key("at");
    WriteTime(w, s.at);
    w.Key("share").Double(s.share).EndObject();
  }
  w.EndArray().Key("seq").Int(r.seq).Key("ended").String(r.ended).EndObject();
}

// Reading: a type mismatch ends the read with a message naming the member's path.
using J = nlohmann::ordered_json;

struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const char* KindOf(const J& j) {
  if (j.is_string()) return "string";
  if (j.is_number()) return "number";
  if (j.is_boolean()) return "bool";
  if (j.is_array()) return "array";
  if (j.is_object()) return "object";
  return "null";
}

[[noreturn]] void Mismatch(const J& j, std::string_view want, std::string_view path) {
  throw Bad(Sprintf("json: cannot unmarshal %s into %s of type %s", KindOf(j), path, want));
}

// The member `key` of an object, or null when absent.
const J& At(const J& obj, const char* key) {
  static const J null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

void ReadString(const J& j, std::string& out, std::string_view path) {
  if (j.is_null()) return;
  if (!j.is_string()) Mismatch(j, "string", path);
  out = j.get<std::string>();
}

void ReadOptString(const J& j, std::optional<std::string>& out, std::string_view path) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  out.emplace();
  ReadString(j, *out, path);
}

void ReadInt(const J& j, int64_t& out, std::string_view path) {
  if (j.is_null()) return;
  if (j.is_number_integer()) {
    out = j.get<int64_t>();
    return;
  }
  Mismatch(j, "int64", path);
}

void ReadOptInt(const J& j, std::optional<int64_t>& out, std::string_view path) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  out.emplace(0);
  ReadInt(j, *out, path);
}

void ReadDouble(const J& j, double& out, std::string_view path) {
  if (j.is_null()) return;
  if (!j.is_number()) Mismatch(j, "float64", path);
  out = j.get<double>();
}

void ReadBool(const J& j, bool& out, std::string_view path) {
  if (j.is_null()) return;
  if (!j.is_boolean()) Mismatch(j, "bool", path);
  out = j.get<bool>();
}

void ReadTime(const J& j, Time& out, std::string_view path) {
  if (j.is_null()) return;
  if (!j.is_string()) Mismatch(j, "time.Time", path);
  auto t = ParseRFC3339(j.get<std::string>());
  if (!t.ok()) throw Bad(Sprintf("%s: %s", path, t.error().message()));
  out = *t;
}

void ReadOptTime(const J& j, std::optional<Time>& out, std::string_view path) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  out.emplace();
  ReadTime(j, *out, path);
}

void RequireObject(const J& j, std::string_view path) {
  if (!j.is_object()) Mismatch(j, "object", path);
}

template <typename F>
void ReadList(const J& j, std::string_view path, F&& item) {
  if (j.is_null()) return;
  if (!j.is_array()) Mismatch(j, "array", path);
  for (const auto& e : j) item(e);
}

void ReadSegment(const J& j, Segment& s, std::string_view path) {
  if (j.is_null()) return;
  RequireObject(j, path);
  ReadString(At(j, "header"), s.header, path);
  ReadString(At(j, "value"), s.value, path);
}

void ReadOptSegment(const J& j, std::optional<Segment>& s, std::string_view path) {
  if (j.is_null()) {
    s.reset();
    return;
  }
  s.emplace();
  ReadSegment(j, *s, path);
}

void ReadExperiment(const J& j, Experiment& x) {
  if (j.is_null()) return;
  RequireObject(j, "experiment");
  ReadString(At(j, "id"), x.id, "id");
  ReadString(At(j, "title"), x.title, "title");
  if (const J& t = At(j, "technique"); !t.is_null()) {
    RequireObject(t, "technique");
    ReadString(At(t, "id"), x.technique.id, "technique.id");
    ReadString(At(t, "name"), x.technique.name, "technique.name");
    ReadInt(At(t, "version"), x.technique.version, "technique.version");
  }
  if (const J& s = At(j, "scope"); !s.is_null()) {
    RequireObject(s, "scope");
    ReadString(At(s, "useCase"), x.scope.useCase, "scope.useCase");
    ReadOptSegment(At(s, "segment"), x.scope.segment, "scope.segment");
    ReadList(At(s, "excluded"), "scope.excluded", [&](const J& e) {
      ReadSegment(e, x.scope.excluded.emplace_back(), "scope.excluded");
    });
  }
  if (const J& b = At(j, "baseline"); !b.is_null()) {
    RequireObject(b, "baseline");
    ReadString(At(b, "model"), x.baseline.model, "baseline.model");
    ReadInt(At(b, "policyVersion"), x.baseline.policyVersion, "baseline.policyVersion");
  }
  if (const J& c = At(j, "candidate"); !c.is_null()) {
    RequireObject(c, "candidate");
    ReadString(At(c, "model"), x.candidate.model, "candidate.model");
  }
  if (const J& g = At(j, "judge"); !g.is_null()) {
    RequireObject(g, "judge");
    ReadString(At(g, "id"), x.judge.id, "judge.id");
    ReadInt(At(g, "version"), x.judge.version, "judge.version");
  }
  ReadList(At(j, "limits"), "limits", [&](const J& e) {
    RequireObject(e, "limits");
    Limit& l = x.limits.emplace_back();
    ReadString(At(e, "key"), l.key, "limits.key");
    ReadString(At(e, "side"), l.side, "limits.side");
    ReadDouble(At(e, "value"), l.value, "limits.value");
    ReadString(At(e, "unit"), l.unit, "limits.unit");
  });
  ReadOptString(At(j, "breach"), x.breach, "breach");
  ReadString(At(j, "advance"), x.advance, "advance");
  ReadList(At(j, "ramp"), "ramp", [&](const J& e) {
    ReadDouble(e, x.ramp.emplace_back(), "ramp");
  });
  ReadDouble(At(j, "shadowShare"), x.shadowShare, "shadowShare");
  ReadInt(At(j, "minSample"), x.minSample, "minSample");
  ReadDouble(At(j, "budget"), x.budget, "budget");
  ReadInt(At(j, "watchDays"), x.watchDays, "watchDays");
  ReadBool(At(j, "direct"), x.direct, "direct");
  ReadString(At(j, "stage"), x.stage, "stage");
  ReadString(At(j, "state"), x.state, "state");
  ReadList(At(j, "stages"), "stages", [&](const J& e) {
    RequireObject(e, "stages");
    StageRecord& s = x.stages.emplace_back();
    ReadString(At(e, "stage"), s.stage, "stages.stage");
    ReadTime(At(e, "from"), s.from, "stages.from");
    ReadOptTime(At(e, "to"), s.to, "stages.to");
    ReadInt(At(e, "calls"), s.calls, "stages.calls");
    ReadDouble(At(e, "cost"), s.cost, "stages.cost");
    ReadString(At(e, "ended"), s.ended, "stages.ended");
    ReadBool(At(e, "skipped"), s.skipped, "stages.skipped");
  });
  ReadList(At(j, "holds"), "holds", [&](const J& e) {
    RequireObject(e, "holds");
    HoldRecord& h = x.holds.emplace_back();
    ReadTime(At(e, "at"), h.at, "holds.at");
    ReadString(At(e, "limit"), h.limit, "holds.limit");
    ReadOptSegment(At(e, "segment"), h.segment, "holds.segment");
    ReadDouble(At(e, "value"), h.value, "holds.value");
    ReadString(At(e, "choice"), h.choice, "holds.choice");
    ReadOptString(At(e, "resolution"), h.resolution, "holds.resolution");
  });
  if (const J& p = At(j, "policyVersions"); !p.is_null()) {
    RequireObject(p, "policyVersions");
    ReadOptInt(At(p, "before"), x.policyVersions.before, "policyVersions.before");
    ReadOptInt(At(p, "promoted"), x.policyVersions.promoted, "policyVersions.promoted");
  }
  ReadOptString(At(j, "changeId"), x.changeId, "changeId");
  ReadOptString(At(j, "supersededBy"), x.supersededBy, "supersededBy");
  if (const J& o = At(j, "origin"); !o.is_null()) {
    RequireObject(o, "origin");
    x.origin.emplace();
    ReadString(At(o, "page"), x.origin->page, "origin.page");
    ReadString(At(o, "ref"), x.origin->ref, "origin.ref");
  }
  ReadOptTime(At(j, "closesAt"), x.closesAt, "closesAt");
  ReadTime(At(j, "created"), x.created, "created");
  ReadTime(At(j, "updated"), x.updated, "updated");
}

void ReadRun(const J& j, Run& r) {
  if (j.is_null()) return;
  RequireObject(j, "run");
  ReadInt(At(j, "step"), r.step, "run.step");
  ReadBool(At(j, "frozen"), r.frozen, "run.frozen");
  ReadList(At(j, "steps"), "run.steps", [&](const J& e) {
    RequireObject(e, "run.steps");
    ShareAt& s = r.steps.emplace_back();
    ReadTime(At(e, "at"), s.at, "run.steps.at");
    ReadDouble(At(e, "share"), s.share, "run.steps.share");
  });
  ReadInt(At(j, "seq"), r.seq, "run.seq");
  ReadString(At(j, "ended"), r.ended, "run.ended");
}

void WriteOptDouble(json::Writer& w, const std::optional<double>& v) {
  if (v) w.Double(*v);
  else w.Null();
}

void ReadOptDouble(const J& j, std::optional<double>& out, std::string_view path) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  out.emplace(0);
  ReadDouble(j, *out, path);
}

// Runs a reader, turning a mismatch into an error.
template <typename F>
Result<void> Decoded(std::string_view text, F&& read) {
  VEXA_TRY(J doc, json::Parse(text));
  try {
    read(doc);
  } catch (const Bad& e) {
    return Error(e.what());
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
  return Ok();
}

}  // namespace

std::string EffectJSON(const Effect& e) {
  json::Writer w;
  w.BeginObject().Key("kind").String(e.kind).Key("seq").Int(e.seq).Key("experiment")
      .String(e.experiment);
  if (e.share != 0) w.Key("share").Double(e.share);
  if (e.version) w.Key("version").Int(*e.version);
  if (e.segment) {
    w.Key("segment");
    WriteSegment(w, *e.segment);
  }
  if (!e.reason.empty()) w.Key("reason").String(e.reason);
  w.Key("at");
  WriteTime(w, e.at);
  w.EndObject();
  return w.Finish().value_or("");
}

std::string EventJSON(const Event& e) {
  json::Writer w;
  w.BeginObject().Key("seq").Int(e.seq).Key("at");
  WriteTime(w, e.at);
  w.Key("action").String(e.action);
  if (!e.reason.empty()) w.Key("reason").String(e.reason);
  w.Key("state").String(e.state).Key("stage").String(e.stage);
  if (!e.effects.empty()) {
    w.Key("effects").BeginArray();
    for (const auto& k : e.effects) w.String(k);
    w.EndArray();
  }
  w.EndObject();
  return w.Finish().value_or("");
}

Result<std::string> SavedJSON(const Experiment& x, int indent) {
  json::Writer w({.indent = indent});
  w.BeginObject().Key("experiment");
  WriteExperiment(w, x);
  w.Key("run");
  WriteRun(w, x.run);
  w.EndObject();
  return w.Finish();
}

Result<std::string> ExperimentJSON(const Experiment& x, int indent) {
  json::Writer w({.indent = indent});
  WriteExperiment(w, x);
  return w.Finish();
}

Result<Experiment> ParseSaved(std::string_view text) {
  Experiment x;
  VEXA_CHECK(Decoded(text, [&](const J& doc) {
    if (!doc.is_object()) Mismatch(doc, "experiments.saved", "document");
    ReadExperiment(At(doc, "experiment"), x);
    ReadRun(At(doc, "run"), x.run);
  }));
  return x;
}

Result<std::string> WindowsJSON(const Windows& win, int indent) {
  json::Writer w({.indent = indent});
  w.BeginObject().Key("sample").String(win.sample).Key("values").BeginObject();
  for (const auto& [key, r] : win.values) {
    w.Key(key).BeginObject().Key("value");
    WriteOptDouble(w, r.value);
    w.Key("worst");
    WriteOptDouble(w, r.worst);
    w.Key("worstSegment");
    WriteOptSegment(w, r.worstSegment);
    w.EndObject();
  }
  w.EndObject();
  w.Key("spend").BeginObject().Key("cost").Double(win.spend.cost).Key("projected")
      .Double(win.spend.projected).Key("budget").Double(win.spend.budget).EndObject();
  w.Key("graded").Int(win.graded).Key("stepGraded").Int(win.stepGraded);
  if (!win.series.empty()) {
    w.Key("series").BeginArray();
    for (const auto& p : win.series) {
      w.BeginObject().Key("from");
      WriteTime(w, p.from);
      w.Key("to");
      WriteTime(w, p.to);
      w.Key("arm").String(p.arm).Key("segment").String(p.segment).Key("calls").Int(p.calls)
          .Key("errors").Int(p.errors).Key("cost").Double(p.cost).Key("p95");
      WriteOptDouble(w, p.p95);
      w.Key("graded").Int(p.graded).Key("quality");
      WriteOptDouble(w, p.quality);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!win.judge.empty()) w.Key("judge").String(win.judge);
  if (win.judgeChanged) w.Key("judgeChanged").Bool(true);
  w.EndObject();
  return w.Finish();
}

Result<Windows> ParseWindows(std::string_view text) {
  Windows win;
  VEXA_CHECK(Decoded(text, [&](const J& doc) {
    if (doc.is_null()) return;
    RequireObject(doc, "windows");
    ReadString(At(doc, "sample"), win.sample, "sample");
    if (const J& v = At(doc, "values"); !v.is_null()) {
      RequireObject(v, "values");
      for (const auto& [key, r] : v.items()) {
        experiments::Reading& reading = win.values[key];
        if (r.is_null()) continue;
        RequireObject(r, "values");
        ReadOptDouble(At(r, "value"), reading.value, "values.value");
        ReadOptDouble(At(r, "worst"), reading.worst, "values.worst");
        ReadOptSegment(At(r, "worstSegment"), reading.worstSegment, "values.worstSegment");
      }
    }
    if (const J& sp = At(doc, "spend"); !sp.is_null()) {
      RequireObject(sp, "spend");
      ReadDouble(At(sp, "cost"), win.spend.cost, "spend.cost");
      ReadDouble(At(sp, "projected"), win.spend.projected, "spend.projected");
      ReadDouble(At(sp, "budget"), win.spend.budget, "spend.budget");
    }
    ReadInt(At(doc, "graded"), win.graded, "graded");
    ReadInt(At(doc, "stepGraded"), win.stepGraded, "stepGraded");
    ReadList(At(doc, "series"), "series", [&](const J& e) {
      RequireObject(e, "series");
      WindowPoint& p = win.series.emplace_back();
      ReadTime(At(e, "from"), p.from, "series.from");
      ReadTime(At(e, "to"), p.to, "series.to");
      ReadString(At(e, "arm"), p.arm, "series.arm");
      ReadString(At(e, "segment"), p.segment, "series.segment");
      ReadInt(At(e, "calls"), p.calls, "series.calls");
      ReadInt(At(e, "errors"), p.errors, "series.errors");
      ReadDouble(At(e, "cost"), p.cost, "series.cost");
      ReadOptDouble(At(e, "p95"), p.p95, "series.p95");
      ReadInt(At(e, "graded"), p.graded, "series.graded");
      ReadOptDouble(At(e, "quality"), p.quality, "series.quality");
    });
    ReadString(At(doc, "judge"), win.judge, "judge");
    ReadBool(At(doc, "judgeChanged"), win.judgeChanged, "judgeChanged");
  }));
  return win;
}

std::string ScoreJSON(const Score& s) {
  json::Writer w;
  w.BeginObject().Key("exchange").String(s.exchange);
  if (!s.conversation.empty()) w.Key("conversation").String(s.conversation);
  w.Key("arm").String(s.arm).Key("region").String(s.region).Key("model").String(s.model)
      .Key("score").Double(s.score).Key("judge").String(s.judge).Key("at");
  WriteTime(w, s.at);
  w.EndObject();
  return w.Finish().value_or("");
}

Result<Score> ParseScore(std::string_view line) {
  Score s;
  VEXA_CHECK(Decoded(line, [&](const J& doc) {
    if (doc.is_null()) return;
    RequireObject(doc, "score");
    ReadString(At(doc, "exchange"), s.exchange, "exchange");
    ReadString(At(doc, "conversation"), s.conversation, "conversation");
    ReadString(At(doc, "arm"), s.arm, "arm");
    ReadString(At(doc, "region"), s.region, "region");
    ReadString(At(doc, "model"), s.model, "model");
    ReadDouble(At(doc, "score"), s.score, "score");
    ReadString(At(doc, "judge"), s.judge, "judge");
    ReadTime(At(doc, "at"), s.at, "at");
  }));
  return s;
}

}  // namespace vexa::companion::experiments
