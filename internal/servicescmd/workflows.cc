// The back-office writes: snapshots and consumer offsets, which must name their target regions
// explicitly since a change reaches only the region it is sent to, and the workflow commands,
// which act in the chosen region.
#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/backoffice/component/component_backoffice_client.h"
#include "pelmo/projects/v1/projects.pb.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/cliutil/terminal.h"
#include "internal/command/getenv.h"
#include "internal/printer/backoffice.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/backoffice_opts.h"

namespace vexa::servicescmd {

namespace writes_detail {

namespace cb = pelmo::backoffice::component;
using Clock = std::chrono::system_clock;

bool confirmationSkipped(bool force) { return force || command::PromptsDisabled(); }


struct writeOpts : serviceComponentsOpts {
  using serviceComponentsOpts::serviceComponentsOpts;
  bool force = false;
  bool allRegionsFlag = false;
  std::string reason;
  bool raw = false;
};

}  // namespace writes_detail

Result<std::vector<command::Region>> targetRegions(const cli::Command& cmd, command::multiRegionResourceOpts& o,
                                                   bool allRegions) {
  if (command::isLocal(cmd)) return std::vector<command::Region>();
  if (allRegions) {
    if (!o.regionFlag.empty()) return Errorf("--%s and --%s cannot be used together", "all-regions", "region");
    return o.allRegions;
  }
  if (o.regionFlag.empty() && o.allRegions.size() != 1) {
    return Errorf("project has %d regions, so the target must be given explicitly: pass --%s to run in every "
                  "region, or --%s REGION to run in one",
                  o.allRegions.size(), "all-regions", "region");
  }
  return std::vector<command::Region>{o.region()};
}

std::string regionScope(const std::vector<command::Region>& target) {
  if (target.empty()) return "the local service";
  if (target.size() == 1) return Sprintf("region [%s]", command::RegionRealm(target.front()));
  return Sprintf("all %d regions of the project", target.size());
}

Result<void> runPerRegion(const cli::Command& cmd, command::multiRegionResourceOpts& o, const std::string& service,
                          const std::vector<command::Region>& target,
                          const std::function<Result<void>(const client::backoffice::Client&)>& op) {
  if (target.empty()) {
    VEXA_TRY(auto bo, getBackofficeClient(o, cmd, service));
    return op(bo);
  }
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(auto cp, o.env().ManagementClient());
  std::optional<Error> first;
  for (const auto& region : target) {
    const std::string realm = command::RegionRealm(region);
    if (target.size() > 1) print->Infof("Region: %s", realm);
    auto bo = client::backoffice::NewClient(cp, region.backoffice_proxy_hostname(), o.projectName, service);
    Result<void> r = bo.ok() ? op(*bo) : Result<void>(bo.error());
    if (!r.ok()) {
      print->Infof("Error running command in region %s: %v", realm, r.error());
      if (!first) first = r.error();
    }
  }
  if (first) return *first;
  return Ok();
}

namespace writes_detail {

const char* const kRegionParagraph =
    "A snapshot change applies only in the region it is sent to. In a project with more than one region, pass "
    "--all-regions to run it in every region, or --region REGION to run it in one; a project with a single region "
    "needs neither.";

void addRegionFlags(cli::Command& cmd, writeOpts& o) {
  cmd.Flags().Bool(&o.allRegionsFlag, "all-regions", false, "run the command in every region of the project");
  o.addFlags(cmd.Flags());
}

cli::Command writeCommand(std::shared_ptr<writeOpts> o, cli::CommandSpec spec,
                          std::function<Result<void>(writeOpts&, cli::Command&, const cli::Args&)> run) {
  cli::Command cmd(std::move(spec));
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o, run = std::move(run)](cli::Command& c, const cli::Args& a) { return run(*o, c, a); };
  return cmd;
}

std::string path(bool local, std::string_view group, std::string_view command) {
  return componentPath(local, "service components " + std::string(group) + " " + std::string(command));
}

}  // namespace writes_detail

