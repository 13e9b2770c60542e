// Event lines: their JSON form, their checks and the strict decoder.
#include "internal/discovery/runlog/events.h"

#include <functional>
#include <map>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::runlog {
namespace events_impl {

using Json = nlohmann::ordered_json;

bool Digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

constexpr size_t kMaxInput = 256;
constexpr size_t kMaxMessage = 300;
constexpr size_t kMaxReason = 500;
constexpr size_t kMaxKey = 512;

bool OneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  for (auto s : set) {
    if (v == s) return true;
  }
  return false;
}

// A path that stays inside the folder it is relative to.
bool LocalPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::string clean = fsutil::CleanPath(path);
  return clean != ".." && clean.rfind("../", 0) != 0;
}

// Reads one member strictly into its field.
using Reader = std::function<Result<void>(const Json& v)>;

std::string TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_float: return "number";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "number";
    default: return "null";
  }
}

Error Mismatch(std::string_view key, const Json& v, std::string_view want) {
  return Errorf("json: cannot read %s into the %s field %q", TypeName(v), want, key);
}

Reader Str(std::string_view key, std::string* out) {
  return [key, out](const Json& v) -> Result<void> {
    if (v.is_null()) return {};
    if (!v.is_string()) return Mismatch(key, v, "string");
    *out = v.get<std::string>();
    return {};
  };
}

Reader Int(std::string_view key, int64_t* out) {
  return [key, out](const Json& v) -> Result<void> {
    if (v.is_null()) return {};
    if (v.is_number_integer()) {
      *out = v.get<int64_t>();
      return {};
    }
    return Mismatch(key, v, "integer");
  };
}

Reader Bool(std::string_view key, bool* out) {
  return [key, out](const Json& v) -> Result<void> {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return Mismatch(key, v, "bool");
    *out = v.get<bool>();
    return {};
  };
}

Result<void> ReadObject(const Json& obj, const std::map<std::string, Reader, std::less<>>& fields) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    auto f = fields.find(it.key());
    if (f == fields.end()) return Errorf("json: unknown field %q", it.key());
    VEXA_CHECK(f->second(it.value()));
  }
  return {};
}

Reader Obj(std::string_view key, std::map<std::string, Reader, std::less<>> fields,
           std::function<void()> present) {
  return [key, fields = std::move(fields), present = std::move(present)](const Json& v) -> Result<void> {
    if (v.is_null()) return {};
    if (!v.is_object()) return Mismatch(key, v, "object");
    if (present) present();
    return ReadObject(v, fields);
  };
}

void WriteHeader(json::Writer& w, const EventHeader& h) {
  w.Key("seq").Int(h.seq).Key("at").String(h.at).Key("run").String(h.run);
  w.Key("probe").String(h.probe).Key("kind").String(h.kind);
}

std::map<std::string, Reader, std::less<>> HeaderFields(EventHeader* h) {
  return {{"seq", Int("seq", &h->seq)},
          {"at", Str("at", &h->at)},
          {"run", Str("run", &h->run)},
          {"probe", Str("probe", &h->probe)},
          {"kind", Str("kind", &h->kind)}};
}

}  // namespace events_impl

