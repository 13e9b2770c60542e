// The HTTP side of a region's resource API: the connection settings taken from the region's
// record, the headers every request carries, the quiet retry of a 503 answer, the region's
// error answers as typed errors, and answers read as a stream while they arrive (watches,
// followed logs).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/base/urlx.h"

namespace vexa::client::region {

struct Settings {
  // The region's endpoint: "https://host[:port]" (a bare host is read as HTTPS).
  std::string endpoint;
  // The region's certificate authority (PEM); empty: the system's roots.
  std::string certificate_authority;
  // The region's record asks for the server's certificate not to be checked. It applies to
  // this region's client alone.
  bool insecure_skip_tls_verify = false;
  std::string user_agent;
  // Sent as "Bearer <token>" when not empty.
  std::string bearer_token;
  // The two command-line headers, already made safe for a header line.
  std::string command_args;
  std::string actual_command_args;
  // The whole-request limit of every request; 0 for none (a followed log).
  std::chrono::milliseconds timeout{0};
};

// A failure answer of the region, with what its Status body said.
struct StatusErrorDetail : ErrorDetail {
  int code = 0;
  std::string reason;  // "NotFound", "AlreadyExists", "Invalid"...
  std::string message;
};
// The error for an answer of status `code` with `body` (a Status object, or anything else).
Error StatusError(int code, std::string_view body);
// Whether `err`, or an error it wraps, is the region's answer that the object does not exist.
bool IsNotFound(const Error& err);

// The body of an answer as it arrives.
class Stream {
 public:
  virtual ~Stream() = default;
  // The next bytes of the body, waiting for them; "" at the end of the body; an error when the
  // transfer broke. After Close it answers "" at once.
  virtual Result<std::string> Read() = 0;
  // Ends the transfer (idempotent); a Read waiting on another thread returns.
  virtual void Close() = 0;
};

struct RestRequest {
  std::string method = "GET";
  std::string path;  // already escaped
  url::Values query;
  std::string body;  // JSON, sent when not empty
  // A 503 answer is tried again (at most three tries in all).
  bool retry = true;
  std::string content_type = "application/json";
};

class RestClient {
 public:
  explicit RestClient(Settings s);

  // One exchange: the answer's body on a 2xx answer, the region's error otherwise.
  Result<std::string> Call(const Context& ctx, const RestRequest& req) const;
  // Opens the answer as a stream once its 2xx status line has come; the region's error
  // otherwise. The stream ends when `ctx` does.
  Result<std::unique_ptr<Stream>> Open(const Context& ctx, const RestRequest& req) const;

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
  std::string base_;  // scheme, host and port, no trailing slash
};

}  // namespace vexa::client::region
