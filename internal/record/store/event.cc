// The JSON form of events and the kinds a visit accepts.
#include "internal/record/store/event.h"

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"

namespace vexa::record::store {
namespace event_impl {

void Text(json::Writer& w, const char* key, const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

Result<std::string> TextOf(const nlohmann::ordered_json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Errorf("json: the member %q is not a string", key);
  return it->get<std::string>();
}

}  // namespace event_impl

Result<std::string> encodeEvent(const Event& e) {
  json::Writer w;
  w.BeginObject();
  w.Key("at").String(FormatRFC3339Nano(e.at));
  w.Key("by").BeginObject().Key("login").String(e.by.login).Key("source").String(e.by.source).EndObject();
  w.Key("kind").String(e.kind);
  w.Key("what").String(e.what);
  event_impl::Text(w, "note", e.note);
  event_impl::Text(w, "ref", e.ref);
  event_impl::Text(w, "owner", e.owner);
  event_impl::Text(w, "to", e.to);
  event_impl::Text(w, "agent", e.agent);
  event_impl::Text(w, "reason", e.reason);
  event_impl::Text(w, "option", e.option);
  event_impl::Text(w, "via", e.via);
  event_impl::Text(w, "task", e.task);
  if (!e.options.empty()) {
    w.Key("options").BeginArray();
    for (const auto& o : e.options) {
      w.BeginObject().Key("key").String(o.key).Key("text").String(o.text).EndObject();
    }
    w.EndArray();
  }
  event_impl::Text(w, "recommended", e.recommended);
  event_impl::Text(w, "from", e.from);
  event_impl::Text(w, "toolKind", e.toolKind);
  event_impl::Text(w, "verdict", e.verdict);
  event_impl::Text(w, "rule", e.rule);
  if (e.shipSteps) w.Key("shipSteps").Int(*e.shipSteps);
  if (!e.overrideJSON.empty()) w.Key("override").Raw(e.overrideJSON);
  if (!e.makeupJSON.empty()) w.Key("makeup").Raw(e.makeupJSON);
  event_impl::Text(w, "repository", e.repository);
  w.EndObject();
  return w.Finish();
}

Result<Event> decodeEvent(std::string_view text) {
  VEXA_TRY(nlohmann::ordered_json doc, json::Parse(text));
  if (!doc.is_object()) return Error("json: an event is not an object");
  Event e;
  VEXA_TRY(std::string at, event_impl::TextOf(doc, "at"));
  if (!at.empty()) {
    VEXA_TRY(auto t, ParseRFC3339(at));
    e.at = t;
  }
  if (auto by = doc.find("by"); by != doc.end() && !by->is_null()) {
    if (!by->is_object()) return Error("json: the member \"by\" is not an object");
    VEXA_TRY(e.by.login, event_impl::TextOf(*by, "login"));
    VEXA_TRY(e.by.source, event_impl::TextOf(*by, "source"));
  }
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
    VEXA_TRY(*m.into, event_impl::TextOf(doc, m.key));
  }
  if (auto opts = doc.find("options"); opts != doc.end() && !opts->is_null()) {
    if (!opts->is_array()) return Error("json: the member \"options\" is not a list");
    for (const auto& o : *opts) {
      if (!o.is_object()) return Error("json: an option is not an object");
      DecisionOption d;
      VEXA_TRY(d.key, event_impl::TextOf(o, "key"));
      VEXA_TRY(d.text, event_impl::TextOf(o, "text"));
      e.options.push_back(std::move(d));
    }
  }
  if (auto n = doc.find("shipSteps"); n != doc.end() && !n->is_null()) {
    if (!n->is_number_integer()) return Error("json: the member \"shipSteps\" is not a whole number");
    e.shipSteps = n->get<int64_t>();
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
