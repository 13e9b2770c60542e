// The gRPC-Web proxies: choosing between the console's own gRPC server and a registered local
// service, relaying one whole body each way, and writing the trailer frame that carries the
// call's status back to the browser.
#include "internal/console/grpcweb.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "internal/base/format.h"
#include "internal/consolecore/grpc_server.h"
#include "internal/consolecore/registry.h"
#include "internal/debuglog/debuglog.h"

namespace vexa::console {

namespace grpcweb_impl {

constexpr int kCodeInvalidArgument = 3;
constexpr int kCodeNotFound = 5;
constexpr int kCodeInternal = 13;
constexpr int kCodeUnavailable = 14;

// Reads a whole request body; a missing body is an empty one.
Result<std::string> ReadAll(httpx::Request& r) {
  std::string out;
  if (!r.body) return out;
  char buf[16384];
  for (;;) {
    VEXA_TRY(size_t n, r.body->Read(buf, sizeof buf));
    if (n == 0) return out;
    out.append(buf, n);
  }
}

// A URL path in escaped form. Bytes that could end the path or change how it is read are
// escaped; control characters make no URL at all.
Result<std::string> EscapedPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return Error("net/url: invalid control character in URL");
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool HostChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// Registered addresses come from whoever called the registration service, so only a plain
// "host:port" (or "[v6]:port") is ever put into a URL: anything else could send the call to
// another host than the one registered.
bool ValidTarget(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  int p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    p = p * 10 + (c - '0');
  }
  if (p > 65535) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
      if (!ok) return false;
    }
    return true;
  }
  return std::all_of(host.begin(), host.end(), HostChar);
}

Error StatusErr(int code, std::string message) {
  std::string text = GrpcStatusErrorText(code, message);
  return Error(text).WithDetail(std::make_shared<GrpcStatusDetail>(code, std::move(message)));
}

httpx::Header RelayHeader() {
  // No field of the browser's request is passed on: metadata stays with the browser.
  httpx::Header h;
  h.Set("Content-Type", "application/grpc");
  h.Set("TE", "trailers");
  return h;
}

}  // namespace grpcweb_impl

std::string GrpcStatusErrorText(int code, std::string_view message) {
  static constexpr const char* kNames[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  std::string name = code >= 0 && code <= 16 ? kNames[code] : "Code(" + std::to_string(code) + ")";
  return Sprintf("rpc error: code = %s desc = %s", name, message);
}

GrpcStatusMessage NewGrpcStatusMessageFromHeaders(const httpx::Header& header) {
  GrpcStatusMessage st;
  st.message = header.Get("grpc-message");
  // Only a whole decimal integer (an optional sign, digits, no blanks) counts; anything else,
  // an out-of-range value included, reads as 0.
  std::string text = header.Get("grpc-status");
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 10) return st;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return st;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return st;
  st.code = static_cast<int>(v);
  return st;
}

GrpcStatusMessage RelayedStatus(const RelayResponse& resp) {
  if (!resp.trailer.Get("grpc-status").empty()) return NewGrpcStatusMessageFromHeaders(resp.trailer);
  return NewGrpcStatusMessageFromHeaders(resp.header);
}

bool servedLocally(std::string_view path) {
  if (path.starts_with("/")) path.remove_prefix(1);
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view service = path.substr(0, slash);
  const auto& local = BrowserServices();
  return std::find(local.begin(), local.end(), service) != local.end();
}

std::string TrailerFrame(int code, std::string_view message) {
  std::string text = "grpc-status:" + std::to_string(code) + "\r\n";
  if (!message.empty()) {
    text += "grpc-message:";
    text += message;
    text += "\r\n";
  }
  uint32_t n = static_cast<uint32_t>(text.size());
  std::string frame;
  frame.reserve(5 + text.size());
  frame += static_cast<char>(0x80);
  frame += static_cast<char>((n >> 24) & 0xff);
  frame += static_cast<char>((n >> 16) & 0xff);
  frame += static_cast<char>((n >> 8) & 0xff);
  frame += static_cast<char>(n & 0xff);
  frame += text;
  return frame;
}

