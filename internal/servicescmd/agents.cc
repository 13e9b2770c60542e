// `services components agents` and its `local services` twin: the instances of an autonomous
// agent component (list, describe, suspend, resume, terminate) and the timeline of the flow an
// instance takes part in.
#include <type_traits>

#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/backoffice/component/component_backoffice_client.h"

#include "api/agent_timeline.h"
#include "api/json_forms.h"
#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/client/region/k8s_client.h"
#include "internal/cliutil/terminal.h"
#include "internal/printer/backoffice.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/backoffice_opts.h"

namespace vexa::servicescmd {

namespace agents_detail {

namespace cb = pelmo::backoffice::component;
using Clock = std::chrono::system_clock;

struct agentInstanceOpts : agentResourceOpts {
  using agentResourceOpts::agentResourceOpts;
  std::string instanceID;
};

struct agentLifecycleOpts : agentInstanceOpts {
  using agentInstanceOpts::agentInstanceOpts;
  std::string reason;
};

struct listAgentInstancesOpts : agentResourceOpts {
  using agentResourceOpts::agentResourceOpts;
  std::string from;
  std::string to;
  int limit = 20;
};

struct listAgentInteractionsOpts : agentInstanceOpts {
  using agentInstanceOpts::agentInstanceOpts;
  std::string flow;
};

// "The `vexa [local ]service components agents ...` command ..."
std::string agentsHelp(bool local, std::string_view path, std::string_view sentence) {
  return std::string("The `vexa ") + (local ? "local " : "") + std::string(path) + "`" + std::string(sentence);
}

// A command of the group: the argument count, then a pre-run that captures the scope (and, with
// one trailing argument, the instance id) before it validates.
template <class O>
cli::Command agentCommand(std::shared_ptr<O> o, cli::CommandSpec spec, int trailing,
                          std::function<Result<void>(O&, cli::Command&)> run) {
  spec.args = agentArgs(trailing);
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o, trailing](cli::Command& c, const cli::Args& a) -> Result<void> {
    VEXA_TRY(cli::Args rest, o->captureScope(a, trailing));
    if constexpr (std::is_base_of_v<agentInstanceOpts, O>) {
      if (trailing == 1) o->instanceID = rest.at(0);
    }
    return o->validate(c);
  };
  cmd.run = [o, run = std::move(run)](cli::Command& c, const cli::Args&) { return run(*o, c); };
  return cmd;
}

Result<void> listInstances(listAgentInstancesOpts& o, cli::Command& c) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, o.service));
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(auto range, cliutil::ResolveTimeRange(o.from, o.to, std::chrono::hours(1), Clock::now()));
  // Straight to the error stream, so that --quiet still says which window the list covers.
  c.ErrOrStderr() << Sprintf("Active autonomous agent instances from %s (UTC) to %s (UTC)\n",
                             FormatRFC3339(range.first), FormatRFC3339(range.second));
  c.ErrOrStderr().flush();
  auto stub = bo.Components();
  return print->BulkPaged<printer::AutonomousAgentInstance>(
      [&]() -> Result<std::vector<printer::AutonomousAgentInstance>> {
        cb::ListAutonomousAgentInstancesRequest req;
        req.set_component_name(o.component);
        setProtoTime(range.first, req.mutable_from());
        setProtoTime(range.second, req.mutable_to());
        req.set_limit(o.limit);
        VEXA_TRY(auto resp, stub.ListAutonomousAgentInstances(Context::Background(), req));
        std::vector<printer::AutonomousAgentInstance> out;
        for (const auto& s : resp.instances()) out.push_back(toAutonomousAgentInstance(s));
        return out;
      });
}

Result<void> describeInstance(agentInstanceOpts& o, cli::Command& c) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, o.service));
  VEXA_TRY(auto print, o.env().Print());
  cb::GetAutonomousAgentStateRequest req;
  req.set_component_name(o.component);
  req.set_instance_id(o.instanceID);
  VEXA_TRY(auto state, bo.Components().GetAutonomousAgentState(Context::Background(), req));
  return print->Object(printer::Output::Record(toAutonomousAgentInstance(state)));
}

// The confirmations go straight to standard output, whatever the output format.
void confirm(cli::Command& c, std::string_view verb, const agentInstanceOpts& o) {
  c.OutOrStdout() << Sprintf("%s autonomous agent instance [%s] of component [%s].\n", verb, o.instanceID,
                             o.component);
  c.OutOrStdout().flush();
}

Result<void> suspendInstance(agentLifecycleOpts& o, cli::Command& c) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, o.service));
  cb::SuspendAutonomousAgentRequest req;
  req.set_component_name(o.component);
  req.set_instance_id(o.instanceID);
  if (!o.reason.empty()) req.set_reason(o.reason);
  VEXA_CHECK(bo.Components().SuspendAutonomousAgent(Context::Background(), req));
  confirm(c, "Suspended", o);
  return Ok();
}

