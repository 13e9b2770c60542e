// Machine-wide settings an administrator places once per machine to point the program's
// downloads (code samples, documentation for coding agents, constitution, governance policy
// and baselines) elsewhere or to switch them off with the word "none".
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace vexa::config {

// The word that switches a download off; compared exactly.
inline constexpr std::string_view kSystemConfigNone = "none";

struct SystemConfig {
  std::string CodeTemplatesURL;
  std::string ContextURL;
  std::string ContextSubDir;
  std::string AdditionalConstitutionURL;
  std::string GovernancePolicyURL;
  std::string GovernanceBaselineURL;
  std::string GovernanceCorpusDir;

  // False when ContextURL or ContextSubDir is "none".
  bool ContextEnabled() const;
  // True when the address is set and not "none".
  bool AdditionalConstitutionEnabled() const;
  bool GovernancePolicyEnabled() const;
  bool GovernanceBaselineEnabled() const;
  // GovernanceCorpusDir, or empty text when it is "none".
  std::string GovernanceCorpus() const;
};

// The settings built in, used for whatever the file does not say.
SystemConfig DefaultSystemConfig();

// "$ProgramData/vexa/config.yml" when ProgramData is set, else "/etc/vexa/config.yml"; never a
// path relative to the working folder.
std::string SystemConfigPath();

// Reads the settings at `path` over the defaults. A missing or unreadable file leaves the
// defaults; a file that is not valid YAML gives one warning on `warnings` and keeps what
// decoded.
SystemConfig LoadSystemConfig(const std::string& path, std::ostream& warnings);

// The settings of this process: loaded from SystemConfigPath() at the first call (warnings to
// standard error), the same object afterwards.
const SystemConfig& GetSystemConfig();

}  // namespace vexa::config
