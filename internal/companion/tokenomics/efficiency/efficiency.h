// Efficiency analysis: where a period's model spend is wasted and what could be saved, use
// case by use case, with the evidence and the configuration line for each change.
#pragma once

#include <string_view>

#include "internal/companion/tokenomics/kit/kit.h"
#include "internal/httpx/http.h"

namespace vexa::companion::tokenomics::efficiency {

bool Handles(std::string_view path);

class API {
 public:
  explicit API(kit::Deps deps) : deps_(std::move(deps)) {}
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const;

 private:
  kit::Deps deps_;
};

}  // namespace vexa::companion::tokenomics::efficiency