Result<void> resumeInstance(agentInstanceOpts& o, cli::Command& c) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, o.service));
  cb::ResumeAutonomousAgentRequest req;
  req.set_component_name(o.component);
  req.set_instance_id(o.instanceID);
  VEXA_CHECK(bo.Components().ResumeAutonomousAgent(Context::Background(), req));
  confirm(c, "Resumed", o);
  return Ok();
}

Result<void> terminateInstance(agentLifecycleOpts& o, cli::Command& c) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, o.service));
  cb::TerminateAutonomousAgentRequest req;
  req.set_component_name(o.component);
  req.set_instance_id(o.instanceID);
  if (!o.reason.empty()) req.set_reason(o.reason);
  VEXA_CHECK(bo.Components().TerminateAutonomousAgent(Context::Background(), req));
  confirm(c, "Terminated", o);
  return Ok();
}

Result<void> listTimeline(listAgentInteractionsOpts& o, cli::Command& c) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, o.service));
  VEXA_TRY(auto print, o.env().Print());
  auto stub = bo.Components();
  std::string flow = o.flow;
  if (flow.empty()) {
    cb::GetAutonomousAgentStateRequest req;
    req.set_component_name(o.component);
    req.set_instance_id(o.instanceID);
    auto state = stub.GetAutonomousAgentState(Context::Background(), req);
    if (!state.ok()) {
      return Errorf("could not resolve flow ID for instance [%s] of component [%s]: %w", o.instanceID, o.component,
                    state.error());
    }
    if (state->flow_id().empty()) {
      return Errorf("instance [%s] of component [%s] is not yet participating in a flow", o.instanceID, o.component);
    }
    flow = state->flow_id();
    c.ErrOrStderr() << Sprintf("Resolved flow ID [%s] for instance [%s] of component [%s]\n", flow, o.instanceID,
                               o.component);
    c.ErrOrStderr().flush();
  }
  return print->Paged<printer::AutonomousAgentTimelineEntry>(
      [&](const std::string& token, int32_t size) -> Result<printer::Page<printer::AutonomousAgentTimelineEntry>> {
        cb::GetAutonomousAgentInteractionsRequest req;
        req.set_flow_id(flow);
        req.set_page_size(size);
        req.set_page_token(token);
        VEXA_TRY(auto resp, stub.GetAutonomousAgentInteractions(Context::Background(), req));
        printer::Page<printer::AutonomousAgentTimelineEntry> page;
        for (const auto& e : resp.timeline()) {
          VEXA_TRY(auto entry, toAutonomousAgentTimelineEntry(e));
          page.items.push_back(std::move(entry));
        }
        page.nextToken = resp.next_page_token();
        return page;
      });
}

void addReasonFlag(cli::FlagSet& f, std::string* reason) {
  f.String(reason, "reason", "", "Optional reason recorded with the action.");
}

