// The product's Claude Code plugin as the user installed it: its folder and its MCP server,
// which a run starts as this very program.
#include <nlohmann/json.hpp>

#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/companion/skills/api.h"
#include "internal/companion/usersettings/usersettings.h"

namespace vexa::companion::skills {
namespace {

// The JSON object in the file at `path`: an empty object when the file does not exist.
Result<nlohmann::json> ReadJSON(const std::string& path) {
  auto bytes = usersettings::ReadFile(path);
  if (!bytes.ok()) {
    if (IsNotExist(bytes.error())) return nlohmann::json::object();
    return Wrap(bytes.error(), path);
  }
  nlohmann::json v = nlohmann::json::parse(*bytes, nullptr, false);
  if (v.is_discarded()) return Errorf("%s is not valid JSON: %s", path, "the text does not parse");
  if (!v.is_object()) return Errorf("%s is not valid JSON: %s", path, "it holds no object");
  return v;
}

// The member `name` of `v` when it is an object, else an empty object.
const nlohmann::json& ObjectAt(const nlohmann::json& v, const char* name) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  auto it = v.find(name);
  return it != v.end() && it->is_object() ? *it : kEmpty;
}

}  // namespace

PluginFound vexaPlugin(const std::string& claudeConfig) {
  PluginFound out;
  auto dir = usersettings::Dir(claudeConfig);
  if (!dir.ok()) {
    out.problem = Sprintf("Claude Code's settings could not be found: %v.", dir.error());
    return out;
  }
  auto settings = ReadJSON(*dir + "/settings.json");
  if (!settings.ok()) {
    out.problem = settings.error().message();
    return out;
  }
  auto installed = ReadJSON(*dir + "/plugins/installed_plugins.json");
  if (!installed.ok()) {
    out.problem = installed.error().message();
    return out;
  }
  const nlohmann::json& plugins = ObjectAt(*installed, "plugins");
  for (const auto& [name, on] : ObjectAt(*settings, "enabledPlugins").items()) {
    if (!on.is_boolean() || !on.get<bool>() || name.rfind("vexa@", 0) != 0) continue;
    auto installs = plugins.find(name);
    if (installs == plugins.end() || !installs->is_array()) continue;
    for (const auto& at : *installs) {
      if (!at.is_object()) continue;
      std::string scope = at.value("scope", "");
      std::string path = at.contains("installPath") && at["installPath"].is_string() ? at["installPath"].get<std::string>() : "";
      if (scope != "user" || path.empty()) continue;
      auto mcp = ReadJSON(path + "/.mcp.json");
      if (!mcp.ok()) {
        out.problem = mcp.error().message();
        return out;
      }
      const nlohmann::json& servers = ObjectAt(*mcp, "mcpServers");
      auto vexa = servers.find("vexa");
      if (vexa == servers.end()) {
        out.problem = Sprintf("The vexa plugin in %s has no vexa MCP server.", path);
        return out;
      }
      out.folder = path;
      auto text = json::Dump(*vexa);
      out.server = text.ok() ? *text : "null";
      return out;
    }
  }
  out.problem =
      "The vexa plugin is not installed and enabled in Claude Code's user settings, so its /vexa:* skills cannot run.";
  return out;
}

Result<std::string> ownServer(const std::string& definition) {
  nlohmann::json v = nlohmann::json::parse(definition, nullptr, false);
  if (v.is_discarded() || !v.is_object()) {
    return Errorf("the vexa MCP server in the plugin: %s", "it is not a JSON object");
  }
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return Errorf("the vexa program: %s", ec.message());
  v["command"] = self.string();
  return json::Dump(v);
}

}  // namespace vexa::companion::skills
