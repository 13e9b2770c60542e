// The systems the console knows on this machine, as far as the host needs them itself: what
// a system's work tree holds that is not committed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"

namespace vexa::companion::systems {

// The changed and untracked paths of the git work tree at `folder` (git's status, untracked
// files listed one by one, dirty submodules ignored, within 5 seconds), relative to `folder`
// and "/"-separated; a folder git shows whole (a repository inside the tree) ends in "/".
// False when git fails or the folder is no work tree. Git runs through the safe runner.
std::pair<std::vector<std::string>, bool> Uncommitted(const Context& ctx, const std::string& folder);

}  // namespace vexa::companion::systems
