// The companion as the console mounts it. Until the companion's own areas exist it is an
// empty one: its two route trees answer every request with the companion's JSON not-found,
// so that the page's calls never fall through to the page itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/console/router.h"

namespace vexa::console {

struct CompanionOptions {
  std::string ConfigDir;
  std::vector<std::string> AllowedOrigins;
  // A fresh copy of the local service registry (name -> "host:port") at each call.
  std::function<std::map<std::string, std::string>()> LocalServices;
  std::string Version;
  bool OptimizeEnabled = false;
  std::function<void(const std::string&)> Logf;
};

class Companion : public HandlerRegistrar {
 public:
  Companion(Context ctx, CompanionOptions opts) : ctx_(std::move(ctx)), opts_(std::move(opts)) {}
  // Mounts "/api/companion/" and "/api/verify/".
  Result<void> RegisterHandlers(Router& router) override;
  // Returns once the companion has stopped after its context ended.
  void Wait() {}
  const CompanionOptions& options() const { return opts_; }

 private:
  Context ctx_;
  CompanionOptions opts_;
};

// Completes the options the console owns (its folder, the registry view, the version, the
// logger) and builds the companion. Fails when the local folder cannot be found.
Result<std::shared_ptr<Companion>> NewCompanionAPI(
    Context ctx, CompanionOptions opts,
    std::function<std::map<std::string, std::string>()> local_services);

}  // namespace vexa::console
