// The `services` command group and its `local services` twin: listing and describing services,
// deploying an image, and the service descriptor (export, apply, edit), with the checks of
// service names that every service command shares.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace pelmo::projects::v1 {
class Region;
}
namespace vexa::config {
struct CachedProject;
}
namespace vexa::client::region {
class ConfiguredK8sClient;
Result<std::string> determineDefaultStoreName(const ConfiguredK8sClient& k8s);
}  // namespace vexa::client::region
namespace vexa::kinds::v1alpha1 {
struct PelmoService;
}
namespace vexa::printer {
struct ContainerState;
}

namespace vexa::servicescmd {

// What a running service's back office says about its runtime.
struct RuntimeInfo {
  std::string supportLibraryName;
  std::string supportLibraryVersion;
  std::string runtimeVersion;
  std::string jvmVersion;
};

// Seams filled by the program's wiring; an unset one means the facility is absent from this
// build.
struct Deps {
  // The runtime of `service` in the project region, read from its back office. Unset: `get`
  // shows no runtime versions, as it does when the back office cannot be reached.
  std::function<Result<RuntimeInfo>(const pelmo::projects::v1::Region& region, const std::string& projectName,
                                    const std::string& service)>
      serviceInfo;
  // Pushes a local image to the registries of the project's regions (`deploy --push`).
  std::function<Result<void>(cli::Command& cmd, const std::string& image, const config::CachedProject& project)>
      pushImage;
  // Children built by other areas, by name ("logs", "components", "run"...); a missing one is
  // listed with its help and prints that help when run.
  std::map<std::string, std::function<cli::Command()>> children;
};

// The group with its twenty-six children in their fixed order.
cli::Command servicesCommand(command::Env& env, const Deps& deps = {});
// The `local services` twin: eight children for services on this machine.
cli::Command localServicesCommand(command::Env& env, const Deps& deps = {});
// The help and arguments of its `run` and `stop` children, for whoever builds them.
cli::CommandSpec LocalServicesRunSpec();
cli::CommandSpec LocalServicesStopSpec();

// Builders whose long helps the program's tool server also shows.
cli::Command listServicesCommand(command::Env& env, bool local);
cli::Command getServiceCommand(command::Env& env, const Deps& deps);
cli::Command deployServiceCommand(command::Env& env, const Deps& deps);
cli::Command editServiceCommand(command::Env& env);
cli::Command applyServiceCommand(command::Env& env);
cli::Command exportServiceCommand(command::Env& env);
// Lifecycle and exposure of an existing service.
cli::Command restartServiceCommand(command::Env& env);
cli::Command pauseServiceCommand(command::Env& env);
cli::Command resumeServiceCommand(command::Env& env);
cli::Command deleteServiceCommand(command::Env& env);
cli::Command restoreServiceCommand(command::Env& env);
cli::Command setServiceConfigCommand(command::Env& env);
cli::Command removeServiceConfigCommand(command::Env& env);
cli::Command exposeServiceCommand(command::Env& env);
cli::Command unexposeServiceCommand(command::Env& env);
// The `service-configs` group, mounted at the root.
cli::Command serviceConfigCommand(command::Env& env);
// The `data` group: export, import and the data tasks that carry them out.
cli::Command serviceDataCommand(command::Env& env);
// `services proxy`: a local HTTP and gRPC relay to a deployed service.
cli::Command serviceProxyCommand(command::Env& env);
// `logs`, at the root and (hidden) under `services`.
cli::Command logsCommand(command::Env& env, bool hidden);

// ---- shared by the service commands ----

// The argument check of a command that takes exactly one service name.
Result<void> validateServiceNameArgument(cli::Command& cmd, const cli::Args& args);
Result<void> validateServiceNameAsDNS1123Label(std::string_view name);
// The service, refused when it is missing or soft-deleted.
Result<kinds::v1alpha1::PelmoService> getNonDeletedService(client::region::ConfiguredK8sClient& k8s,
                                                           const std::string& name);
// Fails unless the service reports Ready or UpdateInProgress.
Result<void> verifyServiceRunning(client::region::ConfiguredK8sClient& k8s, const std::string& name);
// Rewrites a waiting container's message so that it names the user's secret, not the
// platform's copy of it.
void transformContainerStateMsg(printer::ContainerState& state);
using client::region::determineDefaultStoreName;

}  // namespace vexa::servicescmd
