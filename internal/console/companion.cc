// Building and mounting the (so far empty) companion.
#include "internal/console/companion.h"

#include "internal/config/config.h"
#include "internal/debuglog/debuglog.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/localfs/localfs.h"

namespace vexa::console {

Result<void> Companion::RegisterHandlers(Router& router) {
  Handler not_found = [](httpx::ResponseWriter& w, httpx::Request&) {
    jsonhttp::Error(w, 404, "not found");
  };
  VEXA_CHECK(router.Handle("/api/companion/", not_found));
  VEXA_CHECK(router.Handle("/api/verify/", not_found));
  return Ok();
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
