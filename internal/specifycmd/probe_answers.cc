// The commands that change the project's own probes and record a person's answer about one.
#include <filesystem>
#include <memory>
#include <system_error>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/discovery/model/declared.h"
#include "internal/exitconditions/state.h"
#include "internal/fsutil/fsutil.h"
#include "internal/probes/probes.h"
#include "internal/specifycmd/idea_shared.h"
#include "internal/specifycmd/probe_answers.h"
#include "internal/specifycmd/probes.h"
#include "internal/specifycmd/project.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace probe_answers_impl {

// The project's state file as the success messages name it: its absolute, cleaned path,
// however the project folder was given.
std::string shownStatePath(const std::string& root) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(exitconditions::StatePath(root), ec);
  return fsutil::CleanPath(ec ? exitconditions::StatePath(root) : abs.string());
}

}  // namespace probe_answers_impl

cli::Command probeDeclareCommand() {
  struct Options {
    std::string dir;
    std::string group;
    std::string answers;
    std::string does;
    std::string effect;
    std::vector<std::string> needs;
    std::vector<std::string> needsOneOf;
    std::string program;
    std::vector<std::string> args;
    std::chrono::nanoseconds timeout{0};
    bool replace = false;
  };
  auto o = std::make_shared<Options>();
  cli::Command cmd({
      .use = "declare <probe>",
      .short_help = "Add a probe to this project, or change one it declares.",
      .args = cli::ExactArgs(1),
      .run = [o](cli::Command& c, const cli::Args& args) -> Result<void> {
        discovery::model::Probe probe;
        probe.name = args[0];
        probe.group = o->group;
        probe.answers = o->answers;
        probe.does = o->does;
        probe.effects = o->effect;
        probe.needs = o->needs;
        probe.needs_one_of = o->needsOneOf;
        probe.run.push_back(o->program);
        probe.run.insert(probe.run.end(), o->args.begin(), o->args.end());
        probe.timeout = o->timeout;
        const std::string root = projectDir(o->dir);
        if (auto done = probes::Declare(root, o->replace, probe); !done.ok()) {
          if (Is(done.error(), exitconditions::kErrProbeExists)) {
            return Errorf("this project declares %s already; pass --replace to change it", probe.name);
          }
          if (Is(done.error(), exitconditions::kErrNoSuchProbe)) {
            return Errorf("this project declares no probe %s to replace", probe.name);
          }
          return done.error();
        }
        c.OutOrStdout() << Sprintf("declared %s in %s; it waits for approval before it runs\n", probe.name,
                                   probe_answers_impl::shownStatePath(root));
        return Ok();
      },
      .silence_usage = true,
  });
  auto& flags = cmd.Flags();
  flags.String(&o->dir, "dir", "", "project directory (default: current)");
  flags.String(&o->group, "group", "",
               "the group it is listed in: " + text::Join(discovery::model::groupOrder(), ", "));
  flags.String(&o->answers, "answers", "", "the question it answers (required)");
  flags.String(&o->does, "does", "", "what it does, in plain words (required)");
  flags.String(&o->effect, "effect", "",
               "passive (reads files only), read (reads the running system) or change (changes data)");
  flags.StringSlice(&o->needs, "needs", {}, "what it needs of the environment, all of them, e.g. http,execute");
  flags.StringSlice(&o->needsOneOf, "needs-one-of", {}, "what it needs of the environment, any one of them");
  flags.String(&o->program, "program", "", "the program it runs (required)");
  flags.StringArray(&o->args, "arg", {}, "an argument to the program; repeatable");
  flags.Duration(&o->timeout, "timeout", std::chrono::nanoseconds(0), "its time limit, at most 10m (default 2m)");
  flags.Bool(&o->replace, "replace", false, "change a probe this project declares");
  return cmd;
}

cli::Command probeRemoveCommand() {
  struct Options {
    std::string dir;
  };
  auto o = std::make_shared<Options>();
  cli::Command cmd({
      .use = "remove <probe>",
      .short_help = "Remove a probe this project declares, with its approval.",
      .args = cli::ExactArgs(1),
      .run = [o](cli::Command& c, const cli::Args& args) -> Result<void> {
        const std::string root = projectDir(o->dir);
        if (auto done = probes::Remove(root, args[0]); !done.ok()) {
          if (Is(done.error(), exitconditions::kErrNoSuchProbe)) {
            return Errorf("this project declares no probe %s", args[0]);
          }
          return done.error();
        }
        c.OutOrStdout() << Sprintf("removed %s from %s\n", args[0], probe_answers_impl::shownStatePath(root));
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&o->dir, "dir", "", "project directory (default: current)");
  return cmd;
}

cli::Command probeAnswerCommand(command::Env& env, const std::string& verb, const std::string& decision,
                                const std::string& short_help, const std::string& long_help) {
  struct Options {
    std::string dir;
    std::string note;
    std::string seen;
  };
  auto o = std::make_shared<Options>();
  const bool approving = decision == "approved";
  cli::Command cmd({
      .use = verb + " <probe>",
      .short_help = short_help,
      .long_help = long_help,
      .args = cli::ExactArgs(1),
      .run = [&env, o, decision, approving](cli::Command& c, const cli::Args& args) -> Result<void> {
        if (!stdinIsTerminal()()) return Error(kErrPersonAtTerminal);
        const std::string root = projectDir(o->dir);
        VEXA_TRY(record::store::Person person, ideaWho(env, root));
        const std::string& who = person.login;
        VEXA_TRY(discovery::model::Probe probe, findProbe(root, args[0]));
        const exitconditions::ProbeCheck check = exitconditions::CheckProbe(root, probe);
        auto& out = c.OutOrStdout();
        std::string digest = check.seen;
        if (approving) {
          if (o->seen.empty() && !probe.run.empty() && !check.uncovered) {
            out << probe.name << ":\n";
            printWhatItDoes(out, probe);
            out << Sprintf("\nApprove it with --seen %s\n", check.seen);
            return Error("nothing approved: --seen names what you read");
          }
          digest = o->seen;
        }
        exitconditions::ProbeApproval answer;
        answer.decision = decision;
        answer.by = who;
        answer.at = FormatRFC3339(ideaNow()());
        answer.note = o->note;
        probes::Answered answered = probes::Answer(root, probe.name, digest, answer);
        if (answered.err) return *answered.err;
        out << Sprintf("%s %s, as %s:\n", decision, answered.probe.name, who);
        printWhatItDoes(out, answered.probe);
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&o->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&o->note, "note", "", "why, on one line");
  if (approving) cmd.Flags().String(&o->seen, "seen", "", "the digest of what you read, which this command prints");
  return cmd;
}

}  // namespace vexa::specifycmd
