// The exporter kinds' flags, checks and records, and the changes to the observability
// configuration that do not depend on a kind.
#include "internal/observabilitycmd/options.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::observabilitycmd {

std::string_view scopeWord(observabilityScope scope) {
  switch (scope) {
    case observabilityScope::kDefault:
      return "default";
    case observabilityScope::kMetrics:
      return "metrics";
    case observabilityScope::kLogs:
      return "logs";
    case observabilityScope::kTraces:
      return "traces";
  }
  return "default";
}

void observabilityTLSOpts::addOptions(cli::FlagSet& f) {
  f.Bool(&insecure, "insecure", false, "If set to true, TLS will not be used.");
  f.String(&clientCertSecret, "client-cert-secret", "",
           "If set, will use the given TLS secret for client TLS authentication.");
  f.String(&serverCaSecret, "server-ca-secret", "", "If set, will use the given TLS CA secret for server TLS verification.");
  f.Bool(&insecureSkipVerify, "insecure-skip-verify", false,
         "If set to true, the certificate supplied by the server will not be verified.");
}

k::TlsObservability observabilityTLSOpts::toConfig() const {
  k::TlsObservability tls;
  tls.insecure = insecure;
  tls.insecure_skip_verify = insecureSkipVerify;
  if (!clientCertSecret.empty()) tls.client_cert_secret = k::LocalObjectReference{.name = clientCertSecret};
  if (!serverCaSecret.empty()) tls.ca_secret = k::LocalObjectReference{.name = serverCaSecret};
  return tls;
}

void observabilityHeaderOpts::addOptions(cli::FlagSet& f) {
  // Header values are often bearer tokens: they never appear where the command line is shown
  // or sent, only their names do.
  f.StringArray(&rawHeaderValues, "header", {},
                "A key=value pair to add to the headers of outgoing requests. Can be passed multiple times, for "
                "example --header My-Header-1=value1 --header My-Header-2=\"some value with spaces\".")
      .Secret(true);
  f.StringArray(&rawHeaderSecrets, "header-secret", {},
                "A key=secret/secret-key pair, for example --header-secret X-Token=my-secret/token. Can be passed "
                "multiple times.");
}

Result<void> observabilityHeaderOpts::validate() {
  std::vector<std::string> problems;
  headerValues.clear();
  headerSecrets.clear();
  for (const std::string& entry : rawHeaderValues) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      problems.push_back(Sprintf("Invalid key pair - header values must be an '=' separated pair, for example, "
                                 "My-Header=somevalue: '%s'",
                                 entry));
      continue;
    }
    headerValues[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const std::string& entry : rawHeaderSecrets) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      problems.push_back(Sprintf("Invalid key pair - header secret values must be an '=' separated pair, eg "
                                 "My-Header=some-secret/some-key: '%s'",
                                 entry));
      continue;
    }
    std::string ref = entry.substr(eq + 1);
    size_t slash = ref.find('/');
    if (slash == std::string::npos) {
      problems.push_back(Sprintf("Invalid header secret key reference - secret must be the secret name and secret "
                                 "key separated by a '/': '%s'",
                                 ref));
      continue;
    }
    headerSecrets[entry.substr(0, eq)] = k::SecretKeySelector{.name = ref.substr(0, slash), .key = ref.substr(slash + 1)};
  }
  if (problems.empty()) return Ok();
  std::string message = "Invalid entries in options\n";
  for (const std::string& p : problems) message += "\t" + p + "\n";
  return Error(message);
}

std::vector<k::Header> observabilityHeaderOpts::toConfig() const {
  std::vector<k::Header> out;
  for (const auto& [name, value] : headerValues) out.push_back(k::Header{.name = name, .value = value});
  for (const auto& [name, ref] : headerSecrets) {
    out.push_back(k::Header{.name = name, .value_from = k::EnvVarSource{.secret_key_ref = ref}});
  }
  return out;
}

