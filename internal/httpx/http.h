// The console's own view of one HTTP exchange: what a handler reads from a request and writes
// to its reply. Handlers, the JSON reply helpers and their tests use only this, so that the
// server underneath can change without touching them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::httpx {

// Header fields keyed case-insensitively; each name keeps its values in the order added.
class Header {
 public:
  // The first value of `name`, or "" when there is none.
  std::string Get(std::string_view name) const;
  const std::vector<std::string>* Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Values(name) != nullptr; }
  // Replaces every value of `name`.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  // Fields in canonical name order ("Content-Type"), for writing out.
  std::vector<std::pair<std::string, std::string>> Lines() const;
  bool empty() const { return fields_.empty(); }

 private:
  struct Field {
    std::string name;  // as first given
    std::vector<std::string> values;
  };
  std::map<std::string, Field> fields_;  // keyed by the lower-cased name
};

// Canonical MIME form of a header name: "content-type" becomes "Content-Type".
std::string CanonicalHeaderKey(std::string_view name);

// The reason phrase of a status code ("Not Found"), "" for codes without one. HTTP/2 answers
// carry no phrase, so clients that show a status line take it from here.
std::string_view StatusText(int status);

// A request body read in pieces. Read answers 0 at the end of the body.
class Body {
 public:
  virtual ~Body() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // From now on a Read that waits longer than `idle` for a byte fails; zero waits without end.
  // Bodies that are not read from a connection ignore it.
  virtual void SetIdleLimit(std::chrono::milliseconds idle) { (void)idle; }
};

// A body held in memory (tests, small relayed requests).
class StringBody : public Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

struct Request {
  std::string method;       // "GET", as sent (case kept)
  std::string path;         // the decoded URL path
  std::string raw_path;     // the path as sent, escapes kept
  std::string raw_query;    // without "?"
  std::string host;         // the Host header (or the authority of an absolute target)
  std::string remote_addr;  // the peer as "host:port", IPv6 hosts in brackets
  Header header;
  std::shared_ptr<Body> body;  // never null once built by a server; may be null in tests
  std::map<std::string, std::string> path_values;  // filled by the route table

  std::string PathValue(const std::string& name) const;
  // The first value of a query parameter ("" when absent), decoded.
  std::string QueryValue(std::string_view name) const;
  // Set by handlers that stopped reading a body part-way: the connection must not be reused.
  bool close_after_reply = false;

  // The exchange's context: it ends when the client hangs up while the handler still runs,
  // and once the handler has returned. A long-lived answer that has nothing to send (a stream
  // waiting for more output) learns this way that nobody listens any more. The server starts
  // watching the connection only when a handler first asks. A request that was not read from
  // a connection (tests, in-process calls) answers a context that never ends, unless its
  // maker set `context_source`.
  Context context() const { return context_source ? context_source() : Context::Background(); }
  std::function<Context()> context_source;
};

// What a ResponseWriter without a connection answers to deadlines and aborts.
inline constexpr ErrorId kErrNotSupported{"not supported"};

// Where a handler writes its reply. The status and header go out with the first Write or
// Flush (200 when WriteHeader was never called).
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Header& header() = 0;
  virtual void WriteHeader(int status) = 0;
  virtual Result<size_t> Write(std::string_view data) = 0;
  // Pushes everything written so far to the client (server-sent events).
  virtual Result<void> Flush() = 0;
  // Bounds for the connection under this reply: a write (or a body read) that has not
  // finished by the time fails; a zero time point clears the bound. Safe to call from another
  // thread while the handler is blocked. Writers without a connection answer
  // kErrNotSupported, which callers count as success.
  virtual Result<void> SetWriteDeadline(std::chrono::steady_clock::time_point at) {
    (void)at;
    return Error(kErrNotSupported);
  }
  virtual Result<void> SetReadDeadline(std::chrono::steady_clock::time_point at) {
    (void)at;
    return Error(kErrNotSupported);
  }
  // Breaks the reply off so that the client sees a broken answer rather than a short one
  // that looks complete.
  virtual Result<void> Abort() { return Error(kErrNotSupported); }
};

// A ResponseWriter that keeps the reply in memory, for tests and for handlers called in-process.
class Recorder : public ResponseWriter {
 public:
  Header& header() override { return header_; }
  void WriteHeader(int status) override;
  Result<size_t> Write(std::string_view data) override;
  Result<void> Flush() override;

  int status() const { return status_ == 0 ? 200 : status_; }
  const std::string& body() const { return body_; }
  // The header as it stood when the status was written.
  const Header& sent_header() const { return wrote_ ? sent_ : header_; }
  int flushes() const { return flushes_; }

 private:
  Header header_, sent_;
  int status_ = 0;
  bool wrote_ = false;
  std::string body_;
  int flushes_ = 0;
};

// Decodes %XX escapes ("+" is kept); false when an escape is malformed.
bool PathUnescape(std::string_view in, std::string* out);
// Decodes a query component ("+" becomes a blank); false when an escape is malformed.
bool QueryUnescape(std::string_view in, std::string* out);

// Whether `s` is an HTTP token (a method, a header field's name): letters, digits and
// !#$%&'*+-.^_`|~, at least one.
bool IsToken(std::string_view s);

// Splits "host:port" (IPv6 hosts in brackets) into its two parts.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);

// What serves one request: reads the request, writes the reply.
using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace vexa::httpx
