// One in-memory request to the verification API, for the fixtures of its tests.
#pragma once

#include <memory>
#include <string>

#include "internal/companion/programs/programs.h"
#include "internal/httpx/http.h"

namespace vexa::companion::programs {

// Answers `method path?query` with `body` into `w`.
inline void ServeRequest(const API& api, httpx::Recorder& w, const std::string& method, const std::string& path,
                         const std::string& body, const std::string& query = "") {
  httpx::Request r;
  r.method = method;
  r.path = path;
  r.raw_query = query;
  r.body = std::make_shared<httpx::StringBody>(body);
  api.ServeHTTP(w, r);
}

}  // namespace vexa::companion::programs
