// The back-office tools: an agent looks inside a running service (its components, entity ids
// and state, event journals, workflows, timers, agent interactions, views, log levels and
// discovery spec). Each call opens its own client, to a deployed service through the back-office
// proxy of the project's primary region or to a service on this machine through its service
// file, makes one call under the tool call's context, and answers with JSON text.
#include <fcntl.h>
#include <google/protobuf/empty.pb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "api/conn.h"
#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/client/backoffice/backoffice.h"
#include "internal/client/client.h"
#include "internal/localreg/localreg.h"
#include "internal/mcp/tools/declarations_impl.h"
#include "internal/mcp/tools/protojson.h"
#include "pelmo/backoffice/backoffice.pb.h"
#include "pelmo/backoffice/backoffice_client.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/backoffice/component/component_backoffice_client.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::mcp::tools {
namespace tools_impl {

void BuildBackofficeDeclarations(Declarations& d) {
  using T = Param::Type;
  const Param service{"service", T::kString, "Service name", true};
  const Param project{"project", T::kString, "Project name or ID (optional, defaults to configured project)"};
  const Param local{"local", T::kBoolean, "Connect to locally-running service instead of cloud (default: false)"};
  const Param pageSize{"page_size", T::kNumber, "Number of items per page (default: 100, max: 100)"};
  const Param pageToken{"page_token", T::kString, "Opaque token for the next page of results"};
  const Param component{"component", T::kString, "Component name", true};
  auto decl = [](std::string name, std::string description, std::vector<Param> params) {
    return Declare(std::move(name), std::move(description), params, true, true);
  };
  d.boListComponentsTool = decl(
      "vexa_backoffice_list_components",
      "List all components in a running service, including entities, views, workflows, agents, and endpoints.",
      {service, project, local,
       {"include_provided", T::kBoolean, "Include components provided by the runtime (default: false)"}, pageSize,
       pageToken});
  d.boListEntityIDsTool = decl(
      "vexa_backoffice_list_entity_ids", "List recently active entity or workflow IDs for a given component.",
      {service, component, project, local,
       {"time_window", T::kString, "How far back to look for ids, e.g. 1h, 24h (default: 24h)"},
       {"limit", T::kNumber, "Maximum number of ids to return (default: 100, max: 1000)"}});
  d.boGetEntityStateTool =
      decl("vexa_backoffice_get_entity_state",
           "Get the current state of an entity or workflow by component name and ID.",
           {service, component, {"id", T::kString, "Entity or workflow ID", true}, project, local});
  d.boListEventsTool = decl(
      "vexa_backoffice_list_events", "List event journal entries for an event-sourced entity.",
      {service, component, {"id", T::kString, "Entity ID", true}, project, local,
       {"include_state", T::kBoolean, "Include entity state snapshot with each event (default: false)"},
       {"include_internal_events", T::kBoolean, "Include internal events (default: false)"}, pageSize, pageToken});
  d.boGetWorkflowTool = decl("vexa_backoffice_get_workflow",
                             "Get the execution details of a workflow, including step statuses and state.",
                             {service,
                              {"component", T::kString, "Workflow component name", true},
                              {"id", T::kString, "Workflow ID", true},
                              project,
                              local});
  d.boListTimersTool = decl(
      "vexa_backoffice_list_timers",
      "List registered timers for a service, optionally filtered by name or failure status.",
      {service, project, local, {"name", T::kString, "Filter timers by name prefix"},
       {"failing_only", T::kBoolean, "Only return failing timers (default: false)"},
       {"page_size", T::kNumber, "Maximum number of timers to return (default: 100)"}});
  d.boListAgentInteractionsTool =
      decl("vexa_backoffice_list_agent_interactions", "List recent interactions for an AI agent component.",
           {service, {"agent_id", T::kString, "Agent component ID", true}, project, local, pageSize, pageToken});
  d.boGetAgentInteractionDetailTool = decl(
      "vexa_backoffice_get_agent_interaction_detail",
      "Get the full details of a single agent interaction, including messages, model responses, and tool calls.",
      {service,
       {"agent_id", T::kString, "Agent component ID", true},
       {"interaction_id", T::kString, "Interaction ID", true},
       project,
       local});
  d.boListViewsTool = decl("vexa_backoffice_list_views", "List all views (active and inactive) in a service.",
                           {service, project, local});
  d.boDescribeViewTool =
      decl("vexa_backoffice_describe_view",
           "Get the schema and metadata of a view, including tables, columns, and queries.",
           {service, {"view_id", T::kString, "View ID", true}, project, local});
  d.boGetViewStateTool = decl(
      "vexa_backoffice_get_view_state",
      "Get the view state for a specific subject (e.g. entity ID) in a view table.",
      {service,
       {"view_id", T::kString, "View ID", true},
       {"subject", T::kString, "Subject identifier (e.g. entity ID or workflow ID)", true},
       {"table", T::kString, "Table name (optional for single-table views)"},
       project,
       local});
  d.boQueryViewTool = decl(
      "vexa_backoffice_query_view",
      "Execute a query method on a view component with a JSON payload. Returns streamed results.",
      {service,
       {"view_id", T::kString, "View ID or gRPC service name", true},
       {"method", T::kString, "Query method name (e.g. 'GetCustomer')", true},
       {"payload", T::kString, "JSON payload for the query (e.g. '{\"email\": \"user@example.com\"}')"},
       project,
       local});
  d.boListLogLevelsTool = decl("vexa_backoffice_list_log_levels",
                               "List all configured log levels for a running service.", {service, project, local});
  d.boDiscoveryTool = decl(
      "vexa_backoffice_discovery",
      "Get the protobuf discovery spec for a running service, showing all registered components and their "
      "descriptors.",
      {service, project, local});
}

}  // namespace tools_impl

