// Container image names as users type them: the general form of a reference, whether it names
// one of the platform's registries, whether it is a valid name in a project's registry, and the
// name under which a project's registry keeps an image.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace pelmo::projects::v1 {
class Region;
}
namespace vexa::config {
struct CachedProject;
}
namespace vexa::printer {
class Printer;
}

namespace vexa::cliutil {

// The registry a reference that names none is pulled from.
extern const std::string_view kDefaultRegistryHost;
// The name prefixes and domain suffixes of the platform's registries.
const std::vector<std::string_view>& validCRPrefixes();
const std::vector<std::string_view>& validCRSuffixes();

// Refuses a malformed image reference (any registry). White space around it is ignored.
Result<void> validateImageName(std::string_view image);
// True when the image names one of the platform's registries (three or four path parts).
bool isPlcrImageName(std::string_view image);
// Whether the image is a valid name in the project's registry; the error explains a refusal.
Result<void> validateVxcrImageName(std::string_view image, const config::CachedProject& project);
// The check before a local image is pushed to the project's registry: a refused name that the
// push would rename anyway passes; any other refusal is explained through `print` first.
Result<void> ValidateImageNameForPush(std::string_view image, const config::CachedProject& project,
                                      const printer::Printer* print);

// The name without its registry host, and the host without its port (empty when the first path
// part is not a host).
std::pair<std::string, std::string> stripTagHostname(std::string_view name);
// The path in the registry's form: organisation/project/image:tag, or organisation/image:tag
// when it already names the organisation.
std::string fixupTagPath(std::string_view path, std::string_view organization, std::string_view project);
// The name a project's registry keeps the image under; with a region, in that region's
// registry.
std::string RewriteTag(std::string_view name, const config::CachedProject& project,
                       const pelmo::projects::v1::Region* region);
// One name per region, in the regions' order.
std::vector<std::string> GenerateProjectImageTags(std::string_view name, const config::CachedProject& project,
                                                  const std::vector<pelmo::projects::v1::Region>& regions);

}  // namespace vexa::cliutil
