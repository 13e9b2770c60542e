// `components list-timers` and `components list-interactions`: the timers a service has
// registered, and the recent model interactions of one of its agents.
#include <ctime>

#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/backoffice/component/component_backoffice_client.h"

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/printer/backoffice.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/backoffice_opts.h"

namespace vexa::servicescmd {

namespace timers_detail {

namespace cb = pelmo::backoffice::component;
using Clock = std::chrono::system_clock;



// "2024-05-01 14:30:00" in the machine's time zone.
std::string localText(const google::protobuf::Timestamp& t) {
  std::time_t secs = static_cast<std::time_t>(t.seconds());
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

struct listTimersOpts : serviceComponentsOpts {
  using serviceComponentsOpts::serviceComponentsOpts;
  int pageSize = 0;
  std::string name;
  std::string upcoming;
  bool failingOnly = false;
  bool raw = false;
};

struct listInteractionsOpts : serviceComponentsOpts {
  using serviceComponentsOpts::serviceComponentsOpts;
  std::chrono::nanoseconds last{0};
};

}  // namespace timers_detail

printer::AgentInteraction agentInteractionRecord(const pelmo::backoffice::component::Interaction& in) {
  namespace d = timers_detail;
  namespace cb = pelmo::backoffice::component;
  printer::AgentInteraction r;
  r.InteractionID = in.interaction_id();
  r.SessionID = in.session_id();
  r.AgentID = in.agent_id();
  r.SystemMessage = in.system_message();
  r.FailureDescription = in.failure_description();
  if (in.has_timestamp()) r.Timestamp = timeOfProto(in.timestamp());
  const auto& md = in.interaction_metadata();
  if (md.has_call_started_at()) r.InteractionMetadata.CallStartedAt = timeOfProto(md.call_started_at());
  if (md.has_call_finished_at()) r.InteractionMetadata.CallFinishedAt = timeOfProto(md.call_finished_at());
  r.InteractionMetadata.FinishReason = cb::FinishReason_Name(md.finished_reason());
  r.InteractionMetadata.ModelConfig.insert(md.model_config_map().begin(), md.model_config_map().end());
  if (in.has_user_message_content()) {
    printer::UserMessage um;
    for (const auto& c : in.user_message_content().contents()) {
      printer::MessageContent mc;
      if (c.has_text()) mc.Text = printer::TextMessageContent{c.text().text()};
      if (c.has_image_uri()) mc.ImageURI = printer::ImageURIMessageContent{c.image_uri().uri(), c.image_uri().detail_level()};
      um.Contents.push_back(std::move(mc));
    }
    r.UserMessage = std::move(um);
  }
  for (const auto& m : in.model_responses()) {
    printer::ModelResponse mr;
    mr.ID = m.id();
    mr.Content = m.content();
    mr.InputTokenCount = m.input_token_count();
    mr.OutputTokenCount = m.output_token_count();
    for (const auto& t : m.tool_calls()) mr.ToolCalls.push_back(printer::ToolCall{t.id(), t.name(), t.arguments(), t.response()});
    r.ModelResponses.push_back(std::move(mr));
  }
  r.FailureReason = cb::FailureReason_Name(in.failure_reason());
  return r;
}

cli::Command listTimersCommand(command::Env& env, bool local) {
  namespace d = timers_detail;
  auto o = std::make_shared<d::listTimersOpts>(env);
  cli::Command cmd({
      .use = "list-timers SERVICE_NAME",
      .short_help = "List the timers registered in this service.",
      .long_help = "The " + componentPath(local, "service components list-timers") +
                   " command lists timers registered in this service.",
      .args = cli::ExactArgs(1),
  });
  o->addFlags(cmd.Flags());
  cmd.Flags().Int(&o->pageSize, "page-size", 0, "The size of pages to fetch. Default and max is 100.");
  cmd.Flags().String(&o->name, "name", "", "Filter timers by the name, or part of the name.");
  cmd.Flags().Bool(&o->raw, "raw", false, "Use to specify that messages should not be decoded, but should be a raw format.");
  cmd.Flags().String(&o->upcoming, "upcoming", "",
                     "Filter timers that will trigger from now to now + upcoming duration, e.g. 2h. Duration units: "
                     "\"s\", \"m\", \"h\", \"d\", \"w\", \"y\".");
  cmd.Flags().Bool(&o->failingOnly, "failing-only", false, "Filter timers to include only the failing ones.");
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o](cli::Command& c, const cli::Args& a) -> Result<void> {
    VEXA_TRY(auto bo, getBackofficeClient(*o, c, a[0]));
    VEXA_TRY(auto print, o->env().Print());
    d::cb::GetTimersRequest req;
    if (!o->upcoming.empty()) {
      VEXA_TRY(auto dur, ParseDuration(o->upcoming));
      if (dur.count() < 0) return Errorf("upcoming duration should be greater than zero");
      setProtoTime(d::Clock::now() + std::chrono::duration_cast<d::Clock::duration>(dur), req.mutable_to());
    }
    req.set_page_size(o->pageSize);
    req.set_name(o->name);
    req.set_failing_only(o->failingOnly);
    VEXA_TRY(auto resp, bo.Components().GetTimers(Context::Background(), req));
    std::vector<printer::RegisteredTimer> timers;
    for (const auto& t : resp.timers()) {
      printer::RegisteredTimer r;
      r.ID = t.name();
      r.ComponentID = t.component_name();
      r.MethodName = t.command_name();
      r.WhenToRun = d::localText(t.when_to_run());
      r.Retries = t.retries();
      r.MaxRetries = t.max_retries();
      if (!o->raw) {
        r.Payload = anyFromText(t.payload());
      } else if (t.has_raw_payload()) {
        r.Payload = anyFromBytes(t.raw_payload().value());
      }
      timers.push_back(std::move(r));
    }
    return print->Object(printer::Output::List(timers));
  };
  return cmd;
}

cli::Command listInteractionsCommand(command::Env& env, bool local) {
  namespace d = timers_detail;
  auto o = std::make_shared<d::listInteractionsOpts>(env);
  cli::Command cmd({
      .use = "list-interactions SERVICE_NAME AGENT_ID",
      .short_help = "List interactions from the Agent for the given service and Agent id.",
      .long_help = "The " + componentPath(local, "service components list-interactions") +
                   " command lists interactions from the Agent for the given service and Agent id",
      .args = cli::ExactArgs(2),
  });
  o->addFlags(cmd.Flags());
  cmd.Flags().Duration(&o->last, "last", std::chrono::hours(1),
                       "Fetch interactions from the last N duration (e.g., 1h for last hour, 168h for last week)");
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o](cli::Command& c, const cli::Args& a) -> Result<void> {
    VEXA_TRY(auto bo, getBackofficeClient(*o, c, a[0]));
    VEXA_TRY(auto print, o->env().Print());
    c.OutOrStdout() << "Listing agent interactions from the last " << FormatDuration(o->last) << "\n";
    c.OutOrStdout().flush();
    auto stub = bo.Components();
    const std::string agent = a[1];
    return print->Paged<printer::AgentInteraction>(
        [&](const std::string& token, int32_t size) -> Result<printer::Page<printer::AgentInteraction>> {
          d::cb::GetAgentInteractionsRequest req;
          req.set_agent_id(agent);
          setProtoTime(d::Clock::now() - std::chrono::duration_cast<d::Clock::duration>(o->last), req.mutable_from());
          req.set_page_size(size);
          req.set_page_token(token);
          VEXA_TRY(auto resp, stub.GetAgentInteractions(Context::Background(), req));
          printer::Page<printer::AgentInteraction> page;
          for (const auto& in : resp.interactions()) page.items.push_back(agentInteractionRecord(in));
          page.nextToken = resp.next_page_token();
          return page;
        });
  };
  return cmd;
}

}  // namespace vexa::servicescmd
