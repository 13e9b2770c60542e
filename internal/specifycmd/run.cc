// `specify run start` and `specify run close`: a station command brackets its work with them.
// They gather the request from flags and the environment, let the record decide which run may
// open and how it closes, and print its answer.
#include "internal/specifycmd/run.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/command/env.h"
#include "internal/record/runs.h"
#include "internal/record/store/person.h"
#include "internal/specifycmd/idea_shared.h"
#include "internal/specifycmd/shared.h"

extern char** environ;

namespace vexa::specifycmd {
namespace run_impl {

// How long a run start waits for the service's makeup.
constexpr std::chrono::seconds kMakeupBeforeTimeout{5};

std::vector<std::string> processEnv() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// The end of the JSON value that starts at `text[0]` with "{": the index just past its closing
// brace, or npos when it never closes.
size_t objectEnd(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One option: exactly one object of the five members, each a text (or null, which leaves it
// empty), followed by nothing that starts another value.
bool decodeOption(std::string_view value, record::QuestionOption& out) {
  size_t start = 0;
  while (start < value.size() && isSpace(value[start])) ++start;
  if (start == value.size() || value[start] != '{') return false;
  size_t end = objectEnd(value.substr(start));
  if (end == std::string_view::npos) return false;
  auto doc = json::Parse(value.substr(start, end));
  if (!doc.ok() || !doc->is_object()) return false;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    std::string* member = it.key() == "key"      ? &out.key
                          : it.key() == "text"   ? &out.text
                          : it.key() == "effect" ? &out.effect
                          : it.key() == "to"     ? &out.to
                          : it.key() == "reason" ? &out.reason
                                                 : nullptr;
    if (member == nullptr) return false;
    if (it.value().is_null()) continue;
    if (!it.value().is_string()) return false;
    *member = it.value().get<std::string>();
  }
  size_t rest = start + end;
  while (rest < value.size() && isSpace(value[rest])) ++rest;
  return rest == value.size() || value[rest] == ']' || value[rest] == '}';
}

void printRefusal(std::ostream& out, const Error& err) {
  std::optional<record::Refusal> refusal = record::RefusalOf(err);
  if (!refusal) return;
  json::Writer w;
  w.BeginObject().Key("refused").String(refusal->Refused).Key("message").String(refusal->Message);
  w.Key("remedy").String(refusal->Remedy).EndObject();
  auto text = w.Finish();
  if (text.ok()) (void)printIdeaJSON(out, *text);
}

struct StartOptions {
  std::string dir, idea, station, command, args, task, harness, where, policy;
  bool json = false;
};

cli::Command startCommand(command::Env* env) {
  auto o = std::make_shared<StartOptions>();
  cli::Command cmd({
      .use = "start",
      .short_help = "Open a run of a station command and write the visit's receipt.",
      .long_help =
          "Open a run of a station command and write the visit's receipt.\n\n"
          "The idea is --idea, else the one a branch named for it is on; in Enforced mode --idea must be passed. "
          "A command the console started joins the run the console opened for it, named in VEXA_RUN_ID, is "
          "refused any other run, and may leave out --station and --command, which the console chose; elsewhere "
          "both are required.\n\n"
          "When no idea matches the branch, the run is not recorded and the command goes on; in Enforced mode it "
          "is refused, and the project's ideas must be adopted first. In Enforced mode a named idea that does not "
          "exist, or a branch that matches more than one idea, is refused as idea-unresolved. A paused, shipped or "
          "dropped idea is refused with what to do instead, and in Enforced mode so is a station whose spec or "
          "tasks approval is missing or that has an earlier station not done; in à la carte mode a missing "
          "approval is recorded as bypassed and the run opens.\n\n"
          "With --json a refusal by rule is printed as {refused, message, remedy}, refused naming the rule.",
      .args = cli::NoArgs(),
      .run = [o, env](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_CHECK(refuseConsoleOverrides(c, ""));
        VEXA_TRY(std::string root, projectRoot(o->dir));
        VEXA_TRY(record::store::Person who, ideaWho(*env, root));
        record::RunOpen req;
        req.Idea = o->idea;
        req.Station = o->station;
        req.Command = o->command;
        req.Args = o->args;
        req.Task = o->task;
        req.Where = o->where;
        req.Harness = o->harness;
        req.By = who;
        req.Caller = record::store::CallerFromEnv(processEnv());
        req.Now = ideaNow()();
        req.Policy = o->policy;
        req.ConsoleRun = consoleRunID();
        Result<record::Opened> opened = record::OpenRun(root, req);
        if (!opened.ok()) {
          if (o->json) printRefusal(c.OutOrStdout(), opened.error());
          return ideaErr(opened.error());
        }
        if (opened->Recorded && opened->started) {
          // A service that cannot be read does not stop the run: the record keeps why.
          Result<void> noted =
              record::MakeupBefore(root, &*opened->started, ideaNow()(), makeupReader()(kMakeupBeforeTimeout));
          if (!noted.ok()) {
            c.ErrOrStderr() << Sprintf("The project's makeup before the idea was not recorded: %v\n",
                                       ideaErr(noted.error()));
          }
        }
        std::ostream& out = c.OutOrStdout();
        if (o->json) return printIdeaJSON(out, opened->JSON());
        if (opened->Recorded && opened->started) {
          const record::Started& s = *opened->started;
          out << Sprintf("run %s started at %s, visit %02d of %s\n", s.run.id, s.Station, s.Seq, s.Idea);
          for (const std::string& b : s.Bypassed) {
            out << Sprintf("the %s is not approved; recorded as bypassed (à la carte mode)\n", b);
          }
        } else {
          out << opened->Reason << '\n';
        }
        return Ok();
      },
      .silence_usage = true,
  });
  cli::FlagSet& f = cmd.Flags();
  f.String(&o->dir, "dir", "", "project directory (default: current)");
  f.String(&o->idea, "idea", "", "the idea (default: the one a branch named for it is on)");
  f.String(&o->station, "station", "",
           "the station: discover, specify, clarify, plan, tasks, implement, review, conform or ship");
  f.String(&o->command, "command", "", "the station command, such as /vexa:plan");
  f.String(&o->args, "args", "", "the command's arguments");
  f.String(&o->task, "task", "", "the task the run starts on");
  f.String(&o->harness, "harness", "", "the coding agent running the command, such as claude-code");
  f.String(&o->where, "where", "laptop", "where the run is: laptop or console");
  f.String(&o->policy, "policy", "", "path to an org governance policy-as-code file (policy.yaml)");
  f.Bool(&o->json, "json", false, "print the run as JSON");
  return cmd;
}

struct CloseOptions {
  std::string dir, idea, run, manifest, outcome, question, gate, experienceQuestion, error, policy;
  std::vector<std::string> files, tasks, options;
  bool json = false;
};

void printClosed(std::ostream& out, const record::Closed& c) {
  out << Sprintf("run %s closed at %s, visit %02d of %s\n", c.run.id, c.station, c.seq, c.idea);
  if (c.exitConditions) out << Sprintf("verdict: %s\n", c.exitConditions->verdict);
  if (!c.exitConditionsReason.empty()) out << c.exitConditionsReason << '\n';
  if (c.refusedOutputs && !c.refusedOutputs->empty()) {
    std::string joined;
    for (const std::string& p : *c.refusedOutputs) joined += (joined.empty() ? "" : ", ") + p;
    out << Sprintf("left out, outside the project: %s\n", joined);
  }
  if (c.specLink) {
    if (c.specLink->linked) {
      out << Sprintf("%s continues the spec %s\n", c.idea, c.specLink->spec);
    } else {
      out << Sprintf("the spec %s was not linked: %s\n", c.specLink->spec, c.specLink->reason);
    }
  }
}

cli::Command closeCommand() {
  auto o = std::make_shared<CloseOptions>();
  cli::Command cmd({
      .use = "close",
      .short_help = "Close a run: its end, HEAD, the files changed and its outputs.",
      .long_help =
          "Close a run: its end, HEAD, the files changed and its outputs.\n\n"
          "The receipt records the time, HEAD, the files changed since the run's start commit and the outputs "
          "named with --file. A Conform close keeps the /vexa:conform manifest beside the receipt with the "
          "engine's verdict: the file --manifest names or, without it, the manifest written from the results the "
          "last vexa specify conform recorded.\n\n"
          "--outcome says how the run ended: ok; failed or stopped, with --error saying why; or waiting, with "
          "--question asking a person what the command needs before it runs again, and --experience-question "
          "naming the open question of the idea's experience.yaml it asks, if it is one (--question gives or "
          "quotes its text whole). Each --option is one choice the question offers, a JSON object with \"key\", "
          "\"text\" and \"effect\", where effect is send-back (with \"to\", an earlier station, and \"reason\") or "
          "go-on; the answer that chooses it takes effect at once. The idea then waits on its owner, and the "
          "answer is shown by idea show --json under questions.\n\n"
          "--outcome is required except in the console run VEXA_RUN_ID names, where it defaults to ok. In a "
          "command the console started only that run is closed, and only its outputs, tasks, manifest and a "
          "worse outcome are recorded: the run is left open for the console to end with the outcome of the "
          "process it started. --policy and --dir are refused there.",
      .args = cli::NoArgs(),
      .run = [o](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_CHECK(refuseConsoleOverrides(c, ""));
        const std::string console = consoleRunID();
        if (!c.FlagChanged("outcome") && console != o->run) {
          return Errorf("--outcome is required to close run %s: ok, failed, stopped or waiting", o->run);
        }
        VEXA_TRY(std::vector<record::QuestionOption> options, questionOptions(o->options));
        VEXA_TRY(std::string root, projectRoot(o->dir));
        record::CloseRequest req;
        req.Idea = o->idea;
        req.Run = o->run;
        req.Outcome = o->outcome;
        req.Error = o->error;
        req.Question = o->question;
        req.Gate = o->gate;
        req.Options = std::move(options);
        req.ExperienceQuestion = o->experienceQuestion;
        req.Files = o->files;
        if (c.FlagChanged("task")) req.Tasks = o->tasks;
        req.Manifest = o->manifest;
        req.ConsoleRun = console;
        req.Policy = o->policy;
        req.At = ideaNow()();
        record::CloseResult result = record::CloseRun(root, req);
        if (result.error) return ideaErr(*result.error);
        if (!result.closed) return Error("the run was not closed");
        if (o->json) return printIdeaJSON(c.OutOrStdout(), result.closed->JSON());
        printClosed(c.OutOrStdout(), *result.closed);
        return Ok();
      },
      .silence_usage = true,
  });
  cli::FlagSet& f = cmd.Flags();
  f.String(&o->dir, "dir", "", "project directory (default: current)");
  f.String(&o->idea, "idea", "", "the idea holding the run (default: found by the run's id)");
  f.String(&o->run, "run", "", "the run's id").Required();
  f.StringArray(&o->files, "file", {},
                "a file or folder in the project the command produced; repeat for each; one outside the project is "
                "left out");
  f.StringArray(&o->tasks, "task", {}, "a task the run worked on; repeat for each");
  f.String(&o->manifest, "manifest", "",
           "the /vexa:conform manifest file, a path in the project (Conform runs; default, and always in a command "
           "the console started: written from the recorded results)");
  f.String(&o->outcome, "outcome", "",
           "how the run ended: ok, failed, stopped or waiting; required but in the console run VEXA_RUN_ID names");
  f.String(&o->question, "question", "", "with --outcome waiting, what the run asks a person");
  f.StringArray(&o->options, "option", {},
                "with --question, a choice it offers as JSON: either {\"key\", \"text\", \"effect\": \"send-back\", "
                "\"to\", \"reason\"} or {\"key\", \"text\", \"effect\": \"go-on\"}; repeat for each");
  f.String(&o->gate, "gate", "",
           "with --outcome waiting and in place of --question, the idea's review gate the run holds a phase on");
  f.String(&o->experienceQuestion, "experience-question", "",
           "with --question, the id of the open experience question of the idea's topic it asks, such as XQ-1; "
           "--question gives the question's text or quotes it whole; answering it settles the question in the "
           "topic's experience.yaml");
  f.String(&o->error, "error", "", "why a failed or stopped run ended");
  f.String(&o->policy, "policy", "", "path to an org governance policy-as-code file (policy.yaml)");
  f.Bool(&o->json, "json", false, "print the run as JSON");
  return cmd;
}

}  // namespace run_impl

std::string consoleRunID() {
  const char* run = std::getenv("VEXA_RUN_ID");
  return run != nullptr ? run : "";
}

Result<std::vector<record::QuestionOption>> questionOptions(const std::vector<std::string>& values) {
  std::vector<record::QuestionOption> out;
  for (const std::string& v : values) {
    record::QuestionOption option;
    if (!run_impl::decodeOption(v, option)) {
      return Errorf(
          "--option %s is not an option: a JSON object with key, text, effect and, for send-back, to and reason", v);
    }
    out.push_back(std::move(option));
  }
  return out;
}

cli::Command sddRunCommand(command::Env& env) {
  cli::Command group({
      .use = "run",
      .short_help = "[Incubating] Open and close the runs a station's receipt records.",
  });
  group.keep_children_order = true;
  group.AddCommand(run_impl::startCommand(&env));
  group.AddCommand(run_impl::closeCommand());
  group.AddCommand(runTaskCommand());
  group.AddCommand(runThreadCommand());
  return group;
}

}  // namespace vexa::specifycmd
