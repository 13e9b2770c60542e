// The project's own exit conditions: one sentence each, checked by a command, a Maven test or a
// person's sign-off, added, changed and removed here; a command runs only once a person at a
// terminal has approved exactly the command line they read.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/discovery/model/declared.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/own.h"
#include "internal/exitconditions/results.h"
#include "internal/exitconditions/state.h"
#include "internal/specifycmd/conditions.h"
#include "internal/specifycmd/project.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace own_impl {

// The flags `add` and `edit` share.
struct ownFlags {
  std::string dir;
  std::string sentence;
  std::string program;
  std::string test;
  std::vector<std::string> args;
  bool signoff = false;
  std::chrono::nanoseconds timeout{0};

  void bind(cli::Command& cmd) {
    cmd.Flags().String(&dir, "dir", "", "project directory (default: current)");
    cmd.Flags().String(&sentence, "sentence", "", "the condition, as one sentence (required)");
    cmd.Flags().String(&program, "command", "", "checked by this program, which passes on exit 0");
    cmd.Flags().StringArray(&args, "arg", {}, "an argument to the command; repeatable");
    cmd.Flags().String(&test, "test", "", "checked by this test of the project's Maven suite: Class or Class#method");
    cmd.Flags().Bool(&signoff, "signoff", false, "checked by a person's sign-off");
    cmd.Flags().Duration(&timeout, "timeout", std::chrono::nanoseconds(0),
                         "the command's or the test's time limit, at most 10m");
  }

  // The sentence and the time limit are left to the engine's shape test.
  Result<exitconditions::OwnCheck> check() const {
    int forms = (program.empty() ? 0 : 1) + (test.empty() ? 0 : 1) + (signoff ? 1 : 0);
    if (forms != 1)
      return Error("say how the condition is checked with exactly one of --command, --test and --signoff");
    exitconditions::OwnCheck c;
    c.sentence = sentence;
    c.timeout = timeout;
    if (!program.empty()) {
      c.form = exitconditions::kOwnFormCommand;
      c.run.push_back(program);
      c.run.insert(c.run.end(), args.begin(), args.end());
    } else if (!test.empty()) {
      c.form = exitconditions::kOwnFormTest;
      c.test = test;
    } else {
      c.form = exitconditions::kOwnFormSignoff;
    }
    return c;
  }
};

struct ApproveFlags {
  std::string dir;
  std::string seen;
};

Result<void> approve(cli::Command& c, const std::string& id, const ApproveFlags& f) {
  // A person reads the command before approving it; a pipe or a file is nobody reading.
  if (!stdinIsTerminal()()) return Error(kErrPersonAtTerminal);
  const std::string root = projectDir(f.dir);
  std::ostream& out = c.OutOrStdout();
  if (!f.seen.empty()) {
    std::vector<std::string> run;
    VEXA_CHECK(changeConditions(root, [&](exitconditions::ProjectState& s) -> Result<void> {
      run = s.AuditorRun(id).value_or(std::vector<std::string>{});
      return s.ApproveOwnCommand(id, f.seen);
    }));
    out << Sprintf("approved %s to run: %s", id, discovery::model::ShowCommand(run)) << "\n";
    return Ok();
  }
  VEXA_TRY(exitconditions::ProjectState state, exitconditions::LoadState(root));
  std::optional<std::vector<std::string>> run = state.AuditorRun(id);
  if (!run || !state.IsOwn(id)) return Errorf("%w: %s", Error(exitconditions::kErrNoCommand), id);
  VEXA_CHECK(exitconditions::CheckCommand(*run));
  out << Sprintf("%s runs: %s", id, discovery::model::ShowCommand(*run)) << "\n";
  out << Sprintf("Approve it with --seen %s", exitconditions::HashRun(*run)) << "\n";
  return Error("nothing approved: --seen names the command you read");
}

}  // namespace own_impl

