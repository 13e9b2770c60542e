// The check for a newer release of the program: at most once a day (always for `version`),
// with a notice on standard error when a newer stable release is published. It never fails a
// command.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/version.h"
#include "internal/config/config.h"

namespace vexa::client {

// The documentation site that publishes the release document (/versions.json) and the
// installation page. Tests point it at a loopback server.
extern std::string ReleaseSiteURL;

// The largest release document read; a longer answer is refused rather than held in memory.
inline constexpr size_t kMaxReleaseDocument = 1 << 20;

struct CLIRelease {
  std::string Version;
  config::Time ReleasedAt{};
  std::string ReleaseNotesURL;
};

using ::vexa::IsNewerVersion;

// The newest stable release of a release document, or an error text for standard error.
Result<CLIRelease> ParseNewestRelease(std::string_view document);

struct VersionCheckInput {
  std::string version;      // the running program's
  std::string commandName;  // the running command's name ("completion" is never checked)
  std::string useLine;      // the running command's use line ("version" always checks)
  std::vector<std::string> rawArgs;  // the process's arguments, for --quiet / -q
  std::chrono::milliseconds timeout{10000};
};

// Runs the whole check and writes its notices and failures to `err`.
void checkVersionUpdate(config::Config& conf, const VersionCheckInput& in, std::FILE* err = stderr);

// The notices for a newest release against the running version (exposed for tests).
std::string VersionNotices(const CLIRelease& newest, std::string_view current,
                           const std::vector<std::string>& rawArgs, std::FILE* err = stderr);

}  // namespace vexa::client
