// Shared request settings of the code tooling.
#include "internal/codetool/http.h"

#include <chrono>
#include <cstdlib>

#include "internal/base/format.h"

namespace vexa::codetool::http_impl {

namespace {
constexpr std::chrono::seconds kConnectLimit{30};
// Less than a byte a second for a minute: the server has stalled.
constexpr int64_t kLowSpeedBytes = 1;
constexpr std::chrono::seconds kLowSpeedTime{60};
// As many hops as a browser-like client follows.
constexpr int kDocumentRedirects = 10;
}  // namespace

void Trust(curlx::Request& req) {
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') req.ca_file = ca;
}

curlx::Request DocumentRequest(const std::string& address) {
  curlx::Request req;
  req.url = address;
  req.connect_timeout = kConnectLimit;
  req.low_speed_bytes = kLowSpeedBytes;
  req.low_speed_time = kLowSpeedTime;
  req.max_redirects = kDocumentRedirects;
  req.on_redirect = curlx::AnyHost;
  req.credentials_first_hop_only = true;
  Trust(req);
  return req;
}

std::string StatusLine(const curlx::Response& resp) {
  std::string reason = resp.reason.empty() ? std::string(httpx::StatusText(resp.status)) : resp.reason;
  return reason.empty() ? std::to_string(resp.status) : Sprintf("%d %s", resp.status, reason);
}

}  // namespace vexa::codetool::http_impl
