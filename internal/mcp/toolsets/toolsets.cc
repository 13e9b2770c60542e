#include "internal/mcp/toolsets/toolsets.h"

#include <algorithm>
#include <array>

#include "internal/base/format.h"
#include <cctype>

namespace vexa::mcp::toolsets {
namespace toolsets_impl {

constexpr std::array<std::string_view, 12> kAll = {
    "projects", "services", "routes",     "descriptor", "sdd",
    "local",    "build",    "git",        "backoffice", "browser",
    "exit-conditions", "canvas"};

}  // namespace toolsets_impl

std::span<const std::string_view> AllToolsets() { return toolsets_impl::kAll; }
std::span<const std::string_view> DefaultToolsets() { return toolsets_impl::kAll; }

Result<void> Validate(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (n == "all") continue;
    auto all = AllToolsets();
    if (std::find(all.begin(), all.end(), n) != all.end()) continue;
    std::string list;
    for (std::string_view t : all) list += (list.empty() ? "" : " ") + std::string(t);
    return Errorf("unknown toolset %s; available toolsets: [%s]", Quote(n), list);
  }
  return Ok();
}

std::vector<std::string> Resolve(const std::vector<std::string>& names) {
  bool every = names.empty() || std::find(names.begin(), names.end(), "all") != names.end();
  if (!every) return names;
  auto all = names.empty() ? DefaultToolsets() : AllToolsets();
  return std::vector<std::string>(all.begin(), all.end());
}

bool IsEnabled(const std::vector<std::string>& enabled, std::string_view name) {
  return std::find(enabled.begin(), enabled.end(), name) != enabled.end();
}

std::vector<std::string> Split(std::string_view flag) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = flag.find(',', start);
    std::string_view part = flag.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
    out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace vexa::mcp::toolsets
