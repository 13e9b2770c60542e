// OTLP traces built in the tests of the span code and the store reader.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/companion/traces/spans/spans.h"
#include "opentelemetry/proto/trace/v1/trace.pb.h"

namespace vexa::companion::traces::spanstest {

namespace otrace = opentelemetry::proto::trace::v1;

struct S {
  uint32_t id = 1;
  uint32_t parent = 0;  // 0: none
  std::string name = "op";
  int64_t start = 0;
  int64_t end = 0;
  std::vector<std::pair<std::string, std::string>> attrs;
  bool error = false;  // the OTLP error status code
  std::vector<std::string> events;
};

inline std::string RawID(uint32_t n, size_t width) {
  std::string s(width, '\0');
  for (int i = 0; i < 4; ++i) s[width - 1 - i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return s;
}

// The hex span id of `n`.
inline std::string SpanHex(uint32_t n) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : RawID(n, 8)) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

inline void AddSpans(otrace::ResourceSpans* rs, const std::string& scope, const std::vector<S>& spans,
                     uint32_t trace = 1) {
  auto* ss = rs->add_scope_spans();
  if (!scope.empty()) ss->mutable_scope()->set_name(scope);
  for (const auto& s : spans) {
    auto* sp = ss->add_spans();
    sp->set_trace_id(RawID(trace, 16));
    sp->set_span_id(RawID(s.id, 8));
    if (s.parent != 0) sp->set_parent_span_id(RawID(s.parent, 8));
    sp->set_name(s.name);
    sp->set_start_time_unix_nano(static_cast<uint64_t>(s.start));
    sp->set_end_time_unix_nano(static_cast<uint64_t>(s.end));
    for (const auto& [k, v] : s.attrs) {
      auto* kv = sp->add_attributes();
      kv->set_key(k);
      kv->mutable_value()->set_string_value(v);
    }
    if (s.error) sp->mutable_status()->set_code(otrace::Status::STATUS_CODE_ERROR);
    for (const auto& e : s.events) sp->add_events()->set_name(e);
  }
}

// One resource with this service, one scope holding the spans.
inline otrace::TracesData Msg(const std::vector<S>& spans, const std::string& service = "shop",
                              const std::string& scope = "vexa-runtime", uint32_t trace = 1) {
  otrace::TracesData td;
  auto* rs = td.add_resource_spans();
  auto* kv = rs->mutable_resource()->add_attributes();
  kv->set_key("service.name");
  kv->mutable_value()->set_string_value(service);
  AddSpans(rs, scope, spans, trace);
  return td;
}

inline std::vector<spans::StoredSpan> Spans(const std::vector<S>& list, const std::string& scope = "vexa-runtime") {
  return spans::SpansOf(Msg(list, "shop", scope));
}

}  // namespace vexa::companion::traces::spanstest
