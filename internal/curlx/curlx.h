// A small HTTP client over libcurl for the program's own outgoing calls (optimisation
// services, the container engine's Unix socket, downloads): one request and its reply, whole or
// piece by piece as it arrives; bodies sent from memory or read while they go out; answers
// capped at a size; cancellation through a Context; and proxies chosen here so that loopback
// addresses are never sent through one.
//
// Paths go out exactly as written: libcurl would otherwise fold "/a/../b" into "/b", and an
// identifier of ".." taken from the user would then name another resource.
//
// Only http and https addresses are requested, the first one included: an address that comes
// from a document ("file:///etc/passwd") fails as an unsupported protocol.
//
// Redirects are not followed unless a request asks for it, and then only to the same scheme,
// host and port unless the request decides each hop itself: a redirect must never carry the
// request's credentials to a server the caller did not name.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace vexa::curlx {

// Failures callers tell apart with Is(); the message adds the method, the address and what
// libcurl said. A context that ended reports its own error (kErrCanceled, kErrDeadlineExceeded).
inline constexpr ErrorId kErrConnect{"connection failed"};  // refused, unresolvable host
inline constexpr ErrorId kErrTimeout{"timed out"};          // the request's own time limit
inline constexpr ErrorId kErrRedirectRefused{"redirect refused"};
inline constexpr ErrorId kErrTooManyRedirects{"too many redirects"};
// `on_head` or `on_body` returns this to stop reading: the exchange then ends there and Do
// returns the answer as far as it came, without an error.
inline constexpr ErrorId kErrStopReading{"stop reading"};
// A line (or a server-sent event) longer than its reader allows.
inline constexpr ErrorId kErrLineTooLong{"line too long"};
// The address (or method) cannot be sent at all: libcurl refused it before connecting.
inline constexpr ErrorId kErrBadRequest{"request cannot be built"};
// Finer kinds of a failed exchange, found with Is() beside kErrConnect: the host name did not
// resolve, or the TLS handshake or the server's certificate failed.
inline constexpr ErrorId kErrResolve{"host name not resolved"};
inline constexpr ErrorId kErrTLS{"TLS failed"};
// Finer kinds still, for callers that decide whether a failed exchange is worth another
// attempt: the server reset the connection (ECONNRESET or EPIPE while receiving or sending);
// the answer ended before it was whole, or nothing came at all; an HTTP/2 stream was reset
// (its code in HTTP2StreamDetail) or the HTTP/2 connection was lost; and, beside kErrTLS, a
// server certificate that was refused (not trusted, wrong host, invalid) as opposed to a
// handshake the server broke off.
inline constexpr ErrorId kErrConnectionReset{"connection reset"};
inline constexpr ErrorId kErrUnexpectedEOF{"unexpected end of input"};
inline constexpr ErrorId kErrHTTP2Stream{"HTTP/2 stream reset"};
inline constexpr ErrorId kErrHTTP2Lost{"HTTP/2 connection lost"};
inline constexpr ErrorId kErrCertificate{"certificate refused"};
struct HTTP2StreamDetail : ErrorDetail {
  uint32_t stream_id = 0;
  uint32_t code = 0;  // the HTTP/2 error code the stream ended with
};
// Beside kErrTLS: the server's certificate chain leads to an authority the trust store does not
// hold (a self-signed certificate, or a proxy that re-signs traffic with its own authority).
inline constexpr ErrorId kErrUnknownAuthority{"certificate signed by unknown authority"};
// Request::check_address refused every address the request could have connected to; the
// error Do returns is the refusal itself, with this id beside it.
inline constexpr ErrorId kErrAddressRefused{"address refused"};

// Bytes that all requests of one operation may bring together. Share one between the requests
// through Request::budget; it is not locked, so the requests run one after another.
struct ByteBudget {
  int64_t left = 0;
};

// How far an exchange has come; a total of 0 means not known (yet).
struct Progress {
  int64_t sent = 0;
  int64_t send_total = 0;
  int64_t received = 0;
  int64_t receive_total = 0;
};

struct Response;

