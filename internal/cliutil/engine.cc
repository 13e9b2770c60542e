// Image tags and pushes through the local container engine and its command line.
#include "internal/cliutil/engine.h"

#include <cstdio>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/container/cli.h"
#include "internal/container/container.h"

namespace vexa::cliutil {

Result<bool> HasImageByName(std::string_view name) {
  VEXA_TRY(auto images, container::ListImageTags(Context::Background()));
  for (const auto& tags : images) {
    for (const auto& t : tags) {
      if (t == name) return true;
    }
  }
  return false;
}

Result<void> TagImage(std::string_view source, const std::vector<std::string>& names) {
  for (const auto& n : names) VEXA_CHECK(container::TagImage(Context::Background(), source, n));
  return Ok();
}

Result<void> RemoveImageTags(const std::vector<std::string>& names) {
  for (const auto& n : names) VEXA_CHECK(container::RemoveImage(Context::Background(), n));
  return Ok();
}

Result<void> PushImageTag(std::string_view name) {
  auto arch = container::ImageArchitecture(Context::Background(), name);
  if (!arch.ok()) return Errorf("failed to inspect image: %v", arch.error());
  if (*arch != "amd64") {
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return Errorf(
        "Unsupported architecture: %s. Only amd64 images are supported. \n\nVerify that your Docker version is 27 "
        "or later and that you are using the original project build file without unintentionally configuring the "
        "build to target a different architecture.",
        *arch);
  }
  auto runtime = container::NewRuntimeClient();
  if (!runtime.ok()) return Errorf("unable to determine container runtime: %v", runtime.error());
  process::Output out = (*runtime)->ExecCombined({"push", std::string(name)});
  if (out.error) return Errorf("unable to execute container runtime command: %v", *out.error);
  return Ok();
}

}  // namespace vexa::cliutil
