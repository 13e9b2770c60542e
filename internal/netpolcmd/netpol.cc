// The network-policy commands. Every command reads the stored policy, changes its specification
// in memory and writes the whole resource back; flag values, the rule index and the applied
// document are checked before the platform is called.
#include "internal/netpolcmd/netpol.h"

#include <charconv>
#include <iostream>
#include <memory>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/edit.h"
#include "internal/command/resource_opts.h"
#include "internal/descriptor/document.h"
#include "internal/fsutil/fsutil.h"
#include "internal/printer/printer.h"

namespace vexa::netpolcmd {

namespace netpol_detail {

namespace k = kinds::v1alpha1;
using client::region::ConfiguredK8sClient;

// An optional sign followed by decimal digits.
bool IsDecimal(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal integer's value, or nothing when it does not fit in T.
template <typename T>
std::optional<T> DecimalValue(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct networkPolicyOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
};

struct networkPolicyDescriptorOpts : networkPolicyOpts {
  using networkPolicyOpts::networkPolicyOpts;
  std::string file;

  void addOptions(cli::FlagSet& f, std::string_view action) {
    addFlags(f);
    f.String(&file, "file", "", Sprintf("The YAML file to apply. If not supplied, will %s.", action)).Short('f');
  }
};

struct networkPolicyRuleOpts : networkPolicyOpts {
  using networkPolicyOpts::networkPolicyOpts;
  std::vector<std::string> ports;
  std::vector<std::string> peers;

  void addFlags(cli::FlagSet& f, std::string_view peerFlag) {
    networkPolicyOpts::addFlags(f);
    f.StringArray(&ports, "port", {},
                  "A port to allow traffic on, one of:\n"
                  "  N             a numeric port, eg 8080\n"
                  "  N/PROTO       a numeric port with an explicit protocol, eg 8080/UDP (protocol is one of TCP, UDP, "
                  "SCTP; defaults to TCP)\n"
                  "  N-M           a numeric port range, eg 8080-8090\n"
                  "  N-M/PROTO     a numeric port range with an explicit protocol\n"
                  "  vexa-service  traffic to a service over the internal Vexa service protocol\n"
                  "Can be passed multiple times; a rule with no ports allows traffic on all ports.");
    f.StringArray(&peers, peerFlag, {},
                  Sprintf("A peer to match, one of:\n"
                          "  service:NAME             a service in the local project\n"
                          "  service:NAME@PROJECT_ID  a service in another project\n"
                          "  project:PROJECT_ID       all services in another project\n"
                          "  cidr:CIDR[,EXCEPT...]    an IP block, optionally excluding one or more sub-blocks\n"
                          "Can be passed multiple times; a rule with no %s allows traffic from/to all "
                          "sources/destinations.",
                          "peers"));
  }

  Result<std::pair<std::vector<k::PelmoNetworkPolicyPort>, std::vector<k::PelmoNetworkPolicyPeer>>> toPortsAndPeers()
      const {
    std::pair<std::vector<k::PelmoNetworkPolicyPort>, std::vector<k::PelmoNetworkPolicyPeer>> out;
    for (const std::string& p : ports) {
      VEXA_TRY(auto port, parseNetworkPolicyPort(p));
      out.first.push_back(std::move(port));
    }
    for (const std::string& p : peers) {
      VEXA_TRY(auto peer, parseNetworkPolicyPeer(p));
      out.second.push_back(std::move(peer));
    }
    return out;
  }
};

constexpr std::string_view kUpdated =
    "Network policy configuration updated. The new configuration will not be applied to existing services until they "
    "are restarted.";

Result<void> networkPolicyPrintUpdateConfirmation(command::Env& env) {
  VEXA_TRY(auto print, env.Print());
  print->Infof(kUpdated);
  return Ok();
}

Result<k::PelmoNetworkPolicy> readPolicy(const ConfiguredK8sClient& k8s) {
  auto policy = k8s.GetDefaultPelmoNetworkPolicy();
  if (!policy.ok()) return Errorf("error getting network policy: %w", policy.error());
  return std::move(*policy);
}

// The steps every change shares: read, `check` (before any question about the sync mode),
// the sync check, `change`, write back. Returns the changed policy.
Result<k::PelmoNetworkPolicy> changePolicy(networkPolicyOpts& o, const std::function<Result<void>(const k::PelmoNetworkPolicySpec&)>& check,
                                           const std::function<void(k::PelmoNetworkPolicySpec&)>& change) {
  k::PelmoNetworkPolicy policy;
  VEXA_CHECK(o.withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
    VEXA_TRY(policy, readPolicy(k8s));
    if (check) VEXA_CHECK(check(policy.spec));
    VEXA_CHECK(o.validateAndUpdateResourceSync(&policy));
    change(policy.spec);
    if (auto w = k8s.UpdatePelmoNetworkPolicy(policy); !w.ok()) {
      return Errorf("unable to update network policy: %w", w.error());
    }
    return Ok();
  }));
  return policy;
}

Result<void> addRule(networkPolicyRuleOpts& o, bool ingress) {
  VEXA_TRY(auto rule, o.toPortsAndPeers());
  VEXA_TRY(k::PelmoNetworkPolicy policy, changePolicy(o, nullptr, [&](k::PelmoNetworkPolicySpec& spec) {
             if (ingress) {
               spec.ingress.push_back(k::PelmoNetworkPolicyIngressRule{rule.first, rule.second, {}});
             } else {
               spec.egress.push_back(k::PelmoNetworkPolicyEgressRule{rule.first, rule.second, {}});
             }
           }));
  VEXA_TRY(auto print, o.env().Print());
  if (ingress) {
    print->Infof("Ingress rule added. There are now %d ingress rule(s).", policy.spec.ingress.size());
  } else {
    print->Infof("Egress rule added. There are now %d egress rule(s).", policy.spec.egress.size());
  }
  return Ok();
}

Result<void> removeRule(networkPolicyOpts& o, const std::string& arg, bool ingress) {
  VEXA_TRY(int64_t index, parseNetworkPolicyRuleIndex(arg));
  auto inRange = [&](const k::PelmoNetworkPolicySpec& spec) -> Result<void> {
    const size_t size = ingress ? spec.ingress.size() : spec.egress.size();
    if (static_cast<uint64_t>(index) < size) return Ok();
    if (ingress) return Errorf("ingress rule index %d is out of range, there are %d ingress rule(s)", index + 1, size);
    return Errorf("egress rule index %d is out of range, there are %d egress rule(s)", index + 1, size);
  };
  VEXA_TRY(k::PelmoNetworkPolicy policy, changePolicy(o, inRange, [&](k::PelmoNetworkPolicySpec& spec) {
             if (ingress) {
               spec.ingress.erase(spec.ingress.begin() + index);
             } else {
               spec.egress.erase(spec.egress.begin() + index);
             }
           }));
  VEXA_TRY(auto print, o.env().Print());
  if (ingress) {
    print->Infof("Ingress rule removed. There are now %d ingress rule(s).", policy.spec.ingress.size());
  } else {
    print->Infof("Egress rule removed. There are now %d egress rule(s).", policy.spec.egress.size());
  }
  return Ok();
}

Result<void> apply(networkPolicyDescriptorOpts& o) {
  auto input = fsutil::ReadFileOrStdin(o.file);
  if (!input.ok()) return Errorf("error reading network policy descriptor: %w", input.error());
  auto docs = descriptor::Parse(*input);
  if (!docs.ok()) return Errorf("error parsing network policy descriptor: %w", docs.error());
  if (docs->size() != 1 || docs->front().resource != descriptor::kNetworkPolicy) {
    return Errorf("expected a single %s resource document", descriptor::kNetworkPolicy);
  }
  const auto* spec = docs->front().As<k::PelmoNetworkPolicySpec>();
  if (spec == nullptr) return Error("invalid network policy spec");
  VEXA_CHECK(changePolicy(o, nullptr, [&](k::PelmoNetworkPolicySpec& stored) {
    stored.ingress = spec->ingress;
    stored.egress = spec->egress;
  }));
  return networkPolicyPrintUpdateConfirmation(o.env());
}

Result<void> exportPolicy(networkPolicyDescriptorOpts& o) {
  return o.withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
    VEXA_TRY(k::PelmoNetworkPolicy policy, readPolicy(k8s));
    k::PelmoNetworkPolicySpec spec = policy.spec;
    spec.resource_sync.reset();
    descriptor::Document doc;
    doc.resource = descriptor::kNetworkPolicy;
    doc.resource_version = "v1";
    doc.spec = std::move(spec);
    auto yaml = descriptor::Marshal(doc);
    if (!yaml.ok()) return Errorf("error marshalling YAML network policy descriptor: %w", yaml.error());
    if (o.file.empty()) {
      std::cout << *yaml << "\n" << std::flush;
      return Ok();
    }
    if (auto w = fsutil::WriteFile(o.file, *yaml, 0644); !w.ok()) {
      return Errorf("error writing YAML network policy descriptor to file %s: %w", o.file, w.error());
    }
    return Ok();
  });
}

