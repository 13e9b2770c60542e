// Building the companion host with the console's own options and mounting it.
#include "internal/console/companion.h"

#include "internal/config/config.h"
#include "internal/debuglog/debuglog.h"
#include "internal/localfs/localfs.h"

namespace vexa::console {

Companion::Companion(Context ctx, CompanionOptions opts)
    : opts_(opts), host_(companion::New(std::move(ctx), std::move(opts))) {}

Result<void> Companion::RegisterHandlers(Router& router) {
  return host_->RegisterHandlers([&router](std::string_view pattern, companion::Handler h) {
    return router.Handle(pattern, std::move(h));
  });
}

Result<std::shared_ptr<Companion>> NewCompanionAPI(
    Context ctx, CompanionOptions opts,
    std::function<std::map<std::string, std::string>()> local_services) {
  VEXA_TRY(opts.ConfigDir, localfs::LocalConfigDirectory());
  opts.LocalServices = std::move(local_services);
  opts.Version = std::string(config::CommandVersion);
  opts.Logf = [](const std::string& line) { debuglog::DebugLog("%s", line); };
  return std::make_shared<Companion>(std::move(ctx), std::move(opts));
}

}  // namespace vexa::console