bool RunID(std::string_view id) {
  using events_impl::Digits;
  if (id.size() != 23) return false;
  if (!Digits(id.substr(0, 8)) || id[8] != 'T' || !Digits(id.substr(9, 6)) || id[15] != 'Z' ||
      id[16] != '-') {
    return false;
  }
  for (char c : id.substr(17)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool EventProbeName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

bool HasControl(std::string_view text) {
  for (unsigned char c : text) {
    // Bytes of multi-byte characters are all 128 or above, so the bytes are enough.
    if (c < 32 || c == 127) return true;
  }
  return false;
}

void Event::stamp(int64_t seq, std::string at, std::string run) {
  head.seq = seq;
  head.at = std::move(at);
  head.run = std::move(run);
}

Result<std::string> Event::Encode() const {
  json::Writer w;
  w.BeginObject();
  events_impl::WriteHeader(w, head);
  writeBody(w);
  w.EndObject();
  return w.Finish();
}

Result<void> Event::checkHeader() const {
  // The kind is checked by each Validate against its own.
  if (head.seq < 1) return Errorf("seq is %d, want at least 1", head.seq);
  if (head.at.empty() || head.at.back() != 'Z') {
    return Errorf("at %q is not UTC: it must end in Z", head.at);
  }
  auto parsed = ParseRFC3339Unix(head.at);
  if (!parsed.ok()) return Errorf("at: %w", parsed.error());
  if (!RunID(head.run)) return Errorf("run %q is not a run id", head.run);
  if (!head.probe.empty()) {
    if (!EventProbeName(head.probe)) return Errorf("probe %q is not a probe name", head.probe);
  } else if (head.kind != kKindStopped) {
    return Error("probe is required");
  }
  return {};
}

namespace events_impl {
Result<void> KindIs(const EventHeader& h, std::string_view want) {
  if (h.kind != want) return Errorf("kind is %q, want %q", h.kind, want);
  return {};
}
}  // namespace events_impl

Result<void> StartEvent::Validate() const {
  VEXA_CHECK(events_impl::KindIs(head, kKindStart));
  VEXA_CHECK(checkHeader());
  if (planned && *planned < 0) return Errorf("planned is %d, want at least 0", *planned);
  if (!events_impl::OneOf(unit, {"files", "requests", "sources"})) {
    return Errorf("unit %q is not files, requests or sources", unit);
  }
  const std::pair<const char*, const std::string*> all[] = {
      {"sourceHash", &inputs.sourceHash}, {"probeVersion", &inputs.probeVersion},
      {"parser", &inputs.parser},         {"pack", &inputs.pack},
      {"model", &inputs.model},           {"tools", &inputs.tools},
      {"target", &inputs.target}};
  for (const auto& [key, v] : all) {
    if (v->size() > events_impl::kMaxInput) {
      return Errorf("inputs.%s is %d bytes, over %d", key, v->size(), events_impl::kMaxInput);
    }
  }
  return {};
}

void StartEvent::writeBody(json::Writer& w) const {
  if (planned) w.Key("planned").Int(*planned);
  w.Key("unit").String(unit).Key("inputs").BeginObject();
  w.Key("sourceHash").String(inputs.sourceHash).Key("probeVersion").String(inputs.probeVersion);
  w.Key("parser").String(inputs.parser).Key("pack").String(inputs.pack);
  w.Key("model").String(inputs.model).Key("tools").String(inputs.tools);
  w.Key("target").String(inputs.target).EndObject();
}

Result<void> ProgressEvent::Validate() const {
  VEXA_CHECK(events_impl::KindIs(head, kKindProgress));
  VEXA_CHECK(checkHeader());
  if (done < 0) return Errorf("done is %d, want at least 0", done);
  if (status) {
    for (int64_t v : {status->c2xx, status->c3xx, status->c4xx, status->c5xx, status->failed}) {
      if (v < 0) return Errorf("status counts must not be negative, got %d", v);
    }
  }
  return {};
}

void ProgressEvent::writeBody(json::Writer& w) const {
  w.Key("done").Int(done);
  if (status) {
    w.Key("status").BeginObject().Key("2xx").Int(status->c2xx).Key("3xx").Int(status->c3xx);
    w.Key("4xx").Int(status->c4xx).Key("5xx").Int(status->c5xx);
    w.Key("failed").Int(status->failed).EndObject();
  }
}

Result<void> HeartbeatEvent::Validate() const {
  VEXA_CHECK(events_impl::KindIs(head, kKindHeartbeat));
  return checkHeader();
}

void HeartbeatEvent::writeBody(json::Writer&) const {}

Result<void> SignalEvent::Validate() const {
  VEXA_CHECK(events_impl::KindIs(head, kKindSignal));
  VEXA_CHECK(checkHeader());
  if (!events_impl::OneOf(rule, {"stuck", "budget", "one-source", "nothing-read", "all-same-error",
                                 "domain-refused", "nothing-checked", "consecutive-failures"})) {
    return Errorf("rule %q is not a signal rule", rule);
  }
  if (mode != "monitor" && mode != "block") return Errorf("mode %q is not monitor or block", mode);
  if (message.size() > events_impl::kMaxMessage) {
    return Errorf("message is %d bytes, over %d", message.size(), events_impl::kMaxMessage);
  }
  if (HasControl(message)) return Error("message holds a control character");
  return {};
}

void SignalEvent::writeBody(json::Writer& w) const {
  w.Key("rule").String(rule).Key("mode").String(mode).Key("message").String(message);
}

Result<void> CachedEvent::Validate() const {
  VEXA_CHECK(events_impl::KindIs(head, kKindCached));
  VEXA_CHECK(checkHeader());
  if (key.empty() || key.size() > events_impl::kMaxKey) {
    return Errorf("key must be 1 to %d bytes", events_impl::kMaxKey);
  }
  if (label == "cached") {
    if (!readAt.empty()) return Error("readAt is set for a cached result, which has no read date");
  } else if (label == "read earlier") {
    auto parsed = ParseRFC3339Unix(readAt);
    if (!parsed.ok()) return Errorf("readAt for a read earlier result: %w", parsed.error());
  } else {
    return Errorf("label %q is not cached or read earlier", label);
  }
  return {};
}

void CachedEvent::writeBody(json::Writer& w) const {
  w.Key("key").String(key).Key("label").String(label);
  if (!readAt.empty()) w.Key("readAt").String(readAt);
}

Result<void> EndEvent::Validate() const {
  VEXA_CHECK(events_impl::KindIs(head, kKindEnd));
  VEXA_CHECK(checkHeader());
  if (!events_impl::OneOf(answer, {"answered", "partly", "not_answered"})) {
    return Errorf("answer %q is not answered, partly or not_answered", answer);
  }
  if (findings < 0) return Errorf("findings is %d, want at least 0", findings);
  if (answer != "answered" && reason.empty()) {
    return Error("a probe that is not answered needs a reason");
  }
  if (reason.size() > events_impl::kMaxReason) {
    return Errorf("reason is %d bytes, over %d", reason.size(), events_impl::kMaxReason);
  }
  if (HasControl(reason)) return Error("reason holds a control character");
  if (!evidence.empty() && !events_impl::LocalPath(evidence)) {
    return Errorf("evidence %q is not a path inside the run folder", evidence);
  }
  return {};
}

void EndEvent::writeBody(json::Writer& w) const {
  w.Key("answer").String(answer).Key("findings").Int(findings);
  if (!reason.empty()) w.Key("reason").String(reason);
  if (!evidence.empty()) w.Key("evidence").String(evidence);
}

Result<void> StoppedEvent::Validate() const {
  VEXA_CHECK(events_impl::KindIs(head, kKindStopped));
  VEXA_CHECK(checkHeader());
  if (!events_impl::OneOf(by, {"person", "budget", "signal", "health"})) {
    return Errorf("by %q is not person, budget, signal or health", by);
  }
  return {};
}

void StoppedEvent::writeBody(json::Writer& w) const {
  w.Key("by").String(by).Key("confirmed").Bool(confirmed);
}

Result<std::unique_ptr<Event>> DecodeEvent(std::string_view line) {
  using namespace events_impl;  // NOLINT: local to this function
  if (line.size() > kMaxEventLine) {
    return Errorf("event line is %d bytes, over the %d-byte limit", line.size(), kMaxEventLine);
  }
  auto parsed = json::Parse(line);
  if (!parsed.ok()) return Errorf("event line is not a JSON object: %w", parsed.error());
  const Json& doc = *parsed;
  std::string kind;
  if (doc.is_object()) {
    auto k = doc.find("kind");
    if (k != doc.end() && !k->is_null()) {
      if (!k->is_string()) {
        return Errorf("event line is not a JSON object: %w", Mismatch("kind", *k, "string"));
      }
      kind = k->get<std::string>();
    }
  } else if (!doc.is_null()) {
    return Errorf("event line is not a JSON object: %w",
                  Errorf("json: cannot read %s into an event", TypeName(doc)));
  }

  std::unique_ptr<Event> ev;
  std::map<std::string, Reader, std::less<>> fields;
  auto add = [&](Event* e) { fields = HeaderFields(&e->head); };
  if (kind == kKindStart) {
    auto* e = new StartEvent();
    ev.reset(e);
    add(e);
    fields["planned"] = [e](const Json& v) -> Result<void> {
      if (v.is_null()) return {};
      int64_t n = 0;
      VEXA_CHECK(Int("planned", &n)(v));
      e->planned = n;
      return {};
    };
    fields["unit"] = Str("unit", &e->unit);
    RunInputs* in = &e->inputs;
    fields["inputs"] = Obj("inputs",
                           {{"sourceHash", Str("sourceHash", &in->sourceHash)},
                            {"probeVersion", Str("probeVersion", &in->probeVersion)},
                            {"parser", Str("parser", &in->parser)},
                            {"pack", Str("pack", &in->pack)},
                            {"model", Str("model", &in->model)},
                            {"tools", Str("tools", &in->tools)},
                            {"target", Str("target", &in->target)}},
                           nullptr);
  } else if (kind == kKindProgress) {
    auto* e = new ProgressEvent();
    ev.reset(e);
    add(e);
    fields["done"] = Int("done", &e->done);
    e->status.reset();
    auto counts = std::make_shared<StatusCounts>();
    fields["status"] = Obj("status",
                           {{"2xx", Int("2xx", &counts->c2xx)},
                            {"3xx", Int("3xx", &counts->c3xx)},
                            {"4xx", Int("4xx", &counts->c4xx)},
                            {"5xx", Int("5xx", &counts->c5xx)},
                            {"failed", Int("failed", &counts->failed)}},
                           [e, counts] { e->status.emplace(); });
    auto body = ReadObject(doc, fields);
    if (!body.ok()) return Errorf("event %q: %w", kind, body.error());
    if (e->status) e->status = *counts;
    auto valid = e->Validate();
    if (!valid.ok()) return Errorf("event %q: %w", kind, valid.error());
    return ev;
  } else if (kind == kKindHeartbeat) {
    auto* e = new HeartbeatEvent();
    ev.reset(e);
    add(e);
  } else if (kind == kKindSignal) {
    auto* e = new SignalEvent();
    ev.reset(e);
    add(e);
    fields["rule"] = Str("rule", &e->rule);
    fields["mode"] = Str("mode", &e->mode);
    fields["message"] = Str("message", &e->message);
  } else if (kind == kKindCached) {
    auto* e = new CachedEvent();
    ev.reset(e);
    add(e);
    fields["key"] = Str("key", &e->key);
    fields["label"] = Str("label", &e->label);
    fields["readAt"] = Str("readAt", &e->readAt);
  } else if (kind == kKindEnd) {
    auto* e = new EndEvent();
    ev.reset(e);
    add(e);
    fields["answer"] = Str("answer", &e->answer);
    fields["findings"] = Int("findings", &e->findings);
    fields["reason"] = Str("reason", &e->reason);
    fields["evidence"] = Str("evidence", &e->evidence);
  } else if (kind == kKindStopped) {
    auto* e = new StoppedEvent();
    ev.reset(e);
    add(e);
    fields["by"] = Str("by", &e->by);
    fields["confirmed"] = Bool("confirmed", &e->confirmed);
  } else {
    return Errorf("unknown event kind %q", kind);
  }
  auto body = ReadObject(doc, fields);
  if (!body.ok()) return Errorf("event %q: %w", kind, body.error());
  auto valid = ev->Validate();
  if (!valid.ok()) return Errorf("event %q: %w", kind, valid.error());
  return ev;
}

}  // namespace vexa::discovery::runlog
