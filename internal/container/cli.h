// The container runtime's command-line program (docker, podman or nerdctl, the first found on
// PATH), run as a child process: the environment checks, image pushes and the local commands
// use it where the engine's HTTP API does not reach.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/process/output.h"

namespace vexa::container {

class Client {
 public:
  virtual ~Client() = default;
  // The program's name as found ("docker").
  virtual std::string Command() const = 0;
  // Standard output of a successful run.
  virtual Result<std::string> Exec(const std::vector<std::string>& args) = 0;
  virtual Result<std::string> ExecInDir(const std::string& dir, const std::vector<std::string>& args) = 0;
  // Standard output and standard error together; on failure both the output and the error.
  virtual process::Output ExecCombined(const std::vector<std::string>& args) = 0;
  virtual process::Output ExecCombinedInDir(const std::string& dir,
                                            const std::vector<std::string>& args) = 0;
  virtual Result<std::string> GetClientVersion() = 0;
  virtual Result<std::string> GetServerVersion() = 0;
};

// The programs searched, in order.
const std::vector<std::string>& RuntimePrograms();

// A client over the first runtime program found on PATH; "no container runtime found
// (searched: docker, podman, nerdctl)" when there is none.
Result<std::unique_ptr<Client>> NewRuntimeClient();

// The program search and the running of a command; tests replace them.
extern std::function<Result<std::string>(const std::string& program)> execLookPath;
extern std::function<process::Output(const process::Command& cmd, bool combined)> execCommand;

}  // namespace vexa::container
