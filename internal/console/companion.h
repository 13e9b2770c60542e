// The companion as the console mounts it: the companion host built with the options the
// console owns, mounted into the console's route table.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/companion/companion.h"
#include "internal/console/router.h"

namespace vexa::console {
class TraceStorage;
}  // namespace vexa::console

namespace vexa::console {

using CompanionOptions = companion::Options;

class Companion : public HandlerRegistrar {
 public:
  // Builds the companion; cancelling `ctx` starts its orderly stop.
  Companion(Context ctx, CompanionOptions opts);
  // Mounts "/api/companion/" and "/api/verify/".
  Result<void> RegisterHandlers(Router& router) override;
  // Returns once the companion has stopped after its context ended.
  void Wait() { host_->Wait(); }
  const CompanionOptions& options() const { return opts_; }

 private:
  CompanionOptions opts_;
  std::shared_ptr<companion::Companion> host_;
};

// The console's trace store as the companion reads it, over a function giving the store that
// is open at each call (null while none is).
std::shared_ptr<companion::traces::Store> NewConsoleTraces(
    std::function<std::shared_ptr<TraceStorage>()> storage);

// Completes the options the console owns (its folder, the registry view, the version, the
// logger, the trace store) and builds the companion. Fails when the local folder cannot be found.
Result<std::shared_ptr<Companion>> NewCompanionAPI(
    Context ctx, CompanionOptions opts,
    std::function<std::map<std::string, std::string>()> local_services);

}  // namespace vexa::console
