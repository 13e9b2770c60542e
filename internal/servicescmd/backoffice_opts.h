// The options and steps every command that talks to a service's runtime shares.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/client/backoffice/backoffice.h"
#include "internal/command/resource_opts.h"

namespace google::protobuf {
class Timestamp;
}  // namespace google::protobuf
namespace pelmo::backoffice::component {
class Interaction;
class Watermark;
}  // namespace pelmo::backoffice::component
namespace pelmo::backoffice::ledger::v1 {
class RecordFilter;
}  // namespace pelmo::backoffice::ledger::v1
namespace pelmo::backoffice::component {
class AutonomousAgentState;
class TimelineEntry;
}  // namespace pelmo::backoffice::component
namespace vexa::localfs {
struct RunningService;
}  // namespace vexa::localfs
namespace vexa::printer {
struct AgentInteraction;
struct AutonomousAgentInstance;
struct AutonomousAgentTimelineEntry;
}  // namespace vexa::printer
namespace vexa::container {
struct Summary;
}  // namespace vexa::container

namespace vexa::servicescmd {

// The project and region options of a back-office command; under `local services` they are
// ignored.
struct serviceComponentsOpts : command::multiRegionResourceOpts {
  using multiRegionResourceOpts::multiRegionResourceOpts;
  bool includeProvided = false;
  // Resolves the project and region and checks that the service named by the first argument
  // exists; nothing at all under `local services`.
  Result<void> validate(cli::Command& cmd, const cli::Args& args);
};

// The address of a local service's runtime: its service file first, then a runtime container
// named after it (its first name without the leading "/"), through the first port mapping with
// both ports set. Containers are asked for only when no file matches.
Result<std::string> findLocalService(const std::string& service,
                                     const std::vector<std::shared_ptr<localfs::RunningService>>& files,
                                     const std::function<Result<std::vector<container::Summary>>()>& containers);

// The back-office client of `service`: locally on this machine under `local services`, else
// through the chosen region's back-office proxy.
Result<client::backoffice::Client> getBackofficeClient(command::multiRegionResourceOpts& o, const cli::Command& cmd,
                                                       const std::string& service);

// Runs `op` in the chosen region, or with --all-regions in every region of the project under a
// "Region: <name>" note, reporting a region's failure and going on.
Result<void> withBackofficeClient(command::allRegionsResourceOpts& o, const cli::Command& cmd,
                                  const std::string& service,
                                  const std::function<Result<void>(const client::backoffice::Client&)>& op);

// An UNIMPLEMENTED answer explained as a runtime that needs an update; other errors unchanged.
Error unsupportedRuntimeError(const Error& err, const std::string& service, std::string_view feature);

// A payload for the printer's records: the runtime's JSON rendering (text that is not JSON is
// kept as a JSON string), or raw bytes as a base64 JSON string. Empty text is no payload.
std::optional<std::string> anyFromText(const std::string& text);
std::optional<std::string> anyFromBytes(const std::string& bytes);

// Between the runtime's timestamps and the clock's.
std::chrono::system_clock::time_point timeOfProto(const google::protobuf::Timestamp& t);
void setProtoTime(std::chrono::system_clock::time_point t, google::protobuf::Timestamp* out);

// "`vexa [local ]<path>`", as long helps name their command.
std::string componentPath(bool local, std::string_view path);

// The watermarks named by --watermark, in order: "-" reads `in` (once only), any other value is
// a file read whole.
Result<std::vector<pelmo::backoffice::component::Watermark>> readWatermarks(const std::vector<std::string>& sources,
                                                                           std::istream& in);

// The builders of the back-office command groups; `local` only changes the paths in the helps.
cli::Command serviceComponentsCommand(command::Env& env, bool local);
cli::Command viewsCommand(command::Env& env, bool local);
cli::Command loggingCommand(command::Env& env);
cli::Command connectivityCommand(command::Env& env, bool local);
cli::Command vexaConfigCommand(command::Env& env, bool local);

// The region targeting of back-office writes: under `local services` the empty target (the
// local runtime); with --all-regions every region; else the one chosen region, which a project of
// several regions must name.
Result<std::vector<command::Region>> targetRegions(const cli::Command& cmd, command::multiRegionResourceOpts& o,
                                                   bool allRegions);
// "the local service", "region [<name>]" or "all <n> regions of the project".
std::string regionScope(const std::vector<command::Region>& target);
// Runs `op` in every region of the target, each failure written and the first returned.
Result<void> runPerRegion(const cli::Command& cmd, command::multiRegionResourceOpts& o, const std::string& service,
                          const std::vector<command::Region>& target,
                          const std::function<Result<void>(const client::backoffice::Client&)>& op);
// A failed reset: transient codes get the advice to retry the failed region only.
Error resetConsumerOffsetError(const Error& err, const std::string& service);

cli::Command deleteSnapshotCommand(command::Env& env, bool local, std::string_view groupName, std::string_view idArg,
                                   std::string_view noun);
cli::Command forceSnapshotCommand(command::Env& env, bool local, std::string_view groupName, std::string_view idArg,
                                  std::string_view noun, bool supportsTTL);
cli::Command consumersCommand(command::Env& env, bool local);
cli::Command listTimersCommand(command::Env& env, bool local);
cli::Command listInteractionsCommand(command::Env& env, bool local);
// An agent's model interaction as the printer shows it.
printer::AgentInteraction agentInteractionRecord(const pelmo::backoffice::component::Interaction& in);
cli::Command getWorkflowCommand(command::Env& env, bool local);
// The workflows group with get, terminate, suspend and resume; the instance reads are added by
// the components group.
cli::Command workflowsLifecycleGroup(command::Env& env, bool local);

// ---- the ledger ----

// `ledger records list`: exactly one leading filter, the conditions that narrow it, and a time
// window.
struct listLedgerRecordsOpts : serviceComponentsOpts {
  using serviceComponentsOpts::serviceComponentsOpts;
  std::string recordType;
  std::string component;
  std::string evaluation;
  std::string subject;
  std::string control;
  std::string interaction;
  std::string outcome;
  bool enforced = false;
  bool reportOnly = false;
  std::string session;
  std::string flow;
  std::string from;
  std::string to;
  int pageSize = 0;

