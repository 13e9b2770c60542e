#include "internal/companion/tokenomics/tokenomics.h"

#include <memory>

#include "internal/companion/tokenomics/budgets/budgets.h"
#include "internal/companion/tokenomics/efficiency/efficiency.h"
#include "internal/companion/tokenomics/frontier/frontier.h"
#include "internal/companion/tokenomics/hosting/hosting.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::tokenomics {

namespace {

// Position i here claims for handler i of the set; areas still to come join both lists at
// their place.
const std::vector<bool (*)(std::string_view)>& HandlesOf() {
  static const std::vector<bool (*)(std::string_view)> table = {
      &efficiency::Handles,
      &frontier::Handles,
      &budgets::Handles,
      &hosting::Handles,
  };
  return table;
}

}  // namespace

bool Handles(std::string_view path) {
  for (auto claims : HandlesOf()) {
    if (claims(path)) return true;
  }
  return false;
}

API New(kit::ModeFunc mode, kit::Read read, std::string cli_context) {
  kit::Deps deps{std::move(read), std::move(cli_context), std::move(mode)};
  API api;
  auto efficiency_api = std::make_shared<efficiency::API>(deps);
  api.handlers_.push_back(
      [efficiency_api](httpx::ResponseWriter& w, httpx::Request& r) { efficiency_api->ServeHTTP(w, r); });
  auto frontier_api = std::make_shared<frontier::API>(deps);
  api.handlers_.push_back(
      [frontier_api](httpx::ResponseWriter& w, httpx::Request& r) { frontier_api->ServeHTTP(w, r); });
  auto budgets_api = std::make_shared<budgets::API>(deps);
  api.handlers_.push_back(
      [budgets_api](httpx::ResponseWriter& w, httpx::Request& r) { budgets_api->ServeHTTP(w, r); });
  auto hosting_api = std::make_shared<hosting::API>(deps);
  api.handlers_.push_back(
      [hosting_api](httpx::ResponseWriter& w, httpx::Request& r) { hosting_api->ServeHTTP(w, r); });
  return api;
}

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const {
  const auto& claims = HandlesOf();
  for (size_t i = 0; i < claims.size() && i < handlers_.size(); ++i) {
    if (claims[i](r.path)) {
      handlers_[i](w, r);
      return;
    }
  }
  jsonhttp::Error(w, 404, "no such route: " + r.path);
}

}  // namespace vexa::companion::tokenomics
