#include "internal/specifycmd/fixtures.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/result.h"
#include "internal/discovery/fixtures/replay.h"
#include "internal/discovery/fixtures/store.h"
#include "internal/discovery/model/target.h"
#include "internal/exitconditions/state.h"
#include "internal/specifycmd/project.h"

namespace vexa::specifycmd {

cli::Command sddFixturesCommand() {
  cli::Command group({
      .use = "fixtures",
      .short_help = "[Incubating] Replay a recorded fixture set against a rebuild, or freeze it.",
      .long_help =
          "A fixture set is what 'probes run' recorded from the system being replaced: each "
          "request with the answer it got, kept redacted.\n'replay' sends the requests to the rebuild and "
          "reports where its answers differ; 'freeze' fixes a set so it can stand in for that system once "
          "it is gone.",
  });
  group.keep_children_order = true;
  group.AddCommand(fixturesReplayCommand());
  group.AddCommand(fixturesFreezeCommand());
  return group;
}

cli::Command fixturesReplayCommand() {
  struct Options {
    std::string dir;
    std::string against;
  };
  auto opts = std::make_shared<Options>();
  cli::Command cmd({
      .use = "replay <set> --against <url>",
      .short_help = "Send a set's requests to the rebuild and report which answers differ.",
      .long_help =
          "Rebuilds every request of the set and sends it to the address given. The status and the body "
          "of each answer are compared with the recorded answer, under the same redaction as the "
          "recording; a set recorded from production holds no bodies and is compared by status and body "
          "shape.\nRequests go only to an address on this machine or to one declared a copy with 'probes "
          "target'; an address declared production is refused.\nThe command exits non-zero when any "
          "answer differs.",
      .example = "vexa specify fixtures replay orders --against http://127.0.0.1:9100",
      .args = cli::ExactArgs(1),
      .run = [opts](cli::Command& c, const cli::Args& args) -> Result<void> {
        if (opts->against.empty()) return Error("--against is required");
        const std::string root = projectDir(opts->dir);
        // Without a readable state nothing is declared, so only this machine is accepted.
        std::vector<discovery::model::DeclaredTarget> declared;
        if (auto state = exitconditions::LoadState(root); state.ok()) declared = state->discoveryTargets;
        VEXA_TRY(auto store, discovery::fixtures::OpenFixtures(root, args[0]));
        discovery::fixtures::ReplaySummary summary;
        VEXA_CHECK(discovery::fixtures::ReplaySet(c.Context(), *store, opts->against, declared, &summary));
        auto& out = c.OutOrStdout();
        for (const auto& r : summary.results) {
          out << Sprintf("%-7s %-6s %s  %.12s", r.status, r.method, r.path, r.key);
          if (!r.reason.empty()) out << "  " << r.reason;
          out << "\n";
        }
        out << Sprintf("%d agree, %d differ, %d skipped\n", summary.agree, summary.differ, summary.skipped);
        if (summary.differ > 0) {
          return Errorf("%d of %d fixtures differ", summary.differ, summary.results.size());
        }
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&opts->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&opts->against, "against", "", "address of the rebuild");
  return cmd;
}

cli::Command fixturesFreezeCommand() {
  struct Options {
    std::string dir;
  };
  auto opts = std::make_shared<Options>();
  cli::Command cmd({
      .use = "freeze <set>",
      .short_help = "Make a set immutable and record its content hash.",
      .long_help =
          "Checks that no stored file of the set still holds a secret the redaction should have replaced, "
          "then marks the set frozen with a hash of all its fixture files and the date.\nA frozen set "
          "accepts no further recording, and a later replay refuses a set whose files no longer match "
          "the hash.",
      .example = "vexa specify fixtures freeze orders",
      .args = cli::ExactArgs(1),
      .run = [opts](cli::Command& c, const cli::Args& args) -> Result<void> {
        VEXA_TRY(auto store, discovery::fixtures::OpenFixtures(projectDir(opts->dir), args[0]));
        VEXA_TRY(auto idx, discovery::fixtures::FreezeSet(*store, std::chrono::system_clock::now()));
        auto& out = c.OutOrStdout();
        out << Sprintf("froze %s: %d fixtures, hash %.12s, %s\n", store->Name(), idx.fixtures.size(),
                       idx.content_hash, idx.frozen_at);
        out << "next: vexa specify conditions graduate --file graduated.yaml\n";
        out << Sprintf("      with each parity auditor's run set to: vexa specify fixtures replay %s --against "
                       "<rebuild url>\n",
                       store->Name());
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&opts->dir, "dir", "", "project directory (default: current)");
  return cmd;
}

}  // namespace vexa::specifycmd
