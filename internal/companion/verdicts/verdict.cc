// The verdict record: its checks, its two JSON forms, its seal and its decoding.
#include "internal/companion/verdicts/verdict.h"

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/verdicts/jsonread.h"
#include "internal/companion/verdicts/rawjson.h"
#include "internal/govdoc/digest.h"

namespace vexa::companion::verdicts {
namespace verdict_impl {

bool oneOf(const std::vector<std::string>& words, const std::string& w) {
  for (const auto& x : words) {
    if (x == w) return true;
  }
  return false;
}

// A word list as messages show it: "[a b c]".
std::string listed(const std::vector<std::string>& words) { return "[" + text::Join(words, " ") + "]"; }

void optionalText(json::Writer& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

using namespace jsonread;  // NOLINT: the typed reads of every member below

Result<void> decodeFacts(const ojson& e, const std::string& at, std::optional<std::vector<Fact>>* out) {
  VEXA_TRY(const ojson* v, array(e, "facts", at));
  if (v == nullptr) return Ok();
  out->emplace();
  for (size_t i = 0; i < v->size(); ++i) {
    const ojson& f = (*v)[i];
    std::string p = Sprintf("%s.facts[%d]", at, i);
    Fact fact;
    if (!f.is_null()) {
      if (!f.is_object()) return wrongType(p, "an object", f);
      VEXA_CHECK(str(f, "name", p, &fact.name));
      VEXA_CHECK(str(f, "value", p, &fact.value));
    }
    (*out)->push_back(std::move(fact));
  }
  return Ok();
}

Result<void> decodeEvidence(const ojson& obj, std::optional<std::vector<Evidence>>* out) {
  VEXA_TRY(const ojson* v, array(obj, "evidence", ""));
  if (v == nullptr) return Ok();
  out->emplace();
  for (size_t i = 0; i < v->size(); ++i) {
    const ojson& e = (*v)[i];
    std::string p = Sprintf("evidence[%d]", i);
    Evidence ev;
    if (!e.is_null()) {
      if (!e.is_object()) return wrongType(p, "an object", e);
      VEXA_CHECK(str(e, "kind", p, &ev.kind));
      VEXA_CHECK(str(e, "ref", p, &ev.ref));
      VEXA_CHECK(str(e, "label", p, &ev.label));
      VEXA_CHECK(decodeFacts(e, p, &ev.facts));
    }
    (*out)->push_back(std::move(ev));
  }
  return Ok();
}

Result<void> decodeInto(const ojson& j, std::string_view raw, Verdict* v) {
  VEXA_CHECK(str(j, "verdictId", "", &v->verdictId));
  VEXA_CHECK(str(j, "observedAt", "", &v->observedAt));
  VEXA_CHECK(str(j, "recordedAt", "", &v->recordedAt));
  VEXA_TRY(const ojson* c, object(j, "control", ""));
  if (c != nullptr) {
    VEXA_CHECK(str(*c, "rowId", "control", &v->control.rowId));
    VEXA_CHECK(str(*c, "corpusRef", "control", &v->control.corpusRef));
    VEXA_CHECK(str(*c, "corpusVersion", "control", &v->control.corpusVersion));
    VEXA_CHECK(str(*c, "name", "control", &v->control.name));
    VEXA_TRY(const ojson* b, object(*c, "bundle", "control"));
    if (b != nullptr) {
      VEXA_CHECK(str(*b, "systemId", "control.bundle", &v->control.bundle.systemId));
      VEXA_CHECK(integer(*b, "revision", "control.bundle", &v->control.bundle.revision));
    }
  }
  VEXA_CHECK(str(j, "mechanism", "", &v->mechanism));
  VEXA_CHECK(str(j, "environment", "", &v->environment));
  VEXA_TRY(const ojson* bd, object(j, "boundary", ""));
  if (bd != nullptr) {
    VEXA_CHECK(str(*bd, "kind", "boundary", &v->boundary.kind));
    VEXA_CHECK(str(*bd, "ref", "boundary", &v->boundary.ref));
  }
  VEXA_TRY(const ojson* s, object(j, "subject", ""));
  if (s != nullptr) {
    Subject& x = v->subject;
    VEXA_CHECK(str(*s, "systemId", "subject", &x.systemId));
    VEXA_CHECK(str(*s, "label", "subject", &x.label));
    VEXA_CHECK(str(*s, "service", "subject", &x.service));
    VEXA_CHECK(str(*s, "agent", "subject", &x.agent));
    VEXA_CHECK(str(*s, "model", "subject", &x.model));
    VEXA_CHECK(str(*s, "session", "subject", &x.session));
    VEXA_CHECK(str(*s, "traceId", "subject", &x.traceId));
    VEXA_CHECK(str(*s, "interactionId", "subject", &x.interactionId));
  }
  VEXA_CHECK(str(j, "conclusion", "", &v->conclusion));
  VEXA_CHECK(str(j, "outcome", "", &v->outcome));
  VEXA_TRY(const ojson* r, object(j, "reason", ""));
  if (r != nullptr) {
    VEXA_CHECK(str(*r, "code", "reason", &v->reason.code));
    VEXA_CHECK(str(*r, "text", "reason", &v->reason.text));
  }
  VEXA_CHECK(decodeEvidence(j, &v->evidence));
  VEXA_TRY(const ojson* src, object(j, "source", ""));
  if (src != nullptr) {
    VEXA_CHECK(str(*src, "kind", "source", &v->source.kind));
    VEXA_CHECK(str(*src, "file", "source", &v->source.file));
    VEXA_CHECK(str(*src, "importedBy", "source", &v->source.importedBy));
    VEXA_CHECK(str(*src, "importedAt", "source", &v->source.importedAt));
    VEXA_CHECK(str(*src, "seal", "source", &v->source.seal));
  }
  VEXA_TRY(const ojson* in, object(j, "integrity", ""));
  if (in != nullptr) {
    VEXA_CHECK(str(*in, "hash", "integrity", &v->integrity.hash));
    VEXA_CHECK(str(*in, "signature", "integrity", &v->integrity.signature));
  }
  if (j.contains("detail")) {
    // The raw text as written, the last of repeated members, like every other member.
    VEXA_TRY(auto members, rawMembers(raw));
    for (const auto& [name, value] : members) {
      if (name == "detail") v->detail = std::string(value);
    }
  }
  return Ok();
}

}  // namespace verdict_impl

const std::vector<std::string>& mechanisms() {
  static const std::vector<std::string> words{"guardrail", "human", "sanitizer", "eval", "gate"};
  return words;
}

const std::vector<std::string>& environments() {
  static const std::vector<std::string> words{"documents", "pre-production", "production"};
  return words;
}

const std::vector<std::string>& conclusions() {
  static const std::vector<std::string> words{"upheld", "breached", "varied", "inconclusive", "error"};
  return words;
}

Result<void> check(const Verdict& v) {
  namespace impl = verdict_impl;
  if (v.verdictId.empty()) return Error("verdictId is missing");
  if (v.control.rowId.empty()) return Error("control.rowId is missing");
  if (!impl::oneOf(mechanisms(), v.mechanism)) {
    return Error(Sprintf("mechanism %q is not one of %s", v.mechanism, impl::listed(mechanisms())));
  }
  if (!impl::oneOf(environments(), v.environment)) {
    return Error(Sprintf("environment %q is not one of %s", v.environment, impl::listed(environments())));
  }
  if (!impl::oneOf(conclusions(), v.conclusion)) {
    return Error(Sprintf("conclusion %q is not one of %s", v.conclusion, impl::listed(conclusions())));
  }
  if (!ParseRFC3339Unix(v.observedAt).ok()) {
    return Error(Sprintf("observedAt %q is not an RFC 3339 time", v.observedAt));
  }
  return Ok();
}

Result<void> checkLoaded(const Verdict& v, std::string_view now) {
  VEXA_CHECK(check(v));
  VEXA_TRY(UnixTime current, ParseRFC3339Unix(now));
  VEXA_TRY(UnixTime at, ParseRFC3339Unix(v.observedAt));
  // Clocks of the machines that observed differ a little; five minutes ahead is tolerated.
  constexpr int64_t kAhead = 300;
  int64_t ahead = at.seconds - current.seconds;
  if (ahead > kAhead || (ahead == kAhead && at.nanos > current.nanos)) {
    return Error(Sprintf("observedAt %q is in the future", v.observedAt));
  }
  return Ok();
}

json::WriteOptions canonicalWriting() {
  return json::WriteOptions{.indent = 0, .escape_html = true, .short_escapes = true};
}

json::WriteOptions lineWriting() {
  return json::WriteOptions{.indent = 0, .escape_html = false, .short_escapes = true};
}

void writeVerdict(json::Writer& w, const Verdict& v) {
  using verdict_impl::optionalText;
  w.BeginObject();
  w.Key("verdictId").String(v.verdictId);
  w.Key("observedAt").String(v.observedAt);
  w.Key("recordedAt").String(v.recordedAt);
  w.Key("control").BeginObject();
  w.Key("rowId").String(v.control.rowId);
  optionalText(w, "corpusRef", v.control.corpusRef);
  optionalText(w, "corpusVersion", v.control.corpusVersion);
  optionalText(w, "name", v.control.name);
  w.Key("bundle").BeginObject();
  w.Key("systemId").String(v.control.bundle.systemId);
  w.Key("revision").Int(v.control.bundle.revision);
  w.EndObject();
  w.EndObject();
  w.Key("mechanism").String(v.mechanism);
  w.Key("environment").String(v.environment);
  w.Key("boundary").BeginObject();
  w.Key("kind").String(v.boundary.kind);
  w.Key("ref").String(v.boundary.ref);
  w.EndObject();
  const Subject& s = v.subject;
  w.Key("subject").BeginObject();
  optionalText(w, "systemId", s.systemId);
  optionalText(w, "label", s.label);
  optionalText(w, "service", s.service);
  optionalText(w, "agent", s.agent);
  optionalText(w, "model", s.model);
  optionalText(w, "session", s.session);
  optionalText(w, "traceId", s.traceId);
  optionalText(w, "interactionId", s.interactionId);
  w.EndObject();
  w.Key("conclusion").String(v.conclusion);
  w.Key("outcome").String(v.outcome);
  w.Key("reason").BeginObject();
  w.Key("code").String(v.reason.code);
  w.Key("text").String(v.reason.text);
  w.EndObject();
  w.Key("evidence");
  if (!v.evidence) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Evidence& e : *v.evidence) {
      w.BeginObject();
      w.Key("kind").String(e.kind);
      w.Key("ref").String(e.ref);
      optionalText(w, "label", e.label);
      if (e.facts && !e.facts->empty()) {
        w.Key("facts").BeginArray();
        for (const Fact& f : *e.facts) {
          w.BeginObject().Key("name").String(f.name).Key("value").String(f.value).EndObject();
        }
        w.EndArray();
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("source").BeginObject();
  w.Key("kind").String(v.source.kind);
  optionalText(w, "file", v.source.file);
  optionalText(w, "importedBy", v.source.importedBy);
  optionalText(w, "importedAt", v.source.importedAt);
  optionalText(w, "seal", v.source.seal);
  w.EndObject();
  w.Key("integrity").BeginObject();
  w.Key("hash").String(v.integrity.hash);
  optionalText(w, "signature", v.integrity.signature);
  w.EndObject();
  if (v.detail && !v.detail->empty()) w.Key("detail").Raw(*v.detail);
  w.EndObject();
}

std::string sealOf(const Verdict& v) {
  Verdict copy = v;
  copy.source.seal.clear();
  json::Writer w(canonicalWriting());
  writeVerdict(w, copy);
  auto text = w.Finish();
  if (!text.ok()) return "";
  return govdoc::DigestOf(*text);
}

bool sealed(const Verdict& v) { return !v.source.seal.empty() && v.source.seal == sealOf(v); }

bool simulated(const Verdict& v) { return v.source.kind == "simulated"; }

Result<std::string> encodeLine(const Verdict& v) {
  json::Writer w(lineWriting());
  writeVerdict(w, v);
  return w.Finish();
}

Result<Verdict> decodeVerdict(std::string_view raw) {
  // Bytes that are not UTF-8 read as U+FFFD, as JSON readers commonly take them.
  std::string valid = text::ToValidUTF8(raw);
  VEXA_TRY(nlohmann::ordered_json j, json::Parse(valid));
  Verdict v;
  if (j.is_null()) return v;
  if (!j.is_object()) return jsonread::wrongType("a verdict", "an object", j);
  VEXA_CHECK(verdict_impl::decodeInto(j, valid, &v));
  return v;
}

}  // namespace vexa::companion::verdicts
