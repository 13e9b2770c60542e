// Small builders of OTLP messages for the console core tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"
#include "opentelemetry/proto/trace/v1/trace.pb.h"

namespace vexa::console::testing {

namespace otrace = opentelemetry::proto::trace::v1;
namespace ocommon = opentelemetry::proto::common::v1;
namespace ometrics = opentelemetry::proto::metrics::v1;
namespace omcol = opentelemetry::proto::collector::metrics::v1;
namespace otcol = opentelemetry::proto::collector::trace::v1;

// A 16-byte trace id whose hex form ends in the given number.
inline std::string RawTraceID(uint32_t n) {
  std::string s(16, '\0');
  for (int i = 0; i < 4; ++i) s[15 - i] = static_cast<char>((n >> (8 * i)) & 0xff);
  s[0] = '\x01';
  return s;
}
inline std::string HexTraceID(uint32_t n) {
  static const char* hex = "0123456789abcdef";
  std::string raw = RawTraceID(n), out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}
inline std::string RawSpanID(uint32_t n) {
  std::string s(8, '\0');
  for (int i = 0; i < 4; ++i) s[7 - i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return s;
}

inline void SetAttr(google::protobuf::RepeatedPtrField<ocommon::KeyValue>* attrs,
                    const std::string& key, const std::string& value) {
  auto* kv = attrs->Add();
  kv->set_key(key);
  kv->mutable_value()->set_string_value(value);
}

struct SpanSpec {
  uint32_t trace = 1;
  uint32_t span = 1;
  uint32_t parent = 0;  // 0: a root span
  std::string name = "op";
  uint64_t end = 0;
  std::vector<std::pair<std::string, std::string>> attrs;
};

inline otrace::Span* AddSpan(otrace::ScopeSpans* ss, const SpanSpec& s) {
  auto* sp = ss->add_spans();
  sp->set_trace_id(RawTraceID(s.trace));
  sp->set_span_id(RawSpanID(s.span));
  if (s.parent != 0) sp->set_parent_span_id(RawSpanID(s.parent));
  sp->set_name(s.name);
  sp->set_end_time_unix_nano(s.end);
  for (const auto& [k, v] : s.attrs) SetAttr(sp->mutable_attributes(), k, v);
  return sp;
}

// One resource (with service.name) and one scope holding the spans.
inline otrace::TracesData Traces(const std::string& service, const std::vector<SpanSpec>& spans) {
  otrace::TracesData td;
  auto* rs = td.add_resource_spans();
  SetAttr(rs->mutable_resource()->mutable_attributes(), "service.name", service);
  auto* ss = rs->add_scope_spans();
  ss->mutable_scope()->set_name("lib");
  for (const auto& s : spans) AddSpan(ss, s);
  return td;
}

}  // namespace vexa::console::testing
