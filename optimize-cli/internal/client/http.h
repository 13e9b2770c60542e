// What the optimisation service clients share: the HTTP settings of an invocation (a time
// limit per exchange, every redirect refused), the recorder told of each call, query
// encoding, the texts of failed exchanges, and JSON bodies through the field tables.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/json_any.h"
#include "internal/base/json_fields.h"
#include "internal/base/result.h"
#include "internal/curlx/curlx.h"
#include "optimize-cli/internal/auth/auth.h"

namespace vexa::optimize::client {

// Query words to values; several values of one word go out as repeated pairs.
using Query = std::map<std::string, std::vector<std::string>>;

using SendFunc = std::function<Result<curlx::Response>(const Context&, const curlx::Request&)>;

// The HTTP client of one service: every request starts from these settings.
struct HTTP {
  // The limit on one whole exchange; 0 for none.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Sends one exchange; curlx::Do when empty (tests put a counter in between).
  SendFunc send;

  curlx::Request NewRequest(std::string method, std::string url) const;
  // Sends the request. A redirect answer is never followed: it fails with the refusal that
  // names the address that redirected.
  Result<curlx::Response> Do(const Context& ctx, const curlx::Request& req) const;
  // Sends the request with its body handed to `sink` as it arrives when the answer is below
  // 300; any other answer's body is kept whole in the response. `*streamed` says which: an
  // error while it is true came from the sink (or the read after the head).
  Result<curlx::Response> Stream(const Context& ctx, curlx::Request req,
                                 const std::function<Result<void>(std::string_view)>& sink,
                                 bool* streamed) const;
  // The same client without the time limit, for answers that take as long as they take.
  HTTP Streaming() const {
    HTTP h = *this;
    h.timeout = std::chrono::milliseconds(0);
    return h;
  }
};

// Whether the answer is a redirect this client refuses (301, 302, 303, 307 or 308 with a
// Location).
bool Redirected(const curlx::Response& resp);

// Told of every call before it is sent (method, and the path as the caller gave it).
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void Record(std::string_view method, std::string_view path) = 0;
};

// Puts the source's credentials on the request (none without a source); the token used comes
// back for the hints below an error answer.
Result<auth::Token> Authorize(const std::shared_ptr<auth::Source>& source, curlx::Request& req);

// Once per call (`*waited` false): when a refusal asks for time to check access, sleeps that
// long, sets `*waited` and reports true, so the caller tries the same attempt again.
bool WaitForAccessCheck(int status, std::string_view message, bool* waited);

// `base` + `path`, then "?" and the form-encoded query (keys sorted) when it has any word.
std::string JoinURL(std::string_view base, std::string_view path, const Query& query);
// The base address without trailing slashes.
std::string TrimBase(std::string_view base);

// "%s %s: %s": the method, the address with any password hidden and what went wrong, without
// the transport's own copy of the address. `err` stays reachable as the cause.
Error TransportFailure(std::string_view method, std::string_view url, const Error& err);

bool Blank(std::string_view body);
std::string Trimmed(std::string_view body);

// A value as a request body: records through their field table, free values as they are.
// <, > and & are written as \u003c, \u003e and \u0026.
template <typename T>
Result<std::string> EncodeBody(const T& v) {
  json::Writer w;
  if constexpr (std::is_same_v<T, json::Any>) {
    json::WriteAny(w, v);
  } else {
    json::WriteRecord(w, v);
  }
  return w.Finish();
}

// Reads a JSON answer into a record (or a free value).
template <typename T>
Result<void> DecodeBody(std::string_view body, T& out) {
  if constexpr (std::is_same_v<T, json::Any>) {
    VEXA_TRY(out, json::ParseAny(body));
    return {};
  } else {
    return json::DecodeRecord(body, out);
  }
}

}  // namespace vexa::optimize::client
