// Writing and reading probes and rules as JSON and YAML.
#include "internal/discovery/model/codec.h"

#include <nlohmann/json.hpp>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/yaml/decode.h"

namespace vexa::discovery::model {
namespace codec_impl {

using Json = nlohmann::ordered_json;

void WriteStrings(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.Key(key).BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

yaml::Node Strings(const std::vector<std::string>& list) {
  yaml::Node seq = yaml::Seq();
  for (const auto& s : list) seq.Append(yaml::Str(s));
  return seq;
}

Error Mismatch(std::string_view key, const Json& v, std::string_view want) {
  return Errorf("probe member %q is %s, want %s", key, v.type_name(), want);
}

Result<void> String(const Json& o, const char* key, std::string* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) return Mismatch(key, *it, "a string");
  *out = it->get<std::string>();
  return {};
}

Result<void> Int(const Json& o, const char* key, int64_t* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_number_integer() ||
      (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
    return Mismatch(key, *it, "a whole number");
  }
  *out = it->get<int64_t>();
  return {};
}

Result<void> Strings(const Json& o, const char* key, std::vector<std::string>* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_array()) return Mismatch(key, *it, "a list of strings");
  for (const Json& item : *it) {
    if (!item.is_string()) return Mismatch(key, item, "a string");
    out->push_back(item.get<std::string>());
  }
  return {};
}

Result<Rule> ReadRule(const Json& o) {
  if (!o.is_object()) return Mismatch("answer", o, "an object");
  Rule r;
  VEXA_CHECK(String(o, "counter", &r.counter));
  VEXA_CHECK(Int(o, "answeredAt", &r.answered_at));
  if (auto it = o.find("partlyAt"); it != o.end() && !it->is_null()) {
    int64_t v = 0;
    VEXA_CHECK(Int(o, "partlyAt", &v));
    r.partly_at = v;
  }
  VEXA_CHECK(String(o, "downgradeWhen", &r.downgrade_when));
  if (auto it = o.find("expect"); it != o.end() && !it->is_null()) {
    if (!it->is_array()) return Mismatch("expect", *it, "a list of whole numbers");
    for (const Json& item : *it) {
      if (!item.is_number_integer()) return Mismatch("expect", item, "a whole number");
      r.expect.push_back(item.get<int64_t>());
    }
  }
  VEXA_CHECK(String(o, "failed", &r.failed));
  if (auto it = o.find("failedMaxShare"); it != o.end() && !it->is_null()) {
    if (!it->is_number()) return Mismatch("failedMaxShare", *it, "a number");
    r.failed_max_share = it->get<double>();
  }
  return r;
}

Result<Rule> ReadRuleYAML(const yaml::Node& node, bool known_fields) {
  Rule r;
  yaml::RecordReader rr(node, "discovery.Rule", known_fields);
  rr.String("counter", &r.counter);
  rr.Int("answeredAt", &r.answered_at);
  if (yaml::Node v = rr.Field("partlyAt"); v && !v.IsNull()) {
    auto n = yaml::ReadInt(v);
    if (n.ok()) {
      r.partly_at = *n;
    } else {
      rr.AddErrors(n.error());
    }
  }
  rr.String("downgradeWhen", &r.downgrade_when);
  rr.List("expect", "[]int", &r.expect, [](const yaml::Node& item, int64_t* out) -> Result<void> {
    VEXA_TRY(*out, yaml::ReadInt(item));
    return {};
  });
  rr.String("failed", &r.failed);
  if (yaml::Node v = rr.Field("failedMaxShare"); v && !v.IsNull()) {
    auto f = yaml::ReadFloat(v);
    if (f.ok()) {
      r.failed_max_share = *f;
    } else {
      rr.AddErrors(f.error());
    }
  }
  VEXA_CHECK(rr.Finish());
  return r;
}

}  // namespace codec_impl

void WriteRuleJSON(json::Writer& w, const Rule& r) {
  w.BeginObject();
  w.Key("counter").String(r.counter);
  w.Key("answeredAt").Int(r.answered_at);
  if (r.partly_at) w.Key("partlyAt").Int(*r.partly_at);
  if (!r.downgrade_when.empty()) w.Key("downgradeWhen").String(r.downgrade_when);
  if (!r.expect.empty()) {
    w.Key("expect").BeginArray();
    for (int64_t s : r.expect) w.Int(s);
    w.EndArray();
  }
  if (!r.failed.empty()) w.Key("failed").String(r.failed);
  if (r.failed_max_share) w.Key("failedMaxShare").Double(*r.failed_max_share);
  w.EndObject();
}

void WriteProbeJSON(json::Writer& w, const Probe& p) {
  w.BeginObject();
  w.Key("name").String(p.name);
  if (!p.group.empty()) w.Key("group").String(p.group);
  if (!p.answers.empty()) w.Key("answers").String(p.answers);
  if (!p.does.empty()) w.Key("does").String(p.does);
  codec_impl::WriteStrings(w, "needs", p.needs);
  codec_impl::WriteStrings(w, "needs_one_of", p.needs_one_of);
  if (!p.effects.empty()) w.Key("effects").String(p.effects);
  codec_impl::WriteStrings(w, "default_at", p.default_at);
  codec_impl::WriteStrings(w, "run", p.run);
  if (p.timeout.count() != 0) w.Key("timeout").Int(p.timeout.count());
  if (!p.extends.empty()) w.Key("extends").String(p.extends);
  if (p.alone) w.Key("alone").Bool(true);
  if (p.answer) {
    w.Key("answer");
    WriteRuleJSON(w, *p.answer);
  }
  w.EndObject();
}