cli::Command deleteSnapshotCommand(command::Env& env, bool local, std::string_view groupName, std::string_view idArg,
                                   std::string_view noun) {
  namespace d = writes_detail;
  auto o = std::make_shared<d::writeOpts>(env);
  const std::string n(noun);
  auto cmd = d::writeCommand(
      o,
      {.use = "delete-snapshot SERVICE_NAME COMPONENT_ID " + std::string(idArg),
       .short_help = Sprintf("Delete the stored state snapshot of a single %s instance.", noun),
       .long_help = "The " + d::path(local, groupName, "delete-snapshot") +
                    " command deletes the stored state snapshot of a single " + n +
                    " instance, so that its state is rebuilt by replaying the full event log. It serves state schema "
                    "evolution, when an existing snapshot holds a state the component can no longer deserialize. "
                    "Deleting the snapshot also stops (for a workflow, restarts) the running instance, so that it "
                    "drops the state it had restored from that snapshot.\n\n" +
                    d::kRegionParagraph,
       .args = cli::ExactArgs(3)},
      [n](d::writeOpts& o, cli::Command& c, const cli::Args& a) -> Result<void> {
        VEXA_TRY(auto target, targetRegions(c, o, o.allRegionsFlag));
        VEXA_TRY(auto print, o.env().Print());
        if (!d::confirmationSkipped(o.force)) {
          VEXA_TRY(bool yes, cliutil::AskForConfirmation(
                                 Sprintf("Delete the snapshot of [%s] id [%s] in %s? The %s will be stopped and its "
                                         "state rebuilt from the full event log.",
                                         a[1], a[2], regionScope(target), n),
                                 false));
          if (!yes) {
            print->Infof("Snapshot of [%s] id [%s] was not deleted.", a[1], a[2]);
            return Ok();
          }
        }
        return runPerRegion(c, o, a[0], target, [&](const client::backoffice::Client& bo) -> Result<void> {
          d::cb::DeleteStatefulComponentSnapshotRequest req;
          req.set_component_id(a[1]);
          req.set_id(a[2]);
          VEXA_CHECK(bo.Components().DeleteStatefulComponentSnapshot(Context::Background(), req));
          print->Infof("Snapshot of [%s] id [%s] was deleted.", a[1], a[2]);
          return Ok();
        });
      });
  cmd.Flags().Bool(&o->force, "force", false, "Skip the confirmation prompt.").Short('f');
  d::addRegionFlags(cmd, *o);
  return cmd;
}

cli::Command forceSnapshotCommand(command::Env& env, bool local, std::string_view groupName, std::string_view idArg,
                                  std::string_view noun, bool supportsTTL) {
  namespace d = writes_detail;
  auto o = std::make_shared<d::writeOpts>(env);
  const std::string n(noun);
  std::string help = "The " + d::path(local, groupName, "force-snapshot") + " command creates a state snapshot of a single " +
                     n +
                     " instance now, without waiting for the configured number of events. It serves a state schema "
                     "change, to store the current state in the new format. It is rejected when snapshots are "
                     "disabled for the component, and it does nothing, reporting success, for an instance that has "
                     "no events yet or that has been deleted.\n\n" +
                     d::kRegionParagraph;
  if (supportsTTL) {
    help += "\n\nCreating a snapshot cancels a pending time-to-live on an event sourced entity. The entity is then "
            "never deleted by TTL until it is written to again with one. The command asks you to confirm this before "
            "it runs.";
  }
  auto cmd = d::writeCommand(
      o,
      {.use = "force-snapshot SERVICE_NAME COMPONENT_ID " + std::string(idArg),
       .short_help = Sprintf("Create a state snapshot of a single %s instance now.", noun),
       .long_help = help,
       .args = cli::ExactArgs(3)},
      [n, supportsTTL](d::writeOpts& o, cli::Command& c, const cli::Args& a) -> Result<void> {
        VEXA_TRY(auto target, targetRegions(c, o, o.allRegionsFlag));
        VEXA_TRY(auto print, o.env().Print());
        if (supportsTTL && !d::confirmationSkipped(o.force)) {
          VEXA_TRY(bool yes, cliutil::AskForConfirmation(
                                 Sprintf("Create a snapshot of [%s] id [%s] in %s?\nAny pending TTL on the %s is "
                                         "cancelled, and the %s is then never deleted by TTL until it is written to "
                                         "again with one.",
                                         a[1], a[2], regionScope(target), n, n),
                                 false));
          if (!yes) {
            print->Infof("Snapshot of [%s] id [%s] was not requested.", a[1], a[2]);
            return Ok();
          }
        }
        return runPerRegion(c, o, a[0], target, [&](const client::backoffice::Client& bo) -> Result<void> {
          d::cb::ForceStatefulComponentSnapshotRequest req;
          req.set_component_id(a[1]);
          req.set_id(a[2]);
          VEXA_CHECK(bo.Components().ForceStatefulComponentSnapshot(Context::Background(), req));
          print->Infof("Snapshot of [%s] id [%s] was requested.", a[1], a[2]);
          return Ok();
        });
      });
  if (supportsTTL) cmd.Flags().Bool(&o->force, "force", false, "Skip the confirmation prompt.").Short('f');
  d::addRegionFlags(cmd, *o);
  return cmd;
}

