// `vexa services` and `vexa local services`: the groups with their children in their fixed
// order, `list` and `get`, and the service-name checks and lookups every service command shares.
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/resource_opts.h"
#include "internal/command/validation.h"
#include "internal/printer/printer.h"
#include "internal/printer/resources.h"
#include "internal/servicescmd/backoffice_opts.h"
#include "internal/servicescmd/parts.h"
#include "internal/servicescmd/services_commands.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::servicescmd {

namespace k = kinds::v1alpha1;

// ---- shared checks and lookups ----

Result<void> validateServiceNameAsDNS1123Label(std::string_view name) {
  if (auto checked = command::ValidateDNS1123Label(name); !checked.ok()) {
    return Errorf("Vexa service name: %v", checked.error());
  }
  return Ok();
}

Result<void> validateServiceNameArgument(cli::Command&, const cli::Args& args) {
  if (args.empty()) return Error("please specify a service name");
  if (args.size() > 1) return Errorf("unexpected argument after service name: %s", args[1]);
  return validateServiceNameAsDNS1123Label(args[0]);
}

bool isForbidden(const Error& err) {
  const auto* status = As<client::region::StatusErrorDetail>(err);
  return status != nullptr && status->code == 403;
}

bool isConflict(const Error& err) {
  const auto* status = As<client::region::StatusErrorDetail>(err);
  return status != nullptr && status->code == 409;
}

Result<k::PelmoService> getNonDeletedService(client::region::ConfiguredK8sClient& k8s, const std::string& name) {
  auto service = k8s.GetPelmoService(name);
  if (!service.ok()) {
    if (client::region::IsNotFound(service.error())) return Errorf("unable to find service named '%s'", name);
    return Errorf("unable to load service '%s': %w", name, service.error());
  }
  if (service->spec.soft_deleted) return Errorf("service '%s' is deleted", name);
  return service;
}

Result<void> verifyServiceRunning(client::region::ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(k::PelmoService service, getNonDeletedService(k8s, name));
  if (service.status.summary.empty()) service.status.summary = "Unknown";
  if (service.status.summary == "Ready" || service.status.summary == "UpdateInProgress") return Ok();
  return Errorf("vexa service '%s' is not running. The current status is %s", name, service.status.summary);
}

namespace services_detail {

// The platform's prefix of the secrets it copies from the user's.
constexpr std::string_view kSecretPrefix = "as-";

struct TransformRule {
  std::string pattern;
  std::string replacement;
};

// The rewrites of a waiting container's message, tried in order; the first that matches wins.
const std::vector<TransformRule>& transformRules() {
  static const std::vector<TransformRule> rules = {
      {Sprintf("couldn't find key (\\S+) in Secret [\\w-]+/%s(\\S+)", kSecretPrefix),
       "couldn't find key \\1 in Secret \\2"},
  };
  return rules;
}

}  // namespace services_detail

void transformContainerStateMsg(printer::ContainerState& state) {
  if (!state.waiting) return;
  for (const auto& rule : services_detail::transformRules()) {
    RE2 re(rule.pattern);
    if (!re.ok() || !RE2::PartialMatch(state.waiting->message, re)) continue;
    RE2::GlobalReplace(&state.waiting->message, re, rule.replacement);
    return;
  }
}

