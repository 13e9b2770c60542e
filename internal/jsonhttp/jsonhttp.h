// JSON replies of the console's and the companion's APIs: success and failure answers, the
// method check, strict request-body decoding, the `limit` query value, and the status that an
// error carries from where it was understood up to the handler that answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace vexa::jsonhttp {

// ---- errors that carry an HTTP status ----

// A StatusError is an Error whose message is `msg` alone (a kept cause's text is not added)
// and which carries `status`. Wrapping it keeps the status: StatusOf finds the innermost.
Error MakeStatusError(int status, std::string msg, const Error* cause = nullptr);

template <typename... A>
Error Errorf(int status, std::string_view format, const A&... args) {
  return MakeStatusError(status, Sprintf(format, args...));
}
template <typename... A>
Error Wrapf(int status, const Error& cause, std::string_view format, const A&... args) {
  return MakeStatusError(status, Sprintf(format, args...), &cause);
}

// The status carried by `err` or anything it wraps; 500 when none, or when there is no error.
int StatusOf(const Error* err);
inline int StatusOf(const Error& err) { return StatusOf(&err); }
inline int StatusOf(const std::optional<Error>& err) { return StatusOf(err ? &*err : nullptr); }

// ---- replies ----

// Writes `value` as compact JSON ("<", ">" and "&" kept as they are) and a line feed, with
// Content-Type application/json. A value JSON cannot carry (a NaN, an infinity) answers 500
// {"error":"the answer cannot be written as JSON"} instead; nothing partial is ever written.
void Send(httpx::ResponseWriter& w, int status, const nlohmann::json& value);
void Send(httpx::ResponseWriter& w, int status, const nlohmann::ordered_json& value);
// The same for a value the caller has encoded itself (without the line feed); an error
// answers the fixed 500 body.
void SendEncoded(httpx::ResponseWriter& w, int status, const Result<std::string>& encoded);

// Starts a server-sent-event reply and returns the function that pushes what was written.
std::function<Result<void>()> EventStream(httpx::ResponseWriter& w);

// {"error": message} with `status`.
void Error(httpx::ResponseWriter& w, int status, std::string_view message);
// {"error": the error's full text} with the status it carries.
void Fail(httpx::ResponseWriter& w, const vexa::Error& err);

// True when the request's method is one of `methods`; otherwise answers 405 with an Allow
// header and returns false.
bool Allow(httpx::ResponseWriter& w, const httpx::Request& r,
           const std::vector<std::string>& methods);

// The JSON encoding of a value, for callers that build replies by hand (Go's rules: compact,
// no HTML escaping, map members in key order). Fails for NaN and infinities.
Result<std::string> Encode(const nlohmann::json& value);
Result<std::string> Encode(const nlohmann::ordered_json& value);

// ---- request bodies ----

// What a body may hold: a table of the members an object may have. A member that is not
// declared is refused; declared members that are absent leave their destination untouched.
class Members {
 public:
  Members& String(std::string name, std::string* out, bool* present = nullptr);
  Members& Bool(std::string name, bool* out, bool* present = nullptr);
  Members& Int(std::string name, int64_t* out, bool* present = nullptr);
  Members& Double(std::string name, double* out, bool* present = nullptr);
  Members& Strings(std::string name, std::vector<std::string>* out, bool* present = nullptr);
  // Any JSON value, kept as its compact text, for the caller to read further.
  Members& Raw(std::string name, std::string* out, bool* present = nullptr);
  // A nested object with its own members.
  Members& Object(std::string name, Members* nested, bool* present = nullptr);

  enum class Kind { kString, kBool, kInt, kDouble, kStrings, kRaw, kObject };
  struct Member {
    std::string name;
    Kind kind;
    void* out;
    bool* present;
  };
  const std::vector<Member>& members() const { return members_; }

 private:
  Members& Add(std::string name, Kind kind, void* out, bool* present);
  std::vector<Member> members_;
};

// Reads one JSON value of at most `limit` bytes from the request body into `dest`. Failures
// are StatusError 400 "invalid JSON body: ..."; no reply is written.
std::optional<vexa::Error> Decode(httpx::ResponseWriter& w, httpx::Request& r, int64_t limit,
                                  Members& dest);
// The same for a body that may be any JSON value: its compact text.
std::optional<vexa::Error> DecodeRaw(httpx::ResponseWriter& w, httpx::Request& r,
                                     int64_t limit, std::string* dest);

// ---- small shapes ----

// The `limit` query value: the fallback when empty, else a whole number from 1 to `maximum`.
Result<int> Limit(std::string_view text, int fallback, int maximum);

// True for identifiers that may stand as one path segment or a file name: 1 to 128 ASCII
// letters, digits, ".", "_" or "-", the first a letter or digit.
bool PathSegment(std::string_view s);
// The pattern behind PathSegment, for callers that need its text.
inline constexpr const char* kPathSegmentPattern = "^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$";

// An absent list is written as [] rather than null.
template <typename T>
std::vector<T> List(const std::optional<std::vector<T>>& list) {
  return list ? *list : std::vector<T>{};
}
// The empty text is written as null.
nlohmann::json OrNull(std::string_view text);

}  // namespace vexa::jsonhttp