cli::Command instancesCommand(command::Env& env, bool local) {
  const std::string base = "service components agents instances";
  cli::Command group({
      .use = "instances",
      .aliases = {"instance"},
      .short_help = "Manage autonomous agent instances.",
      .long_help =
          agentsHelp(local, base, " commands list and operate on individual autonomous agent instances."),
  });

  auto list = std::make_shared<listAgentInstancesOpts>(env);
  cli::Command listCmd = agentCommand<listAgentInstancesOpts>(
      list,
      {.use = "list [SERVICE_NAME COMPONENT_ID]",
       .short_help = "List active autonomous agent instances for a component within a time range.",
       .long_help = agentsHelp(local, base + " list",
                               " command lists autonomous agent instances active in the given time range, hydrated "
                               "with their current state.\n\nThe `--from` and `--to` flags accept either an absolute "
                               "RFC3339 timestamp (e.g. 2026-05-14T14:00:00Z), a duration interpreted as \"ago\" "
                               "(e.g. 1h, 24h), or the literal \"now\". Defaults to the last hour.")},
      0, listInstances);
  listCmd.Flags().String(&list->from, "from", "",
                         "Start of the time range (RFC3339 timestamp, duration ago, or 'now'). Defaults to 1h ago.");
  listCmd.Flags().String(&list->to, "to", "",
                         "End of the time range (RFC3339 timestamp, duration ago, or 'now'). Defaults to now.");
  listCmd.Flags().Int(&list->limit, "limit", 20,
                      "Maximum number of instances to return. The runtime caps this at 50; larger values are silently "
                      "clamped.");
  group.keep_children_order = true;
  group.AddCommand(std::move(listCmd));

  group.AddCommand(agentCommand<agentInstanceOpts>(
      std::make_shared<agentInstanceOpts>(env),
      {.use = "describe [SERVICE_NAME COMPONENT_ID] INSTANCE_ID",
       .short_help = "Describe the current state of an autonomous agent instance.",
       .long_help = agentsHelp(local, base + " describe",
                               " command shows the current state of an autonomous agent instance.")},
      1, describeInstance));

  auto suspend = std::make_shared<agentLifecycleOpts>(env);
  cli::Command suspendCmd = agentCommand<agentLifecycleOpts>(
      suspend,
      {.use = "suspend [SERVICE_NAME COMPONENT_ID] INSTANCE_ID",
       .short_help = "Suspend an autonomous agent instance.",
       .long_help = agentsHelp(local, base + " suspend", " command suspends an autonomous agent instance.")},
      1, suspendInstance);
  addReasonFlag(suspendCmd.Flags(), &suspend->reason);
  group.AddCommand(std::move(suspendCmd));

  group.AddCommand(agentCommand<agentInstanceOpts>(
      std::make_shared<agentInstanceOpts>(env),
      {.use = "resume [SERVICE_NAME COMPONENT_ID] INSTANCE_ID",
       .short_help = "Resume a suspended autonomous agent instance.",
       .long_help = agentsHelp(local, base + " resume",
                               " command resumes a previously suspended autonomous agent instance.")},
      1, resumeInstance));

  auto terminate = std::make_shared<agentLifecycleOpts>(env);
  cli::Command terminateCmd = agentCommand<agentLifecycleOpts>(
      terminate,
      {.use = "terminate [SERVICE_NAME COMPONENT_ID] INSTANCE_ID",
       .short_help = "Terminate an autonomous agent instance.",
       .long_help = agentsHelp(local, base + " terminate", " command terminates an autonomous agent instance.")},
      1, terminateInstance);
  addReasonFlag(terminateCmd.Flags(), &terminate->reason);
  group.AddCommand(std::move(terminateCmd));
  return group;
}

cli::Command interactionsCommand(command::Env& env, bool local) {
  const std::string base = "service components agents interactions";
  cli::Command group({
      .use = "interactions",
      .aliases = {"interaction"},
      .short_help = "Inspect autonomous agent flow interactions.",
      .long_help = agentsHelp(local, base,
                              " commands inspect the timeline of an autonomous agent flow, including model interactions "
                              "and coordination events."),
  });
  auto o = std::make_shared<listAgentInteractionsOpts>(env);
  cli::Command list({
      .use = "list [SERVICE_NAME COMPONENT_ID]",
      .short_help = "List the autonomous agent flow timeline.",
      .long_help = agentsHelp(local, base + " list",
                              " command lists the chronological timeline (interactions and coordination events) of an "
                              "autonomous agent flow.\n\nSpecify the flow via `--instance` (the flow ID is resolved "
                              "from the instance) or `--flow` (to query a flow directly)."),
      .args = agentArgs(0),
  });
  o->addFlags(list.Flags());
  list.Flags().String(&o->instanceID, "instance", "", "Instance ID — the flow ID is resolved from this instance.");
  list.Flags().String(&o->flow, "flow", "", "Flow ID to query directly, instead of resolving from --instance.");
  list.pre_run = [o](cli::Command& c, const cli::Args& a) -> Result<void> {
    VEXA_CHECK(o->captureScope(a, 0));
    if (!o->instanceID.empty() && !o->flow.empty()) return Errorf("specify either --instance or --flow, not both");
    if (o->instanceID.empty() && o->flow.empty()) return Errorf("--instance or --flow is required");
    return o->validate(c);
  };
  list.run = [o](cli::Command& c, const cli::Args&) { return listTimeline(*o, c); };
  group.keep_children_order = true;
  group.AddCommand(std::move(list));
  return group;
}

printer::AgentCoordinationEvent toCoordinationEvent(const cb::CoordinationEvent& e, std::optional<std::string> details) {
  printer::AgentCoordinationEvent r;
  r.CoordinationID = e.coordination_id();
  r.AgentID = e.agent_id();
  r.AgentInstanceID = e.agent_instance_id();
  if (e.has_timestamp()) r.Timestamp = timeOfProto(e.timestamp());
  r.EventType = api::CoordinationEventTypeName(e);
  r.Summary = api::CoordinationEventSummary(e);
  r.Details = std::move(details);
  return r;
}

}  // namespace agents_detail

void agentResourceOpts::addFlags(cli::FlagSet& flags) {
  multiRegionResourceOpts::addFlags(flags);
  flags.String(&service, "service", "", "Service name.").Hidden();
  flags.String(&component, "component", "", "Autonomous agent component ID.").Hidden();
}