namespace services_detail {

void StripIrrelevantK8sFields(k::ObjectMeta& meta) {
  meta.SetManagedFields({});
  meta.SetFinalizers({});
}

// Go's strings.SplitAfter: the pieces after each occurrence of `sep`, each keeping it; an
// empty separator splits after every character.
std::vector<std::string> SplitAfter(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    for (char ch : s) out.emplace_back(1, ch);
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string::npos) break;
    out.push_back(s.substr(start, at + sep.size() - start));
    start = at + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

std::optional<UnixTime> TimeOf(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  auto t = ParseRFC3339Unix(v.get<std::string>());
  if (!t.ok()) return std::nullopt;
  return *t;
}

printer::ContainerState::Reasoned ReasonedOf(const nlohmann::json& v) {
  printer::ContainerState::Reasoned r;
  if (v.contains("reason") && v["reason"].is_string()) r.reason = v["reason"].get<std::string>();
  if (v.contains("message") && v["message"].is_string()) r.message = v["message"].get<std::string>();
  return r;
}

// The container statuses of a pod, which the pod record keeps among the members it does not
// model: (container name, state).
std::vector<std::pair<std::string, printer::ContainerState>> ContainerStatuses(const client::region::Pod& pod) {
  std::vector<std::pair<std::string, printer::ContainerState>> out;
  for (const auto& member : pod.status.unknown) {
    if (member.name != "containerStatuses") continue;
    nlohmann::json list = nlohmann::json::parse(member.json, nullptr, false);
    if (!list.is_array()) continue;
    for (const auto& cs : list) {
      if (!cs.is_object()) continue;
      std::string name = cs.value("name", std::string());
      printer::ContainerState state;
      if (cs.contains("state") && cs["state"].is_object()) {
        const auto& st = cs["state"];
        if (st.contains("waiting") && st["waiting"].is_object()) state.waiting = ReasonedOf(st["waiting"]);
        if (st.contains("running") && st["running"].is_object()) {
          state.runningStartedAt = TimeOf(st["running"].value("startedAt", nlohmann::json()));
          if (!state.runningStartedAt) state.runningStartedAt = UnixTime{};
        }
        if (st.contains("terminated") && st["terminated"].is_object()) state.terminated = ReasonedOf(st["terminated"]);
      }
      out.emplace_back(std::move(name), std::move(state));
    }
  }
  return out;
}

}  // namespace services_detail

// The instances of a service from its pods: the containers that run the user's code.
Result<std::vector<printer::ServiceState>> serviceStates(const client::region::PodList& pods) {
  std::vector<printer::ServiceState> states;
  for (const auto& pod : pods.items) {
    std::string hash;
    if (auto it = pod.metadata.labels.find("pod-template-hash"); it != pod.metadata.labels.end()) hash = it->second;
    std::vector<std::string> pieces = services_detail::SplitAfter(pod.metadata.name, hash);
    if (pieces.size() < 2 || !std::string_view(pieces[1]).starts_with("-")) {
      return Errorf("name of pod '%v' is not in the expected format", pod.metadata.name);
    }
    for (auto& [name, state] : services_detail::ContainerStatuses(pod)) {
      if (name != "user-function" && name != "pelmo-embedded") continue;
      transformContainerStateMsg(state);
      printer::ServiceState s;
      s.Deployed = pod.metadata.creation_timestamp;
      s.ContainerState = state;
      s.InstanceID = hash + pieces[1];
      states.push_back(std::move(s));
    }
  }
  return states;
}

// ---- list and get ----

namespace services_detail {

struct listServiceOptions : command::allRegionsResourceOpts {
  using allRegionsResourceOpts::allRegionsResourceOpts;
  cli::Command* cmd = nullptr;
  bool includeDeleted = false;
};

Result<void> listServices(listServiceOptions& o, const std::function<Result<k::PelmoServiceList>()>& fetch) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(k::PelmoServiceList list, fetch());
  std::vector<k::PelmoService> shown;
  for (auto& s : list.items) {
    if (!o.includeDeleted && s.spec.soft_deleted) continue;
    shown.push_back(std::move(s));
  }
  return print->Object(printer::Output::List(shown));
}

}  // namespace services_detail

cli::Command listServicesCommand(command::Env& env, bool local) {
  namespace d = services_detail;
  auto o = std::make_shared<d::listServiceOptions>(env);
  std::string path = local ? "vexa local services list" : "vexa services list";
  cli::Command cmd({
      .use = "list",
      .short_help = "List all services.",
      .long_help = "The `" + path +
                   "` command prints a one-line summary of every service of the current project, by "
                   "default for the project's primary region only:\n\n"
                   "  NAME             AGE   INSTANCES   STATUS   IMAGE TAG\n"
                   "  shopping-cart    2d    3           Ready    1.0.2\n",
  });
  o->addFlags(cmd.Flags());
  cmd.Flags().Bool(&o->includeDeleted, "include-deleted", false, "include deleted services in the list output");
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o](cli::Command& c, const cli::Args&) -> Result<void> {
    o->cmd = &c;
    if (command::isLocal(c)) return d::listServices(*o, [] { return localServiceList(); });
    return o->withK8sClient([o](client::region::ConfiguredK8sClient& k8s) {
      return d::listServices(*o, [&k8s] { return k8s.GetPelmoServices(); });
    });
  };
  return cmd;
}