namespace bo_impl {

namespace cb = pelmo::backoffice::component;
namespace gp = google::protobuf;
using client::backoffice::Client;

Result<std::string> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::string(pw->pw_dir);
  }
  return Error("$HOME is not defined");
}

// A service name stands for exactly one file name in the local folder: anything that could
// name another place (a separator, "." or "..", a NUL) finds no file.
bool OneFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The whole of a regular file, or nothing when it cannot be read.
std::optional<std::string> ReadRegular(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    if (n == 0) out = std::move(text);
  }
  ::close(fd);
  return out;
}

}  // namespace bo_impl

Result<std::string> findLocalServicePort(std::string_view service) {
  using namespace bo_impl;
  auto home = HomeDir();
  if (!home.ok()) return Errorf("cannot determine home directory: %w", home.error());
  std::string dir = *home + "/.vexa/local";
  std::string path = dir + "/" + std::string(service) + ".conf";
  std::optional<std::string> text;
  if (OneFileName(service)) text = ReadRegular(path);
  if (text) {
    size_t start = 0;
    while (start <= text->size()) {
      size_t end = text->find('\n', start);
      std::string_view line = std::string_view(*text).substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (line.find("http-port") != std::string_view::npos) {
        std::string digits = localreg::ExtractDigits(line);
        if (!digits.empty() && digits != "0") return digits;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return Errorf("service %q conf file has no http-port", service);
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return Errorf("service %q not found locally (no conf file at %s)", service, path);
  std::vector<std::string> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (it->symlink_status(sec).type() == std::filesystem::file_type::directory) continue;
    std::string name = it->path().filename().string();
    if (name.ends_with(".conf")) files.push_back(std::move(name));
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) return Errorf("service %q not found locally (no services running in %s)", service, dir);
  std::string names;
  for (const std::string& f : files) names += (names.empty() ? "" : ", ") + f.substr(0, f.size() - 5);
  return Errorf("service %q not found locally; available services: %s", service, names);
}

namespace bo_impl {

// The client of the call's service: on this machine when `local` is on, else deployed, through
// the back-office proxy of the project's first primary region (or its first region).
Result<client::backoffice::Client> getBackofficeClient(const CallContext& call, const CallToolRequest& req) {
  VEXA_TRY(std::string service, RequireString(req, "service"));
  if (GetBool(req, "local", false)) {
    VEXA_TRY(std::string port, findLocalServicePort(service));
    return client::backoffice::NewLocalClient(service, "localhost:" + port);
  }
  const ToolContext* tc = ToolContextFromContext(call);
  if (tc == nullptr) return Error("internal error: no tool context");
  VEXA_TRY(std::string project, tc->ResolveProject(GetString(req, "project", "")));
  if (!tc->management_client) return Error("no platform client is available");
  VEXA_TRY(std::shared_ptr<client::Client> cp, tc->management_client());
  auto regions = cp->GetCachedRegions(project);
  if (!regions.ok()) return Errorf("failed to get regions for project: %w", regions.error());
  if (regions->empty()) {
    std::string_view id = project;
    if (id.starts_with("projects/")) id.remove_prefix(9);
    return Errorf("no regions configured for project %s", id);
  }
  const pelmo::projects::v1::Region* chosen = &regions->front();
  for (const auto& r : *regions) {
    if (r.primary()) {
      chosen = &r;
      break;
    }
  }
  return client::backoffice::NewClient(cp, chosen->backoffice_proxy_hostname(), project, service);
}

// A whole number argument cut to the request field's 32 bits.
int32_t Int32(const CallToolRequest& req, std::string_view name, int32_t def) {
  int64_t v = GetInt(req, name, def);
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// A failed back-office call: a result an agent can read for the statuses that have one,
// otherwise a protocol error.
Result<ToolResult> CallFailed(const Error& err) {
  Normalized n = NormalizeGRPCError(err);
  if (n.result) return *n.result;
  return *n.error;
}

template <typename M>
std::vector<const gp::Message*> Items(const gp::RepeatedPtrField<M>& list) {
  std::vector<const gp::Message*> out;
  out.reserve(list.size());
  for (const M& m : list) out.push_back(&m);
  return out;
}

// A list answer: the member holding the embedded item texts and, when there is a next page, its
// token; members in name order, two-space indentation, and the HTML characters and the line and
// paragraph separators escaped inside every string.
Result<ToolResult> ListAnswer(std::string_view member, const std::vector<const gp::Message*>& items,
                              std::string_view next_page_token, std::string_view what) {
  auto texts = protoItemsToJSON(items);
  if (!texts.ok()) return Errorf("failed to marshal %s: %w", what, texts.error());
  json::Writer w(json::Pretty());
  w.BeginObject().Key(member).BeginArray();
  for (const std::string& t : *texts) w.Raw(t);
  w.EndArray();
  if (!next_page_token.empty()) w.Key("next_page_token").String(next_page_token);
  w.EndObject();
  auto text = w.Finish();
  if (!text.ok()) return Errorf("failed to marshal %s: %w", what, text.error());
  return TextResult(std::move(*text));
}

// A single-message answer: the message's own JSON text, unwrapped.
Result<ToolResult> MessageAnswer(const gp::Message& msg, std::string_view what) {
  auto text = protoToJSON(msg);
  if (!text.ok()) return Errorf("failed to marshal %s: %w", what, text.error());
  return TextResult(std::move(*text));
}

void SetTime(google::protobuf::Timestamp* ts, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t nanos = ns % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  ts->set_seconds(secs);
  ts->set_nanos(static_cast<int32_t>(nanos));
}

// Every handler opens its client first, then reads its own required parameters in order; the
// first failure is the answer.
#define BO_CLIENT(var)                                      \
  auto var = getBackofficeClient(call, req);                \
  if (!var.ok()) return ErrorResult(var.error().message());
#define BO_REQUIRE(var, name)                               \
  auto var = RequireString(req, name);                      \
  if (!var.ok()) return ErrorResult(var.error().message());

Result<ToolResult> handleBOListComponents(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  cb::GetComponentsRequest r;
  r.set_page_token(GetString(req, "page_token", ""));
  r.set_page_size(Int32(req, "page_size", 100));
  r.set_include_provided(GetBool(req, "include_provided", false));
  auto resp = c->Components().GetComponents(call.ctx, r);
  if (!resp.ok()) return CallFailed(resp.error());
  return ListAnswer("components", Items(resp->components()), resp->next_page_token(), "components");
}

Result<ToolResult> handleBOListEntityIDs(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  BO_REQUIRE(component, "component");
  std::chrono::nanoseconds window = std::chrono::hours(24);
  if (std::string text = GetString(req, "time_window", ""); !text.empty()) {
    auto parsed = ParseDuration(text);
    if (!parsed.ok()) return ErrorResult(Sprintf("invalid time_window %q: %v", text, parsed.error()));
    window = *parsed;
  }
  cb::GetStatefulComponentIdsRequest r;
  r.set_component_name(*component);
  auto now = std::chrono::system_clock::now();
  SetTime(r.mutable_from(), now - std::chrono::duration_cast<std::chrono::system_clock::duration>(window));
  SetTime(r.mutable_to(), now);
  r.set_limit(Int32(req, "limit", 100));
  auto resp = c->Components().GetStatefulComponentIds(call.ctx, r);
  if (!resp.ok()) return CallFailed(resp.error());
  json::Writer w(json::Pretty());
  w.BeginObject().Key("ids");
  if (resp->ids().empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const std::string& id : resp->ids()) w.String(id);
    w.EndArray();
  }
  w.EndObject();
  auto text = w.Finish();
  if (!text.ok()) return text.error();
  return TextResult(std::move(*text));
}

Result<ToolResult> handleBOGetEntityState(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  BO_REQUIRE(component, "component");
  BO_REQUIRE(id, "id");
  cb::GetStatefulComponentStateRequest r;
  r.set_component_name(*component);
  r.set_id(*id);
  auto resp = c->Components().GetStatefulComponentState(call.ctx, r);
  if (!resp.ok()) return CallFailed(resp.error());
  return MessageAnswer(*resp, "state");
}

Result<ToolResult> handleBOListEvents(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  BO_REQUIRE(component, "component");
  BO_REQUIRE(id, "id");
  cb::GetEventSourcedEntityEventsRequest r;
  r.set_component_name(*component);
  r.set_id(*id);
  r.set_include_state(GetBool(req, "include_state", false));
  r.set_include_internal_events(GetBool(req, "include_internal_events", false));
  r.set_page_size(Int32(req, "page_size", 100));
  r.set_page_token(GetString(req, "page_token", ""));
  auto resp = c->Components().GetEventSourcedEntityEvents(call.ctx, r);
  if (!resp.ok()) return CallFailed(resp.error());
  return ListAnswer("events", Items(resp->events()), resp->next_page_token(), "events");
}

Result<ToolResult> handleBOGetWorkflow(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  BO_REQUIRE(component, "component");
  BO_REQUIRE(id, "id");
  cb::GetWorkflowExecutionRequest r;
  r.set_component_name(*component);
  r.set_id(*id);
  auto resp = c->Components().GetWorkflowExecution(call.ctx, r);
  if (!resp.ok()) return CallFailed(resp.error());
  return MessageAnswer(*resp, "workflow");
}

Result<ToolResult> handleBOListTimers(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  cb::GetTimersRequest r;
  r.set_page_size(Int32(req, "page_size", 100));
  r.set_name(GetString(req, "name", ""));
  r.set_failing_only(GetBool(req, "failing_only", false));
  auto resp = c->Components().GetTimers(call.ctx, r);
  if (!resp.ok()) return CallFailed(resp.error());
  return ListAnswer("timers", Items(resp->timers()), "", "timers");
}

Result<ToolResult> handleBOListAgentInteractions(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  BO_REQUIRE(agent, "agent_id");
  cb::GetAgentInteractionsRequest r;
  r.set_agent_id(*agent);
  r.set_page_size(Int32(req, "page_size", 100));
  r.set_page_token(GetString(req, "page_token", ""));
  auto resp = c->Components().GetAgentInteractions(call.ctx, r);
  if (!resp.ok()) return CallFailed(resp.error());
  return ListAnswer("interactions", Items(resp->interactions()), resp->next_page_token(), "interactions");
}

Result<ToolResult> handleBOGetAgentInteractionDetail(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  BO_REQUIRE(agent, "agent_id");
  BO_REQUIRE(interaction, "interaction_id");
  cb::GetAgentInteractionDetailRequest r;
  r.set_agent_id(*agent);
  r.set_interaction_id(*interaction);
  auto resp = c->Components().GetAgentInteractionDetail(call.ctx, r);
  if (!resp.ok()) return CallFailed(resp.error());
  return MessageAnswer(*resp, "interaction detail");
}

Result<ToolResult> handleBOListViews(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  auto resp = c->Components().GetViews(call.ctx, cb::GetViewsRequest());
  if (!resp.ok()) return CallFailed(resp.error());
  return ListAnswer("views", Items(resp->views()), "", "views");
}

Result<ToolResult> handleBODescribeView(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  BO_REQUIRE(view, "view_id");
  cb::DescribeViewRequest r;
  r.set_view_id(*view);
  auto resp = c->Components().DescribeView(call.ctx, r);
  if (!resp.ok()) return CallFailed(resp.error());
  return MessageAnswer(*resp, "view description");
}

Result<ToolResult> handleBOGetViewState(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  BO_REQUIRE(view, "view_id");
  BO_REQUIRE(subject, "subject");
  cb::GetViewStateRequest r;
  r.set_view_id(*view);
  r.set_table(GetString(req, "table", ""));
  r.set_subject(*subject);
  auto resp = c->Components().GetViewState(call.ctx, r);
  if (!resp.ok()) return CallFailed(resp.error());
  return MessageAnswer(*resp, "view state");
}

Result<ToolResult> handleBOQueryView(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  BO_REQUIRE(view, "view_id");
  BO_REQUIRE(method, "method");
  cb::CallComponentRequest r;
  r.set_component_id(*view);
  r.set_method_name(*method);
  r.set_json_payload(GetString(req, "payload", "{}"));
  auto stream = c->Components().CallComponent(call.ctx, r);
  if (!stream.ok()) return CallFailed(stream.error());
  std::vector<std::string> results;
  for (;;) {
    auto next = stream->Recv();
    if (!next.ok()) {
      if (Is(next.error(), api::kErrEndOfStream)) break;
      return CallFailed(next.error());
    }
    results.push_back(next->json_response());
  }
  // The answers are the component's own JSON, embedded as they came: one that is not JSON fails
  // the answer rather than passing for an empty success.
  json::Writer w(json::Pretty());
  w.BeginObject().Key("results").BeginArray();
  for (const std::string& t : results) w.Raw(t);
  w.EndArray().EndObject();
  auto text = w.Finish();
  if (!text.ok()) return Errorf("failed to marshal results: %w", text.error());
  return TextResult(std::move(*text));
}

Result<ToolResult> handleBOListLogLevels(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  auto resp = c->Backoffice().GetLogLevels(call.ctx, google::protobuf::Empty());
  if (!resp.ok()) return CallFailed(resp.error());
  return ListAnswer("log_levels", Items(resp->log_levels()), "", "log levels");
}

Result<ToolResult> handleBODiscovery(const CallContext& call, const CallToolRequest& req) {
  BO_CLIENT(c);
  auto resp = c->Backoffice().GetDiscoverySpec(call.ctx, google::protobuf::Empty());
  if (!resp.ok()) return CallFailed(resp.error());
  return MessageAnswer(*resp, "discovery spec");
}

#undef BO_CLIENT
#undef BO_REQUIRE

}  // namespace bo_impl

std::vector<Tool> BackofficeTools() {
  using namespace bo_impl;
  const Declarations& d = Declared();
  return {
      {d.boListComponentsTool, handleBOListComponents},
      {d.boListEntityIDsTool, handleBOListEntityIDs},
      {d.boGetEntityStateTool, handleBOGetEntityState},
      {d.boListEventsTool, handleBOListEvents},
      {d.boGetWorkflowTool, handleBOGetWorkflow},
      {d.boListTimersTool, handleBOListTimers},
      {d.boListAgentInteractionsTool, handleBOListAgentInteractions},
      {d.boGetAgentInteractionDetailTool, handleBOGetAgentInteractionDetail},
      {d.boListViewsTool, handleBOListViews},
      {d.boDescribeViewTool, handleBODescribeView},
      {d.boGetViewStateTool, handleBOGetViewState},
      {d.boQueryViewTool, handleBOQueryView},
      {d.boListLogLevelsTool, handleBOListLogLevels},
      {d.boDiscoveryTool, handleBODiscovery},
  };
}

}  // namespace vexa::mcp::tools
