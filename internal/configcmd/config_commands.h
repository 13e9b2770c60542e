// The `config` command group: the current context, the contexts themselves, the values of the
// current context and its cached data, as seen and changed from the command line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/config/config.h"

namespace vexa::printer {
class Printer;
}

namespace vexa::configcmd {

// What the commands reach when they run (after the root's pre-run has filled the handles).
struct Deps {
  std::function<config::Config*()> conf;
  std::function<printer::Printer*()> print;
  // The usage report of a command; its outcome never stops the command.
  std::function<void(cli::Command& cmd)> track;
  // Resolve what `set project` and `set organization` store: a project (organisation) id from
  // an id or a friendly name. Without them those two keys are refused.
  std::function<Result<std::string>(cli::Command& cmd, const std::string& value,
                                    const std::string& owner)>
      projectIDLookup;
  std::function<Result<std::string>(cli::Command& cmd, const std::string& value)> organizationIDLookup;
  // What `get-project` and `get-organization` read: the configured project (organisation),
  // environment first, and a fresh list from the platform written into the cache. The
  // commands are added only when given.
  std::function<std::string()> configuredProject;
  std::function<std::string()> configuredOrganization;
  std::function<Result<std::vector<config::CachedProject>>()> refreshProjectCache;
  std::function<Result<std::vector<config::CachedOrganization>>()> refreshOrganizationCache;
};

// The text shown instead of the refresh token in listings.
inline constexpr std::string_view kMaskedRefreshToken = "********";

cli::Command configCommand(Deps deps);

}  // namespace vexa::configcmd