namespace services_detail {

struct getServiceOptions : command::allRegionsResourceOpts {
  using allRegionsResourceOpts::allRegionsResourceOpts;
  cli::Command* cmd = nullptr;
  bool status = true;
};

Result<void> getService(getServiceOptions& o, const Deps& deps, client::region::ConfiguredK8sClient& k8s,
                        const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  auto service = k8s.GetPelmoService(name);
  if (!service.ok()) return Errorf("error loading stateful service: %w", service.error());
  auto routes = k8s.GetPelmoRoutesForService(name);
  if (!routes.ok()) return Errorf("error loading routes for service: %w", routes.error());
  printer::ServiceDetails details;
  for (auto& r : routes->items) {
    StripIrrelevantK8sFields(r.metadata);
    details.Routes.push_back(std::move(r));
  }
  // A deleted or paused service has no runtime to ask; any failure leaves the versions out.
  if (!service->spec.soft_deleted && !service->spec.paused && deps.serviceInfo) {
    if (auto info = deps.serviceInfo(o.region(), o.projectName, name); info.ok()) {
      details.RuntimeName = info->supportLibraryName == "java" ? "vexa-runtime" : info->supportLibraryName;
      details.SdkVersion = info->supportLibraryVersion;
      details.RuntimeVersion = info->runtimeVersion;
      details.JvmVersion = info->jvmVersion;
    }
  }
  StripIrrelevantK8sFields(service->metadata);
  details.Service = std::move(*service);
  if (o.status) {
    VEXA_TRY(client::region::PodList pods, k8s.GetPodsForService(name));
    VEXA_TRY(details.State, serviceStates(pods));
  }
  return print->Object(printer::Output::Record(details));
}

}  // namespace services_detail

cli::Command getServiceCommand(command::Env& env, const Deps& deps) {
  namespace d = services_detail;
  auto o = std::make_shared<d::getServiceOptions>(env);
  cli::Command cmd({
      .use = "get SERVICE",
      .short_help = "Describe a specific service.",
      .long_help = "The `vexa services get` command shows the details of one service of the current project: its "
                   "versions, container image, routes and the state of its instances, for example:\n\n"
                   "  Service: shopping-cart\n"
                   "  Created: 2d\n"
                   "  Status:  Ready\n"
                   "  Image:   my-repo/shopping-cart:1.0.2\n",
      .args = validateServiceNameArgument,
  });
  o->addFlags(cmd.Flags());
  cmd.Flags().Bool(&o->status, "status", true, "include container status information for this service").Short('s');
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o, deps](cli::Command& c, const cli::Args& args) -> Result<void> {
    o->cmd = &c;
    std::string name = args[0];
    return o->withK8sClient(
        [o, &deps, name](client::region::ConfiguredK8sClient& k8s) { return d::getService(*o, deps, k8s, name); });
  };
  return cmd;
}

// ---- the groups ----

cli::Command pendingChild(const Deps& deps, const std::string& name, cli::CommandSpec spec) {
  if (auto it = deps.children.find(name); it != deps.children.end() && it->second) return it->second();
  cli::Command child(std::move(spec));
  // Listed with its help; running it shows that help, before anything is loaded.
  child.run = [](cli::Command& c, const cli::Args&) -> Result<void> {
    c.PrintHelp();
    return Ok();
  };
  child.persistent_pre_run = [](cli::Command&, const cli::Args&) -> Result<void> { return Error(cli::kErrHelp); };
  return child;
}

