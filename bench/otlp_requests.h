// OTLP export requests as a busy local service sends them, shared by the console benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"

namespace vexa::bench {

namespace otrace = opentelemetry::proto::trace::v1;
namespace otcol = opentelemetry::proto::collector::trace::v1;
namespace ocommon = opentelemetry::proto::common::v1;

inline void Attr(google::protobuf::RepeatedPtrField<ocommon::KeyValue>* a, const std::string& k,
                 const std::string& v) {
  auto* kv = a->Add();
  kv->set_key(k);
  kv->mutable_value()->set_string_value(v);
}

inline std::string Raw(uint64_t hi, uint64_t lo, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(((i < 8 ? hi : lo) >> (8 * (i % 8))) & 0xff);
  return s;
}

inline constexpr int kSpansPerRequest = 512;

// 512 spans: 64 traces of 8 spans, one resource per service, with typical attributes.
inline otcol::ExportTraceServiceRequest Request(uint64_t batch, int services) {
  otcol::ExportTraceServiceRequest req;
  auto* rs = req.add_resource_spans();
  Attr(rs->mutable_resource()->mutable_attributes(), "service.name",
       "svc-" + std::to_string(batch % static_cast<uint64_t>(services)));
  Attr(rs->mutable_resource()->mutable_attributes(), "host.name", "dev-laptop");
  auto* ss = rs->add_scope_spans();
  ss->mutable_scope()->set_name("io.example.tracer");
  for (uint64_t t = 0; t < 64; ++t) {
    for (uint64_t s = 0; s < 8; ++s) {
      auto* sp = ss->add_spans();
      sp->set_trace_id(Raw(batch + 1, t + 1, 16));
      sp->set_span_id(Raw(s + 1, 0, 8));
      if (s > 0) sp->set_parent_span_id(Raw(1, 0, 8));
      sp->set_name(s == 0 ? "POST /orders" : "db.query");
      sp->set_start_time_unix_nano(1'700'000'000'000'000'000ULL + batch * 1000 + t);
      sp->set_end_time_unix_nano(1'700'000'000'000'000'000ULL + batch * 1000 + t + s);
      Attr(sp->mutable_attributes(), "vexa.component.id", "component-" + std::to_string(s));
      Attr(sp->mutable_attributes(), "vexa.debug.id", std::to_string(batch) + "-" + std::to_string(t));
      Attr(sp->mutable_attributes(), "http.method", "POST");
    }
  }
  return req;
}

}  // namespace vexa::bench