Error resetConsumerOffsetError(const Error& err, const std::string& service) {
  switch (api::CodeOf(err)) {
    case api::Code::kCanceled:
    case api::Code::kUnknown:
    case api::Code::kDeadlineExceeded:
    case api::Code::kInternal:
    case api::Code::kUnavailable:
      return Errorf("%w\nIf part of the reset completed, a retry replays the source again. In a project with more "
                    "than one region, retry only the failed region with --%s REGION",
                    err, "region");
    case api::Code::kUnimplemented:
      return unsupportedRuntimeError(err, service, "resetting a consumer offset");
    default:
      return err;
  }
}

cli::Command consumersCommand(command::Env& env, bool local) {
  namespace d = writes_detail;
  const std::string vexa = local ? "vexa local " : "vexa ";
  cli::Command group({
      .use = "consumers",
      .aliases = {"consumer"},
      .short_help = "Manage consumer components.",
      .long_help = "The " + componentPath(local, "service components consumers") +
                   " commands manage the consumers of a service.",
  });
  auto o = std::make_shared<d::writeOpts>(env);
  auto reset = d::writeCommand(
      o,
      {.use = "reset-offset SERVICE_NAME COMPONENT_ID",
       .short_help = "Reset the offset of a consumer so that it reprocesses its source from the beginning.",
       .long_help = "The " + d::path(local, "consumers", "reset-offset") +
                    " command resets the offset of a Consumer so that it reprocesses its source from the beginning; "
                    "side effects it already produced happen again. The Consumer is paused while the offset is "
                    "reset; a paused Consumer is reset but stays paused. The command returns once the offset is "
                    "reset, not when the replay has finished: follow the replay with `" +
                    vexa +
                    "service components check-progress`, with a watermark of the producing service for a Consumer "
                    "of a service stream. If the command is interrupted the reset may still complete in the "
                    "runtime.\n\nA reset applies only in the region it is sent to. In a project with more than one "
                    "region, pass --all-regions to run it in every region, or --region REGION to run it in one; a "
                    "project with a single region needs neither.\n\nThe reset is not supported for Views (`service "
                    "views drop` is the way for an inactive View), for Consumers sourced from a broker topic, or for "
                    "Consumers that produce a service stream.",
       .example = "> " + vexa + "service components consumers reset-offset customer-registry my-consumer\n> " + vexa +
                  "service components consumers reset-offset customer-registry my-consumer --all-regions",
       .args = cli::ExactArgs(2)},
      [](d::writeOpts& o, cli::Command& c, const cli::Args& a) -> Result<void> {
        VEXA_TRY(auto target, targetRegions(c, o, o.allRegionsFlag));
        VEXA_TRY(auto print, o.env().Print());
        if (!d::confirmationSkipped(o.force)) {
          VEXA_TRY(bool yes, cliutil::AskForConfirmation(
                                 Sprintf("Reset the offset of consumer [%s] of service [%s] in %s?\nIt will reprocess "
                                         "its source from the beginning, and side effects it already produced will "
                                         "happen again. This cannot be undone.",
                                         a[1], a[0], regionScope(target)),
                                 false));
          if (!yes) {
            print->Infof("The offset of consumer [%s] was not reset.", a[1]);
            return Ok();
          }
        }
        return runPerRegion(c, o, a[0], target, [&](const client::backoffice::Client& bo) -> Result<void> {
          d::cb::ResetConsumerOffsetRequest req;
          req.set_component_id(a[1]);
          auto r = bo.Components().ResetConsumerOffset(Context::Background(), req);
          if (!r.ok()) return resetConsumerOffsetError(r.error(), a[0]);
          print->Infof("The offset of consumer [%s] was reset.", a[1]);
          return Ok();
        });
      });
  reset.Flags().Bool(&o->force, "force", false, "Skip the confirmation prompt.").Short('f');
  d::addRegionFlags(reset, *o);
  group.keep_children_order = true;
  group.AddCommand(std::move(reset));
  return group;
}

