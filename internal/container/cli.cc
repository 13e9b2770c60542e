// The container runtime's command line: finding the program and running it.
#include "internal/container/cli.h"

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::container {

std::function<Result<std::string>(const std::string& program)> execLookPath = process::LookPath;
std::function<process::Output(const process::Command& cmd, bool combined)> execCommand =
    process::RunForOutput;

namespace {

std::string JoinArgs(const std::vector<std::string>& args) { return text::Join(args, " "); }

class RuntimeClient : public Client {
 public:
  explicit RuntimeClient(std::string cmd) : cmd_(std::move(cmd)) {}

  std::string Command() const override { return cmd_; }

  Result<std::string> Exec(const std::vector<std::string>& args) override {
    auto out = Run("", args, false);
    if (out.error) {
      return Errorf("unable to execute command '%s' '[%s]', %w", cmd_, JoinArgs(args), *out.error);
    }
    return out.text;
  }

  Result<std::string> ExecInDir(const std::string& dir, const std::vector<std::string>& args) override {
    auto out = Run(dir, args, false);
    if (out.error) {
      return Errorf("unable to execute command '%s %s' in dir '%s': %w", cmd_, JoinArgs(args), dir,
                    *out.error);
    }
    return out.text;
  }

  process::Output ExecCombined(const std::vector<std::string>& args) override {
    auto out = Run("", args, true);
    if (out.error) {
      out.error = Errorf("unable to execute command '%s %s': %w", cmd_, JoinArgs(args), *out.error);
    }
    return out;
  }

  process::Output ExecCombinedInDir(const std::string& dir,
                                    const std::vector<std::string>& args) override {
    auto out = Run(dir, args, true);
    if (out.error) {
      out.error = Errorf("unable to execute command '%s %s' in dir '%s': %w", cmd_, JoinArgs(args),
                         dir, *out.error);
    }
    return out;
  }

  Result<std::string> GetClientVersion() override {
    auto out = Run("", {"version", "--format", "{{.Client.Version}}"}, false);
    if (out.error) return Errorf("unable to determine %s client version: %w", cmd_, *out.error);
    return std::string(text::TrimSpace(out.text));
  }

  Result<std::string> GetServerVersion() override {
    auto out = Run("", {"version", "--format", "{{.Server.Version}}"}, false);
    if (out.error) return Errorf("unable to determine %s server version: %w", cmd_, *out.error);
    return std::string(text::TrimSpace(out.text));
  }

 private:
  process::Output Run(const std::string& dir, const std::vector<std::string>& args, bool combined) {
    process::Command cmd;
    cmd.program = cmd_;
    cmd.args = args;
    cmd.dir = dir;
    return execCommand(cmd, combined);
  }

  std::string cmd_;
};

}  // namespace

const std::vector<std::string>& RuntimePrograms() {
  static const std::vector<std::string> names = {"docker", "podman", "nerdctl"};
  return names;
}

Result<std::unique_ptr<Client>> NewRuntimeClient() {
  for (const auto& name : RuntimePrograms()) {
    // The bare name is kept: the program is looked up again on PATH each time it runs.
    if (execLookPath(name).ok()) return std::unique_ptr<Client>(std::make_unique<RuntimeClient>(name));
  }
  return Errorf("no container runtime found (searched: %s)", text::Join(RuntimePrograms(), ", "));
}

}  // namespace vexa::container
