// The savings frontier: its period is checked, and the answer says why the quality side of
// the analysis is not served.
#pragma once

#include <string_view>

#include "internal/companion/tokenomics/kit/kit.h"
#include "internal/httpx/http.h"

namespace vexa::companion::tokenomics::frontier {

bool Handles(std::string_view path);

class API {
 public:
  explicit API(kit::Deps deps) : deps_(std::move(deps)) {}
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const;

 private:
  kit::Deps deps_;
};

}  // namespace vexa::companion::tokenomics::frontier
