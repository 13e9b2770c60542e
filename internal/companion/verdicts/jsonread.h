// Typed reads of decoded JSON members for the records the area takes from project files: a
// member that is absent or null leaves the target as it is, one of another type fails with a
// message naming its path. Only the area's .cc files include it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace vexa::companion::verdicts::jsonread {

using ojson = nlohmann::ordered_json;

// "<path> must be <want>, not <what it is>".
Error wrongType(const std::string& path, std::string_view want, const ojson& got);
// `at` and `key` joined with ".".
std::string joinPath(const std::string& at, const char* key);

// The member `key` of `obj`; null when absent or JSON null.
const ojson* member(const ojson& obj, const char* key);

Result<void> str(const ojson& obj, const char* key, const std::string& at, std::string* out);
// An integer literal within 64 bits.
Result<void> integer(const ojson& obj, const char* key, const std::string& at, int64_t* out);
Result<void> number(const ojson& obj, const char* key, const std::string& at, std::optional<double>* out);
Result<void> textList(const ojson& obj, const char* key, const std::string& at,
                      std::optional<std::vector<std::string>>* out);
// The object under `key`, none when absent or null.
Result<const ojson*> object(const ojson& obj, const char* key, const std::string& at);
// The array under `key`, none when absent or null.
Result<const ojson*> array(const ojson& obj, const char* key, const std::string& at);

}  // namespace vexa::companion::verdicts::jsonread
