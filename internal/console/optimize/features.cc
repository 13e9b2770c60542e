// Which optimisation features the services behind the console offer: eight probes, one request
// each, run at once. A fully decided result is kept until an address of a probed surface
// changes; a result with anything undecided is probed again at the next request.
#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/taskgroup.h"
#include "internal/base/urlx.h"
#include "internal/console/optimize/optimize_api.h"
#include "internal/console/optimize/tables.h"
#include "internal/console/optimize/upstream.h"
#include "internal/curlx/curlx.h"
#include "internal/debuglog/debuglog.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::console::optimize {
namespace {

constexpr int64_t kMaxProbeAnswer = 16 << 20;

struct Decision {
  std::string served;
  std::string reason;
};
using Decide = Decision (*)(int status, const std::string& body);

Decision NotServed(int status) {
  if (status == 404) return {"no", "the service has no such route"};
  return {"unknown", Sprintf("the service answered %d", status)};
}

bool Success(int status) { return status >= 200 && status <= 299; }

// The route answers 400 to a request it cannot take: it exists.
Decision StatusIs400(int status, const std::string&) {
  if (status == 400) return {"yes", ""};
  return NotServed(status);
}

Decision RouteExists(int status, const std::string&) {
  if (Success(status) || status == 403) return {"yes", ""};
  return NotServed(status);
}

// Whether the answer is an object with a member `key`; nothing when it is no object.
std::optional<bool> TopLevelKey(const std::string& body, std::string_view key) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j.contains(key);
}

Decision StatesPipeline(int status, const std::string& body) {
  if (!Success(status)) return NotServed(status);
  auto has = TopLevelKey(body, "pipeline");
  if (!has) return {"unknown", "the answer is not a JSON object"};
  if (*has) return {"yes", ""};
  return {"no", "the router does not state its pipeline"};
}

Decision DividesSpend(int status, const std::string& body) {
  if (Success(status)) return {"yes", ""};
  if (status == 400 && body.find("division-not-known") != std::string::npos) {
    return {"no", "the portfolio does not divide spend by app"};
  }
  return NotServed(status);
}

Decision ListsRegistered(int status, const std::string& body) {
  if (!Success(status)) return NotServed(status);
  auto has = TopLevelKey(body, "registered");
  if (!has) return {"unknown", "the answer is not a JSON object"};
  if (*has) return {"yes", ""};
  return {"no", "the router lists only the working set of use cases"};
}

struct FeatureProbe {
  std::string_view feature;
  std::string_view key;  // a route key of the services table
  std::string_view path;
  Decide decide;
};

constexpr std::string_view kSpendDivisions = "spend-divisions";

constexpr FeatureProbe kFeatureProbes[] = {
    {"trainer-serving", "training", "/v1/training/capacity/device-hours?by=probe", StatusIs400},
    {"assessment", "assessment", "/v1/assessment/serving-density/catalogs", RouteExists},
    {"gateway-pipeline", "routing", "/v1/routing/info", StatesPipeline},
    {kSpendDivisions, "spend", "", DividesSpend},
    {"routing-use-cases", "routing", "/v1/routing/use-cases?registered=true", ListsRegistered},
    {"portfolio-money", "spend", "/v1/spend/windows", StatusIs400},
    {"rollout", "rollout", "/v1/rollout/info", RouteExists},
    {"evaluation", "evaluation", "/v1/evaluation/monitors", RouteExists},
};


// "2026-10-01T13:00:00Z": the whole UTC hour `back` hours before the current one.
std::string WholeHour(std::chrono::system_clock::time_point now, int back) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  t = t - t % 3600 - back * 3600;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Spend of the last whole hour, divided by app: a portfolio that cannot divide says so.
std::string SpendDivisionsPath() {
  auto now = std::chrono::system_clock::now();
  return "/v1/spend?from=" + url::QueryEscape(WholeHour(now, 1)) +
         "&to=" + url::QueryEscape(WholeHour(now, 0)) + "&by=app";
}

}  // namespace

void OptimizeAPI::ForgetFeatures() const {
  std::lock_guard lock(seen_mu_);
  seen_addresses_.clear();
  seen_states_.reset();
}

void OptimizeAPI::Features(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (!enabled_) return optimizeenv::RefuseNotEnabled(w);
  if (!jsonhttp::Allow(w, r, {"GET"})) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& st : FeatureStates(r.context())) {
    nlohmann::ordered_json one{{"id", st.id}, {"served", st.served}};
    if (!st.reason.empty()) one["reason"] = st.reason;
    list.push_back(std::move(one));
  }
  jsonhttp::Send(w, 200, nlohmann::ordered_json{{"features", std::move(list)}});
}

