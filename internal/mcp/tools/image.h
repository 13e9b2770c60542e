// The image tools of the "build" toolset: build a service's container image through its Maven
// project and push it to the project's registry, and the steps they share with nobody else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/mcp/mcp.h"

namespace vexa::mcp::tools {

// `vexa_build_image` and `vexa_push_image`, in catalogue order.
std::vector<Tool> ImageTools();

namespace image_impl {

// The image reference the last image line of a Maven output names ("" when none).
std::string ExtractBuiltImage(std::string_view output);
// The image `pom.xml` of `dir` configures (its docker.image property, else its artifactId),
// with ":latest"; "" when there is none.
std::string ExtractImageHint(const std::string& dir);
// Refuses an image reference `docker` could read as an option or whose repository climbs out
// of the folder the rebuild searches.
Result<void> CheckImageName(std::string_view image);

struct ArchCheck {
  bool rebuilt = false;
  std::string message;
};
// Makes sure `image` is linux/amd64, rebuilding it with buildx from the Dockerfile Maven left
// under target/docker/ when it is not.
ArchCheck EnsureAmd64Image(const Context& ctx, const std::string& dir, const std::string& image);
// Fails with advice when the container engine does not answer.
Result<void> CheckDockerAvailable(const Context& ctx);

}  // namespace image_impl
}  // namespace vexa::mcp::tools