void metricsTemporalityOpts::addOptions(cli::FlagSet& f, observabilityScope scope) {
  if (scope != observabilityScope::kDefault && scope != observabilityScope::kMetrics) return;
  std::string help =
      "The aggregation temporality of the exported metrics: cumulative (default) or delta. A delta exporter gets "
      "only the runtime OpenTelemetry metrics, with counters and histograms converted to delta, not the Prometheus "
      "metrics scraped from the runtime, the network egress metrics, or the inference engine metrics. If the region "
      "does not support the setting yet, the exporter is saved without it and gets cumulative metrics, and the "
      "command exits with an error. In a region whose collector does not support delta, a delta exporter gets no "
      "metrics.";
  if (scope == observabilityScope::kDefault) {
    help += " Applies to metrics only, and only while no metrics exporters are configured.";
  }
  f.String(&metricsTemporality, "metrics-temporality", "", help);
}

Result<void> metricsTemporalityOpts::validate() const {
  if (metricsTemporality.empty() || metricsTemporality == "cumulative" || metricsTemporality == "delta") return Ok();
  return Errorf("unsupported metrics temporality, must be cumulative or delta: %s", metricsTemporality);
}

namespace options_detail {

// The short help of a leaf: `set` says where the scope is exported to, `add` and `remove` name
// the exporter and the scope.
std::string leafHelp(exporterAction action, observabilityScope scope, std::string_view set, std::string_view add,
                     std::string_view remove) {
  std::string_view format = action == exporterAction::kSet ? set : action == exporterAction::kAdd ? add : remove;
  return Sprintf(format, scopeWord(scope));
}

// Text flags' own help texts, shared by the kinds.
constexpr std::string_view kEndpointHelp = "The endpoint to export to.";

}  // namespace options_detail

std::string otlpOpts::shortHelp(exporterAction action, observabilityScope scope) {
  return options_detail::leafHelp(action, scope, "Set your project to export %s to an OTLP gRPC collector.",
                                  "Add an OTLP gRPC exporter for %s.",
                                  "Remove an OTLP gRPC exporter from %s by endpoint.");
}

void otlpOpts::addOptions(cli::FlagSet& f, observabilityScope scope, exporterAction action) {
  f.String(&endpoint, "endpoint", "", options_detail::kEndpointHelp);
  tls.addOptions(f);
  headers.addOptions(f);
  if (action != exporterAction::kRemove) temporality.addOptions(f, scope);
}

Result<void> otlpOpts::validate(observabilityScope) {
  if (endpoint.empty()) return Error("--endpoint is required");
  VEXA_CHECK(temporality.validate());
  return headers.validate();
}

k::Otlp otlpOpts::exporter() const {
  return k::Otlp{.endpoint = endpoint,
                 .headers = headers.toConfig(),
                 .tls = tls.toConfig(),
                 .metrics_temporality = temporality.metricsTemporality};
}

std::string otlpHTTPOpts::shortHelp(exporterAction action, observabilityScope scope) {
  return options_detail::leafHelp(action, scope, "Set your project to export %s to an OTLP HTTP collector.",
                                  "Add an OTLP HTTP exporter for %s.",
                                  "Remove an OTLP HTTP exporter from %s by endpoint.");
}

void otlpHTTPOpts::addOptions(cli::FlagSet& f, observabilityScope scope, exporterAction action) {
  // The default exporters serve every signal, so only a base URL with per-signal paths fits.
  std::string baseHelp = "The base URL to use. This will have a logs/metrics/traces specific path appended to it.";
  if (scope == observabilityScope::kDefault) {
    f.String(&endpointBaseURL, "endpoint-base-url", "", baseHelp);
  } else {
    f.String(&endpointBaseURL, "endpoint-base-url", "",
             baseHelp + " To specify the complete url, use --endpoint-url instead.");
    f.String(&endpointURL, "endpoint-url", "", "The full URL to use. Either this or --endpoint-base-url must be specified.");
  }
  f.String(&encoding, "encoding", "", "The encoding to use. Either proto or json. If blank, defaults to proto.");
  tls.addOptions(f);
  headers.addOptions(f);
  if (action != exporterAction::kRemove) temporality.addOptions(f, scope);
}