Result<void> edit(networkPolicyOpts& o) {
  VEXA_CHECK(o.withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
    VEXA_TRY(k::PelmoNetworkPolicy policy, readPolicy(k8s));
    VEXA_CHECK(o.validateAndUpdateResourceSync(&policy));
    const auto sync = policy.spec.resource_sync;
    // The bare specification, ingress and egress at the top.
    k::PelmoNetworkPolicySpec shown = policy.spec;
    shown.resource_sync.reset();
    VEXA_TRY(std::string text, descriptor::SpecYAML(std::move(shown)));
    return command::TryEdit("network-policy-*.yaml", text, [&](const std::string& edited) -> Result<void> {
      VEXA_TRY(descriptor::Spec parsed, descriptor::ParseSpec(std::string(descriptor::kNetworkPolicy), "v1", edited));
      auto* spec = std::get_if<k::PelmoNetworkPolicySpec>(&parsed);
      if (spec == nullptr) return Error("invalid network policy spec");
      spec->resource_sync = sync;
      policy.spec = std::move(*spec);
      return k8s.UpdatePelmoNetworkPolicy(policy);
    });
  }));
  return networkPolicyPrintUpdateConfirmation(o.env());
}

// A command of the single-region options whose pre-run resolves the project and region.
template <class Opts>
cli::Command optionsCommand(cli::CommandSpec spec, std::shared_ptr<Opts> o,
                            std::function<Result<void>(Opts&, const cli::Args&)> run) {
  cli::Command cmd(std::move(spec));
  cmd.pre_run = [o](cli::Command&, const cli::Args&) { return o->resolve(); };
  cmd.run = command::toCommand(o, std::move(run));
  return cmd;
}