void GrpcWebResponseHandler::SetResponseHeaders() {
  w_.header().Set("Content-Type", "application/grpc-web+proto");
  w_.header().Set("Access-Control-Expose-Headers", "grpc-status, grpc-message");
}

void GrpcWebResponseHandler::HandleGrpcWebResponse(const std::string& body, int code,
                                                   const std::string& message) {
  if (!body.empty()) (void)w_.Write(body);
  WriteTrailerFrame(code, message);
}

void GrpcWebResponseHandler::WriteTrailerFrame(int code, const std::string& message) {
  (void)w_.Write(TrailerFrame(code, message));
}

Result<GrpcWebInternalProxy::Answer> GrpcWebInternalProxy::Proxy(httpx::ResponseWriter& w,
                                                                 httpx::Request& r) {
  debuglog::DebugLog("Internal proxy: forwarding %s to %s", r.path, target_);
  auto body = grpcweb_impl::ReadAll(r);
  if (!body) {
    debuglog::DebugLog("Internal proxy: failed to read request body: %v", body.error());
    HttpError(w, "Internal error", 500);
    return body.error();
  }
  debuglog::DebugLog("Internal proxy: request body size=%d bytes", body->size());
  auto path = grpcweb_impl::EscapedPath(r.path);
  if (!path) {
    debuglog::DebugLog("Internal proxy: failed to create request: %v", path.error());
    HttpError(w, "Internal error", 500);
    return path.error();
  }
  auto resp = client_->Post("http://" + target_ + *path, grpcweb_impl::RelayHeader(), *body);
  if (!resp) {
    if (Is(resp.error(), kErrRelayReadBody)) {
      debuglog::DebugLog("Internal proxy: failed to read response body: %v", resp.error());
      HttpError(w, "Internal error", 500);
    } else {
      debuglog::DebugLog("Internal proxy: failed to forward request: %v", resp.error());
      HttpError(w, "Internal error: " + resp.error().message(), 500);
    }
    return resp.error();
  }
  debuglog::DebugLog("Internal proxy: response body size=%d bytes", resp->body.size());
  Answer a{std::move(resp->body), RelayedStatus(*resp)};
  debuglog::DebugLog("Internal proxy: response status=%d message=%s", a.status.code, a.status.message);
  return a;
}

Result<ProxyConnection> CreateProxyConnection(const httpx::Request& r, std::string_view method,
                                              const ServiceRegistry& registry) {
  static const std::vector<std::string> kNone;
  const std::vector<std::string>* values = r.header.Values("pelmo-proxy-host");
  debuglog::DebugLog("External proxy: method=%s pelmo-proxy-host=%v", method, values ? *values : kNone);
  if (values == nullptr || values->empty()) {
    debuglog::DebugLog("External proxy: missing pelmo-proxy-host header");
    return grpcweb_impl::StatusErr(grpcweb_impl::kCodeInvalidArgument, "missing pelmo-proxy-host");
  }
  const std::string& first = values->front();
  std::string name = first.substr(0, first.find('.'));
  debuglog::DebugLog("External proxy: resolved target service name=%q from header=%q", name, first);
  std::optional<std::string> target = registry.Get(name);
  if (!target) {
    debuglog::DebugLog("External proxy: no service registered for %q (registered services: %v)", name,
                       RegistryTableText(registry.List()));
    return grpcweb_impl::StatusErr(grpcweb_impl::kCodeNotFound,
                                   Sprintf("no service registered for %s", name));
  }
  debuglog::DebugLog("External proxy: connecting to backend %s for service %q", *target, name);
  if (!grpcweb_impl::ValidTarget(*target)) {
    Error cause(Sprintf("the address %q is not a host:port", *target));
    debuglog::DebugLog("External proxy: failed to connect to backend %s: %v", *target, cause);
    return grpcweb_impl::StatusErr(grpcweb_impl::kCodeInternal,
                                   Sprintf("failed to connect to backend %s: %v", *target, cause));
  }
  return ProxyConnection{name, *target};
}