Result<void> otlpHTTPOpts::validate(observabilityScope scope) {
  if (scope == observabilityScope::kDefault) {
    if (endpointBaseURL.empty()) return Error("--endpoint-base-url is required");
  } else if (endpointBaseURL.empty() == endpointURL.empty()) {
    return Error("either --endpoint-base-url or --endpoint-url must be specified, but not both");
  }
  if (!encoding.empty() && encoding != "json" && encoding != "proto") {
    return Errorf("unsupported encoding, must be json or proto: %s", encoding);
  }
  VEXA_CHECK(temporality.validate());
  return headers.validate();
}

k::OtlpHTTP otlpHTTPOpts::exporter() const {
  return k::OtlpHTTP{.endpoint_base_url = endpointBaseURL,
                     .endpoint_url = endpointURL,
                     .encoding = encoding,
                     .headers = headers.toConfig(),
                     .tls = tls.toConfig(),
                     .metrics_temporality = temporality.metricsTemporality};
}

std::string splunkHecOpts::shortHelp(exporterAction action, observabilityScope scope) {
  return options_detail::leafHelp(action, scope, "Set your project to export %s to a Splunk HEC endpoint.",
                                  "Add a Splunk HEC exporter for %s.",
                                  "Remove a Splunk HEC exporter from %s by endpoint.");
}

void splunkHecOpts::addOptions(cli::FlagSet& f, observabilityScope, exporterAction) {
  f.String(&tokenSecretName, "token-secret-name", "", "The name of the Vexa secret to read the Splunk token from.");
  f.String(&tokenSecretKey, "token-secret-key", "",
           "The name of the key that the Splunk token is configured at in the Vexa secret.");
  f.String(&endpoint, "endpoint", "", options_detail::kEndpointHelp);
  f.String(&source, "source", "",
           "The name of the source, optional, will use the source configured for the HEC connector in Splunk if not "
           "configured.");
  f.String(&sourceType, "source-type", "",
           "The type of the source, optional, will use the source type configured for the HEC connector in Splunk if "
           "not configured.");
  f.String(&index, "index", "",
           "The index to target, optional, will use the indexes configured for the HEC connector in Splunk if not "
           "configured.");
  tls.addOptions(f);
}

Result<void> splunkHecOpts::validate(observabilityScope) {
  if (tokenSecretName.empty()) return Error("--token-secret-name is required");
  if (tokenSecretKey.empty()) return Error("--token-secret-key is required");
  if (endpoint.empty()) return Error("--endpoint is required");
  return Ok();
}

k::SplunkHec splunkHecOpts::toConfig() const {
  return k::SplunkHec{.token_secret = k::SecretKeySelector{.name = tokenSecretName, .key = tokenSecretKey},
                      .endpoint = endpoint,
                      .source = source,
                      .source_type = sourceType,
                      .index = index,
                      .tls = tls.toConfig()};
}

std::string googleCloudOpts::shortHelp(exporterAction action, observabilityScope scope) {
  return options_detail::leafHelp(action, scope, "Set your project to export %s to Google Cloud.",
                                  "Add a Google Cloud exporter for %s.",
                                  "Remove a Google Cloud exporter from %s by service account secret.");
}

void googleCloudOpts::addOptions(cli::FlagSet& f, observabilityScope, exporterAction) {
  f.String(&serviceAccountKeySecret, "service-account-key-secret", "",
           "The name of an Vexa Secret to read the service account secret key from. The key should be in a property "
           "called 'key.json'.");
}

Result<void> googleCloudOpts::validate(observabilityScope) {
  if (serviceAccountKeySecret.empty()) return Error("--service-account-key-secret is required");
  return Ok();
}

k::GoogleCloud googleCloudOpts::exporter() const {
  return k::GoogleCloud{.service_account_key_secret = k::LocalObjectReference{.name = serviceAccountKeySecret}};
}

std::string azureMonitorOpts::shortHelp(exporterAction action, observabilityScope scope) {
  return options_detail::leafHelp(action, scope, "Set your project to export %s to Azure Monitor.",
                                  "Add an Azure Monitor exporter for %s.",
                                  "Remove an Azure Monitor exporter from %s by connection string.");
}

void azureMonitorOpts::addOptions(cli::FlagSet& f, observabilityScope, exporterAction) {
  // The connection string carries the instrumentation key.
  f.String(&connectionString, "connection-string", "", "The Azure Monitor connection string").Secret();
}

