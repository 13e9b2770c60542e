// The pieces of the observability commands that do not talk to a region: the scopes, the
// option records of the exporter kinds with their flags, checks and built exporters, the
// configuration changes of set, add, remove, unset and config, the default-delta note, and the reading of
// observability documents. The commands (observability.h) put them together.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/flags.h"
#include "operators/deployment/api/pelmo/v1alpha1/observability.h"
#include "operators/deployment/api/pelmo/v1beta1/observability.h"

namespace vexa::observabilitycmd {

namespace k = kinds::v1alpha1;
namespace beta = kinds::v1beta1;
using Spec = beta::PelmoObservabilitySpec;

// Which exporter list of the observability configuration a command works on.
enum class observabilityScope { kDefault, kMetrics, kLogs, kTraces };
// "default", "metrics", "logs" or "traces".
std::string_view scopeWord(observabilityScope scope);

// What a leaf command does with the exporter its flags describe.
enum class exporterAction { kSet, kAdd, kRemove };

inline constexpr std::array<std::string_view, 5> runtimeLogsSeverities = {"none", "error", "warn", "info", "debug"};

// Receives the stored specification (and may change it in place); returns the one to store.
using specChange = std::function<Result<Spec>(Spec& stored)>;

// The TLS flags shared by the kinds that reach an endpoint.
struct observabilityTLSOpts {
  bool insecure = false;
  std::string clientCertSecret;
  std::string serverCaSecret;
  bool insecureSkipVerify = false;

  void addOptions(cli::FlagSet& f);
  k::TlsObservability toConfig() const;
};

// The request headers: values, and references to secrets that hold them.
struct observabilityHeaderOpts {
  std::vector<std::string> rawHeaderValues;
  std::vector<std::string> rawHeaderSecrets;
  std::map<std::string, std::string> headerValues;
  std::map<std::string, k::SecretKeySelector> headerSecrets;

  void addOptions(cli::FlagSet& f);
  // Fills the two maps; every malformed entry is reported in one error.
  Result<void> validate();
  // Values first, then secrets.
  std::vector<k::Header> toConfig() const;
};

struct metricsTemporalityOpts {
  std::string metricsTemporality;

  // Only the default and metrics scopes have the flag.
  void addOptions(cli::FlagSet& f, observabilityScope scope);
  Result<void> validate() const;
};

// One exporter kind each: its own flags, its checks (after the resource options' own), the
// exporter record it builds, the member of a list entry that holds it, and the key a remove
// matches entries by.
struct otlpOpts {
  using Record = k::Otlp;
  static constexpr std::string_view use = "otlp";
  static std::string shortHelp(exporterAction action, observabilityScope scope);

  std::string endpoint;
  observabilityTLSOpts tls;
  observabilityHeaderOpts headers;
  metricsTemporalityOpts temporality;

  void addOptions(cli::FlagSet& f, observabilityScope scope, exporterAction action);
  Result<void> validate(observabilityScope scope);
  Record exporter() const;
  std::string removeKey() const { return endpoint; }
  static bool matches(const Record& r, const std::string& key) { return r.endpoint == key; }
  template <class E>
    requires requires(E e) { e.otlp; }
  static std::optional<Record>& slot(E& e) {
    return e.otlp;
  }
};

struct otlpHTTPOpts {
  using Record = k::OtlpHTTP;
  static constexpr std::string_view use = "otlp-http";
  static std::string shortHelp(exporterAction action, observabilityScope scope);

  std::string endpointBaseURL;
  std::string endpointURL;
  std::string encoding;
  observabilityTLSOpts tls;
  observabilityHeaderOpts headers;
  metricsTemporalityOpts temporality;

  void addOptions(cli::FlagSet& f, observabilityScope scope, exporterAction action);
  Result<void> validate(observabilityScope scope);
  Record exporter() const;
  std::string removeKey() const { return endpointBaseURL.empty() ? endpointURL : endpointBaseURL; }
  static bool matches(const Record& r, const std::string& key) {
    return r.endpoint_base_url == key || r.endpoint_url == key;
  }
  template <class E>
    requires requires(E e) { e.otlp_http; }
  static std::optional<Record>& slot(E& e) {
    return e.otlp_http;
  }
};

struct splunkHecOpts {
  using Record = k::SplunkHec;
  static constexpr std::string_view use = "splunk-hec";
  static std::string shortHelp(exporterAction action, observabilityScope scope);

  std::string tokenSecretName;
  std::string tokenSecretKey;
  std::string endpoint;
  std::string source;
  std::string sourceType;
  std::string index;
  observabilityTLSOpts tls;

  void addOptions(cli::FlagSet& f, observabilityScope scope, exporterAction action);
  Result<void> validate(observabilityScope scope);
  Record toConfig() const;
  Record exporter() const { return toConfig(); }
  std::string removeKey() const { return endpoint; }
  static bool matches(const Record& r, const std::string& key) { return r.endpoint == key; }
  template <class E>
    requires requires(E e) { e.splunk_hec; }
  static std::optional<Record>& slot(E& e) {
    return e.splunk_hec;
  }
};

struct googleCloudOpts {
  using Record = k::GoogleCloud;
  static constexpr std::string_view use = "google-cloud";
  static std::string shortHelp(exporterAction action, observabilityScope scope);

  std::string serviceAccountKeySecret;