cli::Command conditionsAddCommand() {
  auto f = std::make_shared<own_impl::ownFlags>();
  cli::Command cmd({
      .use = "add",
      .short_help = "Add an exit condition of this project's own.",
      .long_help =
          "Add an exit condition, written as one sentence, to .vexa/exit-conditions.yaml. Say how it is verified: "
          "by a command that passes on exit 0 (--command, with --arg for each argument), by one test of the "
          "project's Maven suite (--test), or by a person's sign-off (--signoff).\n\nA command or a test waits for "
          "your approval before it runs ('vexa specify conditions approve'). Committing the change is yours.",
      .args = cli::NoArgs(),
      .run = [f](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_TRY(exitconditions::OwnCheck check, f->check());
        const std::string root = projectDir(f->dir);
        std::string id;
        VEXA_CHECK(changeConditions(root, [&](exitconditions::ProjectState& s) -> Result<void> {
          VEXA_TRY(id, s.AddOwn(exitconditions::DefaultLibrary(), check));
          return Ok();
        }));
        c.OutOrStdout() << Sprintf("added %s to %s", id, exitconditions::StatePath(root)) << "\n";
        return Ok();
      },
      .silence_usage = true,
  });
  f->bind(cmd);
  return cmd;
}

cli::Command conditionsEditCommand() {
  auto f = std::make_shared<own_impl::ownFlags>();
  cli::Command cmd({
      .use = "edit <id>",
      .short_help = "Change an exit condition of this project's own; its sign-off and approval are asked again.",
      .args = cli::ExactArgs(1),
      .run = [f](cli::Command& c, const cli::Args& args) -> Result<void> {
        VEXA_TRY(exitconditions::OwnCheck check, f->check());
        const std::string root = projectDir(f->dir);
        const std::string& id = args[0];
        VEXA_CHECK(changeConditions(root, [&](exitconditions::ProjectState& s) -> Result<void> {
          VEXA_CHECK(s.EditOwn(id, check));
          // The recorded results judged the old wording; the manifest shows it unchecked.
          return exitconditions::ForgetResult(root, id);
        }));
        c.OutOrStdout() << Sprintf("changed %s in %s", id, exitconditions::StatePath(root)) << "\n";
        return Ok();
      },
      .silence_usage = true,
  });
  f->bind(cmd);
  return cmd;
}

cli::Command conditionsRemoveCommand() {
  auto dir = std::make_shared<std::string>();
  cli::Command cmd({
      .use = "remove <id>",
      .short_help = "Remove an exit condition of this project's own, with every choice made on it.",
      .args = cli::ExactArgs(1),
      .run = [dir](cli::Command& c, const cli::Args& args) -> Result<void> {
        const std::string root = projectDir(*dir);
        const std::string& id = args[0];
        VEXA_CHECK(changeConditions(root, [&](exitconditions::ProjectState& s) -> Result<void> {
          VEXA_CHECK(s.RemoveOwn(id));
          return exitconditions::ForgetResult(root, id);
        }));
        c.OutOrStdout() << Sprintf("removed %s from %s", id, exitconditions::StatePath(root)) << "\n";
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(dir.get(), "dir", "", "project directory (default: current)");
  return cmd;
}

cli::Command conditionsApproveCommand() {
  auto f = std::make_shared<own_impl::ApproveFlags>();
  cli::Command cmd({
      .use = "approve <id>",
      .short_help = "Approve the command of one of this project's own exit conditions, so it may run.",
      .long_help =
          "Record your approval of the exact command a condition's check runs. A changed command waits for "
          "approval again.\n\nThe command runs with your user's privileges, against the project, whenever the "
          "condition is evaluated, so read it first. Without --seen the command and its hash are printed and "
          "nothing is approved; a second run with --seen <hash> approves that command. Only a person approves, at "
          "an interactive terminal.",
      .args = cli::ExactArgs(1),
      .run = [f](cli::Command& c, const cli::Args& args) -> Result<void> { return own_impl::approve(c, args[0], *f); },
      .silence_usage = true,
  });
  cmd.Flags().String(&f->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&f->seen, "seen", "", "the hash of the command you read, which this command prints");
  return cmd;
}

}  // namespace vexa::specifycmd
