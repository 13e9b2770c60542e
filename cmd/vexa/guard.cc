// The console-run guard: what a process started by the local console may run. The rules live in
// runguard; this adapts a parsed command to them.
#include <string>
#include <vector>

#include "cmd/vexa/tree.h"
#include "internal/runguard/runguard.h"

namespace vexa::cmd {
namespace guard_impl {

class CommandInvocation : public runguard::Invocation {
 public:
  explicit CommandInvocation(cli::Command& cmd) : cmd_(cmd) {}
  std::string Path() const override {
    std::string path = cmd_.CommandPath();
    size_t blank = path.find(' ');
    return blank == std::string::npos ? std::string() : path.substr(blank + 1);
  }
  bool HasFlag(std::string_view name) const override { return cmd_.LookupFlag(name) != nullptr; }
  bool Changed(std::string_view name) const override {
    cli::Flag* f = cmd_.LookupFlag(name);
    return f != nullptr && f->changed();
  }
  std::string Value(std::string_view name) const override { return cmd_.GetString(name); }
  std::vector<std::string> SetLocalFlags() const override {
    std::vector<std::string> out;
    for (cli::Flag* f : cmd_.LocalFlags()) {
      if (f->changed()) out.push_back(f->name());
    }
    return out;
  }

 private:
  cli::Command& cmd_;
};

}  // namespace guard_impl

Result<void> consoleGuard(cli::Command& cmd, const cli::Args& args) {
  guard_impl::CommandInvocation inv(cmd);
  return runguard::Check(inv, std::vector<std::string>(args.begin(), args.end()));
}

}  // namespace vexa::cmd
