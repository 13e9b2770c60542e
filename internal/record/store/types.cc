// The JSON forms of the store's records.
#include "internal/record/store/types.h"

#include "internal/record/store/codec_detail.h"
#include "internal/record/store/refusal.h"

namespace vexa::record::store {
namespace types_impl {

using Doc = codec::Doc;
using codec::Bool;
using codec::Int;
using codec::List;
using codec::Number;
using codec::Object;
using codec::Text;
using codec::WriteOptionalNumber;
using codec::WriteText;

void WriteUsage(json::Writer& w, const Usage& u) {
  w.BeginObject().Key("models").BeginArray();
  for (const auto& m : u.models) {
    w.BeginObject()
        .Key("model").String(m.model)
        .Key("requests").Int(m.requests)
        .Key("inputTokens").Int(m.inputTokens)
        .Key("outputTokens").Int(m.outputTokens)
        .Key("cacheReadTokens").Int(m.cacheReadTokens)
        .Key("cacheWriteTokens").Int(m.cacheWriteTokens)
        .EndObject();
  }
  w.EndArray();
  w.Key("requests").Int(u.requests).Key("toolCalls").Int(u.toolCalls);
  w.Key("costUsd");
  WriteOptionalNumber(w, u.costUsd);
  if (!u.unpricedModels.empty()) {
    w.Key("unpricedModels").BeginArray();
    for (const auto& m : u.unpricedModels) w.String(m);
    w.EndArray();
  }
  w.Key("source").String(u.source);
  if (u.final) w.Key("final").Bool(true);
  WriteText(w, "reason", u.reason);
  w.Key("notShared").Bool(u.notShared);
  w.Key("priorCostUsd");
  WriteOptionalNumber(w, u.priorCostUsd);
  w.EndObject();
}

Result<Usage> ReadUsage(const Doc& d) {
  Usage u;
  VEXA_TRY(const Doc* models, List(d, "models"));
  if (models != nullptr) {
    for (const auto& m : *models) {
      if (!m.is_object()) return Error("json: a model's usage is not an object");
      ModelUsage mu;
      VEXA_CHECK(Text(m, "model", mu.model));
      VEXA_CHECK(Int(m, "requests", mu.requests));
      VEXA_CHECK(Int(m, "inputTokens", mu.inputTokens));
      VEXA_CHECK(Int(m, "outputTokens", mu.outputTokens));
      VEXA_CHECK(Int(m, "cacheReadTokens", mu.cacheReadTokens));
      VEXA_CHECK(Int(m, "cacheWriteTokens", mu.cacheWriteTokens));
      u.models.push_back(std::move(mu));
    }
  }
  VEXA_CHECK(Int(d, "requests", u.requests));
  VEXA_CHECK(Int(d, "toolCalls", u.toolCalls));
  VEXA_CHECK(Number(d, "costUsd", u.costUsd));
  VEXA_TRY(const Doc* unpriced, List(d, "unpricedModels"));
  if (unpriced != nullptr) {
    for (const auto& m : *unpriced) {
      if (!m.is_string()) return Error("json: an unpriced model is not a string");
      u.unpricedModels.push_back(m.get<std::string>());
    }
  }
  VEXA_CHECK(Text(d, "source", u.source));
  VEXA_CHECK(Bool(d, "final", u.final));
  VEXA_CHECK(Text(d, "reason", u.reason));
  VEXA_CHECK(Bool(d, "notShared", u.notShared));
  VEXA_CHECK(Number(d, "priorCostUsd", u.priorCostUsd));
  return u;
}

bool LowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace types_impl

Result<void> IdeaSource::check() const {
  if (kind != "finding") return Refuse(400, "", Sprintf("an idea's source is a finding, not %q", kind));
  bool program_ok = !program.empty() && program.size() <= 64 && program[0] != '-';
  for (char c : program) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) program_ok = false;
  }
  if (!program_ok) return Refuse(400, "", Sprintf("%q is not a program id", program));
  if (finding.size() != 19 || finding.compare(0, 3, "fd-") != 0 ||
      !types_impl::LowerHex(std::string_view(finding).substr(3))) {
    return Refuse(400, "", Sprintf("%q is not a finding id", finding));
  }
  return Ok();
}

Person Idea::ownerAt(Time t) const {
  Person who = owner;
  for (const auto& e : events) {
    if (e.kind == "owner-changed" && e.at <= t) who = Person{e.to, e.what, ""};
  }
  return who;
}

