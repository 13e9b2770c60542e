// Code tooling shared by the `code` commands and the workspace setup: starting a project from a
// published sample (a shallow clone with a fresh history and a remote without credentials),
// the SDK context and the assistant instruction files laid into a project, and the user's Maven
// settings for the platform's dependency repository.
//
// Every address these functions show, store or put into an error goes out in its shown form
// (no user information, query or fragment); the resolver address of the Maven settings, which
// carries the download credential, is shown only as its scheme and host.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/config/system_config.h"
#include "internal/httpx/http.h"

namespace vexa::codetool {

// --- Sample projects ---

// One sample project as the sample list describes it.
struct Repository {
  std::string Title;
  std::string Description;
  std::string Language;
  std::string URL;  // the git address to clone
  std::string Concepts;
  std::string Level;
};

struct RepositoryList {
  std::vector<Repository> Repositories;
};

// The message of the project's only commit.
inline constexpr std::string_view kInitialCommitMessage = "Initial commit with Vexa sample project";
// The run configuration every sample carries, committed even where ignore rules exclude it.
inline constexpr std::string_view kRunConfiguration = ".idea/runConfigurations/Run_locally.xml";

// Makes the folder `name` below the current working folder and clones the sample into it. The
// name must already have passed isValidDirName. A failed clone leaves the folder.
Result<void> initProject(const std::string& name, const Repository& repo);
// Clones `address` shallowly into the empty `folder` and gives it a fresh history of one commit;
// the sample's history and `.github` stay beside it as `.git-bak` and `.github-bak`, ignored.
Result<void> cloneVexaSample(const std::string& folder, const std::string& address);
// Makes sure the clone's remote `origin` holds no credentials (set to the shown form, or
// removed when the address has none).
Result<void> recordOriginWithoutCredentials(const std::string& folder, const std::string& address);
// "Project '<name>' initialized with repository '<shown address>'.\n".
std::string initializedMessage(const std::string& name, const std::string& address);
// The raw sample list, whatever the answer's status.
Result<std::string> fetchRepositories(const std::string& address);
Result<RepositoryList> unmarshalRepositories(std::string_view data);

// --- SDK context and assistant files ---

// The AI assistance the user works with.
enum class assistantTool { None = 0, Cursor = 1, Qodo = 2, Copilot = 3, ClaudeCode = 4, Generic = 5 };

struct AssistantOption {
  assistantTool tool;
  std::string_view title;
};
// The tools in the order a list offers them, with their titles.
const std::vector<AssistantOption>& assistantOptions();

// One file to fetch into a project.
struct fileDownload {
  std::string URL;
  std::string Destination;   // joined to the project folder
  bool Required = true;      // a failure fails the whole step
  std::string ResourceName;  // recorded in the download metadata; "" records nothing
};

// Where CLAUDE.md and AGENTS.md are downloaded from; tests point them at a local server.
std::string& ClaudeMDURL();
std::string& AgentsMDURL();

// The assistant files of `tool`, with the destination names given.
std::vector<fileDownload> assistantFiles(assistantTool tool, std::string_view claude_md_name = "CLAUDE.md",
                                         std::string_view agents_md_name = "AGENTS.md");

// Downloads the SDK context archive into `context_dir` and records it as "context" for the
// folder's parent; nothing (and success) when the machine switches context download off.
Result<void> downloadVexaAIContext(const std::string& context_dir);
Result<void> downloadVexaAIContext(const std::string& context_dir, const config::SystemConfig& settings);
// Unpacks a zip archive held in memory below `target`. Entries never leave the folder and are
// never written through a symbolic link; what was written before a failing entry stays.
Result<void> downloadAndExtractVexaJavaContextCommand(const std::string& target, std::string_view archive);
// "error downloading Vexa AI Context: <reason>" for a transport failure.
Error contextDownloadError(const std::string& address, const Error& err);

// True for a plain folder name: not empty, not "." or "..", no "/" or "\".
bool isValidDirName(std::string_view name);

// Downloads the assistant files of `tool` into `project` (replacing existing ones) and records
// each.
Result<void> downloadAssistantFiles(const std::string& project, assistantTool tool);
// Fetches `address` into `destination` and gives the answer's header fields. The file is
// replaced only by a whole download: a failure leaves what was there before, and a link at the
// destination is replaced, never written through.
Result<httpx::Header> downloadFile(const std::string& address, const std::string& destination);

// The project's context folder: the cleaned join of the cleaned `dir` and the machine's
// context sub-folder.
std::string formatAndCleanDirectory(const std::string& dir);
std::string formatAndCleanDirectory(const std::string& dir, const config::SystemConfig& settings);
// Moves an existing context folder to its backup name; gives that name, or "" when there was
// nothing to move.
Result<std::string> cleanContextDirectory(const std::string& context_dir);
// `path` + ".bak", else `path` + ".bak_1", ".bak_2"...: the first name under which nothing
// exists. The search gives up after a bounded number of names.
Result<std::string> backupName(const std::string& path);

// "y" (trimmed, any case) on one line of `in` is yes; anything else, an empty line or the end of
// input is no.
bool readYes(std::istream& in);
// Whether to write `path`: yes with `force` or when nothing is there, else asked on `out`.
Result<bool> promptOverwrite(const std::string& path, bool force, std::istream& in, std::ostream& out);
bool promptDownloadAssistantFiles(std::istream& in, std::ostream& out);
// Downloads the files of `tool` under the names given, asking before replacing each existing
// one unless `force`; progress on `out`.
Result<void> updateAssistantFiles(const std::string& project, assistantTool tool, const std::string& claude_md_name,
                                  const std::string& agents_md_name, bool force, std::istream& in, std::ostream& out);

// --- Maven settings ---

inline constexpr std::string_view kProfileID = "vexa-profile";
inline constexpr std::string_view kRepositoryID = "vexa-repository";
inline constexpr std::string_view kRepositoryName = "Vexa Repository";
inline constexpr std::string_view kPluginRepositoryID = "vexa-plugin-repository";
inline constexpr std::string_view kPluginRepositoryName = "Vexa Plugin Repository";
inline constexpr std::string_view kSettingsNamespace = "http://maven.apache.org/SETTINGS/1.2.0";

struct ProfileRepoInfo {
  std::string ProfileID;
  bool HasRepository = false;
  bool HasPluginRepo = false;
  bool IsActive = false;
  std::string ActivationMethod;  // "activeProfiles", "activeByDefault" or "none"
};

// The state of the program's repositories in the user's Maven settings.
struct VexaRepoStatus {
  std::vector<ProfileRepoInfo> Profiles;  // profiles holding either repository, in order
  bool HasAllReposActive = false;
  bool HasRepository = false;
  bool HasPluginRepository = false;
  std::optional<bool> ResolverURLReachable;  // absent: not tested
  std::string ResolverURL;
  // Why the test failed: an explainable certificate error, a ResolverStatusError, or another.
  std::optional<Error> ResolverURLError;

