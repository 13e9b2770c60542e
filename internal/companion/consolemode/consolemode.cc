// Reading the console mode from the settings document, with the build's default.
#include "internal/companion/consolemode/consolemode.h"

#include <mutex>
#include <shared_mutex>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/companion/profilesfile/profilesfile.h"

namespace vexa::companion::consolemode {
namespace {

struct BuildLabel {
  std::shared_mutex mu;
  std::string label;
};

BuildLabel& Label() {
  static BuildLabel b;
  return b;
}

bool Development(const std::string& build) {
  return build.empty() || build == "unset" || build.find("dev") != std::string::npos;
}

}  // namespace

std::string Build() {
  std::shared_lock<std::shared_mutex> lock(Label().mu);
  return Label().label;
}

void SetBuild(std::string label) {
  std::unique_lock<std::shared_mutex> lock(Label().mu);
  Label().label = std::move(label);
}

Result<Reading> Read(const std::string& path, const std::string& build) {
  VEXA_TRY(auto raw, profilesfile::ReadMember(path, {"console", "mode"}));
  std::string setting;
  if (raw) {
    auto value = json::Parse(*raw);
    if (!value.ok() || !value->is_string()) {
      return Errorf("cannot read %s: %w", path, Errorf("console.mode is %s, not a string", *raw));
    }
    setting = value->get<std::string>();
  }
  bool set = !setting.empty();
  if (set && setting != "demo") {
    if (setting != kProduction && setting != kProductionRD) {
      return Errorf("console.mode in %s is '%s'; it is production or production-rd", path,
                    setting);
    }
    return Reading{Mode{setting}, "setting"};
  }
  return Reading{Mode{Development(build) ? kProductionRD : kProduction}, "build"};
}

}  // namespace vexa::companion::consolemode
