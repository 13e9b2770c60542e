#include "internal/companion/engine/engine.h"

#include <vector>

namespace vexa::companion::engine {

Result<std::string> ClaudeCode::Settings(const usersettings::Settings& user,
                                         const runrules::Rules& rules) const {
  std::vector<std::string> deny;
  for (const auto& p : rules.Files) {
    deny.push_back("Read(" + p + ")");
    deny.push_back("Edit(" + p + ")");
  }
  for (const auto& c : rules.Commands) deny.push_back("Bash(" + c + ":*)");
  for (const auto& t : rules.Tools) deny.push_back("mcp__vexa__" + t);
  return user.WriteFile(deny);
}

}  // namespace vexa::companion::engine
