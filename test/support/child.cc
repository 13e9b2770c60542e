// Starting, watching and stopping the child processes of process-level tests.
#include "test/support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vexa::testsupport {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pid_t SpawnToFiles(const std::vector<std::string>& argv, const std::string& out,
                   const std::string& err,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> all = argv;
  std::vector<char*> cargv;
  for (auto& a : all) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execvp(cargv[0], cargv.data());
    _exit(127);
  }
  return pid;
}

pid_t SpawnWithHome(const std::vector<std::string>& argv, const std::string& home,
                    const std::string& out, const std::string& err,
                    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::pair<std::string, std::string>> all = {
      {"HOME", home},
      {"VEXA_CLI_DISABLE_VERSION_CHECK", "true"},
      {"NO_COLOR", "1"},
      // No test may reach a real container engine.
      {"DOCKER_HOST", "unix://" + home + "/no-engine.sock"},
  };
  all.insert(all.end(), env.begin(), env.end());
  return SpawnToFiles(argv, out, err, all);
}

bool WaitForOutput(pid_t pid, const std::string& out, const std::string& want, bool* exited) {
  if (exited != nullptr) *exited = false;
  for (int i = 0; i < 600; ++i) {
    if (ReadFile(out).find(want) != std::string::npos) return true;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      if (exited != nullptr) *exited = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void StopChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace vexa::testsupport