Result<Probe> ReadProbeJSON(std::string_view text) {
  VEXA_TRY(codec_impl::Json o, json::Parse(text));
  if (!o.is_object()) return codec_impl::Mismatch("", o, "an object");
  Probe p;
  VEXA_CHECK(codec_impl::String(o, "name", &p.name));
  VEXA_CHECK(codec_impl::String(o, "group", &p.group));
  VEXA_CHECK(codec_impl::String(o, "answers", &p.answers));
  VEXA_CHECK(codec_impl::String(o, "does", &p.does));
  VEXA_CHECK(codec_impl::Strings(o, "needs", &p.needs));
  VEXA_CHECK(codec_impl::Strings(o, "needs_one_of", &p.needs_one_of));
  VEXA_CHECK(codec_impl::String(o, "effects", &p.effects));
  VEXA_CHECK(codec_impl::Strings(o, "default_at", &p.default_at));
  VEXA_CHECK(codec_impl::Strings(o, "run", &p.run));
  int64_t timeout = 0;
  VEXA_CHECK(codec_impl::Int(o, "timeout", &timeout));
  p.timeout = std::chrono::nanoseconds(timeout);
  VEXA_CHECK(codec_impl::String(o, "extends", &p.extends));
  if (auto it = o.find("alone"); it != o.end() && !it->is_null()) {
    if (!it->is_boolean()) return codec_impl::Mismatch("alone", *it, "true or false");
    p.alone = it->get<bool>();
  }
  if (auto it = o.find("answer"); it != o.end() && !it->is_null()) {
    VEXA_TRY(Rule r, codec_impl::ReadRule(*it));
    p.answer = std::move(r);
  }
  return p;
}

yaml::Node RuleYAML(const Rule& r) {
  yaml::Node m = yaml::Map();
  m.Set("counter", yaml::Str(r.counter));
  m.Set("answeredAt", r.answered_at);
  if (r.partly_at) m.Set("partlyAt", *r.partly_at);
  if (!r.downgrade_when.empty()) m.Set("downgradeWhen", yaml::Str(r.downgrade_when));
  if (!r.expect.empty()) {
    yaml::Node seq = m.Set("expect", yaml::Seq());
    for (int64_t s : r.expect) seq.Append(s);
  }
  if (!r.failed.empty()) m.Set("failed", yaml::Str(r.failed));
  if (r.failed_max_share) m.Set("failedMaxShare", *r.failed_max_share);
  return m;
}

yaml::Node ProbeYAML(const Probe& p) {
  yaml::Node m = yaml::Map();
  m.Set("name", yaml::Str(p.name));
  if (!p.group.empty()) m.Set("group", yaml::Str(p.group));
  if (!p.answers.empty()) m.Set("answers", yaml::Str(p.answers));
  if (!p.does.empty()) m.Set("does", yaml::Str(p.does));
  if (!p.needs.empty()) m.Set("needs", codec_impl::Strings(p.needs));
  if (!p.needs_one_of.empty()) m.Set("needs_one_of", codec_impl::Strings(p.needs_one_of));
  if (!p.effects.empty()) m.Set("effects", yaml::Str(p.effects));
  if (!p.default_at.empty()) m.Set("default_at", codec_impl::Strings(p.default_at));
  if (!p.run.empty()) m.Set("run", codec_impl::Strings(p.run));
  if (p.timeout.count() != 0) m.Set("timeout", yaml::Str(FormatDuration(p.timeout)));
  if (!p.extends.empty()) m.Set("extends", yaml::Str(p.extends));
  if (p.alone) m.Set("alone", true);
  if (p.answer) m.Set("answer", RuleYAML(*p.answer));
  return m;
}

Result<Probe> ReadProbeYAML(const yaml::Node& node, bool known_fields) {
  Probe p;
  yaml::RecordReader r(node, "discovery.Probe", known_fields);
  r.String("name", &p.name);
  r.String("group", &p.group);
  r.String("answers", &p.answers);
  r.String("does", &p.does);
  r.StringList("needs", &p.needs);
  r.StringList("needs_one_of", &p.needs_one_of);
  r.String("effects", &p.effects);
  r.StringList("default_at", &p.default_at);
  r.StringList("run", &p.run);
  r.Duration("timeout", &p.timeout);
  r.String("extends", &p.extends);
  r.Bool("alone", &p.alone);
  if (yaml::Node a = r.Field("answer"); a && !a.IsNull()) {
    auto rule = codec_impl::ReadRuleYAML(a.Resolve(), known_fields);
    if (rule.ok()) {
      p.answer = *rule;
    } else {
      r.AddErrors(rule.error());
    }
  }
  VEXA_CHECK(r.Finish());
  return p;
}

}  // namespace vexa::discovery::model