cli::Command networkPolicyGetCommand(command::Env& env) {
  auto o = std::make_shared<command::allRegionsResourceOpts>(env);
  cli::Command cmd({
      .use = "get",
      .short_help = "Get the network policy configuration for your Vexa project.",
      .long_help = "Displays the network policy configuration of your Vexa project.",
      .args = cli::NoArgs(),
  });
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o](cli::Command&, const cli::Args&) -> Result<void> {
    return o->withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
      VEXA_TRY(k::PelmoNetworkPolicy policy, readPolicy(k8s));
      VEXA_TRY(auto print, o->env().Print());
      return print->Object(printer::Output::Record(policy));
    });
  };
  return cmd;
}

cli::Command networkPolicyEditCommand(command::Env& env) {
  auto o = std::make_shared<networkPolicyOpts>(env);
  cli::Command cmd = optionsCommand<networkPolicyOpts>(
      {.use = "edit",
       .short_help = "Edit the network policy configuration for your Vexa project.",
       .long_help = "Opens a YAML descriptor of the network policy configuration of your Vexa project in your editor.",
       .args = cli::NoArgs()},
      o, [](networkPolicyOpts& o, const cli::Args&) { return edit(o); });
  o->addFlags(cmd.Flags());
  return cmd;
}

cli::Command networkPolicyApplyCommand(command::Env& env) {
  auto o = std::make_shared<networkPolicyDescriptorOpts>(env);
  cli::Command cmd = optionsCommand<networkPolicyDescriptorOpts>(
      {.use = "apply",
       .short_help = "Apply a network policy descriptor to the currently configured project.",
       .long_help = "Applies the network policy descriptor to your Vexa project.",
       .example = "vexa project network-policy apply -f _file-name_",
       .args = cli::NoArgs()},
      o, [](networkPolicyDescriptorOpts& o, const cli::Args&) { return apply(o); });
  o->addOptions(cmd.Flags(), "read from stdin");
  return cmd;
}