// ---- workflows ----

namespace writes_detail {

printer::WorkflowExecution workflowRecord(const cb::WorkflowExecution& w, bool raw) {
  printer::WorkflowExecution e;
  e.TypeID = w.type_id();
  e.WorkflowID = w.id();
  e.Status = w.status();
  if (w.has_status_reason()) e.StatusReason = w.status_reason();
  if (w.has_started_at()) e.StartedAt = timeOfProto(w.started_at());
  if (w.has_finished_at()) e.FinishedAt = timeOfProto(w.finished_at());
  if (w.has_timed_out_after()) {
    e.TimedOutAfter = std::chrono::seconds(w.timed_out_after().seconds()) +
                      std::chrono::nanoseconds(w.timed_out_after().nanos());
  }
  if (w.has_raw_user_state()) {
    e.UserState = raw ? anyFromBytes(w.raw_user_state().value()) : anyFromText(w.user_state());
  }
  for (const auto& s : w.steps()) {
    printer::WorkflowExecutionStep step;
    step.Name = s.name();
    step.Status = s.status();
    step.Attempts = s.attempts();
    step.LastFailureMessage = s.last_failure_message();
    step.TriggeredBy = s.triggered_by();
    if (s.has_started_at()) step.StartedAt = timeOfProto(s.started_at());
    if (s.has_finished_at()) step.FinishedAt = timeOfProto(s.finished_at());
    if (s.has_raw_input()) step.Input = raw ? anyFromBytes(s.raw_input().value()) : anyFromText(s.input());
    if (s.has_raw_result()) step.Result = raw ? anyFromBytes(s.raw_result().value()) : anyFromText(s.result());
    e.Steps.push_back(std::move(step));
  }
  return e;
}

// Terminate and suspend differ only in their words and their call.
struct lifecycleWords {
  std::string verb;        // "terminate"
  std::string past;        // "terminated"
  std::string gerund;      // "terminating"
  std::string question;    // with reason, %q last
  std::string noReason;    // without
};

Result<void> changeWorkflow(writeOpts& o, cli::Command& c, const cli::Args& a, const lifecycleWords& w,
                            const std::function<Result<void>(const client::backoffice::Client&, const std::string&)>& call) {
  VEXA_TRY(auto print, o.env().Print());
  const bool skipped = confirmationSkipped(o.force);
  std::string reason(text::TrimSpace(o.reason));
  if (reason.empty() && !skipped) {
    VEXA_TRY(reason, cliutil::AskForLine(Sprintf("Reason for %s (press Enter to skip)", w.gerund), ""));
    reason = std::string(text::TrimSpace(reason));
  }
  if (!skipped) {
    std::string q = reason.empty() ? Sprintf(w.noReason, a[1], a[2]) : Sprintf(w.question, a[1], a[2], reason);
    VEXA_TRY(bool yes, cliutil::AskForConfirmation(q, false));
    if (!yes) {
      print->Infof("Workflow [%s] id [%s] was not %s.", a[1], a[2], w.past);
      return Ok();
    }
  }
  VEXA_TRY(auto bo, getBackofficeClient(o, c, a[0]));
  VEXA_CHECK(call(bo, reason));
  if (reason.empty()) {
    print->Infof("Workflow [%s] id [%s] was %s. No reason recorded.", a[1], a[2], w.past);
  } else {
    print->Infof("Workflow [%s] id [%s] was %s. Reason: %q", a[1], a[2], w.past, reason);
  }
  return Ok();
}

cli::Command workflowsGetCommand(command::Env& env, bool local, std::string name, std::string pathText,
                                 std::string deprecated) {
  auto o = std::make_shared<writeOpts>(env);
  auto cmd = writeCommand(
      o,
      {.use = name + " SERVICE_NAME COMPONENT_ID WORKFLOW_ID",
       .short_help = "Get workflow execution details for the specified service, workflow component id and workflow id",
       .long_help = "The " + componentPath(local, pathText) +
                    " command gets workflow execution details for the specified service, workflow component and id",
       .args = cli::ExactArgs(3),
       .deprecated = std::move(deprecated)},
      [](writeOpts& o, cli::Command& c, const cli::Args& a) -> Result<void> {
        VEXA_TRY(auto bo, getBackofficeClient(o, c, a[0]));
        VEXA_TRY(auto print, o.env().Print());
        cb::GetWorkflowExecutionRequest req;
        req.set_component_name(a[1]);
        req.set_id(a[2]);
        VEXA_TRY(auto w, bo.Components().GetWorkflowExecution(Context::Background(), req));
        auto rec = workflowRecord(w, o.raw);
        return print->Object(printer::Output::Record(rec));
      });
  cmd.Flags().Bool(&o->raw, "raw", false, "Use to specify that payloads should not be decoded, but should be a raw format.");
  o->addFlags(cmd.Flags());
  return cmd;
}

cli::Command lifecycleCommand(command::Env& env, bool local, const lifecycleWords& w, std::string shortHelp,
                              std::string tail,
                              std::function<Result<void>(const client::backoffice::Client&, const cli::Args&,
                                                         const std::string&)>
                                  call) {
  auto o = std::make_shared<writeOpts>(env);
  auto cmd = writeCommand(
      o,
      {.use = w.verb + " SERVICE_NAME COMPONENT_ID WORKFLOW_ID",
       .short_help = std::move(shortHelp),
       .long_help = "The " + path(local, "workflows", w.verb) + tail,
       .args = cli::ExactArgs(3)},
      [w, call](writeOpts& o, cli::Command& c, const cli::Args& a) {
        return changeWorkflow(o, c, a, w, [&](const client::backoffice::Client& bo, const std::string& reason) {
          return call(bo, a, reason);
        });
      });
  cmd.Flags().Bool(&o->force, "force", false, "Skip the confirmation prompt.").Short('f');
  cmd.Flags().String(&o->reason, "reason", "",
                     "An optional human-readable reason for " + w.gerund +
                         " the workflow. The value is persisted in the runtime event journal and shown on the "
                         "workflow's status, so it should not contain secrets or personal data. If omitted, you'll be "
                         "prompted interactively (skip the prompt by pressing Enter, or pass --force).");
  o->addFlags(cmd.Flags());
  return cmd;
}

cli::Command resumeCommand(command::Env& env, bool local) {
  auto o = std::make_shared<writeOpts>(env);
  auto cmd = writeCommand(
      o,
      {.use = "resume SERVICE_NAME COMPONENT_ID WORKFLOW_ID",
       .short_help = "Resume a suspended workflow execution.",
       .long_help = "The " + path(local, "workflows", "resume") +
                    " command resumes a previously-suspended workflow for the specified service, workflow component "
                    "and id.",
       .args = cli::ExactArgs(3)},
      [](writeOpts& o, cli::Command& c, const cli::Args& a) -> Result<void> {
        VEXA_TRY(auto print, o.env().Print());
        if (!confirmationSkipped(o.force)) {
          VEXA_TRY(bool yes, cliutil::AskForConfirmation(Sprintf("Resume workflow [%s] id [%s]?", a[1], a[2]), false));
          if (!yes) {
            print->Infof("Workflow [%s] id [%s] was not resumed.", a[1], a[2]);
            return Ok();
          }
        }
        VEXA_TRY(auto bo, getBackofficeClient(o, c, a[0]));
        cb::ResumeWorkflowRequest req;
        req.set_component_name(a[1]);
        req.set_id(a[2]);
        VEXA_CHECK(bo.Components().ResumeWorkflow(Context::Background(), req));
        print->Infof("Workflow [%s] id [%s] was resumed.", a[1], a[2]);
        return Ok();
      });
  cmd.Flags().Bool(&o->force, "force", false, "Skip the confirmation prompt.").Short('f');
  o->addFlags(cmd.Flags());
  return cmd;
}

}  // namespace writes_detail

