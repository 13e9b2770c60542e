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
      "\n\nTo resolve this:\n"
      "1. Make sure you are signed in: vexa auth login\n"
      "2. Make sure your container engine (Docker) is running\n"
      "3. Configure the registry credentials: vexa auth container-registry configure\n"
      "4. If the credential helper fails to install, run: vexa auth container-registry install-helper";
  return Errorf("%s", text);
}

std::string ClassifyPushError(std::string_view image, std::string_view output) {
  std::string lower(output);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string head = Sprintf("Image '%s' was built successfully but push failed.\n\n", image);
  if (lower.find("unable to execute container runtime command") != std::string::npos) {
    return head +
           "The Docker credential helper for the Vexa container registry is not installed.\n"
           "Run: vexa auth container-registry configure";
  }
  if (lower.find("denied") != std::string::npos || lower.find("unauthorized") != std::string::npos) {
    return head +
           "The push was denied. Check that:\n"
           "1. You are signed in: vexa auth login\n"
           "2. The credential helper is configured: vexa auth container-registry configure\n"
           "3. You have access to the project";
  }
  if (lower.find("405") != std::string::npos || lower.find("method not allowed") != std::string::npos) {
    return head +
           "The container registry namespace for a new project may still be being provisioned.\n"
           "Wait a few minutes and try again.";
  }
  if (lower.find("containerd") != std::string::npos) {
    return head +
           "Docker's containerd image store is not compatible with this push.\n"
           "Switch off \"Use containerd for pulling and storing images\" in Docker's settings and try again.";
  }
  return head + std::string(output);
}

}  // namespace vexa::mcp::tools
