// The console page as files on disk: the version record of a page archive and whether this
// program can serve it, the update-check state, the rules for where a page may be written,
// and unpacking an archive (the one built into the program, or a download that must match
// its checksum) into a page folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/base/timefmt.h"
#include "internal/base/version.h"

namespace vexa::console {

// Where newer pages are published ("latest.json", "development.json", "<version>.zip").
inline constexpr std::string_view kConsoleDownloadBase = "https://docs.vexa.dev/local-console/";
// The installation page named when a page needs a newer program.
inline constexpr std::string_view kInstallationPage =
    "https://docs.vexa.dev/reference/cli/installation.html";

// The version record of a page archive ("version.json").
struct LocalConsoleVersion {
  std::string Version;        // "version"
  std::string MinCLIVersion;  // "minCliVersion"; empty: any program
  UnixTime Published;         // "published"
  std::string Checksum;       // "checksum": SHA-256 of the archive, lower-case hex

  // The archive's address below `base`: the version followed by ".zip".
  Result<std::string> GetDownloadURL(std::string_view base) const;
  // Whether a program of version `cli` can serve this page.
  bool ServedBy(std::string_view cli) const;
  // Why this page cannot be served by `cli`, ending with `note` and the installation page.
  std::string NeedsNewerCLI(std::string_view cli, std::string_view note) const;
  // The record as written into a page folder: two-space indented JSON.
  Result<std::string> ToJSON() const;
};

Result<LocalConsoleVersion> ParseLocalConsoleVersion(std::string_view json);

// True when a page may be written at `path`: an absolute path inside the local environment
// folder with no ".." element.
bool IsSafePath(const std::string& path);

// The update-check state file: {"lastChecked": <now>}.
Result<void> WriteUpdateCheckStateNow(const std::string& path);
// Whether to look for a newer page now: when forced, when the state cannot be understood, or a
// week after the last check; never when there is no state file.
bool ShouldCheckForUpdates(const std::string& path, bool force);

// The record and archive built into this program.
Result<LocalConsoleVersion> GetBundledLocalConsoleVersion();
std::string_view BundledConsoleArchive();
// The record published at `url`.
Result<LocalConsoleVersion> GetLatestConsoleVersion(const std::string& url);
// The record of the page unpacked in `dir`.
Result<LocalConsoleVersion> GetCurrentConsoleVersion(const std::string& dir);

// Unpacks the built-in archive into `dir`.
Result<void> ExtractLocalBundledAssets(const std::string& dir);
// Downloads the archive at `url`, checks it against `record`'s checksum and unpacks it into a
// new folder beside `dir`, which then takes the place of `dir` in one step: a download or an
// archive that fails leaves the page in `dir` as it was.
Result<void> ExtractAssetsFromURL(const std::string& dir, const std::string& url,
                                  const LocalConsoleVersion& record);
// Unpacks archive bytes into `dir`, entry by entry, then writes the record as "version.json".
Result<void> ExtractAssets(const std::string& dir, std::string_view archive,
                           const LocalConsoleVersion& record);

// 0: nothing to do; 1: offer `latest`; 2: `latest` needs a newer program.
int ChooseUpdate(const LocalConsoleVersion& current, const LocalConsoleVersion& latest,
                 std::string_view cli);
// The update check of one page folder: the record published at `base` + `recordName`
// ("latest.json", "development.json") against the page in `dir` (none counts as the oldest).
// With ChooseUpdate's answer 1, `confirm` decides, and a confirmed page is downloaded and put
// in place with ExtractAssetsFromURL.
struct PageUpdate {
  int choice = 0;  // ChooseUpdate's answer
  bool updated = false;
  LocalConsoleVersion current, latest;
};
Result<PageUpdate> CheckForPageUpdate(
    const std::string& dir, const std::string& base, std::string_view recordName,
    std::string_view cli,
    const std::function<bool(const LocalConsoleVersion& current, const LocalConsoleVersion& latest)>&
        confirm);

// Whether the built-in page must replace the current one.
bool ReplaceWithBundled(const LocalConsoleVersion& current, const LocalConsoleVersion& bundled,
                        std::string_view cli);

using ::vexa::IsNewerVersion;

}  // namespace vexa::console