  struct Window {
    std::optional<std::chrono::system_clock::time_point> from;
    std::optional<std::chrono::system_clock::time_point> to;
  };
  Result<void> leadingFilter(pelmo::backoffice::ledger::v1::RecordFilter* f) const;
  Result<void> filter(pelmo::backoffice::ledger::v1::RecordFilter* f) const;
  // The bounds of the listing against `now`; an interaction listing reads from a day back
  // unless --from says otherwise.
  Result<Window> timeWindow(std::chrono::system_clock::time_point now) const;
};

cli::Command serviceLedgerCommand(command::Env& env, bool local);

// ---- autonomous agents ----

// The service and component every agent command works on, given as the two leading arguments
// or through the hidden --service and --component flags.
struct agentResourceOpts : command::multiRegionResourceOpts {
  using multiRegionResourceOpts::multiRegionResourceOpts;
  std::string service;
  std::string component;
  void addFlags(cli::FlagSet& flags);
  // Takes the service and component from the arguments when there are n + 2 of them, and gives
  // back the arguments that remain.
  Result<cli::Args> captureScope(const cli::Args& args, int n);
  // Checks the scope, then (not under `local services`) resolves the project and checks that
  // the service exists.
  Result<void> validate(cli::Command& cmd);
};

// Exactly n or n + 2 positional arguments.
cli::ArgsCheck agentArgs(int n);
// An agent instance's state as the printer shows it.
printer::AutonomousAgentInstance toAutonomousAgentInstance(const pelmo::backoffice::component::AutonomousAgentState& s);
// One entry of a flow's timeline as the printer shows it.
Result<printer::AutonomousAgentTimelineEntry> toAutonomousAgentTimelineEntry(
    const pelmo::backoffice::component::TimelineEntry& e);

cli::Command serviceComponentsAgentsCommand(command::Env& env, bool local);

// The checks of the logging commands' arguments, before anything is resolved or dialled.
Result<void> validateSetLogLevelArgument(cli::Command& cmd, const cli::Args& args);
Result<void> validateUnsetLogLevelArgument(cli::Command& cmd, const cli::Args& args);
Result<void> validateListLogLevelsArgument(cli::Command& cmd, const cli::Args& args);

}  // namespace vexa::servicescmd
