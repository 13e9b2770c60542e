// The project's exit-condition writes as the router's frame runs them: under the project's
// exit-condition lock file, with the state file's path as the written path.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/result.h"
#include "internal/companion/specify/api.h"
#include "internal/httpx/http.h"

namespace vexa::companion::specify {

// Runs `op` while holding the project's exit-condition lock file: the operation's value and
// error when the lock was taken, the lock's refusal when it was not.
Result<Value> conditionsWrite(const std::string& root, const std::function<Result<Value>()>& op);

// The exit-condition state file relative to the project folder, "/"-separated; none when it
// cannot be formed.
std::optional<std::string> stateRel(const std::string& root);

// The first JSON value of the body's first 65,536 bytes; an error when none decodes (also
// when the limit cut it off).
Result<nlohmann::ordered_json> decodeConditionBody(const httpx::Request& r);

// The four operations of the exit-condition write rows.
Result<Value> setMode(const std::string& root, const std::string& mode);
Result<Value> signoff(const std::string& root, const std::string& id, std::string_view body);
Result<Value> moveGate(const std::string& root, const std::string& id, const std::string& gate);
Result<Value> choose(const std::string& root, const std::string& id, bool include);

}  // namespace vexa::companion::specify
