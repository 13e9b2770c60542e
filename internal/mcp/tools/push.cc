// Setting up the registry credentials a push needs, and explaining a push that failed.
#include <algorithm>
#include <cctype>

#include "internal/base/format.h"
#include "internal/mcp/bridge.h"
#include "internal/mcp/tools/tools.h"
#include "internal/process/group.h"

namespace vexa::mcp::tools {

Result<void> CheckDockerRegistryAuth(const CallContext& call) {
  if (process::LookPath("docker-credential-vexa").ok()) return Ok();
  VEXA_TRY(ToolResult got, ExecVexa(call, {"auth", "container-registry", "configure"}));
  if (!got.is_error) return Ok();
  std::string text = "Docker credentials for the Vexa container registry could not be configured automatically.";
  if (!got.content.empty() && got.content[0].type == "text") text += "\n" + got.content[0].text;
  text +=
      "\n\nTo resolve this:"
      "\n  1. Ensure you are logged in: vexa auth login"
      "\n  2. Ensure Docker is running (Docker Desktop on Windows/macOS, or the Docker daemon on Linux)"
      "\n  3. Run: vexa auth container-registry configure"
      "\n  4. If the credential helper fails to install, run: vexa auth container-registry install-helper";
  return Errorf("%s", text);
}

std::string ClassifyPushError(std::string_view image, std::string_view output) {
  std::string lower(output);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string head = Sprintf("Image '%s' was built successfully but push failed.\n\n", image);
  if (lower.find("unable to execute container runtime command") != std::string::npos) {
    return head +
           "The Docker credential helper for Vexa is not installed.\n\n"
           "Run this in your terminal:\n  vexa auth container-registry configure\n\n"
           "This registers the Vexa CLI as a Docker credential helper. Then retry the deploy.";
  }
  if (lower.find("denied") != std::string::npos || lower.find("unauthorized") != std::string::npos) {
    return head +
           "Push was denied. Either you are not logged in or you don't have push access to this project's "
           "container registry.\n\n"
           "1. Make sure you are logged in: vexa auth login\n"
           "2. Verify the credential helper is configured: vexa auth container-registry configure\n"
           "3. Verify you have access to the target project\n\n"
           "Then retry the deploy.";
  }
  if (lower.find("405") != std::string::npos || lower.find("method not allowed") != std::string::npos) {
    return head +
           "The container registry returned 405. This can happen with newly created projects "
           "while the registry namespace is still being provisioned.\n\n"
           "Wait a few minutes and retry. If the issue persists, contact Vexa support.";
  }
  if (lower.find("containerd") != std::string::npos) {
    return head +
           "Docker Desktop appears to be using the containerd image store, which is "
           "incompatible with the Vexa container registry push flow.\n\n"
           "Open Docker Desktop → Settings → General → uncheck 'Use containerd for pulling and "
           "storing images' → Apply & Restart.\n\n"
           "Then retry the deploy.";
  }
  return head + std::string(output);
}

}  // namespace vexa::mcp::tools
