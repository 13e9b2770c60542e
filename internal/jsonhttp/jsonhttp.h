// JSON replies of the console's and the companion's APIs: success and failure answers, the
// method check, strict request-body decoding at any depth, the `limit` query value, and the
// status that an error carries from where it was understood up to the handler that answers.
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
// Like Send, with "<", ">" and "&" inside strings written as \u003c, \u003e and \u0026, for
// answers that carry texts from elsewhere (project names, hosts) which a page might show.
void SendEscaped(httpx::ResponseWriter& w, int status, const nlohmann::json& value);
void SendEscaped(httpx::ResponseWriter& w, int status, const nlohmann::ordered_json& value);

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

// What a body may hold: a table of the members an object may have, nested as deep as the
// body is. Member names match exactly, else ignoring case (simple Unicode folding), as Go's
// decoder does. A `null` value leaves its destination untouched; declared members that are
// absent do too, and their `present` flag stays as it was.
class Members {
 public:
  Members& String(std::string name, std::string* out, bool* present = nullptr);
  Members& Bool(std::string name, bool* out, bool* present = nullptr);
  Members& Int(std::string name, int64_t* out, bool* present = nullptr);
  Members& Double(std::string name, double* out, bool* present = nullptr);
  Members& Strings(std::string name, std::vector<std::string>* out, bool* present = nullptr);
  // Any JSON value, kept as its compact text (members in the order given), for the caller to
  // read further.
  Members& Raw(std::string name, std::string* out, bool* present = nullptr);
  // A nested object with its own members.
  Members& Object(std::string name, Members* nested, bool* present = nullptr);
  // A list of objects. `start` runs when the list is met (before its first element);
  // `element` runs once per element, in order, and declares that element's destinations in
  // the empty table it is given. Each element is decoded before the next one is declared.
  Members& ObjectList(std::string name, std::function<void()> start,
                      std::function<void(Members& element)> element, bool* present = nullptr);
  // The common form: the elements replace the contents of `out`, each one declared by
  // `bind(table, entry)`.
  template <typename T, typename Bind>
  Members& Objects(std::string name, std::vector<T>* out, Bind bind, bool* present = nullptr) {
    return ObjectList(
        std::move(name), [out] { out->clear(); },
        [out, bind](Members& element) { bind(element, out->emplace_back()); }, present);
  }

  enum class Kind { kString, kBool, kInt, kDouble, kStrings, kRaw, kObject, kObjects };
  struct Member {
    std::string name;
    Kind kind;
    void* out;
    bool* present;
    std::function<void()> start;             // kObjects only
    std::function<void(Members&)> element;  // kObjects only
  };
  const std::vector<Member>& members() const { return members_; }

 private:
  Members& Add(std::string name, Kind kind, void* out, bool* present);
  std::vector<Member> members_;
};

// How strictly a body is read. The defaults are Go's decoder with unknown fields disallowed:
// an undeclared member at any depth is refused and of a member given twice the last one wins.
struct DecodeOptions {
  // Skip undeclared members instead of refusing them.
  bool ignore_unknown = false;
  // Refuse a member given twice, by the same name or by two names that match alike.
  bool refuse_duplicates = false;
  // Deeper nesting of objects and lists is refused while parsing, before anything is built.
  int max_depth = 512;
};
// The strict reading of request bodies: unknown and duplicate members refused at every depth.
inline DecodeOptions Strict() { return DecodeOptions{.refuse_duplicates = true}; }

// Reads one JSON value of at most `limit` bytes from the request body into `dest`. Failures
// are StatusError 400 "invalid JSON body: ..." naming the member's path ("rules[2].id") where
// one is at fault; no reply is written.
std::optional<vexa::Error> Decode(httpx::ResponseWriter& w, httpx::Request& r, int64_t limit,
                                  Members& dest, const DecodeOptions& opts = {});
// The same for a body that may be any JSON value: its compact text.
std::optional<vexa::Error> DecodeRaw(httpx::ResponseWriter& w, httpx::Request& r,
                                     int64_t limit, std::string* dest);
// Decodes `text`, which must hold exactly one JSON value (white space around it aside), into
// `dest`: for a Raw member read further, a file or a child's answer. Errors are plain
// "json: ..." texts without a status.
std::optional<vexa::Error> Unmarshal(std::string_view text, Members& dest,
                                     const DecodeOptions& opts = {});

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
