// The local images a push to a project's registry works on: whether the engine holds a name,
// the registry names given to it and taken away again, and the push itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::cliutil {

// True when some image of the engine has exactly this name (with its tag) among its names.
Result<bool> HasImageByName(std::string_view name);
// Gives the image `source` each further name in order; the first failure stops, the names
// already given stay.
Result<void> TagImage(std::string_view source, const std::vector<std::string>& names);
// Takes each name from its image in order, without force and without pruning; the first
// failure stops.
Result<void> RemoveImageTags(const std::vector<std::string>& names);
// Pushes the image through the runtime's command line. Only amd64 images can run on the
// platform, so any other architecture is refused before the push.
Result<void> PushImageTag(std::string_view name);

}  // namespace vexa::cliutil
