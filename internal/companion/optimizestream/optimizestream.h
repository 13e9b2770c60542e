// The wait-stream relay: a console page follows a training run, a serving endpoint or a base
// model until it settles by opening one server-sent event stream. The relay runs the matching
// `vexa optimize training ... wait <id>` as a child, forwards every line it prints as one data
// event, and closes with one `end` event telling how the child ended. A page that goes away
// ends the child at once.
#pragma once

#include <chrono>
#include <string_view>

#include "internal/companion/optimizecli/optimizecli.h"
#include "internal/httpx/http.h"

namespace vexa::companion::optimizestream {

struct Options {
  optimizecli::Runner Optimize;
};

// True exactly for the relay's one path, "/optimize/stream".
bool Handles(std::string_view path);

class API {
 public:
  // `max_wait` bounds one stream; a page that needs longer opens a new one.
  API(Options opts, std::chrono::milliseconds max_wait) : opts_(std::move(opts)), maxWait_(max_wait) {}

  // GET ?cmd=<wait words>&profile=<the CLI context the page believes it reads>.
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const;

 private:
  Options opts_;
  std::chrono::milliseconds maxWait_;
};

}  // namespace vexa::companion::optimizestream
