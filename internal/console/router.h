// The console's route table: patterns such as "GET /api/metrics/services/{service}" matched by
// specificity rather than registration order, so that route sets can be mounted in any order
// and the page at "/" still only gets what no API claims.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace vexa::json {
class Writer;
}  // namespace vexa::json

namespace vexa::console {

using Handler = std::function<void(httpx::ResponseWriter&, httpx::Request&)>;

// Pattern syntax: "[METHOD ]/path". A path segment "{name}" matches one segment (its value,
// percent-decoded, lands in Request::path_values), "{name...}" the whole rest, "{$}" only the
// end of a path with a trailing slash; a final "/" makes the pattern a subtree.
//
// Choosing: a pattern with the request's method wins over one without (GET patterns also take
// HEAD); among patterns of one method, literal segments beat wildcards, which beat a subtree.
// A path that is not clean is redirected to its clean form, a subtree's root without its slash
// to the root with it. When patterns match the path but none the method: 405 with "Allow".
// When nothing matches: 404 "404 page not found".
class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Fails for a malformed pattern or one that is already registered.
  Result<void> Handle(std::string_view pattern, Handler handler);
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const;

 private:
  struct Pattern;
  struct Match;
  bool Find(const std::string& method, const std::string& path, Match* out) const;
  std::vector<std::unique_ptr<Pattern>> patterns_;
};

// A set of routes mounted into the console's route table.
class HandlerRegistrar {
 public:
  virtual ~HandlerRegistrar() = default;
  virtual Result<void> RegisterHandlers(Router& router) = 0;
};

// Plain-text error reply: the status, text/plain with charset utf-8, no content sniffing, the
// message and a line feed.
void HttpError(httpx::ResponseWriter& w, std::string_view message, int status);
void NotFound(httpx::ResponseWriter& w);
// `s` safe inside HTML text and quoted attribute values.
std::string HtmlEscape(std::string_view s);
// 200 with application/json: the finished document of `jw` and a line feed; a document left
// unfinished gives a plain 500 "Failed to encode response" instead.
void JSONReply(httpx::ResponseWriter& w, json::Writer& jw);
// A redirect; a relative `url` is taken from the request path's folder. GET and HEAD get the
// small HTML body browsers show when they do not follow.
void Redirect(httpx::ResponseWriter& w, const httpx::Request& r, std::string url, int status);
// The status text of a code ("Moved Permanently"), "" for unknown codes.
std::string_view StatusText(int status);

}  // namespace vexa::console
