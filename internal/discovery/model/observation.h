// One request a probe made, as the runner watches it and the evidence keeps it, and the hooks
// through which the runner watches, limits and records requests it does not make itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::discovery::model {

// How a request failed before any answer came: one of these, or empty for a request that did
// not fail in transport.
inline constexpr std::string_view kTransportRefused = "refused";
inline constexpr std::string_view kTransportDNS = "dns";
inline constexpr std::string_view kTransportTimeout = "timeout";
inline constexpr std::string_view kTransportTLS = "tls";
inline constexpr std::string_view kTransportReset = "reset";
inline constexpr std::string_view kTransportOther = "other";

// One request a probe made. JSON keys: method, path, status, body_hash, body_len,
// content_type, took_ns, error (left out when empty); `kind` and `control` are not written.
struct Observation {
  std::string method;
  std::string path;          // as sent, relative to the target's base address
  int status = 0;            // 0 when no answer came
  std::string body_hash;
  int64_t body_len = 0;
  std::string content_type;  // the Content-Type before the first ";"
  int64_t took_ns = 0;
  std::string error;
  std::string kind;          // transport kind of `error`, if it failed in transport
  bool control = false;      // made through a control target
};

// Whether two observations answered alike: same status, body hash and error text.
bool Same(const Observation& a, const Observation& b);

// One short word for how a request failed: "refused", "timeout", "dns", "tls", "reset", else
// "other" (also for failures that are not a request's: a child process, a file, a report).
std::string transportKindOf(const Error& err);

// The lower-case media type of a Content-Type when it is one of the ten a probe tells apart
// (JSON, problem JSON, XML both ways, plain text, HTML, CSV, form, multipart form, octet
// stream); "other" for any other type; "" for an empty one.
std::string mediaType(std::string_view content_type);

// The runner's hooks a probe's requests pass through. Any of them may be unset.
struct ProbeHooks {
  // Sees every request after it ended.
  std::function<void(const Observation&)> observe;
  // Admits one request (waiting for a slot and the rate); the returned function frees the
  // slot. An error refuses the request.
  std::function<Result<std::function<void()>>(const Context&)> gate;
  // Offered each request that is not a control request, with both bodies; called from the
  // task that sent the request, so from several at once.
  std::function<void(const Observation&, std::string_view request_body,
                     std::string_view response_body)>
      capture;
};

// A probe's context together with the runner's hooks for it: what a probe is started with.
struct ProbeContext {
  Context ctx = Context::Background();
  ProbeHooks hooks;
};

}  // namespace vexa::discovery::model
