// The argument readers, the tool context, and the wrapper every tool call passes through.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "api/conn.h"
#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/client/client.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "internal/client/region_clients.h"
#include "internal/config/config.h"
#include "internal/fsutil/fsutil.h"
#include "internal/mcp/mcp.h"
#include "internal/names/names.h"
#include "internal/runguard/runguard.h"

namespace vexa::mcp {
namespace guard_impl {

// Argument names whose text may begin with "-": they never become a word of a command line
// that the program reads as a flag.
constexpr std::array<std::string_view, 10> kFreeText = {
    "message", "args", "command", "error", "question", "body", "payload", "value", "expression", "descriptor_yaml"};
// Tools that build no command line of the program.
constexpr std::array<std::string_view, 6> kNoCommandLine = {
    "vexa_local_request", "vexa_run_start", "vexa_run_close", "vexa_run_context", "vexa_run_decide",
    "vexa_harness_attest"};
constexpr std::array<std::string_view, 3> kNoCommandLinePrefixes = {"vexa_backoffice_", "vexa_browser_",
                                                                     "vexa_canvas_"};
// Tools that record a person's decision, which no console run may take.
constexpr std::array<std::string_view, 6> kPersonsDecision = {
    "vexa_ec_approve", "vexa_ec_waive_surface", "vexa_harness_attest", "vexa_ec_capture",
    "vexa_ec_adequacy_submit", "vexa_sdd_init"};

template <size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view v) {
  for (std::string_view s : set) {
    if (s == v) return true;
  }
  return false;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The call's arguments when they are an object.
std::optional<nlohmann::ordered_json> Args(const CallToolRequest& req) {
  if (req.arguments.empty()) return std::nullopt;
  auto doc = json::Parse(req.arguments);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

const nlohmann::ordered_json* Member(const std::optional<nlohmann::ordered_json>& args, std::string_view name) {
  if (!args) return nullptr;
  auto it = args->find(std::string(name));
  return it == args->end() ? nullptr : &*it;
}

bool Present(const std::optional<nlohmann::ordered_json>& args, std::string_view name) {
  const auto* v = Member(args, name);
  return v != nullptr && !v->is_null();
}

// The server's working folder with its links resolved ("" when it cannot be).
std::string WorkingFolder() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return "";
  auto r = fsutil::ResolveLinks(buf);
  return r.ok() ? *r : "";
}

std::mutex& LogMu() {
  static std::mutex mu;
  return mu;
}

void LogLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(LogMu());
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace guard_impl

ToolResult TextResult(std::string text) { return ToolResult{{Content{.text = std::move(text)}}, false}; }
ToolResult ErrorResult(std::string text) { return ToolResult{{Content{.text = std::move(text)}}, true}; }

CallContext WithToolContext(CallContext call, const ToolContext& tc) {
  call.tools = &tc;
  return call;
}
const ToolContext* ToolContextFromContext(const CallContext& call) { return call.tools; }

Result<std::string> RequireString(const CallToolRequest& req, std::string_view name) {
  auto args = guard_impl::Args(req);
  const auto* v = guard_impl::Member(args, name);
  if (v == nullptr || v->is_null()) return Errorf("missing required parameter %s", Quote(name));
  if (!v->is_string()) return Errorf("parameter %s must be a string", Quote(name));
  std::string s = v->get<std::string>();
  if (s.empty()) return Errorf("parameter %s must not be empty", Quote(name));
  return s;
}

std::string GetString(const CallToolRequest& req, std::string_view name, std::string_view def) {
  auto args = guard_impl::Args(req);
  const auto* v = guard_impl::Member(args, name);
  if (v == nullptr || !v->is_string()) return std::string(def);
  return v->get<std::string>();
}

int64_t GetInt(const CallToolRequest& req, std::string_view name, int64_t def) {
  auto args = guard_impl::Args(req);
  const auto* v = guard_impl::Member(args, name);
  if (v == nullptr || !v->is_number()) return def;
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  double d = std::trunc(v->get<double>());
  if (std::isnan(d)) return def;
  // 2^63 is the first double past int64; below -2^63 saturates the other way.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

bool GetBool(const CallToolRequest& req, std::string_view name, bool def) {
  auto args = guard_impl::Args(req);
  const auto* v = guard_impl::Member(args, name);
  if (v == nullptr || !v->is_boolean()) return def;
  return v->get<bool>();
}

std::optional<std::string> GetRawArgText(const CallToolRequest& req, std::string_view name) {
  auto args = guard_impl::Args(req);
  const auto* v = guard_impl::Member(args, name);
  if (v == nullptr) return std::nullopt;
  auto text = json::Dump(*v);
  if (!text.ok()) return std::nullopt;
  return *text;
}

std::optional<json::Any> GetRawArg(const CallToolRequest& req, std::string_view name) {
  auto text = GetRawArgText(req, name);
  if (!text) return std::nullopt;
  auto any = json::ParseAny(*text);
  if (!any.ok()) return std::nullopt;
  return std::move(*any);
}

bool InConsoleRun() { return runguard::InConsoleRun(); }

Normalized NormalizeGRPCError(const Error& err) {
  const api::RpcStatus* st = As<api::RpcStatus>(err);
  if (st == nullptr) return {std::nullopt, err};
  switch (st->code) {
    case api::Code::kInvalidArgument:
      return {ErrorResult("Invalid argument: " + st->message), std::nullopt};
    case api::Code::kNotFound:
      return {ErrorResult("Not found: " + st->message), std::nullopt};
    case api::Code::kAlreadyExists:
      return {ErrorResult("Already exists: " + st->message), std::nullopt};
    case api::Code::kPermissionDenied:
      return {ErrorResult("Permission denied: " + st->message), std::nullopt};
    case api::Code::kFailedPrecondition:
      return {ErrorResult("Failed precondition: " + st->message), std::nullopt};
    case api::Code::kUnauthenticated:
      return {ErrorResult("Authentication required: please authenticate with 'vexa auth login'"), std::nullopt};
    default:
      return {std::nullopt, Errorf("%s: %s", api::CodeName(st->code), st->message)};
  }
}

std::optional<std::string> flagAsValue(const CallToolRequest& req) {
  using namespace guard_impl;
  if (Env("VEXA_RUN_ID").empty()) return std::nullopt;
  if (In(kNoCommandLine, req.name)) return std::nullopt;
  for (std::string_view p : kNoCommandLinePrefixes) {
    if (req.name.starts_with(p)) return std::nullopt;
  }
  auto args = Args(req);
  if (!args) return std::nullopt;
  for (const auto& [name, v] : args->items()) {
    if (In(kFreeText, name) || !v.is_string()) continue;
    const std::string& s = v.get_ref<const std::string&>();
    if (!s.empty() && s[0] == '-') return Sprintf("flag-value: %s may not start with -: it would be read as a flag", name);
  }
  return std::nullopt;
}

std::optional<std::string> outsideConsoleRun(const CallToolRequest& req) {
  using namespace guard_impl;
  if (!InConsoleRun()) return std::nullopt;
  if (In(kPersonsDecision, req.name)) {
    return Sprintf("console-run: a command the console started does not run %s; a person records it outside the console run",
                   req.name);
  }
  auto args = Args(req);
  if (!Env("VEXA_RUN_ID").empty()) {
    std::optional<std::string> service;
    if (const auto* s = Member(args, "service"); s != nullptr && s->is_string()) service = s->get<std::string>();
    std::string why = runguard::ToolCallRefusal(
        req.name, [&](std::string_view name) { return Present(args, name); }, service);
    if (!why.empty()) return "console-run: " + why;
  }
  if (Present(args, "policy")) return std::string("a command the console started takes no policy: it runs under its project's policy");
  if (Present(args, "directory")) {
    const auto* d = Member(args, "directory");
    if (!d->is_string()) return std::string("directory must be a path in this project");
    std::string dir = d->get<std::string>();
    std::string wd = WorkingFolder();
    std::string abs = dir.starts_with('/') ? dir : wd + "/" + dir;
    auto resolved = fsutil::ResolveLinks(abs);
    if (!wd.empty() && resolved.ok() && fsutil::Within(wd, *resolved)) return std::nullopt;
    return Sprintf("a command the console started works only in its project, %s; %s is outside it", wd, dir);
  }
  return std::nullopt;
}

std::vector<Tool> WrapTools(const ToolContext& tc, std::vector<Tool> tools) {
  for (Tool& t : tools) {
    Handler inner = std::move(t.handler);
    std::string name = t.decl.name;
    const ToolContext* ctx = &tc;
    t.handler = [inner = std::move(inner), name, ctx](const CallContext& call,
                                                      const CallToolRequest& req) -> Result<ToolResult> {
      CallContext with = WithToolContext(call, *ctx);
      if (auto refusal = flagAsValue(req)) return ErrorResult(*refusal);
      if (auto refusal = outsideConsoleRun(req)) return ErrorResult(*refusal);
      auto start = std::chrono::steady_clock::now();
      Result<ToolResult> got = inner(with, req);
      std::string took = FormatDuration(std::chrono::steady_clock::now() - start);
      if (!got.ok()) {
        guard_impl::LogLine(Sprintf("[MCP] tool=%s duration=%s error=%v", name, took, got.error()));
      } else if (got->is_error) {
        guard_impl::LogLine(Sprintf("[MCP] tool=%s duration=%s tool_error=true", name, took));
      } else {
        guard_impl::LogLine(Sprintf("[MCP] tool=%s duration=%s ok", name, took));
      }
      return got;
    };
  }
  return tools;
}

std::string ToolContext::Configured(std::string_view key) const {
  return config ? config->GetConfig(key) : std::string();
}

Result<std::string> ToolContext::ResolveProject(std::string_view project) const {
  std::string p(project);
  if (p.empty()) p = Configured("project");
  if (p.empty()) {
    return Errorf(
        "no project specified and no default project configured; set with 'vexa config set project <project>' or "
        "pass the project parameter");
  }
  return names::ProjectResourceName()->format({"projectId", p});
}

Result<void> ToolContext::RequireOrganization() const {
  if (!Configured("organization").empty()) return Ok();
  return Errorf(
      "no organization configured. Set one with 'vexa config set organization <org-name>'. Use 'vexa "
      "organizations list' to see available organizations");
}

Result<std::shared_ptr<client::region::ConfiguredK8sClient>> ToolContext::GetK8sClient(
    const std::string& project, const pelmo::projects::v1::Region* region) const {
  if (!management_client) return Errorf("no platform client is available");
  VEXA_TRY(std::shared_ptr<client::Client> c, management_client());
  return client::getK8sClientCommon(*c, project, region, 30);
}

Result<std::shared_ptr<client::region::ConfiguredK8sClient>> ToolContext::GetPrimaryK8sClient(
    const std::string& project) const {
  if (!management_client) return Errorf("no platform client is available");
  VEXA_TRY(std::shared_ptr<client::Client> c, management_client());
  auto regions = c->GetCachedRegions(project);
  if (!regions.ok()) return Errorf("error getting regions for project: %w", regions.error());
  if (regions->empty()) {
    return Errorf("no regions configured for project %s", names::ProjectResourceName()->field(project, "projectId"));
  }
  const pelmo::projects::v1::Region* pick = &regions->front();
  for (const auto& r : *regions) {
    if (r.primary()) {
      pick = &r;
      break;
    }
  }
  return GetK8sClient(project, pick);
}

}  // namespace vexa::mcp
