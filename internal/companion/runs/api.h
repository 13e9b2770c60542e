// The read-only HTTP area of run records behind the companion: the listings and single reads
// of evaluation and red-team runs (records and test-kit reports), the build runs and the
// red-team corpora of a registered project.
//
//   runs::API api({.Project = lookup});
//   api.ServeHTTP(w, r);  // r.path below "/api/companion", such as "/specify/p1/runs/evals"
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "internal/httpx/http.h"

namespace vexa::companion::runs {

struct Options {
  // The folder of a registered project, none when the id is unknown or the registry unreadable.
  std::function<std::optional<std::string>(const std::string& id)> Project;
};

class API {
 public:
  explicit API(Options opts) : opts_(std::move(opts)) {}
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const;

 private:
  Options opts_;
};

}  // namespace vexa::companion::runs
