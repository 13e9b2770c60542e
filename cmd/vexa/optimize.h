// The host's hooks that the local console's optimisation API runs on: the signed-in user's
// access token and the projects the login can see, with the api route of each.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/command/env.h"
#include "internal/console/optimize/optimize_api.h"

namespace vexa::cmd {

using TokenExpiry = std::pair<std::string, std::optional<std::chrono::system_clock::time_point>>;

// The control-plane client's cached access token and its expiry, refreshed once for all callers
// waiting at the same time; without a client, or when the client signs nothing, no token and
// no error.
Result<TokenExpiry> cachedAccessTokenExpiry(command::Env& env, const Context& ctx);
// The same without the expiry: the console relay's token function.
Result<std::string> cachedAccessToken(command::Env& env, const Context& ctx);

// The projects the login can see, through the control-plane client of `env`.
std::shared_ptr<console::optimize::ProjectDirectory> optimizeProjects(command::Env& env);

}  // namespace vexa::cmd
