// The user's own Claude Code settings: read from `settings.json` in Claude Code's settings
// folder, turned into the settings file one console run is started with, and laid over the
// environment the agent is started in.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::companion::usersettings {

inline constexpr int64_t kMaxFileBytes = 1048576;

struct Permissions {
  std::vector<std::string> Deny;  // "deny"
  std::vector<std::string> Ask;   // "ask"
};

struct SandboxFilesystem {
  std::vector<std::string> DenyRead;   // "denyRead"
  std::vector<std::string> DenyWrite;  // "denyWrite"
};

struct SandboxNetwork {
  std::vector<std::string> AllowedDomains;  // "allowedDomains"
  std::vector<std::string> DeniedDomains;   // "deniedDomains"
};

struct Sandbox {
  bool Enabled = false;                                // "enabled"
  std::optional<bool> AllowUnsandboxedCommands;        // "allowUnsandboxedCommands"
  std::optional<SandboxFilesystem> Filesystem;         // "filesystem"
  std::optional<SandboxNetwork> Network;               // "network"

  // Only the parts that restrict: Enabled, AllowUnsandboxedCommands when false, and the
  // filesystem and network lists when they hold an entry; nothing when none of them is set.
  std::optional<Sandbox> restricting() const;
};

// What is read of `settings.json`; every other key of the file is ignored.
struct Settings {
  std::map<std::string, std::string> Env;  // "env"
  std::string APIKeyHelper;                 // "apiKeyHelper"
  std::string AWSAuthRefresh;               // "awsAuthRefresh"
  std::string AWSCredentialExport;          // "awsCredentialExport"
  std::string OtelHeadersHelper;            // "otelHeadersHelper"
  std::string Model;                        // "model"
  usersettings::Permissions Permissions;                // "permissions"
  usersettings::Sandbox Sandbox;                // "sandbox"

  // Writes the settings file of one run into the temporary folder (owner-only, named
  // "vexa-run-settings-*.json") and gives its path: the helper commands and the model, the
  // user's deny and ask rules followed by `deny` as one deny list (what the user wants to be
  // asked about is refused in a run that nobody watches), and the restricting sandbox. The
  // environment is never written: it reaches the agent through Environ.
  Result<std::string> WriteFile(const std::vector<std::string>& deny) const;

  // `env` (entries NAME=value) without the entries the settings' env replaces, followed by
  // the settings' entries in ascending name order.
  std::vector<std::string> Environ(const std::vector<std::string>& env) const;
};

// Claude Code's settings folder: `folder` when not empty, else CLAUDE_CONFIG_DIR when set,
// else ".claude" in the home folder.
Result<std::string> Dir(const std::string& folder);

// The settings of `settings.json` in `folder`; empty settings when the file does not exist.
Result<Settings> Read(const std::string& folder);

// The content of the file at `path`, refused when it holds more than 1048576 bytes or is not
// a regular file.
Result<std::string> ReadFile(const std::string& path);

// Whether two environment names are the same variable: exactly equal here (the case-blind
// rule belongs to Windows).
bool SameEnvName(std::string_view a, std::string_view b);
// The name of an environment entry: the text before its first "=", or the whole entry.
std::string EnvName(std::string_view entry);

// Creates a new owner-only file in the temporary folder ($TMPDIR, else /tmp) named after
// `pattern` (one "*" replaced by a unique text), writes `content` and closes it. A failed
// write or close removes the file and gives that error (the write's first).
Result<std::string> WriteTemp(std::string_view pattern, std::string_view content);

}  // namespace vexa::companion::usersettings