cli::Command networkPolicyExportCommand(command::Env& env) {
  auto o = std::make_shared<networkPolicyDescriptorOpts>(env);
  cli::Command cmd = optionsCommand<networkPolicyDescriptorOpts>(
      {.use = "export",
       .short_help = "Export a network policy descriptor from the currently configured project.",
       .long_help = "Exports the network policy descriptor of your Vexa project.",
       .example = "vexa project network-policy export -f _file-name_",
       .args = cli::NoArgs()},
      o, [](networkPolicyDescriptorOpts& o, const cli::Args&) { return exportPolicy(o); });
  o->addOptions(cmd.Flags(), "write to stdout");
  return cmd;
}

// `add ingress-rule` or `add egress-rule`.
cli::Command networkPolicyAddRuleCommand(command::Env& env, bool ingress) {
  const std::string direction = ingress ? "ingress" : "egress";
  auto o = std::make_shared<networkPolicyRuleOpts>(env);
  cli::Command cmd = optionsCommand<networkPolicyRuleOpts>(
      {.use = direction + "-rule",
       .short_help = Sprintf("Add an %s rule to the network policy for your Vexa project.", direction),
       .long_help = ingress ? "Adds a rule allowing traffic into the services of your Vexa project.\n\nIf neither "
                              "--port nor --from is specified, the rule allows all traffic from all sources."
                            : "Adds a rule allowing traffic out of the services of your Vexa project.\n\nIf neither "
                              "--port nor --to is specified, the rule allows all traffic to all destinations.",
       .args = cli::NoArgs()},
      o, [ingress](networkPolicyRuleOpts& o, const cli::Args&) { return addRule(o, ingress); });
  o->addFlags(cmd.Flags(), ingress ? "from" : "to");
  return cmd;
}

// `remove ingress-rule INDEX` or `remove egress-rule INDEX`.
cli::Command networkPolicyRemoveRuleCommand(command::Env& env, bool ingress) {
  const std::string direction = ingress ? "ingress" : "egress";
  auto o = std::make_shared<networkPolicyOpts>(env);
  cli::Command cmd = optionsCommand<networkPolicyOpts>(
      {.use = direction + "-rule INDEX",
       .short_help = Sprintf("Remove an %s rule from the network policy for your Vexa project.", direction),
       .long_help = Sprintf("Removes the %s rule at the given 1-based index, as shown by `vexa project "
                            "network-policy get`.",
                            direction),
       .args = cli::ExactArgs(1)},
      o, [ingress](networkPolicyOpts& o, const cli::Args& args) { return removeRule(o, args[0], ingress); });
  o->addFlags(cmd.Flags());
  return cmd;
}

cli::Command networkPolicyAddCommand(command::Env& env) {
  cli::Command group({
      .use = "add",
      .short_help = "Add an ingress or egress rule to the network policy for your Vexa project.",
  });
  group.keep_children_order = true;
  group.AddCommand(networkPolicyAddRuleCommand(env, true));
  group.AddCommand(networkPolicyAddRuleCommand(env, false));
  return group;
}

cli::Command networkPolicyRemoveCommand(command::Env& env) {
  cli::Command group({
      .use = "remove",
      .short_help = "Remove an ingress or egress rule from the network policy for your Vexa project.",
  });
  group.keep_children_order = true;
  group.AddCommand(networkPolicyRemoveRuleCommand(env, true));
  group.AddCommand(networkPolicyRemoveRuleCommand(env, false));
  return group;
}

}  // namespace netpol_detail