  void addOptions(cli::FlagSet& f, observabilityScope scope, exporterAction action);
  Result<void> validate(observabilityScope scope);
  Record exporter() const;
  std::string removeKey() const { return serviceAccountKeySecret; }
  static bool matches(const Record& r, const std::string& key) {
    return r.service_account_key_secret && r.service_account_key_secret->name == key;
  }
  template <class E>
    requires requires(E e) { e.google_cloud; }
  static std::optional<Record>& slot(E& e) {
    return e.google_cloud;
  }
};

struct azureMonitorOpts {
  using Record = k::AzureMonitor;
  static constexpr std::string_view use = "azure-monitor";
  static std::string shortHelp(exporterAction action, observabilityScope scope);

  std::string connectionString;

  void addOptions(cli::FlagSet& f, observabilityScope scope, exporterAction action);
  Result<void> validate(observabilityScope scope);
  Record exporter() const;
  std::string removeKey() const { return connectionString; }
  static bool matches(const Record& r, const std::string& key) { return r.connection_string == key; }
  template <class E>
    requires requires(E e) { e.azure_monitor; }
  static std::optional<Record>& slot(E& e) {
    return e.azure_monitor;
  }
};

// Metrics only.
struct prometheusRemoteWriteOpts {
  using Record = k::PrometheusWrite;
  static constexpr std::string_view use = "prometheus";
  static std::string shortHelp(exporterAction action, observabilityScope scope);

  std::string endpoint;
  observabilityTLSOpts tls;
  observabilityHeaderOpts headers;

  void addOptions(cli::FlagSet& f, observabilityScope scope, exporterAction action);
  Result<void> validate(observabilityScope scope);
  Record exporter() const;
  std::string removeKey() const { return endpoint; }
  static bool matches(const Record& r, const std::string& key) { return r.endpoint == key; }
  template <class E>
    requires requires(E e) { e.prometheus_write; }
  static std::optional<Record>& slot(E& e) {
    return e.prometheus_write;
  }
};

namespace options_detail {

// Calls `f` with the list the scope names.
template <class F>
void onScopeList(Spec& spec, observabilityScope scope, F&& f) {
  switch (scope) {
    case observabilityScope::kDefault:
      f(spec.exporters);
      return;
    case observabilityScope::kMetrics:
      f(spec.metrics);
      return;
    case observabilityScope::kLogs:
      f(spec.logs);
      return;
    case observabilityScope::kTraces:
      f(spec.traces);
      return;
  }
}

}  // namespace options_detail

// The spec change of a leaf command of kind K: `set` replaces the scope's list by the one
// exporter (for the default scope, the whole specification by a list of default exporters),
// `add` appends it, `remove` drops every entry whose exporter of kind K has the key. The
// exporter and the key are taken now, from the validated flags.
template <class K>
specChange exporterChange(const K& kind, observabilityScope scope, exporterAction action) {
  using Record = typename K::Record;
  Record record = kind.exporter();
  std::string key = kind.removeKey();
  return [record = std::move(record), key = std::move(key), scope, action](Spec& stored) -> Result<Spec> {
    Spec out;
    if (action != exporterAction::kSet || scope != observabilityScope::kDefault) out = std::move(stored);
    options_detail::onScopeList(out, scope, [&](auto& list) {
      using Entry = typename std::decay_t<decltype(list)>::value_type;
      if constexpr (requires(Entry e) { K::slot(e); }) {
        if (action == exporterAction::kRemove) {
          std::erase_if(list, [&](Entry& e) { return K::slot(e) && K::matches(*K::slot(e), key); });
          return;
        }
        Entry entry;
        K::slot(entry) = record;
        if (action == exporterAction::kSet) list.clear();
        list.push_back(std::move(entry));
      }
    });
    return out;
  };
}

// `set default vexa-console`: only the platform's own console, everything else dropped.
Spec pelmoConsoleSpec();
// `unset <scope>`: the default scope drops everything, the others empty their list.
Spec unsetScope(Spec stored, observabilityScope scope);
// `config traces`: probabilistic sampling at the percentage, stored as typed.
Spec withSamplingPercentage(Spec stored, const std::string& percentage);
// `config runtime-logs`: "default" removes the setting.
Spec withRuntimeLogs(Spec stored, const std::string& minSeverity);
Result<void> validateSamplingPercentage(const std::string& percentage);
Result<void> validateMinSeverity(const std::string& minSeverity);

// Metrics exporters are configured while a default OTLP or OTLP HTTP exporter asks for delta
// temporality, which then has no effect.
bool callsForDefaultDeltaNote(const Spec& spec);
// The note when the change brings that state about; empty otherwise.
std::string defaultDeltaNote(const Spec& before, const Spec& after);

// A descriptor as `apply` reads it: a "v2" document's spec, or else a bare older-shape spec.
struct observabilityDescriptor {
  std::optional<Spec> v2;
  std::optional<k::PelmoObservabilitySpec> v1;
};
Result<observabilityDescriptor> parseObservabilityDescriptor(std::string_view text);
// An edited bare specification, members it does not define and repeated keys refused.
Result<Spec> parseObservabilitySpec(std::string_view text);
// The bare specification as YAML, without its resource-sync mode.
Result<std::string> observabilitySpecYAML(const Spec& spec);
// The exported document: resource "Observability", resourceVersion "v2" and the spec without
// its resource-sync mode.
Result<std::string> observabilityDocumentYAML(const Spec& spec);

}  // namespace vexa::observabilitycmd
