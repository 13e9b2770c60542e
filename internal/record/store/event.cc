// The JSON form of events and the kinds a visit accepts.
#include "internal/record/store/event.h"

#include "internal/record/store/codec_detail.h"

namespace vexa::record::store {

Result<std::string> encodeEvent(const Event& e) {
  json::Writer w;
  w.BeginObject();
  w.Key("at").String(FormatRFC3339Nano(e.at));
  w.Key("by");
  codec::WritePerson(w, e.by);
  w.Key("kind").String(e.kind);
  w.Key("what").String(e.what);
  codec::WriteText(w, "note", e.note);
  codec::WriteText(w, "ref", e.ref);
  codec::WriteText(w, "owner", e.owner);
  codec::WriteText(w, "to", e.to);
  codec::WriteText(w, "agent", e.agent);
  codec::WriteText(w, "reason", e.reason);
  codec::WriteText(w, "option", e.option);
  codec::WriteText(w, "via", e.via);
  codec::WriteText(w, "task", e.task);
  if (!e.options.empty()) {
    w.Key("options").BeginArray();
    for (const auto& o : e.options) {
      w.BeginObject().Key("key").String(o.key).Key("text").String(o.text).EndObject();
    }
    w.EndArray();
  }
  codec::WriteText(w, "recommended", e.recommended);
  codec::WriteText(w, "from", e.from);
  codec::WriteText(w, "toolKind", e.toolKind);
  codec::WriteText(w, "verdict", e.verdict);
  codec::WriteText(w, "rule", e.rule);
  if (e.shipSteps) w.Key("shipSteps").Int(*e.shipSteps);
  if (!e.overrideJSON.empty()) w.Key("override").Raw(e.overrideJSON);
  if (!e.makeupJSON.empty()) w.Key("makeup").Raw(e.makeupJSON);
  codec::WriteText(w, "repository", e.repository);
  w.EndObject();
  return w.Finish();
}

Result<Event> decodeEvent(std::string_view text) {
  VEXA_TRY(codec::Doc doc, codec::Top(text, "an event"));
  Event e;
  VEXA_CHECK(codec::At(doc, "at", e.at));
  VEXA_CHECK(codec::ReadPerson(doc, "by", e.by));
  struct Member {
    const char* key;
    std::string* into;
  } members[] = {
      {"kind", &e.kind},       {"what", &e.what},         {"note", &e.note},
      {"ref", &e.ref},         {"owner", &e.owner},       {"to", &e.to},
      {"agent", &e.agent},     {"reason", &e.reason},     {"option", &e.option},
      {"via", &e.via},         {"task", &e.task},         {"recommended", &e.recommended},
      {"from", &e.from},       {"toolKind", &e.toolKind}, {"verdict", &e.verdict},
      {"rule", &e.rule},       {"repository", &e.repository},
  };
  for (const auto& m : members) {
    VEXA_CHECK(codec::Text(doc, m.key, *m.into));
  }
  VEXA_TRY(const codec::Doc* opts, codec::List(doc, "options"));
  if (opts != nullptr) {
    for (const auto& o : *opts) {
      if (!o.is_object()) return Error("json: an option is not an object");
      DecisionOption d;
      VEXA_CHECK(codec::Text(o, "key", d.key));
      VEXA_CHECK(codec::Text(o, "text", d.text));
      e.options.push_back(std::move(d));
    }
  }
  if (auto n = doc.find("shipSteps"); n != doc.end() && !n->is_null()) {
    int64_t steps = 0;
    VEXA_CHECK(codec::Int(doc, "shipSteps", steps));
    e.shipSteps = steps;
  }
  if (auto o = doc.find("override"); o != doc.end() && !o->is_null()) {
    VEXA_TRY(e.overrideJSON, json::Dump(*o));
  }
  if (auto m = doc.find("makeup"); m != doc.end() && !m->is_null()) {
    VEXA_TRY(e.makeupJSON, json::Dump(*m));
  }
  return e;
}

const std::vector<std::string>& eventKinds() {
  static const std::vector<std::string> kinds = {
      "approved",        "declined",         "confirmed",         "corrected",
      "answered",        "decision",         "signed-off",        "reminded",
      "handed-over",     "picked-up",        "sent-back",         "superseded",
      "shipped",         "observation",      "words-added",       "transcript-not-committed",
      "approval-bypassed", "advanced",       "task-started",      "task-ticked",
      "task-held",       "task-released",    "task-prioritized",  "task-instructed",
      "decision-raised", "permission",       "model",             "thread-started",
      "thread-done",     "thread-failed",    "agent-decided",     "agent-decision-reversed",
      "run-limit-answered", "makeup",        "follow",            "task-taken",
  };
  return kinds;
}

bool isEventKind(std::string_view kind) {
  for (const auto& k : eventKinds()) {
    if (k == kind) return true;
  }
  return false;
}

}  // namespace vexa::record::store