Result<kinds::v1alpha1::PelmoNetworkPolicyPort> parseNetworkPolicyPort(std::string_view value) {
  namespace d = netpol_detail;
  kinds::v1alpha1::PelmoNetworkPolicyPort port;
  std::string_view part = value;
  if (size_t slash = value.rfind('/'); slash != std::string_view::npos) {
    std::string_view typed = value.substr(slash + 1);
    std::string protocol = text::ToUpper(typed);
    if (protocol != "TCP" && protocol != "UDP" && protocol != "SCTP") {
      return Errorf("invalid protocol %q in port %q, must be one of TCP, UDP, SCTP", typed, value);
    }
    port.protocol = protocol;
    part = value.substr(0, slash);
  }
  // A number too large for the port fields is refused rather than wrapped into another port.
  auto number = [&](std::string_view digits) -> Result<int32_t> {
    auto v = d::DecimalValue<int32_t>(digits);
    if (!v) return Errorf("invalid port %q: the number does not fit in 32 bits", value);
    return *v;
  };
  if (size_t dash = part.find('-'); dash != std::string_view::npos) {
    std::string_view first = part.substr(0, dash);
    std::string_view last = part.substr(dash + 1);
    if (d::IsDecimal(first) && d::IsDecimal(last)) {
      VEXA_TRY(int32_t start, number(first));
      VEXA_TRY(int32_t end, number(last));
      port.port = kinds::multiregionv1::IntOrString::FromInt(start);
      port.end_port = end;
      return port;
    }
  }
  if (d::IsDecimal(part)) {
    VEXA_TRY(int32_t n, number(part));
    port.port = kinds::multiregionv1::IntOrString::FromInt(n);
    return port;
  }
  port.port = kinds::multiregionv1::IntOrString::FromString(std::string(part));
  return port;
}

Result<kinds::v1alpha1::PelmoNetworkPolicyPeer> parseNetworkPolicyPeer(std::string_view value) {
  kinds::v1alpha1::PelmoNetworkPolicyPeer peer;
  if (value.starts_with("service:")) {
    std::string_view rest = value.substr(8);
    size_t at = rest.find('@');
    std::string_view name = rest.substr(0, at);
    if (name.empty()) return Errorf("invalid peer %q: service name must not be empty", value);
    peer.service = std::string(name);
    if (at != std::string_view::npos) peer.project_id = std::string(rest.substr(at + 1));
    return peer;
  }
  if (value.starts_with("project:")) {
    std::string_view rest = value.substr(8);
    if (rest.empty()) return Errorf("invalid peer %q: project id must not be empty", value);
    peer.project_id = std::string(rest);
    return peer;
  }
  if (value.starts_with("cidr:")) {
    std::vector<std::string> pieces = text::Split(value.substr(5), ",");
    if (pieces.empty() || pieces.front().empty()) return Errorf("invalid peer %q: cidr must not be empty", value);
    kinds::v1alpha1::IPBlock block;
    block.cidr = pieces.front();
    block.except.assign(pieces.begin() + 1, pieces.end());
    peer.ip_block = std::move(block);
    return peer;
  }
  return Errorf("invalid peer %q, expected one of: service:NAME[@PROJECT_ID], project:PROJECT_ID, cidr:CIDR[,EXCEPT...]",
                value);
}

Result<int64_t> parseNetworkPolicyRuleIndex(std::string_view value) {
  namespace d = netpol_detail;
  std::optional<int64_t> n = d::IsDecimal(value) ? d::DecimalValue<int64_t>(value) : std::nullopt;
  if (!n || *n <= 0) {
    return Errorf("invalid rule index %q, expected a positive number as shown by `vexa project network-policy get`",
                  value);
  }
  return *n - 1;
}

cli::Command networkPolicyCommand(command::Env& env) {
  namespace d = netpol_detail;
  cli::Command group({
      .use = "network-policy",
      .aliases = {"netpol"},
      .short_help = "Manage the network policy for your Vexa project.",
      .long_help =
          "Manage the network policy of your Vexa project, which controls what ingress traffic is allowed into its "
          "services and what egress traffic is allowed out of them.\n\nTraffic between services in the same project, "
          "and traffic needed by the Vexa infrastructure, is always allowed regardless of this configuration.\n\n"
          "Every project has exactly one network policy, named \"default\". It can be configured, but not created or "
          "deleted.",
  });
  group.keep_children_order = true;
  group.AddCommand(d::networkPolicyGetCommand(env));
  group.AddCommand(d::networkPolicyEditCommand(env));
  group.AddCommand(d::networkPolicyApplyCommand(env));
  group.AddCommand(d::networkPolicyExportCommand(env));
  group.AddCommand(d::networkPolicyAddCommand(env));
  group.AddCommand(d::networkPolicyRemoveCommand(env));
  return group;
}

}  // namespace vexa::netpolcmd