cli::Command servicesCommand(command::Env& env, const Deps& deps) {
  cli::Command group({
      .use = "services",
      .aliases = {"service", "svc"},
      .short_help = "Manage and deploy services on Vexa.",
      .long_help = "The `vexa services` commands manage and modify the services of your project.",
  });
  auto pending = [&deps](const std::string& name, cli::CommandSpec spec) {
    return pendingChild(deps, name, std::move(spec));
  };
  group.keep_children_order = true;
  group.AddCommand(listServicesCommand(env, false));
  group.AddCommand(connectivityCommand(env, false));
  group.AddCommand(getServiceCommand(env, deps));
  group.AddCommand(deployServiceCommand(env, deps));
  group.AddCommand(editServiceCommand(env));
  group.AddCommand(applyServiceCommand(env));
  group.AddCommand(exportServiceCommand(env));
  group.AddCommand(restartServiceCommand(env));
  group.AddCommand(exposeServiceCommand(env));
  group.AddCommand(unexposeServiceCommand(env));
  group.AddCommand(deleteServiceCommand(env));
  group.AddCommand(restoreServiceCommand(env));
  group.AddCommand(pauseServiceCommand(env));
  group.AddCommand(resumeServiceCommand(env));
  group.AddCommand(setServiceConfigCommand(env));
  group.AddCommand(removeServiceConfigCommand(env));
  group.AddCommand(logsCommand(env, true));
  group.AddCommand(loggingCommand(env));
  group.AddCommand(vexaConfigCommand(env, false));
  group.AddCommand(pending("jwts", {.use = "jwts", .aliases = {"jwt"}, .short_help = "Manage JWT keys of a service."}));
  group.AddCommand(pending("jwks", {.use = "jwks", .short_help = "Manage JWT keysets of a service."}));
  group.AddCommand(serviceProxyCommand(env));
  // The largest subtrees of the group are built only when a line reaches them.
  group.AddLazyCommand("components", {"component", "c"}, [&env] { return serviceComponentsCommand(env, false); });
  group.AddLazyCommand("views", {"view"}, [&env] { return viewsCommand(env, false); });
  group.AddLazyCommand("ledger", {}, [&env] { return serviceLedgerCommand(env, false); });
  group.AddLazyCommand("data", {}, [&env] { return serviceDataCommand(env); });
  return group;
}

cli::CommandSpec LocalServicesRunSpec() {
  return {.use = "run [DIRECTORY]",
          .short_help = "Compile a service and run it under the running local runtime.",
          .long_help = "The `vexa local services run` command compiles the Maven service in DIRECTORY (the current "
                       "directory by default) and starts it in the background under the local runtime that `vexa "
                       "local start` started. A service already running from that directory is stopped first. The "
                       "command does not start the local runtime and fails when it is not running.",
          .example = "vexa local services run ./shopping-cart",
          .args = cli::MaximumNArgs(1)};
}

cli::CommandSpec LocalServicesStopSpec() {
  return {.use = "stop NAME",
          .short_help = "Stop one service that 'vexa local services run' started.",
          .long_help = "The `vexa local services stop` command stops the service named NAME (the artifactId of its "
                       "pom.xml) that `vexa local services run` or the `vexa_local_run_service` MCP tool started. "
                       "The local runtime and every other service keep running. It fails when the local runtime "
                       "is not running.",
          .example = "vexa local services stop shopping-cart",
          .args = cli::ExactArgs(1)};
}

cli::Command localServicesCommand(command::Env& env, const Deps& deps) {
  cli::Command group({
      .use = "services",
      .aliases = {"service", "svc"},
      .short_help = "Manage Vexa services locally.",
      .long_help = "The `vexa local services` commands serve development: they interact with the services running "
                   "locally.",
  });
  auto pending = [&deps](const std::string& name, cli::CommandSpec spec) {
    return pendingChild(deps, name, std::move(spec));
  };
  group.keep_children_order = true;
  group.AddCommand(listServicesCommand(env, true));
  group.AddCommand(connectivityCommand(env, true));
  group.AddLazyCommand("components", {"component", "c"}, [&env] { return serviceComponentsCommand(env, true); });
  group.AddLazyCommand("views", {"view"}, [&env] { return viewsCommand(env, true); });
  group.AddLazyCommand("ledger", {}, [&env] { return serviceLedgerCommand(env, true); });
  group.AddCommand(vexaConfigCommand(env, true));
  group.AddCommand(pending("run", LocalServicesRunSpec()));
  group.AddCommand(pending("stop", LocalServicesStopSpec()));
  return group;
}

}  // namespace vexa::servicescmd
