// The project's observability settings (the older v1alpha1 shape of PelmoObservability, one
// exporter of each kind) and the exporter records both versions share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "operators/deployment/api/pelmo/v1alpha1/meta.h"

namespace vexa::kinds::v1alpha1 {

struct Header {
  std::string name;
  std::string value;
  std::optional<EnvVarSource> value_from;
  UnknownMembers unknown;
};

struct TlsObservability {
  bool insecure = false;
  std::optional<LocalObjectReference> ca_secret;
  std::optional<LocalObjectReference> client_cert_secret;
  bool insecure_skip_verify = false;
  UnknownMembers unknown;
};

// Export to the platform's own console; it has no settings.
struct PelmoConsole {
  UnknownMembers unknown;
};

struct Otlp {
  std::string endpoint;
  std::vector<Header> headers;
  std::optional<TlsObservability> tls;
  std::string metrics_temporality;  // "delta" or "cumulative"
  UnknownMembers unknown;
};

struct OtlpHTTP {
  std::string endpoint_base_url;
  std::string endpoint_url;
  std::string encoding;
  std::vector<Header> headers;
  std::optional<TlsObservability> tls;
  std::string metrics_temporality;
  UnknownMembers unknown;
};

struct SplunkHec {
  std::optional<SecretKeySelector> token_secret;
  std::string endpoint;
  std::string source;
  std::string source_type;
  std::string index;
  std::optional<TlsObservability> tls;
  UnknownMembers unknown;
};

struct GoogleCloud {
  std::optional<LocalObjectReference> service_account_key_secret;
  UnknownMembers unknown;
};

struct AzureMonitor {
  std::string connection_string;
  UnknownMembers unknown;
};

struct PrometheusWrite {
  std::string endpoint;
  std::vector<Header> headers;
  std::optional<TlsObservability> tls;
  UnknownMembers unknown;
};

// One exporter for every signal; one of its members is set.
struct PelmoObservabilityGlobal {
  std::optional<PelmoConsole> pelmo_console;
  std::optional<Otlp> otlp;
  std::optional<OtlpHTTP> otlp_http;
  std::optional<SplunkHec> splunk_hec;
  std::optional<GoogleCloud> google_cloud;
  std::optional<AzureMonitor> azure_monitor;
  UnknownMembers unknown;
};

struct PelmoObservabilityMetrics {
  std::optional<PelmoConsole> pelmo_console;
  std::optional<Otlp> otlp;
  std::optional<OtlpHTTP> otlp_http;
  std::optional<SplunkHec> splunk_hec;
  std::optional<GoogleCloud> google_cloud;
  std::optional<AzureMonitor> azure_monitor;
  std::optional<PrometheusWrite> prometheus_write;
  UnknownMembers unknown;
};

struct PelmoObservabilityLogs {
  std::optional<Otlp> otlp;
  std::optional<OtlpHTTP> otlp_http;
  std::optional<SplunkHec> splunk_hec;
  std::optional<GoogleCloud> google_cloud;
  std::optional<AzureMonitor> azure_monitor;
  UnknownMembers unknown;
};

// The older shape: one entry of each kind. Its traces and logs are carried whole.
struct PelmoObservabilitySpec {
  std::optional<PelmoObservabilityGlobal> exporter;
  std::optional<PelmoObservabilityMetrics> metrics;
  RawJSON traces;
  RawJSON logs;
  std::string log_level;
  RawJSON heap_dump;
  std::optional<ResourceSync> resource_sync;
  UnknownMembers unknown;
};

struct PelmoObservability : SyncableKind<PelmoObservability> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoObservabilitySpec spec;
  SyncedStatus status;
  UnknownMembers unknown;
};
using PelmoObservabilityList = List<PelmoObservability>;

// The exporter members of the per-signal records, each of which has some of them; always in
// this order.
template <typename T>
void DescribeExporters(Members& m, T& v) {
  if constexpr (requires { v.pelmo_console; }) m.Record("pelmoConsole", v.pelmo_console);
  if constexpr (requires { v.otlp; }) m.Record("otlp", v.otlp);
  if constexpr (requires { v.otlp_http; }) m.Record("otlpHttp", v.otlp_http);
  if constexpr (requires { v.splunk_hec; }) m.Record("splunkHec", v.splunk_hec);
  if constexpr (requires { v.google_cloud; }) m.Record("googleCloud", v.google_cloud);
  if constexpr (requires { v.azure_monitor; }) m.Record("azureMonitor", v.azure_monitor);
  if constexpr (requires { v.prometheus_write; }) m.Record("prometheuswrite", v.prometheus_write);
  m.Unknown(v.unknown);
}

void Describe(Members& m, Header& v);
void Describe(Members& m, TlsObservability& v);
void Describe(Members& m, PelmoConsole& v);
void Describe(Members& m, Otlp& v);
void Describe(Members& m, OtlpHTTP& v);
void Describe(Members& m, SplunkHec& v);
void Describe(Members& m, GoogleCloud& v);
void Describe(Members& m, AzureMonitor& v);
void Describe(Members& m, PrometheusWrite& v);
void Describe(Members& m, PelmoObservabilityGlobal& v);
void Describe(Members& m, PelmoObservabilityMetrics& v);
void Describe(Members& m, PelmoObservabilityLogs& v);
void Describe(Members& m, PelmoObservabilitySpec& v);
void Describe(Members& m, PelmoObservability& v);

}  // namespace vexa::kinds::v1alpha1
