// JSON shapes of the exporter records and the v1alpha1 observability kind.
#include "operators/deployment/api/pelmo/v1alpha1/observability.h"

namespace vexa::kinds::v1alpha1 {

void Describe(Members& m, Header& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Text("value", v.value);
  m.Record("valueFrom", v.value_from);
  m.Unknown(v.unknown);
}

void Describe(Members& m, TlsObservability& v) {
  m.Bool("insecure", v.insecure);
  m.Record("caSecret", v.ca_secret);
  m.Record("clientCertSecret", v.client_cert_secret);
  m.Bool("insecureSkipVerify", v.insecure_skip_verify);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoConsole& v) { m.Unknown(v.unknown); }

void Describe(Members& m, Otlp& v) {
  m.Text("endpoint", v.endpoint);
  m.List("headers", v.headers);
  m.Record("tls", v.tls);
  m.Text("metricsTemporality", v.metrics_temporality);
  m.Unknown(v.unknown);
}

void Describe(Members& m, OtlpHTTP& v) {
  m.Text("endpointBaseUrl", v.endpoint_base_url);
  m.Text("endpointUrl", v.endpoint_url);
  m.Text("encoding", v.encoding);
  m.List("headers", v.headers);
  m.Record("tls", v.tls);
  m.Text("metricsTemporality", v.metrics_temporality);
  m.Unknown(v.unknown);
}

void Describe(Members& m, SplunkHec& v) {
  m.Record("tokenSecret", v.token_secret);
  m.Text("endpoint", v.endpoint);
  m.Text("source", v.source);
  m.Text("sourceType", v.source_type);
  m.Text("index", v.index);
  m.Record("tls", v.tls);
  m.Unknown(v.unknown);
}

void Describe(Members& m, GoogleCloud& v) {
  m.Record("serviceAccountKeySecret", v.service_account_key_secret);
  m.Unknown(v.unknown);
}

void Describe(Members& m, AzureMonitor& v) {
  m.Text("connectionString", v.connection_string);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PrometheusWrite& v) {
  m.Text("endpoint", v.endpoint);
  m.List("headers", v.headers);
  m.Record("tls", v.tls);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoObservabilityGlobal& v) { DescribeExporters(m, v); }

void Describe(Members& m, PelmoObservabilityMetrics& v) { DescribeExporters(m, v); }

void Describe(Members& m, PelmoObservabilityLogs& v) { DescribeExporters(m, v); }

void Describe(Members& m, PelmoObservabilitySpec& v) {
  m.Record("exporter", v.exporter);
  m.Record("metrics", v.metrics);
  m.Raw("traces", v.traces);
  m.Raw("logs", v.logs);
  m.Text("logLevel", v.log_level);
  m.Raw("heapDump", v.heap_dump);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoObservability& v) { DescribeKind(m, v); }

}  // namespace vexa::kinds::v1alpha1
