// The credential-free environment of programs started for a project.
#include "internal/process/environment.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string_view>

extern char** environ;

namespace vexa::process {

std::vector<std::string> WithoutCredentials() {
  // This program's own credentials stay with it: a probe or a browser has no use for them,
  // and a project's program must not be able to read them.
  static constexpr std::string_view kCredentials[] = {
      "VEXA_TOKEN", "VEXA_OAUTH_TOKEN", "VEXA_OAUTH_TOKEN_FILE", "VEXA_ACCESS_TOKEN", "PELMO_TOKEN"};
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(std::begin(kCredentials), std::end(kCredentials), name) != std::end(kCredentials)) {
      continue;
    }
    out.emplace_back(entry);
  }
  return out;
}

}  // namespace vexa::process