Result<void> azureMonitorOpts::validate(observabilityScope) {
  if (connectionString.empty()) return Error("--connection-string is required");
  return Ok();
}

k::AzureMonitor azureMonitorOpts::exporter() const { return k::AzureMonitor{.connection_string = connectionString}; }

std::string prometheusRemoteWriteOpts::shortHelp(exporterAction action, observabilityScope) {
  switch (action) {
    case exporterAction::kSet:
      return "Set your project to export metrics to a Prometheus instance via the Prometheus remote write protocol.";
    case exporterAction::kAdd:
      return "Add a Prometheus Remote Write exporter for metrics.";
    case exporterAction::kRemove:
      return "Remove a Prometheus Remote Write exporter from metrics by endpoint.";
  }
  return "";
}

void prometheusRemoteWriteOpts::addOptions(cli::FlagSet& f, observabilityScope, exporterAction) {
  f.String(&endpoint, "endpoint", "", options_detail::kEndpointHelp);
  tls.addOptions(f);
  headers.addOptions(f);
}

Result<void> prometheusRemoteWriteOpts::validate(observabilityScope) {
  if (endpoint.empty()) return Error("--endpoint is required");
  return headers.validate();
}

k::PrometheusWrite prometheusRemoteWriteOpts::exporter() const {
  return k::PrometheusWrite{.endpoint = endpoint, .headers = headers.toConfig(), .tls = tls.toConfig()};
}

Spec pelmoConsoleSpec() {
  Spec spec;
  k::PelmoObservabilityGlobal entry;
  entry.pelmo_console.emplace();
  spec.exporters.push_back(std::move(entry));
  return spec;
}

Spec unsetScope(Spec stored, observabilityScope scope) {
  if (scope == observabilityScope::kDefault) return Spec{};
  options_detail::onScopeList(stored, scope, [](auto& list) { list.clear(); });
  return stored;
}

Spec withSamplingPercentage(Spec stored, const std::string& percentage) {
  beta::ProbabilisticSampling probabilistic;
  beta::SetPercentageText(probabilistic, percentage);
  stored.trace_sampling = beta::PelmoTracesSampling{.probabilistic = std::move(probabilistic)};
  return stored;
}

Spec withRuntimeLogs(Spec stored, const std::string& minSeverity) {
  if (minSeverity == "default") {
    stored.runtime_logs.reset();
  } else {
    stored.runtime_logs = beta::PelmoRuntimeLogs{.min_severity = minSeverity};
  }
  return stored;
}

Result<void> validateSamplingPercentage(const std::string& percentage) {
  if (percentage.empty()) return Error("--probabilistic-sampling-percentage is required");
  return Ok();
}

Result<void> validateMinSeverity(const std::string& minSeverity) {
  if (minSeverity.empty()) return Error("--min-severity is required");
  if (minSeverity == "default") return Ok();
  if (std::find(runtimeLogsSeverities.begin(), runtimeLogsSeverities.end(), minSeverity) !=
      runtimeLogsSeverities.end()) {
    return Ok();
  }
  std::vector<std::string> names(runtimeLogsSeverities.begin(), runtimeLogsSeverities.end());
  return Errorf("--min-severity must be one of: %s, default", text::Join(names, ", "));
}

bool callsForDefaultDeltaNote(const Spec& spec) {
  if (spec.metrics.empty()) return false;
  return std::any_of(spec.exporters.begin(), spec.exporters.end(), [](const k::PelmoObservabilityGlobal& e) {
    return (e.otlp && e.otlp->metrics_temporality == "delta") ||
           (e.otlp_http && e.otlp_http->metrics_temporality == "delta");
  });
}

std::string defaultDeltaNote(const Spec& before, const Spec& after) {
  if (!callsForDefaultDeltaNote(after) || callsForDefaultDeltaNote(before)) return "";
  return "Warning: metrics exporters are configured, so the default exporters get no metrics and their metrics "
         "temporality has no effect. To send delta metrics to an endpoint, add it as a metrics exporter with "
         "--metrics-temporality delta, for example 'vexa project observability add metrics otlp --endpoint "
         "<endpoint> --metrics-temporality delta'.";
}

}  // namespace vexa::observabilitycmd
