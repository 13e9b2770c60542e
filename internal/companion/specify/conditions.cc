// The exit-condition operations behind the frame's write rows. The catalogue, its choices,
// gates, modes and sign-offs are not served yet: each answers "not found" until it is.
#include "internal/companion/specify/conditions.h"

namespace vexa::companion::specify {

Result<Value> setMode(const std::string&, const std::string&) {
  return httpError(404, "not found");
}
Result<Value> signoff(const std::string&, const std::string&, std::string_view) {
  return httpError(404, "not found");
}
Result<Value> moveGate(const std::string&, const std::string&, const std::string&) {
  return httpError(404, "not found");
}
Result<Value> choose(const std::string&, const std::string&, bool) {
  return httpError(404, "not found");
}

}  // namespace vexa::companion::specify
