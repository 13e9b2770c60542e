// OpenBrowser: the desktop's URL handler, started from an argument vector (never a shell).
#include "internal/command/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <thread>

#include "internal/base/format.h"
#include "internal/process/group.h"

extern char** environ;

namespace vexa::command {

const char* browserOpener = "xdg-open";

namespace browser_impl {

bool IsWebAddress(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

Result<void> Spawn(std::string address) {
  std::string program = browserOpener;
  VEXA_TRY(std::string path, process::LookPath(program));
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return SysError(rc, "fork/exec", path);
  // Not waited for by the caller; reaped in the background so no zombie is left behind in a
  // long-running process.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return Ok();
}

}  // namespace browser_impl

Result<void> OpenBrowser(std::string_view url) {
  std::string address(url);
  if (!browser_impl::IsWebAddress(address)) {
    std::printf("%s\n", address.c_str());
    std::fflush(stdout);
    return Ok();
  }
  return browser_impl::Spawn(std::move(address));
}

Result<void> OpenFileAddress(std::string_view fileURL) {
  if (!fileURL.starts_with("file:///")) return Errorf("%q is not a file address", fileURL);
  return browser_impl::Spawn(std::string(fileURL));
}

}  // namespace vexa::command
