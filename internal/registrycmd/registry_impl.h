// What the registry commands' files share among themselves; not for other libraries.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace pelmo::users::v1 {
class Region;
}
namespace vexa::client {
class HTTP;
}
namespace vexa::printer {
struct ListImagesResp;
struct ListTagsResp;
struct DeleteImageResp;
}

namespace vexa::registrycmd {

// Messages meant for standard output, written and flushed at once so that they keep their
// place among what the engine's own commands print.
void writeStdout(const std::string& text);

// The registry hosts of the regions (regions without one add none).
std::set<std::string> hostSet(const std::vector<pelmo::users::v1::Region>& regions);

// The registry client of the signed-in user.
Result<std::unique_ptr<client::HTTP>> registryHTTP(command::Env& env);

// The user's regions, plus a row for each region of the current project (when `cmd` names
// one) whose registry the user's regions do not carry; maps every registry host to the
// credential helper in the engine's configuration, installing the helper when it is not
// current.
Result<std::vector<pelmo::users::v1::Region>> configureContainerRegistryInternal(command::Env& env, cli::Command& cmd);
// Asks for the folder (unless prompts are off: then this program's own folder) and writes the
// helper there.
Result<void> installDockerCredentialHelper();
// Writes the engine's configuration through a temporary file and a rename, keeping the file's
// mode (0600 for a new one).
Result<void> saveEngineConfiguration(const std::string& path, const std::string& content);

// The token endpoint's answer: {"Token": "..."} (members in any letter case).
Result<std::string> parseDockerAuthToken(std::string_view body);
Result<printer::ListImagesResp> parseListImagesResp(std::string_view body);
Result<printer::ListTagsResp> parseListTagsResp(std::string_view body);
Result<printer::DeleteImageResp> parseDeleteImageResp(std::string_view body);

}  // namespace vexa::registrycmd
