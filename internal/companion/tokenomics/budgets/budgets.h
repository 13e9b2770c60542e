// The budget monitors: the month's burn of the gateway and of every team, app and use case,
// each measured scope with a month-end forecast. No service holds budget amounts, so the
// answer says so beside the burns.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/companion/tokenomics/budgets/forecast.h"
#include "internal/companion/tokenomics/kit/kit.h"
#include "internal/httpx/http.h"

namespace vexa::companion::tokenomics::budgets {

struct AssessRequest {
  std::string profile;
  std::string at;  // RFC 3339; empty: now
};
void Bind(jsonhttp::Members& m, AssessRequest& r, kit::Binding& b);

bool Handles(std::string_view path);

class API {
 public:
  explicit API(kit::Deps deps, std::function<Time()> now = nullptr);
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const;

 private:
  kit::Deps deps_;
  std::function<Time()> now_;
};

}  // namespace vexa::companion::tokenomics::budgets
