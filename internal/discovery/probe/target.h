// The probe target: the one harness through which every behavioural probe sends its HTTP
// requests. It knows the system's base address and a client, and carries the runner's hooks,
// so that the runner watches, paces and records every request while the probes only compare
// the observations they get back. A failed request is never an error here: it is an
// observation whose `error` says what went wrong.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/context.h"
#include "internal/discovery/model/observation.h"

namespace vexa::httpx {
class Body;
}
namespace vexa::curlx {
class Connections;
}

namespace vexa::discovery::probe {

// Every exchange is limited to this as a whole: connection, answer and body.
inline constexpr std::chrono::seconds kExchangeLimit{20};

// A system under study. A small value copied freely; copies share the client's connections
// and the hooks, and may be used from several threads at once.
struct Target {
  // The system's address without a trailing slash; a request goes to it followed by the
  // request path exactly as given (no dot segment is removed, nothing is escaped).
  std::string base_url;
  // The connections kept between requests of this target and its copies.
  std::shared_ptr<curlx::Connections> client;
  // The context every request runs under; none means the background context.
  std::optional<Context> ctx;
  model::ProbeHooks hooks;
  // The requests are the harness's own control requests: observed with the flag set, never
  // captured.
  bool control = false;

  // A copy bound to the probe's context, carrying the probe's hooks (a hook the probe has not
  // got is dropped from the copy).
  Target within(const model::ProbeContext& probe) const;
  // A copy bound to `ctx`, keeping the target's own hooks.
  Target within(const Context& ctx) const;

  model::Observation Get(std::string_view path) const;
  model::Observation Do(std::string_view method, std::string_view path,
                        std::shared_ptr<httpx::Body> body = nullptr) const;
  // Sends one request (through the gate, then to the hooks) and returns its observation with
  // the answer's body as read (empty when no answer came). `body` may be null.
  std::pair<model::Observation, std::string> DoWithBody(std::string_view method,
                                                        std::string_view path,
                                                        std::shared_ptr<httpx::Body> body) const;

 private:
  std::pair<model::Observation, std::string> send(std::string_view method, std::string_view path,
                                                  std::shared_ptr<httpx::Body> stream,
                                                  const std::string* kept) const;
};

// A target for `base` (one trailing "/" removed), with a fresh client, no context, no hooks.
// Redirects are never followed: a 3xx answer is itself what is observed.
Target NewTarget(std::string_view base);

// One line for an observation in a probe's findings: "error: <kind>" for a failed request,
// else "<status> <media type> <length>b".
std::string describe(const model::Observation& o);

}  // namespace vexa::discovery::probe