  // Prints the status on `out`.
  void Print(std::ostream& out) const;
};

// The resolver answered with a status outside 200 to 399; the error's text is
// "received status code <n>".
struct ResolverStatusError : ErrorDetail {
  int StatusCode = 0;
  explicit ResolverStatusError(int code) : StatusCode(code) {}
};

// "<home>/.m2/settings.xml".
Result<std::string> mavenSettingsFilePath();
// Reads the settings and tests the resolver when both repositories are active; prints nothing.
Result<VexaRepoStatus> testMavenSetup();
// Whether the resolver answers (any status from 200 to 399, redirects not followed) and, when
// not, why. Errors name the address by its scheme and host only.
std::pair<bool, std::optional<Error>> testResolverURL(const std::string& address);
// Writes the program's profile into the settings file, creating it (owner-only) when there is
// none; an existing file is first copied to its backup name. Prints what it did on `out`.
Result<void> addResolverToMavenSettings(std::string_view scope, const std::string& address, std::ostream& out);
// Adds the plugin repository to every profile that holds the repository, with the same address.
Result<void> updateMavenSettingsWithPluginRepo(std::ostream& out);
// The address as the resolver's messages show it: scheme and host only.
std::string resolverShownAddress(std::string_view address);

}  // namespace vexa::codetool
