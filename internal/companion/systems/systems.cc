// The uncommitted paths of a system's work tree, read through the safe git runner.
#include "internal/companion/systems/systems.h"

#include <chrono>

#include "internal/base/text.h"
#include "internal/process/git.h"

namespace vexa::companion::systems {

std::pair<std::vector<std::string>, bool> Uncommitted(const Context& ctx,
                                                      const std::string& folder) {
  auto [limited, cancel] = WithTimeout(ctx, std::chrono::seconds(5));
  auto prefix = process::Git(limited, folder, {"rev-parse", "--show-prefix"});
  if (!prefix.ok()) {
    cancel();
    return {{}, false};
  }
  auto out = process::Git(limited, folder,
                          {"status", "--porcelain=v1", "-z", "--untracked-files=all",
                           "--ignore-submodules=dirty", "--", "."});
  cancel();
  if (!out.ok()) return {{}, false};
  std::string under(text::TrimSpace(*prefix));  // "" at the top, else "sub/dir/"
  std::vector<std::string> paths;
  std::vector<std::string> entries = text::Split(*out, std::string_view("\0", 1));
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    if (e.size() < 4) continue;
    // A rename or copy is followed by the path it came from, which is no change of its own.
    if (e[0] == 'R' || e[0] == 'C') ++i;
    std::string path = e.substr(3);
    if (path.starts_with(under)) path = path.substr(under.size());
    paths.push_back(std::move(path));
  }
  return {std::move(paths), true};
}

}  // namespace vexa::companion::systems
