// Mounting the optimisation group under the root, last, with its texts naming the command path
// under which it is reached.
#include <string>

#include "cmd/vexa/tree.h"

namespace vexa::cmd {
namespace optimize_impl {

constexpr std::string_view kStandaloneName = "vexa-optimize";

void ReplaceAll(std::string& text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The group is written to run on its own as well; its texts name that program until mounted.
void ResolveCommandNames(cli::Command& cmd, const std::string& path) {
  ReplaceAll(cmd.long_help, kStandaloneName, path);
  ReplaceAll(cmd.example, kStandaloneName, path);
  for (cli::Command* child : cmd.InsertionOrder()) ResolveCommandNames(*child, path);
}

cli::Command optimizeCommand() {
  return PendingGroup({
      .use = std::string(kStandaloneName),
      .short_help = "Own your intelligence: cost, models, training and routing",
      .long_help = "vexa-optimize drives the Vexa Optimize services.\n\n"
                   "The command tree is written so that it drops into `vexa-optimize` unchanged: "
                   "nouns are plural, writes are `apply`, and `--force` is the only flag that "
                   "skips a confirmation.",
  });
}

}  // namespace optimize_impl

void mountOptimize(cli::Command& root) {
  cli::Command group = optimize_impl::optimizeCommand();
  group.use = "optimize";
  cli::Command& mounted = root.AddCommand(std::move(group));
  optimize_impl::ResolveCommandNames(mounted, mounted.CommandPath());
}

}  // namespace vexa::cmd