Result<std::string> encodeIdea(const Idea& idea) {
  json::Writer w;
  w.BeginObject();
  w.Key("schema").String(kIdeaSchema);
  w.Key("writtenBy").String(idea.writtenBy);
  w.Key("id").String(idea.id);
  w.Key("title").String(idea.title);
  w.Key("words").String(idea.words);
  w.Key("createdAt").String(FormatRFC3339Nano(idea.createdAt));
  w.Key("owner");
  codec::WritePerson(w, idea.owner);
  w.Key("project").BeginObject();
  if (idea.project.kind == "new") {
    w.Key("kind").String("new").Key("name").String(idea.project.name);
    codec::WriteText(w, "movedTo", idea.project.movedTo);
  } else {
    w.Key("kind").String("extends");
  }
  w.EndObject();
  codec::WriteText(w, "topic", idea.topic);
  codec::WriteText(w, "spec", idea.spec);
  codec::WriteText(w, "lane", idea.lane);
  if (idea.limitUsd) w.Key("limitUsd").Double(*idea.limitUsd);
  codec::WriteText(w, "advance", idea.advance);
  if (idea.paused) {
    w.Key("paused").BeginObject().Key("at").String(FormatRFC3339Nano(idea.paused->at)).Key("by");
    codec::WritePerson(w, idea.paused->by);
    w.Key("reason").String(idea.paused->reason);
    codec::WriteText(w, "note", idea.paused->note);
    w.EndObject();
  }
  if (idea.dropped) {
    w.Key("dropped").BeginObject().Key("at").String(FormatRFC3339Nano(idea.dropped->at)).Key("by");
    codec::WritePerson(w, idea.dropped->by);
    codec::WriteText(w, "note", idea.dropped->note);
    w.EndObject();
  }
  codec::WriteText(w, "followUpOf", idea.followUpOf);
  codec::WriteText(w, "splitFrom", idea.splitFrom);
  codec::WriteText(w, "decisions", idea.decisions);
  if (idea.runLimitMinutes) w.Key("runLimitMinutes").Int(*idea.runLimitMinutes);
  if (!idea.experienceJSON.empty()) w.Key("experience").Raw(idea.experienceJSON);
  if (idea.source) {
    w.Key("source").BeginObject();
    w.Key("kind").String(idea.source->kind).Key("program").String(idea.source->program);
    w.Key("finding").String(idea.source->finding).EndObject();
  }
  w.EndObject();
  return w.Finish();
}

Result<Idea> decodeIdea(std::string_view json) {
  using codec::Text;
  VEXA_TRY(codec::Doc d, codec::Top(json, "an idea"));
  std::string schema;
  VEXA_CHECK(Text(d, "schema", schema));
  if (schema != kIdeaSchema) {
    return Errorf("idea.json has the schema %q, which this vexa CLI does not read; update the vexa CLI",
                  schema);
  }
  Idea idea;
  VEXA_CHECK(Text(d, "writtenBy", idea.writtenBy));
  VEXA_CHECK(Text(d, "id", idea.id));
  VEXA_CHECK(Text(d, "title", idea.title));
  VEXA_CHECK(Text(d, "words", idea.words));
  VEXA_CHECK(codec::At(d, "createdAt", idea.createdAt));
  VEXA_CHECK(codec::ReadPerson(d, "owner", idea.owner));
  VEXA_TRY(const codec::Doc* project, codec::Object(d, "project"));
  idea.project.kind = "extends";
  if (project != nullptr) {
    std::string kind;
    VEXA_CHECK(Text(*project, "kind", kind));
    if (kind == "new") {
      idea.project.kind = "new";
      VEXA_CHECK(Text(*project, "name", idea.project.name));
      VEXA_CHECK(Text(*project, "movedTo", idea.project.movedTo));
    }
  }
  VEXA_CHECK(Text(d, "topic", idea.topic));
  VEXA_CHECK(Text(d, "spec", idea.spec));
  VEXA_CHECK(Text(d, "lane", idea.lane));
  VEXA_CHECK(codec::Number(d, "limitUsd", idea.limitUsd));
  VEXA_CHECK(Text(d, "advance", idea.advance));
  VEXA_TRY(const codec::Doc* paused, codec::Object(d, "paused"));
  if (paused != nullptr) {
    Paused p;
    VEXA_CHECK(codec::At(*paused, "at", p.at));
    VEXA_CHECK(codec::ReadPerson(*paused, "by", p.by));
    VEXA_CHECK(Text(*paused, "reason", p.reason));
    VEXA_CHECK(Text(*paused, "note", p.note));
    idea.paused = std::move(p);
  }
  VEXA_TRY(const codec::Doc* dropped, codec::Object(d, "dropped"));
  if (dropped != nullptr) {
    Dropped p;
    VEXA_CHECK(codec::At(*dropped, "at", p.at));
    VEXA_CHECK(codec::ReadPerson(*dropped, "by", p.by));
    VEXA_CHECK(Text(*dropped, "note", p.note));
    idea.dropped = std::move(p);
  }
  VEXA_CHECK(Text(d, "followUpOf", idea.followUpOf));
  VEXA_CHECK(Text(d, "splitFrom", idea.splitFrom));
  VEXA_CHECK(Text(d, "decisions", idea.decisions));
  if (auto it = d.find("runLimitMinutes"); it != d.end() && !it->is_null()) {
    int64_t minutes = 0;
    VEXA_CHECK(codec::Int(d, "runLimitMinutes", minutes));
    idea.runLimitMinutes = minutes;
  }
  if (auto it = d.find("experience"); it != d.end() && !it->is_null()) {
    VEXA_TRY(idea.experienceJSON, json::Dump(*it));
  }
  VEXA_TRY(const codec::Doc* source, codec::Object(d, "source"));
  if (source != nullptr) {
    IdeaSource s;
    VEXA_CHECK(Text(*source, "kind", s.kind));
    VEXA_CHECK(Text(*source, "program", s.program));
    VEXA_CHECK(Text(*source, "finding", s.finding));
    idea.source = std::move(s);
  }
  return idea;
}

