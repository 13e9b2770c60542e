#include "internal/companion/tokenomics/frontier/frontier.h"

#include <nlohmann/json.hpp>

namespace vexa::companion::tokenomics::frontier {

namespace {

constexpr std::string_view kPath = "/optimize/frontier/savings";

const nlohmann::ordered_json& NoQuality() {
  static const nlohmann::ordered_json answer = [] {
    nlohmann::ordered_json a = nlohmann::ordered_json::object();
    a["unavailable"] = kit::ToJSON(kit::Unavailable{
        "production",
        "frontier-quality",
        {"A quality bar per use case, and a frontier read",
         "A dataset from captures, with the recorded answer as reference",
         "Reference-based and pairwise judging, with cost per case",
         "Replay through the gateway with a model pin"},
        "No shipped service holds a quality bar or measures quality on recorded traffic."});
    return a;
  }();
  return answer;
}

}  // namespace

bool Handles(std::string_view path) { return path == kPath; }

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (r.path != kPath) {
    jsonhttp::Error(w, 404, "no such route: " + r.path);
    return;
  }
  if (!jsonhttp::Allow(w, r, {"POST"})) return;
  auto period = kit::Decode<kit::Period>(w, r);
  if (!period.ok()) return kit::Fail(w, period.error());
  if (auto err = period->Check(deps_.CLIContext)) return kit::Fail(w, *err);
  deps_.Send(w, 200, NoQuality());
}

}  // namespace vexa::companion::tokenomics::frontier
