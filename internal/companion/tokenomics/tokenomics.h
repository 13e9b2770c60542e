// The token-economics handler set: one set of dependencies, the areas in a fixed order, and
// each request handed to the first area that claims its path.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "internal/companion/tokenomics/kit/kit.h"
#include "internal/httpx/http.h"

namespace vexa::companion::tokenomics {

bool Handles(std::string_view path);

class API {
 public:
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const;

 private:
  friend API New(kit::ModeFunc mode, kit::Read read, std::string cli_context);
  // In the order of the claims table.
  std::vector<std::function<void(httpx::ResponseWriter&, httpx::Request&)>> handlers_;
};

API New(kit::ModeFunc mode, kit::Read read, std::string cli_context);

}  // namespace vexa::companion::tokenomics