void GrpcWebExternalProxy::Proxy(httpx::ResponseWriter& w, httpx::Request& r) {
  GrpcWebResponseHandler out(w);
  debuglog::DebugLog("External proxy: proxying request method=%s", r.path);
  auto conn = CreateProxyConnection(r, r.path, registry_);
  if (!conn) {
    debuglog::DebugLog("External proxy: CreateProxyConnection failed: %v", conn.error());
    HttpError(w, "Failed to proxy request: " + conn.error().message(), 500);
    out.WriteTrailerFrame(grpcweb_impl::kCodeUnavailable,
                          "Failed to resolve backend target: " + conn.error().message());
    return;
  }
  auto body = grpcweb_impl::ReadAll(r);
  if (!body) {
    debuglog::DebugLog("External proxy: failed to read request body: %v", body.error());
    HttpError(w, "Internal error", 500);
    out.WriteTrailerFrame(grpcweb_impl::kCodeInternal, "Failed to read request body");
    return;
  }
  debuglog::DebugLog("External proxy: request body size=%d bytes", body->size());
  auto path = grpcweb_impl::EscapedPath(r.path);
  std::string url = "http://" + conn->target + (path ? *path : r.path);
  debuglog::DebugLog("External proxy: forwarding to %s", url);
  if (!path) {
    debuglog::DebugLog("External proxy: failed to create request: %v", path.error());
    HttpError(w, "Internal error", 500);
    out.WriteTrailerFrame(grpcweb_impl::kCodeInternal, "Failed to create external request");
    return;
  }
  auto resp = client_->Post(url, grpcweb_impl::RelayHeader(), *body);
  if (!resp) {
    if (Is(resp.error(), kErrRelayReadBody)) {
      debuglog::DebugLog("External proxy: failed to read response body: %v", resp.error());
      HttpError(w, "Internal error", 500);
      out.WriteTrailerFrame(grpcweb_impl::kCodeInternal, "Failed to read response body");
    } else {
      debuglog::DebugLog("External proxy: failed to forward request to %s: %v", url, resp.error());
      HttpError(w, "Internal error: " + resp.error().message(), 500);
      out.WriteTrailerFrame(grpcweb_impl::kCodeUnavailable,
                            "Failed to forward request: " + resp.error().message());
    }
    return;
  }
  GrpcStatusMessage st = RelayedStatus(*resp);
  debuglog::DebugLog("External proxy: response from backend status=%d message=%s", st.code, st.message);
  out.SetResponseHeaders();
  out.HandleGrpcWebResponse(resp->body, st.code, st.message);
}

void handleGrpcWeb(httpx::ResponseWriter& w, httpx::Request& r, const std::shared_ptr<RelayClient>& client,
                   const std::string& grpcAddress, const ServiceRegistry& registry) {
  debuglog::DebugLog("gRPC-Web: method=%s", r.path);
  if (servedLocally(r.path)) {
    debuglog::DebugLog("gRPC-Web: routing to internal proxy at %s", grpcAddress);
    GrpcWebInternalProxy proxy(client, grpcAddress);
    auto answer = proxy.Proxy(w, r);
    if (!answer) {
      debuglog::DebugLog("gRPC-Web: internal proxy error: %v", answer.error());
      return;
    }
    GrpcWebResponseHandler out(w);
    out.SetResponseHeaders();
    out.HandleGrpcWebResponse(answer->body, answer->status.code, answer->status.message);
    return;
  }
  debuglog::DebugLog("gRPC-Web: routing to external proxy for method %s", r.path);
  GrpcWebExternalProxy(client, registry).Proxy(w, r);
}

Handler NewGrpcWebHandlerFor(std::shared_ptr<RelayClient> client, std::string grpcAddress,
                             const ServiceRegistry& registry) {
  return [client = std::move(client), addr = std::move(grpcAddress), &registry](
             httpx::ResponseWriter& w, httpx::Request& r) { handleGrpcWeb(w, r, client, addr, registry); };
}

Handler NewGrpcWebHandler(std::shared_ptr<RelayClient> client, std::string grpcAddress) {
  return NewGrpcWebHandlerFor(std::move(client), std::move(grpcAddress), GrpcTargets());
}

}  // namespace vexa::console