Result<std::string> encodeUsage(const Usage& u) {
  json::Writer w;
  types_impl::WriteUsage(w, u);
  return w.Finish();
}

Result<std::string> encodeActivity(const Activity& a) {
  json::Writer w;
  w.BeginObject().Key("lastAt");
  if (a.lastAt) {
    w.String(FormatRFC3339Nano(*a.lastAt));
  } else {
    w.Null();
  }
  w.Key("kind");
  a.kind ? w.String(*a.kind) : w.Null();
  w.Key("what");
  a.what ? w.String(*a.what) : w.Null();
  w.Key("open").Bool(a.open).Key("minutes").BeginArray();
  for (const auto& m : a.minutes) {
    w.BeginObject().Key("turns").Int(m.turns).Key("toolCalls").Int(m.toolCalls).Key("tokens");
    m.tokens ? w.Int(*m.tokens) : w.Null();
    w.EndObject();
  }
  w.EndArray().EndObject();
  return w.Finish();
}

Result<Usage> decodeUsage(std::string_view json) {
  VEXA_TRY(codec::Doc d, codec::Top(json, "a usage"));
  return types_impl::ReadUsage(d);
}

Result<std::string> encodeAttribution(const RunAttribution& a) {
  json::Writer w;
  w.BeginObject().Key("agents").BeginArray();
  for (const auto& g : a.agents) {
    w.BeginObject().Key("agent").String(g.agent).Key("usage");
    if (g.usage) {
      types_impl::WriteUsage(w, *g.usage);
    } else {
      w.Null();
    }
    w.Key("turns").Int(g.turns).EndObject();
  }
  w.EndArray().Key("tasks").BeginArray();
  for (const auto& t : a.tasks) {
    w.BeginObject().Key("task").String(t.task).Key("agent").String(t.agent);
    w.Key("startedAt").String(FormatRFC3339Nano(t.startedAt));
    w.Key("endedAt").String(FormatRFC3339Nano(t.endedAt));
    w.Key("costUsd");
    codec::WriteOptionalNumber(w, t.costUsd);
    w.EndObject();
  }
  w.EndArray().Key("reason");
  if (a.reason) {
    w.String(*a.reason);
  } else {
    w.Null();
  }
  if (!a.raised.empty()) {
    w.Key("raised").BeginArray();
    for (const auto& r : a.raised) {
      w.BeginObject().Key("decision").String(r.decision).Key("turn").Int(r.turn).EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  return w.Finish();
}

Result<RunAttribution> decodeAttribution(std::string_view json) {
  using codec::Text;
  VEXA_TRY(codec::Doc d, codec::Top(json, "an attribution"));
  RunAttribution a;
  VEXA_TRY(const codec::Doc* agents, codec::List(d, "agents"));
  if (agents != nullptr) {
    for (const auto& g : *agents) {
      if (!g.is_object()) return Error("json: an agent's usage is not an object");
      AgentUsage au;
      VEXA_CHECK(Text(g, "agent", au.agent));
      VEXA_TRY(const codec::Doc* usage, codec::Object(g, "usage"));
      if (usage != nullptr) {
        VEXA_TRY(Usage u, types_impl::ReadUsage(*usage));
        au.usage = std::move(u);
      }
      VEXA_CHECK(codec::Int(g, "turns", au.turns));
      a.agents.push_back(std::move(au));
    }
  }
  VEXA_TRY(const codec::Doc* tasks, codec::List(d, "tasks"));
  if (tasks != nullptr) {
    for (const auto& t : *tasks) {
      if (!t.is_object()) return Error("json: a task's usage is not an object");
      TaskUsage tu;
      VEXA_CHECK(Text(t, "task", tu.task));
      VEXA_CHECK(Text(t, "agent", tu.agent));
      VEXA_CHECK(codec::At(t, "startedAt", tu.startedAt));
      VEXA_CHECK(codec::At(t, "endedAt", tu.endedAt));
      VEXA_CHECK(codec::Number(t, "costUsd", tu.costUsd));
      a.tasks.push_back(std::move(tu));
    }
  }
  if (auto it = d.find("reason"); it != d.end() && !it->is_null()) {
    std::string reason;
    VEXA_CHECK(Text(d, "reason", reason));
    a.reason = std::move(reason);
  }
  VEXA_TRY(const codec::Doc* raised, codec::List(d, "raised"));
  if (raised != nullptr) {
    for (const auto& r : *raised) {
      if (!r.is_object()) return Error("json: a raised turn is not an object");
      RaisedTurn rt;
      VEXA_CHECK(Text(r, "decision", rt.decision));
      VEXA_CHECK(codec::Int(r, "turn", rt.turn));
      a.raised.push_back(std::move(rt));
    }
  }
  return a;
}

Result<std::string> encodeTurn(const Turn& t) {
  json::Writer w;
  w.BeginObject().Key("kind").String(t.kind);
  w.Key("at").String(FormatRFC3339Nano(t.at));
  codec::WriteText(w, "who", t.who);
  codec::WriteText(w, "model", t.model);
  codec::WriteText(w, "text", t.text);
  if (t.tool) {
    w.Key("tool").BeginObject();
    codec::WriteText(w, "name", t.tool->name);
    codec::WriteText(w, "arg", t.tool->arg);
    codec::WriteText(w, "summary", t.tool->summary);
    codec::WriteText(w, "result", t.tool->result);
    w.EndObject();
  }
  codec::WriteText(w, "agent", t.agent);
  codec::WriteText(w, "raised", t.raised);
  w.EndObject();
  return w.Finish();
}

Result<Turn> decodeTurn(std::string_view json) {
  using codec::Text;
  VEXA_TRY(codec::Doc d, codec::Top(json, "a turn"));
  Turn t;
  VEXA_CHECK(Text(d, "kind", t.kind));
  VEXA_CHECK(codec::At(d, "at", t.at));
  VEXA_CHECK(Text(d, "who", t.who));
  VEXA_CHECK(Text(d, "model", t.model));
  VEXA_CHECK(Text(d, "text", t.text));
  VEXA_TRY(const codec::Doc* tool, codec::Object(d, "tool"));
  if (tool != nullptr) {
    ToolTurn tt;
    VEXA_CHECK(Text(*tool, "name", tt.name));
    VEXA_CHECK(Text(*tool, "arg", tt.arg));
    VEXA_CHECK(Text(*tool, "summary", tt.summary));
    VEXA_CHECK(Text(*tool, "result", tt.result));
    t.tool = std::move(tt);
  }
  VEXA_CHECK(Text(d, "agent", t.agent));
  VEXA_CHECK(Text(d, "raised", t.raised));
  return t;
}

Result<std::string> encodeRunMeta(const RunMeta& m) {
  json::Writer w;
  w.BeginObject()
      .Key("run").String(m.run)
      .Key("idea").String(m.idea)
      .Key("seq").Int(m.seq)
      .Key("station").String(m.station)
      .Key("command").String(m.command)
      .Key("where").String(m.where)
      .Key("startedAt").String(FormatRFC3339Nano(m.startedAt))
      .EndObject();
  return w.Finish();
}

Result<RunMeta> decodeRunMeta(std::string_view json) {
  using codec::Text;
  VEXA_TRY(codec::Doc d, codec::Top(json, "a run's meta"));
  RunMeta m;
  VEXA_CHECK(Text(d, "run", m.run));
  VEXA_CHECK(Text(d, "idea", m.idea));
  VEXA_CHECK(codec::Int(d, "seq", m.seq));
  VEXA_CHECK(Text(d, "station", m.station));
  VEXA_CHECK(Text(d, "command", m.command));
  VEXA_CHECK(Text(d, "where", m.where));
  VEXA_CHECK(codec::At(d, "startedAt", m.startedAt));
  return m;
}

}  // namespace vexa::record::store
