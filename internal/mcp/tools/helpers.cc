#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/mcp/tools/tools.h"
#include "internal/mcp/tools/tools_impl.h"

namespace vexa::mcp::tools {
namespace tools_impl {

std::optional<std::string> Optional(const CallToolRequest& req, std::string_view name) {
  auto v = GetRawArg(req, name);
  if (!v || !v->is_string() || v->text.empty()) return std::nullopt;
  return v->text;
}

std::optional<std::string> Positional(std::string_view name, const std::string& value) {
  if (!value.empty() && value[0] == '-') {
    return Sprintf("flag-value: %s may not start with -: it would be read as a flag", name);
  }
  return std::nullopt;
}

void AddFlag(std::vector<std::string>& args, const CallToolRequest& req, std::string_view name, std::string flag) {
  if (auto v = Optional(req, name)) {
    args.push_back(std::move(flag));
    args.push_back(*v);
  }
}

}  // namespace tools_impl

Result<std::vector<PathMapping>> ParsePathMappings(const CallToolRequest& req) {
  auto text = GetRawArgText(req, "paths");
  std::optional<nlohmann::ordered_json> doc;
  if (text) {
    auto parsed = json::Parse(*text);
    if (parsed.ok()) doc = std::move(*parsed);
  }
  if (!doc || !doc->is_array() || doc->empty()) {
    return Errorf("paths parameter is required and must be a non-empty array");
  }
  std::vector<PathMapping> out;
  for (size_t i = 0; i < doc->size(); ++i) {
    const auto& e = (*doc)[i];
    if (!e.is_object()) return Errorf("paths[%d]: expected object with 'path' and 'service' fields", i);
    auto text_of = [&](const char* key) {
      auto it = e.find(key);
      return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    PathMapping m{text_of("path"), text_of("service")};
    if (m.path.empty() || m.service.empty()) return Errorf("paths[%d]: both 'path' and 'service' are required", i);
    out.push_back(std::move(m));
  }
  return out;
}

std::string EnvText(std::string_view json_value) {
  auto v = json::Parse(json_value);
  if (!v.ok()) return std::string(json_value);
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) {
    // The fewest digits that read back as the same number, written with an exponent when the
    // decimal exponent is below -4 or at least 6, else in plain decimals.
    double d = v->get<double>();
    for (int digits = 1; digits <= 17; ++digits) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*e", digits - 1, d);
      if (std::strtod(buf, nullptr) != d) continue;
      int exp = std::atoi(std::strchr(buf, 'e') + 1);
      if (exp < -4 || exp >= 6) return buf;
      std::snprintf(buf, sizeof buf, "%.*f", std::max(digits - 1 - exp, 0), d);
      return buf;
    }
  }
  return std::string(json_value);
}

int64_t TailLines(const CallToolRequest& req) {
  int64_t n = GetInt(req, "tail_lines", 100);
  if (n > 1000) n = 1000;
  if (n <= 0) n = 100;
  return n;
}

}  // namespace vexa::mcp::tools
