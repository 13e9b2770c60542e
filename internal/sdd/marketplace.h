// Station commands and templates published in a git repository (the marketplace), so that they
// can move faster than the program: a shallow clone into a temporary folder, the plugin's
// commands and templates read into a bundle, and the commit and release tag noted.
//
// git runs through the program's safe runner for folders of its own (no hooks, no filesystem
// monitor, no pager, no credential prompt, only the https, ssh and file transports); tests
// may put another runner in its place (SetMarketplaceGit).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/sdd/instructions.h"

namespace vexa::sdd {

// The maker's public marketplace, used when VEXA_MARKETPLACE_REPO is not set.
inline constexpr std::string_view kDefaultMarketplaceRepo = "https://git.vexa.dev/vexa-marketplace.git";
inline constexpr std::string_view kMarketplaceRepoEnv = "VEXA_MARKETPLACE_REPO";
inline constexpr std::string_view kMarketplaceRefEnv = "VEXA_MARKETPLACE_REF";

struct MarketplaceSource {
  std::string Repo;
  std::string Ref;  // a branch, tag or commit; empty for the default branch
};

// One git call as the runner is asked to make it.
struct GitCall {
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // "NAME=value" entries to add to the environment
};
// What git answered. `err` is set when git could not run or ended with a failure; the output
// is kept either way.
struct GitAnswer {
  std::string output;       // standard output and standard error together
  std::string stdout_text;  // standard output alone
  std::optional<Error> err;
};
using GitRunner = std::function<GitAnswer(const GitCall& call)>;

// Installs the runner every marketplace git call goes through; an empty one restores the
// program's safe runner.
void SetMarketplaceGit(GitRunner runner);

MarketplaceSource ResolveMarketplaceSource();
// Clones `repository` at `ref` and reads the plugin's commands and templates.
Result<MarketplaceBundle> DownloadMarketplaceBundleFrom(const std::string& repository, const std::string& ref);
// 7 to 40 hexadecimal digits.
bool isCommitSHA(std::string_view text);

}  // namespace vexa::sdd