Result<cli::Args> agentResourceOpts::captureScope(const cli::Args& args, int n) {
  if (static_cast<int>(args.size()) == n) return args;
  if (!service.empty()) {
    return Errorf("service specified twice — pass either --service or the positional SERVICE_NAME, not both");
  }
  if (!component.empty()) {
    return Errorf("component specified twice — pass either --component or the positional COMPONENT_ID, not both");
  }
  service = args.at(0);
  component = args.at(1);
  return cli::Args(args.begin() + 2, args.end());
}

Result<void> agentResourceOpts::validate(cli::Command& cmd) {
  if (service.empty()) {
    return Errorf("service is required: pass --service or provide SERVICE_NAME as the first positional argument");
  }
  if (component.empty()) {
    return Errorf("component is required: pass --component or provide COMPONENT_ID as the second positional argument");
  }
  if (command::isLocal(cmd)) return Ok();
  VEXA_CHECK(resolve());
  auto k8s = getK8sClient();
  if (!k8s.ok()) return Ok();  // the back-office call reports what is wrong
  if (!(*k8s)->GetPelmoService(service).ok()) {
    return Errorf("service [%s] not found in project [%s]", service, projectName);
  }
  return Ok();
}

cli::ArgsCheck agentArgs(int n) {
  return [n](cli::Command&, const cli::Args& args) -> Result<void> {
    const int count = static_cast<int>(args.size());
    if (count == n || count == n + 2) return Ok();
    return Errorf("accepts %d or %d arg(s), received %d", n, n + 2, count);
  };
}

printer::AutonomousAgentInstance toAutonomousAgentInstance(const pelmo::backoffice::component::AutonomousAgentState& s) {
  printer::AutonomousAgentInstance r;
  r.ComponentName = s.component_name();
  r.InstanceID = s.instance_id();
  r.FlowID = s.flow_id();
  r.Status = std::string(api::AutonomousAgentStatus(s));
  r.Phase = s.phase();
  r.Suspended = s.suspended();
  r.StopWhenDone = s.stop_when_done();
  if (s.has_last_activity_at()) r.LastActivityAt = timeOfProto(s.last_activity_at());
  r.Description = s.description();
  r.Instructions = s.instructions();
  r.TotalInputTokens = s.total_input_tokens();
  r.TotalOutputTokens = s.total_output_tokens();
  if (s.has_current_task()) r.CurrentTask = printer::AutonomousAgentTask{s.current_task().task_id(), s.current_task().task_name()};
  r.PendingTaskIDs.assign(s.pending_task_ids().begin(), s.pending_task_ids().end());
  if (s.has_suspend_reason()) r.SuspendReason = s.suspend_reason();
  if (s.has_stop_reason()) r.StopReason = s.stop_reason();
  return r;
}

Result<printer::AutonomousAgentTimelineEntry> toAutonomousAgentTimelineEntry(
    const pelmo::backoffice::component::TimelineEntry& e) {
  printer::AutonomousAgentTimelineEntry r;
  if (e.has_interaction()) {
    const auto& in = e.interaction();
    printer::AgentInteraction i = agentInteractionRecord(in);
    // The timeline shows what the flow's interactions did with tools and which task they served.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    for (const auto& t : in.tool_call_responses()) i.ToolCallResponses.push_back(printer::ToolCallResponse{t.id(), t.name(), t.content()});
#pragma GCC diagnostic pop
    if (in.has_task_context()) {
      const auto& t = in.task_context();
      i.TaskContext = printer::AgentTaskContext{t.agent_instance_id(), t.task_id(),        t.task_description(),
                                                t.task_result_type(),  t.iteration_number(), t.max_iterations()};
    }
    r.Interaction = std::move(i);
  } else if (e.has_coordination_event()) {
    const auto& ce = e.coordination_event();
    std::optional<std::string> details;
    if (const google::protobuf::Message* m = api::CoordinationEventDetails(ce)) {
      VEXA_TRY(std::string json, api::GeneralJson(*m, api::JsonLayout::kCompact));
      details = std::move(json);
    }
    r.CoordinationEvent = agents_detail::toCoordinationEvent(ce, std::move(details));
  }
  return r;
}

cli::Command serviceComponentsAgentsCommand(command::Env& env, bool local) {
  cli::Command group({
      .use = "agents",
      .aliases = {"agent"},
      .short_help = "Manage autonomous agent components.",
      .long_help = agents_detail::agentsHelp(
          local, "service components agents",
          " commands manage autonomous agent instances and inspect their flow timelines."),
  });
  group.keep_children_order = true;
  group.AddCommand(agents_detail::instancesCommand(env, local));
  group.AddCommand(agents_detail::interactionsCommand(env, local));
  return group;
}

}  // namespace vexa::servicescmd
