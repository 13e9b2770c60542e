// vexa_local_request: one plain HTTP request to a service on this machine.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/curlx/curlx.h"
#include "internal/httpx/http.h"
#include "internal/localreg/localreg.h"
#include "internal/mcp/tools/local_common.h"

namespace vexa::mcp::tools {
namespace local_services_tools {
namespace {

constexpr int64_t kMaxResponseBody = 16 * 1024 * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr int kMaxRedirects = 10;

// Only a port in decimal digits from 1 to 65535: anything else could turn "localhost" into
// the user information of an address on another host.
bool validPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  int n = std::stoi(port);
  return n >= 1 && n <= 65535;
}

}  // namespace

Result<ToolResult> handleLocalRequest(const CallContext& call, const CallToolRequest& req) {
  std::string method = text::ToUpper(GetString(req, "method", "GET"));
  std::string path = GetString(req, "path", "/");
  std::string body = GetString(req, "body", "");
  std::string contentType = GetString(req, "content_type", "application/json");
  std::string port = GetString(req, "port", "");
  static const std::vector<std::string> kMethods = {"GET", "PUT", "POST", "PATCH", "DELETE"};
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
    return ErrorResult(Sprintf("unsupported HTTP method: %s", method));
  }
  if (port.empty()) port = localreg::DetectServicePort(localreg::LocalDaemonHome());
  if (!validPort(port)) return ErrorResult(Sprintf("failed to create request: invalid port %q", port));
  if (path.empty() || path[0] != '/') path = "/" + path;

  curlx::Request r;
  r.method = method;
  r.url = "http://localhost:" + port + path;
  if (!body.empty()) {
    r.body = body;
    r.header.Set("Content-Type", contentType);
  }
  r.timeout = kRequestTimeout;
  r.max_redirects = kMaxRedirects;
  r.on_redirect = curlx::AnyHost;
  r.max_body = kMaxResponseBody;
  auto resp = curlx::Do(call.ctx, r);
  if (!resp.ok()) return ErrorResult(Sprintf("request failed: %v", resp.error()));
  if (resp->truncated) {
    return ErrorResult(Sprintf("failed to read response: the body is larger than %d bytes", kMaxResponseBody));
  }
  json::Any obj = json::Any::Object();
  obj.members["status"] = local_impl::Int(resp->status);
  std::string reason = resp->reason.empty() ? std::string(httpx::StatusText(resp->status)) : resp->reason;
  obj.members["status_text"] = local_impl::Str(Sprintf("%d %s", resp->status, reason));
  obj.members["url"] = local_impl::Str(r.url);
  obj.members["method"] = local_impl::Str(method);
  auto decoded = resp->body.empty() ? Result<json::Any>(Error("empty")) : json::ParseAny(resp->body);
  obj.members["body"] = decoded.ok() ? std::move(*decoded) : local_impl::Str(text::ToValidUTF8(resp->body));
  if (std::string ct = resp->header.Get("Content-Type"); !ct.empty()) obj.members["content_type"] = local_impl::Str(ct);
  return TextResult(local_impl::Dump(obj));
}

}  // namespace local_services_tools
}  // namespace vexa::mcp::tools