// Open connections kept between requests and shared by all that carry the same cache, from any
// number of threads at once (each request is still one exchange on its caller's thread).
class Connections {
 public:
  Connections();
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

struct Request {
  std::string method = "GET";
  std::string url;  // for a Unix socket, "http://localhost/path"
  httpx::Header header;
  std::string body;
  // A body read while it is sent, in place of `body` (never held whole in memory). With
  // `body_size` -1 the length is not announced and the body goes out chunked. A read error
  // ends the exchange and is returned by Do. Such a body is read once: a 307 or 308 answer,
  // which asks for it again, is returned as the answer even when redirects are followed.
  std::shared_ptr<httpx::Body> body_stream;
  int64_t body_size = -1;
  std::string unix_socket;  // dial this socket instead of the URL's host
  // 0: only the context limits the call. Covers the whole exchange, redirects included.
  std::chrono::milliseconds timeout{0};
  // TLS client settings for servers that ask for them (a container engine over TCP).
  std::string ca_file, cert_file, key_file;
  // PEM certificates to trust instead of the system's, held in memory (a region's own
  // authority); takes the place of `ca_file`.
  std::string ca_pem;
  // The server's certificate is not checked at all. Only for a server whose record says so.
  bool insecure_skip_verify = false;

  // At most this many bytes of the answer's body are kept (or handed to `on_body`); past it
  // the transfer stops and the answer is marked `truncated`. 0: no cap.
  int64_t max_body = 0;
  // Redirects (301, 302, 303, 307, 308 with a Location) followed, at most this many. 0: a
  // redirect is returned as the answer.
  int max_redirects = 0;
  // Decides each redirect before it is taken (`from` answered, `to` is where it leads, already
  // resolved); an error refuses it. Without it only the same scheme, host and port are
  // followed. Either way only http and https addresses are followed, and a hop to another
  // scheme, host or port carries neither the user information of the address nor the
  // request's Authorization, Proxy-Authorization and Cookie fields.
  std::function<Result<void>(const std::string& from, const std::string& to)> on_redirect;
  // Every redirect hop goes without the user information of its address and without the
  // request's Authorization, Proxy-Authorization and Cookie fields, even on the same host: the
  // credentials reach the address the caller named and nothing else.
  bool credentials_first_hop_only = false;
  // Each network address about to be connected (an IP address text, after name resolution,
  // for every hop and every attempt) is shown here first; an error refuses that connection. A
  // request that could connect nowhere returns the (last) refusal as it stands, with
  // kErrAddressRefused beside it, so the caller reports its own words rather than libcurl's.
  std::function<Result<void>(const std::string& ip)> check_address;
  // No proxy at all, whatever the environment says.
  bool no_proxy = false;
  // The limit on connecting, TLS handshake included; 0: libcurl's own.
  std::chrono::milliseconds connect_timeout{0};
  // A transfer that moves fewer than `low_speed_bytes` bytes a second for `low_speed_time` is
  // abandoned with kErrTimeout, so a server that stalls cannot hold a request without an
  // overall limit forever. 0: no such limit.
  int64_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Names answered without asking the resolver, as "host:port:address" (for tests that give a
  // name to a loopback server).
  std::vector<std::string> resolve;
  // With a budget the body is read up to the smaller of `max_body` (when set) and what the
  // budget has left, plus one byte: an answer past that bound is marked `over_limit` (and
  // `over_budget` when the budget was the smaller bound) and takes nothing off the budget; any
  // other answer's body bytes are taken off it.
  std::shared_ptr<ByteBudget> budget;
  // Connections kept for later requests carrying the same cache; none: each request opens
  // its own and closes it.
  std::shared_ptr<Connections> connections;
  // A transfer that fails once the answer's head is in is not an error of Do: the answer is
  // returned with the body read so far and the failure in Response::body_error.
  bool keep_partial = false;

  // Speak HTTP/2 over a plain connection without asking first (h2c with prior knowledge), for
  // servers that offer nothing else. Over https libcurl offers HTTP/2 on its own.
  bool http2_prior_knowledge = false;

  // Connect to this IP address instead of resolving the URL's host (the host name still names
  // the server in the request and for TLS), so no second resolution can lead elsewhere.
  std::string connect_address;

  // Streaming: called once the final answer's status line and header are in, before any of
  // its body. An error ends the exchange and is returned by Do.
  std::function<Result<void>(const Response& head)> on_head;
  // When set, the body is handed over here piece by piece as it arrives instead of being
  // collected in Response::body. An error ends the exchange and is returned by Do.
  std::function<Result<void>(std::string_view chunk)> on_body;
  // Called as bytes move both ways (and about once a second while nothing moves).
  std::function<void(const Progress&)> on_progress;
};

struct Response {
  int status = 0;
  std::string reason;  // the status line's phrase as the server sent it ("" over HTTP/2)
  httpx::Header header;
  std::string body;
  bool truncated = false;  // the body passed Request::max_body and was cut there
  bool over_limit = false;   // with Request::budget: the body passed its bound
  bool over_budget = false;  // ... and the bound was what the budget had left
  std::string url;         // the address that answered (the last one after redirects)
  // From the start of Do until the answer's head was in (the body's reading not included).
  std::chrono::nanoseconds head_elapsed{0};
  // With Request::keep_partial: why the body ended early, the context's error included.
  std::optional<Error> body_error;
};

// Sends the request and reads the reply. A reply of any status is a Response; only a failure
// to get one is an error (the context's own error when it ended first). Callbacks run on the
// calling thread.
Result<Response> Do(const Context& ctx, const Request& req);

// The text to show for a failure of Do: what went wrong, without the method and the address
// that Do's message begins with (an address may carry a credential). Other errors give their
// own message.
std::string Cause(const Error& err);

// An `on_redirect` that lets every hop through, for fetches of public documents that may
// move to another host (a download site's mirror).
Result<void> AnyHost(const std::string& from, const std::string& to);

// The proxy for `url` from HTTP_PROXY/HTTPS_PROXY/NO_PROXY (either case); "" for none.
// Loopback hosts and Unix sockets never use a proxy.
std::string ProxyFor(const std::string& url);

// Lines of a line-delimited body, handed over one by one as the body arrives. A line ends at
// "\n" (a "\r" before it is dropped). Feed it the body's pieces (Sink() does that for
// Request::on_body), then call Finish() for a last line that has no line end. The reader must
// outlive the exchange it is given to.
class LineReader {
 public:
  using LineFn = std::function<Result<void>(std::string_view line)>;
  // A line longer than `max_line` bytes fails with kErrLineTooLong.
  LineReader(size_t max_line, LineFn fn) : max_(max_line), fn_(std::move(fn)) {}

