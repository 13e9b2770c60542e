// The frame of the exit-condition writes: the lock file around an operation, the state file's
// written path and the lenient decoding of the three small bodies.
#include "internal/companion/specify/conditions.h"

#include <algorithm>

#include "internal/companion/specify/json_body.h"
#include "internal/exitconditions/state.h"
#include "internal/record/store/lock.h"

namespace vexa::companion::specify {

Result<Value> conditionsWrite(const std::string& root, const std::function<Result<Value>()>& op) {
  Result<Value> out = Value{};
  Result<void> locked = record::store::WithConditionsLock(root, [&]() -> Result<void> {
    out = op();
    return Ok();
  });
  if (!locked.ok()) return locked.error();
  return out;
}

std::optional<std::string> stateRel(const std::string& root) {
  std::string path = exitconditions::StatePath(root);
  std::string base = root;
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  if (!path.starts_with(base + "/")) return std::nullopt;
  return path.substr(base.size() + 1);
}

Result<std::string> readFirst(const httpx::Request& r, size_t limit) {
  std::string body;
  if (!r.body) return body;
  char buf[8192];
  while (body.size() < limit) {
    auto n = r.body->Read(buf, std::min(sizeof buf, limit - body.size()));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    body.append(buf, *n);
  }
  return body;
}

Result<nlohmann::ordered_json> decodeConditionBody(const httpx::Request& r) {
  VEXA_TRY(std::string body, readFirst(r, 65536));
  auto doc = parseBounded(body, /*whole=*/false);
  if (!doc) return Error("the body does not decode");
  return std::move(*doc);
}

}  // namespace vexa::companion::specify