cli::Command getWorkflowCommand(command::Env& env, bool local) {
  return writes_detail::workflowsGetCommand(env, local, "get-workflow", "service components get-workflow",
                                            "please use `workflows get` command instead.");
}

cli::Command workflowsLifecycleGroup(command::Env& env, bool local) {
  namespace d = writes_detail;
  cli::Command group({
      .use = "workflows",
      .aliases = {"workflow", "w"},
      .short_help = "Inspect and manage workflow executions.",
      .long_help = "The " + componentPath(local, "service components workflows") +
                   " commands let you inspect and manage running workflow executions for a given service and "
                   "workflow component.",
  });
  group.keep_children_order = true;
  group.AddCommand(d::workflowsGetCommand(env, local, "get", "service components workflows get", ""));
  group.AddCommand(d::lifecycleCommand(
      env, local,
      {"terminate", "terminated", "terminating", "Terminate workflow [%s] id [%s] with reason %q? This cannot be undone.",
       "Terminate workflow [%s] id [%s] with no reason recorded? This cannot be undone."},
      "Terminate a running workflow execution.",
      " command terminates a running workflow for the specified service, workflow component and id.",
      [](const client::backoffice::Client& bo, const cli::Args& a, const std::string& reason) -> Result<void> {
        d::cb::TerminateWorkflowRequest req;
        req.set_component_name(a[1]);
        req.set_id(a[2]);
        if (!reason.empty()) req.set_reason(reason);
        VEXA_CHECK(bo.Components().TerminateWorkflow(Context::Background(), req));
        return Ok();
      }));
  group.AddCommand(d::lifecycleCommand(
      env, local,
      {"suspend", "suspended", "suspending", "Suspend workflow [%s] id [%s] with reason %q?",
       "Suspend workflow [%s] id [%s] with no reason recorded?"},
      "Suspend a running workflow execution.",
      " command suspends a running workflow for the specified service, workflow component and id. The workflow can "
      "later be resumed with `workflows resume`.",
      [](const client::backoffice::Client& bo, const cli::Args& a, const std::string& reason) -> Result<void> {
        d::cb::SuspendWorkflowRequest req;
        req.set_component_name(a[1]);
        req.set_id(a[2]);
        if (!reason.empty()) req.set_reason(reason);
        VEXA_CHECK(bo.Components().SuspendWorkflow(Context::Background(), req));
        return Ok();
      }));
  group.AddCommand(d::resumeCommand(env, local));
  return group;
}

}  // namespace vexa::servicescmd
