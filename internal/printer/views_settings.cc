// Text views of a project's telemetry exporters and network policy: indented outlines written
// straight to the text writer.
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/printer/output.h"
#include "internal/printer/resources.h"
#include "internal/printer/text_views.h"
#include "operators/deployment/api/pelmo/v1alpha1/settings.h"
#include "operators/deployment/api/pelmo/v1beta1/observability.h"

namespace vexa::printer {

namespace views_settings_detail {

namespace alpha = kinds::v1alpha1;
namespace beta = kinds::v1beta1;

constexpr std::string_view kUnderline = "=================================";

std::string DeltaSuffix(const std::string& temporality) {
  return temporality == "delta" ? " (delta metrics)" : "";
}

// The address of an OTLP HTTP exporter: its base address, else its full one.
const std::string& OtlpHttpAddress(const alpha::OtlpHTTP& o) {
  return o.endpoint_base_url.empty() ? o.endpoint_url : o.endpoint_base_url;
}

std::string SecretName(const std::optional<alpha::LocalObjectReference>& ref) { return ref ? ref->name : ""; }

// Which list an exporter entry is in: only default entries show the console, and only default
// and metrics entries mark delta temporality.
enum class Signal { kDefault, kMetrics, kLogs, kTraces };

// The lines of one exporter entry, one per member that is set; an entry type without a member
// never prints its line.
template <class E>
void printExporter(const TextPrinter& tp, const E& e, std::string_view indent, Signal signal) {
  bool temporality = signal == Signal::kDefault || signal == Signal::kMetrics;
  if constexpr (requires { e.pelmo_console; }) {
    if (e.pelmo_console && signal == Signal::kDefault) tp.Printf("%sVexa Console\n", indent);
  }
  if (e.otlp) {
    tp.Printf("%sOTLP: %s%s\n", indent, e.otlp->endpoint,
              temporality ? DeltaSuffix(e.otlp->metrics_temporality) : std::string());
  }
  if (e.otlp_http) {
    tp.Printf("%sOTLP HTTP: %s%s\n", indent, OtlpHttpAddress(*e.otlp_http),
              temporality ? DeltaSuffix(e.otlp_http->metrics_temporality) : std::string());
  }
  if constexpr (requires { e.prometheus_write; }) {
    if (e.prometheus_write) tp.Printf("%sPrometheus Remote Write: %s\n", indent, e.prometheus_write->endpoint);
  }
  if constexpr (requires { e.splunk_hec; }) {
    if (e.splunk_hec) tp.Printf("%sSplunk HEC: %s\n", indent, e.splunk_hec->endpoint);
  }
  if (e.google_cloud) {
    tp.Printf("%sGoogle Cloud (SA secret: %s)\n", indent, SecretName(e.google_cloud->service_account_key_secret));
  }
  if (e.azure_monitor) tp.Printf("%sAzure Monitor\n", indent);
}

template <class E>
void printSection(const TextPrinter& tp, std::string_view title, const std::vector<E>& entries, Signal signal) {
  if (entries.empty()) {
    tp.Printf("%s (none)\n", title);
    return;
  }
  tp.Printf("%s\n", title);
  for (const auto& e : entries) printExporter(tp, e, "  ", signal);
}

Result<void> printObservability(const TextPrinter& tp, const beta::PelmoObservability& o) {
  tp.Printf("Vexa Observability Configuration\n%s\n\n", kUnderline);
  printSection(tp, "Default Exporters:", o.spec.exporters, Signal::kDefault);
  tp.Write("\n");
  printSection(tp, "Metrics Exporters:", o.spec.metrics, Signal::kMetrics);
  tp.Write("\n");
  printSection(tp, "Logs Exporters:", o.spec.logs, Signal::kLogs);
  tp.Write("\n");
  printSection(tp, "Traces Exporters:", o.spec.traces, Signal::kTraces);
  const auto& sampling = o.spec.trace_sampling;
  if (!o.spec.traces.empty() && sampling && sampling->probabilistic &&
      !beta::PercentageText(*sampling->probabilistic).empty()) {
    tp.Printf("  Sampling: probabilistic %s%%\n", beta::PercentageText(*sampling->probabilistic));
  }
  return Ok();
}

// A port by number or by name.
std::string formatIntOrString(const alpha::IntOrString& port) { return port.String(); }

void printNetworkPolicyPorts(const TextPrinter& tp, const std::vector<alpha::PelmoNetworkPolicyPort>& ports,
                             std::string_view indent) {
  if (ports.empty()) {
    tp.Printf("%sPorts: (all)\n", indent);
    return;
  }
  tp.Printf("%sPorts:\n", indent);
  for (const auto& p : ports) {
    std::string port = "(all)";
    if (p.port) {
      port = formatIntOrString(*p.port);
      if (p.end_port) port += Sprintf("-%d", *p.end_port);
    }
    tp.Printf("%s  %s/%s\n", indent, port, p.protocol.empty() ? std::string("TCP") : p.protocol);
  }
}

void printNetworkPolicyPeers(const TextPrinter& tp, std::string_view label,
                             const std::vector<alpha::PelmoNetworkPolicyPeer>& peers, std::string_view indent) {
  if (peers.empty()) {
    tp.Printf("%s%s: (all)\n", indent, label);
    return;
  }
  tp.Printf("%s%s:\n", indent, label);
  for (const auto& p : peers) {
    if (p.ip_block) {
      std::string except;
      if (!p.ip_block->except.empty()) except = Sprintf(" (except %s)", text::Join(p.ip_block->except, ", "));
      tp.Printf("%s  CIDR: %s%s\n", indent, p.ip_block->cidr, except);
    } else if (!p.service.empty() && !p.project_id.empty()) {
      tp.Printf("%s  Service: %s (project: %s)\n", indent, p.service, p.project_id);
    } else if (!p.service.empty()) {
      tp.Printf("%s  Service: %s\n", indent, p.service);
    } else if (!p.project_id.empty()) {
      tp.Printf("%s  Project: %s\n", indent, p.project_id);
    } else {
      tp.Printf("%s  (empty peer)\n", indent);
    }
  }
}

template <class Rule, class PeersOf>
void printRules(const TextPrinter& tp, std::string_view title, std::string_view label, const std::vector<Rule>& rules,
                PeersOf peersOf) {
  if (rules.empty()) {
    tp.Printf("%s (none)\n", title);
    return;
  }
  tp.Printf("%s\n", title);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    tp.Printf("  [%d]\n", i + 1);
    printNetworkPolicyPorts(tp, rules[i].ports, "    ");
    printNetworkPolicyPeers(tp, label, peersOf(rules[i]), "    ");
  }
}

Result<void> printNetworkPolicy(const TextPrinter& tp, const alpha::PelmoNetworkPolicy& p) {
  tp.Printf("Vexa Network Policy Configuration\n%s\n\n", kUnderline);
  printRules(tp, "Ingress Rules:", "From", p.spec.ingress,
             [](const alpha::PelmoNetworkPolicyIngressRule& r) -> const auto& { return r.from; });
  tp.Write("\n");
  printRules(tp, "Egress Rules:", "To", p.spec.egress,
             [](const alpha::PelmoNetworkPolicyEgressRule& r) -> const auto& { return r.to; });
  tp.Write("\n");
  return Ok();
}

}  // namespace views_settings_detail

void RegisterSettingsViews() {
  namespace d = views_settings_detail;
  registerTextView(RecordTraits<d::beta::PelmoObservability>::TypeName(), [](const TextPrinter& tp, const Output& v) {
    return d::printObservability(tp, *v.record<d::beta::PelmoObservability>());
  });
  registerTextView(RecordTraits<d::alpha::PelmoNetworkPolicy>::TypeName(), [](const TextPrinter& tp, const Output& v) {
    return d::printNetworkPolicy(tp, *v.record<d::alpha::PelmoNetworkPolicy>());
  });
}

}  // namespace vexa::printer