  Result<void> Feed(std::string_view chunk);
  Result<void> Finish();
  std::function<Result<void>(std::string_view)> Sink() {
    return [this](std::string_view chunk) { return Feed(chunk); };
  }

 private:
  friend class EventReader;
  LineReader(size_t max_line, LineFn fn, bool cr_ends_line)
      : max_(max_line), cr_ends_line_(cr_ends_line), fn_(std::move(fn)) {}
  Result<void> Emit(std::string_view line);

  size_t max_;
  bool cr_ends_line_ = false;
  bool skip_lf_ = false;  // the last piece ended in "\r": a "\n" next belongs to it
  std::string partial_;
  LineFn fn_;
};

// One server-sent event. `event` is "" when the server named no type; `id` is the last id
// the stream set (kept across events, as a reconnection sends it back).
struct Event {
  std::string event;
  std::string data;  // the data lines joined by "\n"
  std::string id;
  int64_t retry_ms = -1;  // the reconnection time the stream last asked for, -1 when none
};

// Server-sent events read from a body as it arrives, handed over one by one. Lines end at
// "\r\n", "\n" or "\r"; comments and unknown fields are skipped; an event without data is not
// handed over, nor one the stream ended before its blank line. A line or an event's data longer
// than `max` bytes fails with kErrLineTooLong.
class EventReader {
 public:
  using EventFn = std::function<Result<void>(const Event&)>;
  EventReader(size_t max, EventFn fn);

  Result<void> Feed(std::string_view chunk) { return lines_.Feed(chunk); }
  std::function<Result<void>(std::string_view)> Sink() {
    return [this](std::string_view chunk) { return Feed(chunk); };
  }
  // The last id the stream set, for a reconnection's Last-Event-ID.
  const std::string& last_id() const { return id_; }

 private:
  Result<void> Line(std::string_view line);

  size_t max_;
  EventFn fn_;
  LineReader lines_;
  bool started_ = false;
  std::string event_, data_, id_;
  int64_t retry_ms_ = -1;
};

}  // namespace vexa::curlx
