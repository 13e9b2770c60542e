// Boolean environment variables and the prompt switch.
#include "internal/command/getenv.h"

#include <cstdlib>
#include <string>

#include "internal/base/format.h"

namespace vexa::command {

bool DisablePrompt = false;

Result<bool> GetenvBool(std::string_view name) {
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr || *raw == '\0') return kErrEnvVarEmpty;
  std::string_view v(raw);
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") {
    return false;
  }
  return Errorf("parsing %q as a boolean: invalid syntax", v);
}

bool PromptsDisabled() {
  if (DisablePrompt) return true;
  auto v = GetenvBool("VEXA_DISABLE_PROMPTS");
  return v.ok() && *v;
}

}  // namespace vexa::command
