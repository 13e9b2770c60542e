// The capabilities of a probe environment: folders, addresses that answer, commands found on
// the program search path.
#include "internal/discovery/model/environment.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>

#include "internal/cdp/cdp.h"
#include "internal/curlx/curlx.h"
#include "internal/discovery/model/source.h"
#include "internal/process/group.h"

namespace vexa::discovery::model {

std::vector<std::string> toolchains(std::string_view ecosystem) {
  if (ecosystem == "go") return {"go"};
  if (ecosystem == "maven") return {"mvn"};
  if (ecosystem == "gradle") return {"gradle"};
  if (ecosystem == "node") return {"node"};
  if (ecosystem == "python") return {"python3", "python"};
  if (ecosystem == "rust") return {"cargo"};
  if (ecosystem == "dotnet") return {"dotnet"};
  return {};
}

bool Reachable(const std::string& address) {
  curlx::Request req;
  req.url = address;
  req.timeout = std::chrono::seconds(3);
  req.max_redirects = 10;
  // Any status will do, so the body is never read.
  req.on_head = [](const curlx::Response&) -> Result<void> { return curlx::kErrStopReading; };
  auto resp = curlx::Do(Context::Background(), req);
  // A redirect to another host is not followed (credentials never travel there), but the
  // address itself did answer.
  return resp.ok() || Is(resp.error(), curlx::kErrRedirectRefused);
}

Capabilities Environment::Resolve() const {
  Capabilities offered;
  auto is_dir = [](const std::string& p) {
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  const bool copy_declared = target.has_value() && target->kind == kTargetCopy;
  if (is_dir(source_root)) offered.emplace(kCapSource);
  if (!base_url.empty() && copy_declared && Reachable(base_url)) {
    offered.emplace(kCapHTTP);
    offered.emplace(kCapExecute);
  }
  if (!start_command.empty()) offered.emplace(kCapExecute);
  if (!rebuild_url.empty() && Reachable(rebuild_url)) offered.emplace(kCapRebuild);
  if (!clock_control.empty()) offered.emplace(kCapClock);
  if (!dependencies.empty()) offered.emplace(kCapDeps);
  if (browser_path.empty() ? !cdp::FindBrowser().empty()
                           : ::access(browser_path.c_str(), F_OK) == 0) {
    offered.emplace(kCapBrowser);
  }
  if (!database_var.empty()) {
    const char* v = std::getenv(database_var.c_str());
    if (v != nullptr && *v != '\0') offered.emplace(kCapDatabase);
  }
  if (!traffic_file.empty()) {
    struct stat st {};
    if (::stat(traffic_file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) offered.emplace(kCapTraffic);
  }
  if (copy_declared) {
    offered.emplace(kCapDeclared);
    offered.emplace(kCapCopy);
  }
  if (offered.contains(kCapSource)) {
    for (const std::string& cmd : toolchains(PrimaryEcosystem(source_root))) {
      if (process::LookPath(cmd).ok()) {
        offered.emplace(kCapToolchain);
        break;
      }
    }
  }
  return offered;
}

}  // namespace vexa::discovery::model
