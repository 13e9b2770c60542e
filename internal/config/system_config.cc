// Loading the machine-wide settings once per process, and their on/off rules.
#include "internal/config/system_config.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

#include "internal/base/format.h"
#include "internal/config/files.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"

namespace vexa::config {
namespace system_config_impl {

constexpr std::string_view kDefaultCodeTemplatesURL = "https://docs.vexa.dev/code-templates.json";
constexpr std::string_view kDefaultContextURL = "https://docs.vexa.dev/vexa-context.zip";
constexpr std::string_view kDefaultContextSubDir = "vexa-context";

bool On(const std::string& v) { return !v.empty() && v != kSystemConfigNone; }

}  // namespace system_config_impl

bool SystemConfig::ContextEnabled() const {
  return ContextURL != kSystemConfigNone && ContextSubDir != kSystemConfigNone;
}
bool SystemConfig::AdditionalConstitutionEnabled() const {
  return system_config_impl::On(AdditionalConstitutionURL);
}
bool SystemConfig::GovernancePolicyEnabled() const {
  return system_config_impl::On(GovernancePolicyURL);
}
bool SystemConfig::GovernanceBaselineEnabled() const {
  return system_config_impl::On(GovernanceBaselineURL);
}
std::string SystemConfig::GovernanceCorpus() const {
  return GovernanceCorpusDir == kSystemConfigNone ? std::string() : GovernanceCorpusDir;
}

SystemConfig DefaultSystemConfig() {
  SystemConfig c;
  c.CodeTemplatesURL = std::string(system_config_impl::kDefaultCodeTemplatesURL);
  c.ContextURL = std::string(system_config_impl::kDefaultContextURL);
  c.ContextSubDir = std::string(system_config_impl::kDefaultContextSubDir);
  return c;
}

std::string SystemConfigPath() {
  const char* programData = std::getenv("ProgramData");
  std::string base = programData != nullptr && *programData != '\0' ? programData : "/etc";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") return "/vexa/config.yml";
  return base + "/vexa/config.yml";
}

SystemConfig LoadSystemConfig(const std::string& path, std::ostream& warnings) {
  SystemConfig c = DefaultSystemConfig();
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) return c;
  Result<void> decoded = Ok();
  auto root = yaml::Parse(*text);
  if (!root.ok()) {
    decoded = root.error();
  } else {
    yaml::RecordReader r(root->Resolve(), "config.SystemConfig", false);
    r.String("code-templates-url", &c.CodeTemplatesURL);
    r.String("context-url", &c.ContextURL);
    r.String("context-subdir", &c.ContextSubDir);
    r.String("additional-constitution-url", &c.AdditionalConstitutionURL);
    r.String("governance-policy-url", &c.GovernancePolicyURL);
    r.String("governance-baseline-url", &c.GovernanceBaselineURL);
    r.String("governance-corpus-dir", &c.GovernanceCorpusDir);
    decoded = r.Finish();
  }
  if (!decoded.ok()) {
    warnings << Sprintf("Warning: failed to parse %s: %v", path, decoded.error()) << "\n";
  }
  // For these three an empty value means "the default"; for the others it means "off".
  SystemConfig defaults = DefaultSystemConfig();
  if (c.CodeTemplatesURL.empty()) c.CodeTemplatesURL = defaults.CodeTemplatesURL;
  if (c.ContextURL.empty()) c.ContextURL = defaults.ContextURL;
  if (c.ContextSubDir.empty()) c.ContextSubDir = defaults.ContextSubDir;
  return c;
}

const SystemConfig& GetSystemConfig() {
  static std::once_flag once;
  static SystemConfig loaded;
  std::call_once(once, [] { loaded = LoadSystemConfig(SystemConfigPath(), std::cerr); });
  return loaded;
}

}  // namespace vexa::config
