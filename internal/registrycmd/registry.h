// The platform's container registry from the command line: the `container-registry` group
// (browse and delete images, push a local image to every region of a project) and the `auth
// container-registry` group (the credential helper through which the local container engine
// signs in to the registry with the user's own token).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace vexa::config {
struct CachedProject;
}

namespace vexa::registrycmd {

cli::Command containerRegistryCommand(command::Env& env);
cli::Command containerRegistryAuthCommand(command::Env& env);

// Tags the local image once per region of the project, pushes every tag to its region's
// registry (configuring the engine's credential helper first) and removes the extra tags
// again; with `hint`, names the primary region's tag to deploy from. `cmd` is the running
// command: its --project and --owner choose the project whose registries are configured.
Result<void> pushProjectImageNameInternal(command::Env& env, cli::Command& cmd, const std::string& image,
                                          const config::CachedProject& project, bool hint);

// ---- pieces with behaviour of their own ----

// Semantic versions with a leading "v" ("v18.3.0", "v1.2", "v2.0.0-rc.1+build"): -1, 0 or 1.
// Text that is no valid version orders below every valid one; two invalid texts are equal.
int compareSemver(std::string_view a, std::string_view b);
bool isValidSemver(std::string_view v);

// A text placed in a registry URL's query value or path: "&", "#", "?", "%", "+", blanks,
// control and non-ASCII bytes are percent-encoded so that they cannot change the request;
// "/" and ":" stay as they are.
std::string escapeRegistryText(std::string_view text);

// The argument check of `list-tags` and `delete-image`.
Result<void> validateImagePathArgs(const std::vector<std::string>& args);

// The registry hosts joined for messages.
std::string joinHosts(const std::set<std::string>& hosts);

// The credential helper: its program name, the file this system writes and the `credHelpers`
// value that makes the engine run it.
inline constexpr std::string_view kHelperProgram = "docker-credential-vexa";
inline constexpr std::string_view kHelperSuffix = "vexa";
// The helper's content: a shell script that hands every argument to `credentials`.
std::string getHelperScript();
// Writes the helper into `dir` (mode 0755) through a temporary file and a rename, so that a
// link planted at its name is replaced, never followed.
Result<void> writeDockerCredentialHelper(const std::string& dir);
// "~" alone and a leading "~/" become the home folder; any other path stays as it is.
Result<std::string> expandHomeDirectory(const std::string& path);

// The engine's client configuration file: $DOCKER_CONFIG/config.json, else
// $HOME/.docker/config.json.
Result<std::string> dockerConfigPath();
// Maps every host of `hosts` to the helper in the configuration document `text` (empty: a new
// document), keeping every other member and its order. Returns whether something changed and
// writes the new document to `out`.
Result<bool> mapCredHelpers(std::string_view text, const std::set<std::string>& hosts, std::string* out);

}  // namespace vexa::registrycmd