std::vector<FeatureState> OptimizeAPI::FeatureStates(const Context& ctx) const {
  // The key: where every probed surface lives now, so that a moved address probes again.
  std::string key;
  for (const auto& row : kFeatureProbes) {
    std::string_view surface = ServiceOf(row.key)->surface;
    auto resolved = Resolve(surface);
    std::string address = resolved.ok() ? resolved->address : "!" + resolved.error().message();
    while (!address.empty() && address.back() == '/') address.pop_back();
    key += Sprintf("%s=%s\n", surface, address);
  }
  {
    std::lock_guard lock(seen_mu_);
    if (seen_states_ && seen_addresses_ == key) return *seen_states_;
  }

  std::vector<FeatureState> states(std::size(kFeatureProbes));
  TaskGroup probes;
  for (size_t i = 0; i < states.size(); ++i) {
    probes.Go([this, &ctx, &states, i]() -> Result<void> {
      const FeatureProbe& row = kFeatureProbes[i];
      FeatureState& st = states[i];
      st.id = std::string(row.feature);
      std::string path = row.feature == kSpendDivisions ? SpendDivisionsPath() : std::string(row.path);
      auto got = Call(ctx, row.key, "GET", path, std::nullopt, probe_timeout_);
      if (!got.ok()) {
        // No address, or one in the clear: the feature is not there to be had.
        st.served = jsonhttp::StatusOf(got.error()) == 503 ? "no" : "unknown";
        st.reason = got.error().message();
        return Ok();
      }
      auto [status, body] = *got;
      Decision d;
      if (status == 401) {
        d = {"unknown", Error(kErrNotSignedIn).message()};
      } else if (status < 500) {
        d = row.decide(status, body);
      } else {
        d = {"unknown", Sprintf("the %s service answered %d", row.key, status)};
      }
      st.served = std::move(d.served);
      st.reason = std::move(d.reason);
      return Ok();
    });
  }
  (void)probes.Wait();

  bool decided = true;
  for (const auto& st : states) decided = decided && st.served != "unknown";
  std::lock_guard lock(seen_mu_);
  seen_addresses_ = key;
  if (decided) {
    seen_states_ = states;
  } else {
    seen_states_.reset();
  }
  return states;
}

Result<std::pair<int, std::string>> OptimizeAPI::Call(const Context& ctx, std::string_view key,
                                                       std::string_view method,
                                                       std::string_view path,
                                                       const std::optional<std::string>& body,
                                                       std::chrono::milliseconds bound) const {
  const Service* service = ServiceOf(key);
  if (!service) return jsonhttp::Errorf(500, "the console has no Optimize service %q", key);
  auto resolved = Resolve(service->surface);
  if (!resolved.ok()) {
    return jsonhttp::Errorf(503, "no %s service to read: %v", service->surface, resolved.error());
  }
  std::string address = resolved->address;
  while (!address.empty() && address.back() == '/') address.pop_back();
  if (optimizeenv::InTheClear(address)) {
    return optimizeenv::RefuseInTheClear(Sprintf("the %s service", service->surface), address);
  }
  const std::string shown = optimizeenv::Redacted(address);

  auto [bounded, cancel] = WithTimeout(ctx, bound);
  auto token = Bearer(bounded, address, resolved->source);
  if (!token.ok()) {
    cancel();
    if (bounded.Done()) return jsonhttp::Errorf(504, "signing in didn't finish in time");
    debuglog::DebugLog("Optimize relay: no session for %s: %v", shown, token.error());
    return jsonhttp::Errorf(401, "%s", Error(kErrNotSignedIn).message());
  }

  curlx::Request req;
  req.method = std::string(method);
  req.url = WithoutUserinfo(address) + std::string(path);
  req.header.Set("Authorization", "Bearer " + *token);
  req.header.Set("Accept", "application/json");
  if (body) {
    req.body = *body;
    req.header.Set("Content-Type", "application/json");
  }
  // A longer answer is cut at the cap; the probes read only its start.
  req.max_body = kMaxProbeAnswer;
  req.keep_partial = true;
  auto answer = curlx::Do(bounded, req);
  cancel();
  if (!answer.ok()) {
    return jsonhttp::Errorf(502, "the %s service at %s did not answer: %v", service->surface,
                            shown, answer.error());
  }
  if (answer->status >= 300 && answer->status <= 399) {
    std::string msg = Sprintf("the %s service at %s redirected", service->surface, shown);
    std::string to = RedirectTarget(address, std::string(path), answer->header.Get("Location"));
    if (!to.empty()) msg += " to " + optimizeenv::Redacted(to);
    return jsonhttp::Errorf(502, "%s", msg);
  }
  if (answer->body_error) {
    return jsonhttp::Errorf(502, "the %s service's answer was cut short: %v", service->surface,
                            *answer->body_error);
  }
  return std::make_pair(answer->status, std::move(answer->body));
}

}  // namespace vexa::console::optimize
