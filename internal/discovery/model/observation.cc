// Comparing the answers two requests got, and the short words in which probes report them.
#include "internal/discovery/model/observation.h"

#include <cerrno>

#include "internal/base/text.h"
#include "internal/curlx/curlx.h"

namespace vexa::discovery::model {

bool Same(const Observation& a, const Observation& b) {
  return a.status == b.status && a.body_hash == b.body_hash && a.error == b.error;
}

std::string transportKindOf(const Error& err) {
  if (ErrnoOf(err) == ECONNREFUSED) return std::string(kTransportRefused);
  if (Is(err, kErrDeadlineExceeded) || Is(err, curlx::kErrTimeout)) return std::string(kTransportTimeout);
  if (Is(err, curlx::kErrResolve)) return std::string(kTransportDNS);
  // libcurl's certificate and handshake failures speak of "SSL"; the identity says what they are.
  if (Is(err, curlx::kErrTLS)) return std::string(kTransportTLS);
  std::string msg = text::ToLower(err.message());
  auto has = [&](std::string_view part) { return msg.find(part) != std::string::npos; };
  if (has("timeout") || has("deadline exceeded")) return std::string(kTransportTimeout);
  if (has("connection refused") || has("actively refused")) return std::string(kTransportRefused);
  if (has("no such host")) return std::string(kTransportDNS);
  if (has("x509") || has("tls")) return std::string(kTransportTLS);
  if (has("connection reset")) return std::string(kTransportReset);
  return std::string(kTransportOther);
}

std::string mediaType(std::string_view content_type) {
  if (content_type.empty()) return "";
  static constexpr std::string_view kKnown[] = {
      "application/json", "application/problem+json", "application/xml", "text/xml",
      "text/plain", "text/html", "text/csv", "application/x-www-form-urlencoded",
      "multipart/form-data", "application/octet-stream"};
  std::string_view head = content_type.substr(0, content_type.find(';'));
  std::string mt = text::ToLower(text::TrimSpace(head));
  for (std::string_view known : kKnown) {
    if (mt == known) return mt;
  }
  return "other";
}

}  // namespace vexa::discovery::model
