// JSON shapes of the v1beta1 observability kind, and its registration.
#include "operators/deployment/api/pelmo/v1beta1/observability.h"

#include "internal/base/json_nlohmann.h"

namespace vexa::kinds::v1beta1 {

std::string GroupVersion() {
  return std::string(v1alpha1::kApiGroup) + "/" + std::string(kVersion);
}

void Describe(Members& m, PelmoObservabilityTraces& v) { v1alpha1::DescribeExporters(m, v); }

void Describe(Members& m, ProbabilisticSampling& v) {
  m.Raw("percentage", v.percentage);
  m.Unknown(v.unknown);
}

std::string PercentageText(const ProbabilisticSampling& s) {
  const std::string& raw = s.percentage.text;
  if (raw.empty() || raw.front() != '"') return raw;
  auto parsed = json::Parse(raw);
  if (!parsed.ok() || !parsed->is_string()) return raw;
  return parsed->get<std::string>();
}

void SetPercentageText(ProbabilisticSampling& s, std::string_view text) {
  s.percentage.text = json::EncodeString(text, false);
}

void Describe(Members& m, PelmoTracesSampling& v) {
  m.Record("probabilistic", v.probabilistic);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoRuntimeLogs& v) {
  m.Text("minSeverity", v.min_severity);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoObservabilitySpec& v) {
  m.List("exporters", v.exporters);
  m.List("metrics", v.metrics);
  m.List("traces", v.traces);
  m.List("logs", v.logs);
  m.Record("traceSampling", v.trace_sampling);
  m.Record("runtimeLogs", v.runtime_logs);
  m.Text("logLevel", v.log_level);
  m.Raw("heapDump", v.heap_dump);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoObservability& v) { v1alpha1::DescribeKind(m, v); }

Result<void> AddToScheme(v1alpha1::Scheme& scheme) {
  VEXA_CHECK(scheme.AddKnownType<PelmoObservability>(v1alpha1::kApiGroup, kVersion,
                                                     "PelmoObservability"));
  return scheme.AddKnownType<PelmoObservabilityList>(v1alpha1::kApiGroup, kVersion,
                                                     "PelmoObservabilityList");
}

}  // namespace vexa::kinds::v1beta1
