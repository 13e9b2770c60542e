// The project's observability settings in the current v1beta1 shape: lists of exporters per
// signal, trace sampling and runtime log filtering.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "operators/deployment/api/pelmo/v1alpha1/meta.h"
#include "operators/deployment/api/pelmo/v1alpha1/observability.h"
#include "operators/deployment/api/pelmo/v1alpha1/scheme.h"

namespace vexa::kinds::v1beta1 {

using multiregionv1::FromJSON;
using multiregionv1::Members;
using multiregionv1::Omit;
using multiregionv1::RawJSON;
using multiregionv1::ResourceSync;
using multiregionv1::ToJSON;
using multiregionv1::UnknownMembers;
using multiregionv1::WriteJSON;
using v1alpha1::AzureMonitor;
using v1alpha1::GoogleCloud;
using v1alpha1::Otlp;
using v1alpha1::OtlpHTTP;
using v1alpha1::PelmoConsole;
using v1alpha1::PelmoObservabilityGlobal;
using v1alpha1::PelmoObservabilityLogs;
using v1alpha1::PelmoObservabilityMetrics;

inline constexpr std::string_view kVersion = "v1beta1";
// "pelmo.dev/v1beta1".
std::string GroupVersion();

struct PelmoObservabilityTraces {
  std::optional<PelmoConsole> pelmo_console;
  std::optional<Otlp> otlp;
  std::optional<OtlpHTTP> otlp_http;
  std::optional<GoogleCloud> google_cloud;
  std::optional<AzureMonitor> azure_monitor;
  UnknownMembers unknown;
};

// The percentage is text on the wire ("10"); the platform judges it, so it is carried as
// given. A number written by an older writer is kept as the number it was.
struct ProbabilisticSampling {
  RawJSON percentage;
  UnknownMembers unknown;
};
// The percentage as text: a JSON text's content, a number's digits, "" when absent.
std::string PercentageText(const ProbabilisticSampling& s);
// Stores `text` as a JSON text.
void SetPercentageText(ProbabilisticSampling& s, std::string_view text);

struct PelmoTracesSampling {
  std::optional<ProbabilisticSampling> probabilistic;
  UnknownMembers unknown;
};

struct PelmoRuntimeLogs {
  std::string min_severity;
  UnknownMembers unknown;
};

// Copies are deep: a value copy shares nothing with the original.
struct PelmoObservabilitySpec {
  std::vector<PelmoObservabilityGlobal> exporters;
  std::vector<PelmoObservabilityMetrics> metrics;
  std::vector<PelmoObservabilityTraces> traces;
  std::vector<PelmoObservabilityLogs> logs;
  std::optional<PelmoTracesSampling> trace_sampling;
  std::optional<PelmoRuntimeLogs> runtime_logs;
  std::string log_level;
  RawJSON heap_dump;
  std::optional<ResourceSync> resource_sync;
  UnknownMembers unknown;
};

struct PelmoObservability : v1alpha1::SyncableKind<PelmoObservability> {
  v1alpha1::TypeMeta type_meta;
  v1alpha1::ObjectMeta metadata;
  PelmoObservabilitySpec spec;
  v1alpha1::SyncedStatus status;
  UnknownMembers unknown;
};
using PelmoObservabilityList = v1alpha1::List<PelmoObservability>;

void Describe(Members& m, PelmoObservabilityTraces& v);
void Describe(Members& m, ProbabilisticSampling& v);
void Describe(Members& m, PelmoTracesSampling& v);
void Describe(Members& m, PelmoRuntimeLogs& v);
void Describe(Members& m, PelmoObservabilitySpec& v);
void Describe(Members& m, PelmoObservability& v);

// Adds the v1beta1 kinds and their list kinds under "pelmo.dev/v1beta1".
Result<void> AddToScheme(v1alpha1::Scheme& scheme);

}  // namespace vexa::kinds::v1beta1
