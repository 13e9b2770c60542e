// What the start of every command needs to tie the configuration to a token given in the
// environment: which token that is, the context it lives in, and the hash that binds them.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::config {

class Config;

// The context everything cached for an environment token lives in.
inline constexpr std::string_view kFromEnvContext = "from-env";

// VEXA_TOKEN when set and not empty, else VEXA_OAUTH_TOKEN, else the deprecated PELMO_TOKEN;
// empty when none is set.
std::string EnvironmentToken();

// "~/x" and "~x" become the home folder joined with the rest; anything else is unchanged.
std::string ExpandHome(std::string_view path, std::string_view home);

// Standard base64 (padded, 44 characters) of the token's SHA-256.
std::string RefreshTokenHash(std::string_view token);

// Ties the current context to `token`: when the context was last used with another token it
// is emptied first, so a new token never meets the tokens, lists and choices of an old one.
Result<void> BindEnvironmentToken(Config& config, std::string_view token);

}  // namespace vexa::config
