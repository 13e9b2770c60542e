// `specify run task` and `specify run thread`: the actions agents record inside an open run,
// one command per action. The record judges every id, limit and ownership; the commands only
// gather the flags and print the record's answer as one line of JSON.
#include <memory>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/record/planwrites.h"
#include "internal/specifycmd/run.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace run_actions_impl {

struct ActionOptions {
  std::string dir, run, task, agent;
  bool json = false;
  // task raise
  std::string text, recommended, owner;
  std::vector<std::string> options;
  // thread start and end
  std::string title, thread, outcome;
};

// --run, else the console run of this process.
Result<std::string> runID(const ActionOptions& o) {
  if (!o.run.empty()) return o.run;
  std::string console = consoleRunID();
  if (!console.empty()) return console;
  return Error("--run is required outside a console run");
}

// The answer as one compact line, whatever --json says.
Result<void> printLine(std::ostream& out, std::string_view json) {
  json::Writer w(json::Compact());
  w.Raw(json);
  VEXA_TRY(std::string text, w.Finish());
  out << text << '\n';
  if (!out) return Error("failed to write the output");
  return Ok();
}

Result<std::vector<record::store::DecisionOption>> splitOptions(const std::vector<std::string>& values) {
  std::vector<record::store::DecisionOption> out;
  for (const std::string& v : values) {
    size_t eq = v.find('=');
    if (eq == std::string::npos) return Error("--option is LABEL=sentence");
    out.push_back({.key = std::string(text::TrimSpace(std::string_view(v).substr(0, eq))),
                   .text = std::string(text::TrimSpace(std::string_view(v).substr(eq + 1)))});
  }
  return out;
}

// The flags every action has first, in their order.
void commonFlags(cli::Command& cmd, ActionOptions* o, bool task) {
  const char* what = task ? "task" : "thread";
  cli::FlagSet& f = cmd.Flags();
  f.String(&o->dir, "dir", "", "project directory (default: current)");
  f.String(&o->run, "run", "", "open run id (default: VEXA_RUN_ID)");
  if (task) f.String(&o->task, "task", "", "task id, such as T001");
  f.String(&o->agent, "agent", "", "agent id, such as agent-1");
  f.Bool(&o->json, "json", false, Sprintf("print JSON (%s actions always print JSON)", what));
}

cli::Command runTaskActionCommand(const std::string& action, std::string short_help) {
  auto o = std::make_shared<ActionOptions>();
  cli::Command cmd({
      .use = action,
      .short_help = std::move(short_help),
      .long_help =
          "[Incubating] Record the action under the idea's lock and print JSON. --run names an open Implement or "
          "Converge run, --task is a T-id and --agent is agent-<positive number>. A console command may touch "
          "only its own run. Held, handed-over and already claimed tasks are refused. Raise takes single-line "
          "question and option text without table separators.",
      .args = cli::NoArgs(),
      .run = [o, action](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_TRY(std::string root, projectRoot(o->dir));
        VEXA_TRY(std::string run, runID(*o));
        VEXA_TRY(std::vector<record::store::DecisionOption> options, splitOptions(o->options));
        record::TaskAction a{.run = run,
                             .task = o->task,
                             .agent = o->agent,
                             .action = action,
                             .text = o->text,
                             .options = std::move(options),
                             .recommended = o->recommended,
                             .owner = o->owner,
                             .consoleRun = consoleRunID(),
                             .at = ideaNow()()};
        Result<record::TaskResult> result = record::ApplyTask(root, a);
        if (!result.ok()) return ideaErr(result.error());
        return printLine(c.OutOrStdout(), result->JSON());
      },
      .silence_usage = true,
  });
  commonFlags(cmd, o.get(), true);
  if (action == "raise") {
    cli::FlagSet& f = cmd.Flags();
    f.String(&o->text, "text", "", "question for a person");
    f.StringArray(&o->options, "option", {}, "LABEL=sentence (repeat for each choice)");
    f.String(&o->recommended, "recommended", "", "recommended option's label");
    f.String(&o->owner, "owner", "", "role or person who decides");
  }
  return cmd;
}

cli::Command runThreadActionCommand(const std::string& action, std::string short_help) {
  auto o = std::make_shared<ActionOptions>();
  cli::Command cmd({
      .use = action,
      .short_help = std::move(short_help),
      .long_help =
          "[Incubating] Record the action under the idea's lock and print the thread as JSON. --run names an open "
          "station run and --agent is agent-<positive number>. Start takes a one-line --title and returns the "
          "thread's id, TH-<n>; end takes that --thread and --outcome done, or failed with a one-sentence --text. "
          "A thread is ended once, by the agent that started it. A console command may touch only its own run.",
      .args = cli::NoArgs(),
      .run = [o, action](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_TRY(std::string root, projectRoot(o->dir));
        VEXA_TRY(std::string run, runID(*o));
        record::ThreadAction a{.run = run,
                               .thread = o->thread,
                               .agent = o->agent,
                               .action = action,
                               .title = o->title,
                               .outcome = o->outcome,
                               .reason = o->text,
                               .consoleRun = consoleRunID(),
                               .at = ideaNow()()};
        Result<record::RunThread> thread = record::ApplyThread(root, a);
        if (!thread.ok()) return ideaErr(thread.error());
        return printLine(c.OutOrStdout(), thread->JSON());
      },
      .silence_usage = true,
  });
  commonFlags(cmd, o.get(), false);
  cli::FlagSet& f = cmd.Flags();
  if (action == "start") {
    f.String(&o->title, "title", "", "the thread's title, on one line");
  } else {
    f.String(&o->thread, "thread", "", "thread id that start printed, such as TH-1");
    f.String(&o->outcome, "outcome", "", "done or failed");
    f.String(&o->text, "text", "", "for failed, one sentence saying why");
  }
  return cmd;
}

}  // namespace run_actions_impl

cli::Command runTaskCommand() {
  using run_actions_impl::runTaskActionCommand;
  cli::Command group({
      .use = "task",
      .short_help = "Record task claims, completions and decisions in an open Implement or Converge run.",
  });
  group.keep_children_order = true;
  group.AddCommand(runTaskActionCommand("start", "Claim a ready task and read its instructions."));
  group.AddCommand(runTaskActionCommand("tick", "Tick the task claimed by this agent and record its completion."));
  group.AddCommand(runTaskActionCommand("raise", "Raise a task decision for a person; the CLI assigns its Q-id."));
  return group;
}

cli::Command runThreadCommand() {
  using run_actions_impl::runThreadActionCommand;
  cli::Command group({
      .use = "thread",
      .short_help = "Record the research threads of an open station run.",
  });
  group.keep_children_order = true;
  group.AddCommand(runThreadActionCommand("start", "Start a research thread; the CLI assigns its id."));
  group.AddCommand(runThreadActionCommand("end", "End a research thread done, or failed with one sentence."));
  return group;
}

}  // namespace vexa::specifycmd
