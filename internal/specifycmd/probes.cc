#include "internal/specifycmd/probes.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/discovery/model/declared.h"
#include "internal/discovery/model/target.h"
#include "internal/discovery/run/evidence.h"
#include "internal/discovery/run/run.h"
#include "internal/discovery/runlog/record.h"
#include "internal/exitconditions/builtin_auditors.h"
#include "internal/exitconditions/drafts.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/state.h"
#include "internal/probes/probes.h"
#include "internal/process/signals.h"
#include "internal/specifycmd/condition_lookup.h"
#include "internal/specifycmd/probe_answers.h"
#include "internal/specifycmd/project.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace probes_impl {

namespace model = discovery::model;

// The flags that turn a command line into a probe environment. Each command owns its record.
struct ProbeFlags {
  std::string dir;
  std::string source;
  std::string target;
  std::string study;
  std::string probe;
  std::string rebuild;
  std::string databaseVar;
  std::string trafficFile;
  bool fromCopy = false;
  std::string set;
  std::string originalVersion;
  std::vector<std::string> masks;

  void bind(cli::Command& cmd) {
    cmd.Flags().String(&dir, "dir", "", "project directory (default: current)");
    cmd.Flags().String(&source, "source", "", "a readable clone of the system being examined");
    cmd.Flags().String(&target, "target", "", "a running instance of it");
    cmd.Flags().String(&study, "study", "read", "how deeply to study it: read, run, or diff");
    cmd.Flags().String(&probe, "probe", "", "changes against the study level's defaults, e.g. +clock,-appearance");
    cmd.Flags().String(&rebuild, "rebuild", "",
                       "a running instance of the rebuild, for the probes that compare two systems");
  }

  // The environment a command runs against. A target is looked up among the declared ones;
  // when the state cannot be read nothing is declared.
  model::Environment environment() const {
    model::Environment env;
    env.source_root = source;
    env.base_url = target;
    env.rebuild_url = rebuild;
    env.database_var = databaseVar;
    env.traffic_file = trafficFile;
    env.traffic.set = set;
    env.traffic.original_version = originalVersion;
    env.traffic.masks = masks;
    env.traffic.from_copy = fromCopy;
    if (!target.empty()) {
      if (auto state = exitconditions::LoadState(projectDir(dir)); state.ok()) {
        env.target = model::FindTarget(state->discoveryTargets, target);
      }
    }
    return env;
  }
};

Result<void> checkStudy(std::string_view study) {
  if (study == model::kLevelRead || study == model::kLevelRun || study == model::kLevelDiff) return Ok();
  return Error("study must be 'read', 'run', or 'diff'");
}

// The JSON text of `compact`, laid out with two-space indentation.
std::string indented(const std::string& compact) {
  json::Writer w(json::Pretty());
  w.Raw(compact);
  auto text = w.Finish();
  return text.ok() ? *text : compact;
}

// "request:", the request laid out, and a blank line.
void printRequest(std::ostream& out, const extension::Request& req) {
  auto encoded = extension::EncodeRequest(req);
  out << "request:\n" << (encoded.ok() ? indented(*encoded) : encoded.error().message()) << "\n\n";
}

// What a program wrote, each text on lines of its own: "stderr:" only when it wrote there,
// "stdout:" always, followed by a blank line.
void printOutputs(std::ostream& out, const std::string& stdout_text, const std::string& stderr_text) {
  auto lines = [&out](const std::string& text) {
    out << text;
    if (!text.empty() && text.back() != '\n') out << "\n";
  };
  if (!stderr_text.empty()) {
    out << "stderr:\n";
    lines(stderr_text);
  }
  out << "stdout:\n";
  lines(stdout_text);
  out << "\n";
}

void printRefusals(std::ostream& out, const std::vector<Error>& notices) {
  for (const Error& e : notices) out << Sprintf("  refused: %v\n", e);
}

// Ends the signal context on every path out of `probes run`.
class SignalScope {
 public:
  SignalScope() : SignalScope(process::SignalContext()) {}
  ~SignalScope() {
    if (stop_) stop_();
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  const Context& ctx() const { return ctx_; }

 private:
  explicit SignalScope(std::pair<Context, std::function<void()>> made)
      : ctx_(std::move(made.first)), stop_(std::move(made.second)) {}

  Context ctx_;
  std::function<void()> stop_;
};

cli::Command listCommand() {
  auto f = std::make_shared<ProbeFlags>();
  cli::Command cmd({
      .use = "list",
      .short_help = "Show which probes can reach this system, and which cannot.",
      .args = cli::ArbitraryArgs(),
      .run = [f](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_CHECK(checkStudy(f->study));
        const std::string root = projectDir(f->dir);
        const model::Environment env = f->environment();
        const model::Capabilities offered = env.Resolve();
        VEXA_TRY(probes::ProbeSet set, probes::Set(root));
        std::vector<std::string> present, absent;
        for (const std::string& cap : model::AllCapabilities()) {
          (offered.contains(cap) ? present : absent).push_back(cap);
        }
        auto& out = c.OutOrStdout();
        out << Sprintf("capabilities: %s\n", capList(present, "none"));
        out << Sprintf("absent:       %s\n\n", capList(absent, "none"));
        out << discovery::runlog::RenderPicker(f->study, offered, set.probes);
        printRefusals(out, set.notices);
        return Ok();
      },
      .silence_usage = true,
  });
  f->bind(cmd);
  return cmd;
}

cli::Command runCommand() {
  auto f = std::make_shared<ProbeFlags>();
  cli::Command cmd({
      .use = "run",
      .short_help = "Run the selected probes and record what they found.",
      .args = cli::ArbitraryArgs(),
      .run = [f](cli::Command& c, const cli::Args&) -> Result<void> {
        SignalScope signals;
        VEXA_CHECK(checkStudy(f->study));
        VEXA_CHECK(checkDatabaseVar(f->databaseVar));
        const std::string root = projectDir(f->dir);
        const model::Environment env = f->environment();
        VEXA_TRY(probes::ProbeSet set, probes::Set(root));
        const model::Capabilities offered = env.Resolve();
        VEXA_TRY(model::Selection chosen, model::Resolve(f->study, f->probe, offered, set.probes));
        const model::Selection sel = chosen.GateEffects(offered, set.probes);

        auto& out = c.OutOrStdout();
        printRefusals(out, set.notices);
        out << Sprintf("running %d probe(s): %s\n", sel.selected.size(), text::Join(sel.selected, ", "));
        // The map keeps the withheld probes in name order, so the output is the same every time.
        for (const auto& [name, missing] : sel.unavailable) {
          out << Sprintf("  withheld %-14s needs %s\n", name, effectReason(missing, env));
        }
        if (!f->databaseVar.empty()) {
          const char* value = std::getenv(f->databaseVar.c_str());
          if (value == nullptr || *value == '\0') {
            out << Sprintf("  database %s is not set, so the database is not reached\n", f->databaseVar);
          }
        }

        std::optional<exitconditions::ProjectState> state;
        if (auto loaded = exitconditions::LoadState(root); loaded.ok()) state = std::move(*loaded);
        auto approved = [&state, &root](const model::Probe& p) {
          return state.has_value() ? state->ProbeApproved(root, p) : p.run.empty();
        };
        auto clock = [] { return std::chrono::system_clock::now(); };
        discovery::run::RunOutcome outcome =
            discovery::run::Run(signals.ctx(), root, set.probes, approved, clock, sel, env);
        if (outcome.err) return *outcome.err;
        for (const auto& [name, reason] : outcome.record.failed) {
          out << Sprintf("  failed   %-14s %s\n", name, reason);
        }
        out << "\nrecorded in .vexa/discovery/run.json\n";
        return Ok();
      },
      .silence_usage = true,
  });
  f->bind(cmd);
  cmd.Flags().String(&f->databaseVar, "database-var", "",
                     "the NAME of the environment variable holding the database's connection string, for the "
                     "schema probe; its value is never printed or recorded")
      // A connection string given here by mistake stays out of every echo of the command line.
      .Secret();
  cmd.Flags().String(&f->trafficFile, "traffic-file", "",
                     "an access log or HAR file of requests the system served, for the traffic probe to import");
  cmd.Flags().Bool(&f->fromCopy, "traffic-from-copy", false,
                   "the traffic file was recorded from a copy, so bodies and query values are kept; otherwise "
                   "only shapes are");
  cmd.Flags().String(&f->set, "set", "", "the fixture set the traffic probe records into (default: default)");
  cmd.Flags().String(&f->originalVersion, "original-version", "",
                     "the version of the system the traffic was recorded from");
  cmd.Flags().StringArray(&f->masks, "mask", {},
                          "a regular expression replaced before storage and ignored when answers are compared, "
                          "such as a timestamp; repeatable");
  return cmd;
}

// What `test` prints once the approved program has been given its request.
void printExchange(std::ostream& out, const discovery::run::ProbeExchange& ex) {
  printRequest(out, ex.request);
  if (ex.started) printOutputs(out, ex.stdout_text, ex.stderr_text);
  if (!ex.ran) {
    out << Sprintf("verdict: the probe did not run (%v)\n", ex.err ? ex.err->message() : "");
    return;
  }
  if (ex.err) {
    out << Sprintf("verdict: the answer was rejected — %v\n", *ex.err);
    return;
  }
  out << Sprintf("verdict: examined %d, %d finding(s)\n", ex.result.examined, ex.result.findings.size());
  for (const extension::Finding& finding : ex.result.findings) {
    out << Sprintf("  %-28s %s (%s)\n", finding.element, finding.says, finding.evidence);
  }
}

cli::Command testCommand() {
  auto f = std::make_shared<ProbeFlags>();
  cli::Command cmd({
      .use = "test <probe>",
      .short_help = "Run one probe and print what it was asked and what it answered.",
      .args = cli::ExactArgs(1),
      .run = [f](cli::Command& c, const cli::Args& args) -> Result<void> {
        const std::string root = projectDir(f->dir);
        VEXA_TRY(probes::ProbeSet set, probes::Set(root));
        std::optional<model::Probe> probe;
        for (model::Probe& p : model::Catalogue(set.probes)) {
          if (p.name == args[0]) {
            probe = std::move(p);
            break;
          }
        }
        if (!probe) return Errorf("no probe named %q", args[0]);

        const model::Environment env = f->environment();
        const model::Capabilities offered = env.Resolve();
        std::vector<std::string> missing = probe->Missing(offered);
        if (auto need = probe->EffectNeed(); need && !offered.contains(*need)) missing.push_back(*need);
        auto& out = c.OutOrStdout();
        if (!missing.empty()) {
          out << Sprintf("%s needs %s, which this environment does not offer.\n", probe->name,
                         effectReason(missing, env));
          out << "It would be reported as unavailable rather than run.\n";
          return Ok();
        }
        if (probe->run.empty()) {
          out << Sprintf("%s is built in; its command is this binary.\n", probe->name);
          out << "Run it with `vexa specify probes run`.\n";
          return Ok();
        }
        printRefusals(out, set.notices);
        std::optional<exitconditions::ProjectState> state;
        if (auto loaded = exitconditions::LoadState(root); loaded.ok()) state = std::move(*loaded);
        exitconditions::ProbeCheck check = exitconditions::CheckProbe(root, *probe);
        if (check.uncovered) {
          out << Sprintf("%s cannot be approved or run: %v\n", probe->name, *check.uncovered);
          return Ok();
        }
        auto approved = [&state, &root](const model::Probe& p) {
          return state.has_value() && state->ProbeApproved(root, p);
        };
        if (!approved(*probe)) {
          out << Sprintf("%s has not been approved to run.\n\n", probe->name);
          printWhatItDoes(out, *probe);
          out << Sprintf(
              "\nApprove what it does with `vexa specify probes approve %s`, or run the command yourself to see "
              "what it does first.\n",
              probe->name);
          return Ok();
        }
        discovery::run::ProbeExchange ex =
            discovery::run::TestExchange(c.Context(), root, f->study, runExchange(), approved, *probe, env);
        printExchange(out, ex);
        return Ok();
      },
      .silence_usage = true,
  });
  f->bind(cmd);
  return cmd;
}

cli::Command targetCommand() {
  struct Options {
    std::string dir;
    std::string kind;
  };
  auto o = std::make_shared<Options>();
  cli::Command cmd({
      .use = "target [url]",
      .short_help = "Declare a running instance a copy, or list the declared ones.",
      .long_help =
          "Records that probes may contact a running instance of the system: a copy, whose data a probe may read "
          "and change.\nA probe that reaches a running system runs only against a target declared a copy; a "
          "target not declared a copy, and one nobody declared, is not contacted.\nThe address is stored without "
          "credentials, query or fragment.\nWith no argument, the declared targets are listed.",
      .args = cli::MaximumNArgs(1),
      .run = [o](cli::Command& c, const cli::Args& args) -> Result<void> {
        const std::string root = projectDir(o->dir);
        auto& out = c.OutOrStdout();
        if (!args.empty()) {
          std::pair<std::string, std::string> declared;
          VEXA_CHECK(ecMutate(root, [&](exitconditions::ProjectState& s) -> Result<void> {
            VEXA_TRY(declared, s.DeclareTarget(args[0], o->kind));
            return Ok();
          }));
          out << Sprintf("declared %s as %s\n", declared.first, declared.second);
          return Ok();
        }
        VEXA_TRY(exitconditions::ProjectState state, exitconditions::LoadState(root));
        if (state.discoveryTargets.empty()) {
          out << "no targets declared\n";
          return Ok();
        }
        for (const model::DeclaredTarget& t : state.discoveryTargets) out << Sprintf("%-11s %s\n", t.kind, t.url);
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&o->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&o->kind, "kind", "", "copy, the one kind a target is declared as");
  return cmd;
}

// The hint under an auditor nobody approved: a project's own condition is approved on the
// command line, any other from the coding agent.
std::string auditorApprovalHint(const std::string& id) {
  if (id.size() >= 8 && id.starts_with("PROJECT-")) {
    return "Approve it with `vexa specify conditions approve " + id + "`.";
  }
  return "Approve it from your coding agent, with the vexa plugin's `vexa_ec_approve` tool for " + id + ".";
}

cli::Command findingsCommand() {
  struct Options {
    std::string dir;
    std::string topic;
    std::string write;
  };
  auto o = std::make_shared<Options>();
  cli::Command cmd({
      .use = "findings",
      .short_help = "Print draft findings for what the latest probe run established.",
      .long_help =
          "Prints finding lines drafted from .vexa/discovery/run.json and the result files of the probes that ran, "
          "and a question line for each gap a probe reported.\nEach draft is status observed with rung exercised: "
          "<probe>, and a person confirms it.\nIdentifiers continue from the highest one with the same code under "
          "discovery/ (F-<CODE>-<n> with --topic, F-<n> without); a claim already recorded is left out.\nWith "
          "--write research, system-map or behaviour the lines are appended to that file of the topic; nothing is "
          "written otherwise, and existing text is never changed.",
      .args = cli::NoArgs(),
      .run = [o](cli::Command& c, const cli::Args&) -> Result<void> {
        const std::string root = projectDir(o->dir);
        VEXA_TRY(exitconditions::FindingDrafts drafts, exitconditions::DraftFindings(root, o->topic));
        auto& out = c.OutOrStdout();
        for (const std::string& line : drafts.findings) out << line << "\n";
        for (const std::string& line : drafts.questions) out << line << "\n";
        if (o->write.empty()) return Ok();
        VEXA_TRY(std::string path,
                 exitconditions::AppendDrafts(root, o->topic, o->write, drafts.findings, drafts.questions));
        out << Sprintf("appended to %s\n", path);
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&o->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&o->topic, "topic", "",
                     "the discovery topic whose code the identifiers carry (default: project level)");
  cmd.Flags().String(&o->write, "write", "", "append to the topic's research, system-map or behaviour file");
  return cmd;
}

}  // namespace probes_impl

cli::Command sddProbesCommand(command::Env& env) {
  cli::Command group({
      .use = "probes",
      .short_help = "[Incubating] List, run, test, declare and approve the probes that examine a system.",
      .long_help =
          "[Incubating] A probe answers one question about a system a specification is being derived from.\n"
          "'list' shows which probes can reach the system in front of you, and which cannot, with the reason.\n"
          "'run' executes a selection and records what it found.\n"
          "'test' runs one probe and prints its raw exchange, for debugging a probe you wrote.\n"
          "'declare' and 'remove' change this project's own probes.\n"
          "'approve' and 'decline' answer what a probe that runs a program does.\n"
          "The built-in probes and the company's are fixed in a project.",
  });
  group.keep_children_order = true;
  group.AddCommand(probes_impl::listCommand());
  group.AddCommand(probes_impl::runCommand());
  group.AddCommand(probes_impl::testCommand());
  group.AddCommand(probeAnswerCommand(
      env, "approve", "approved", "Approve what a probe does, so it may run.",
      "Records your approval of a probe that runs a program: what it answers, what it does, its effect, what it "
      "needs, its exact command and the bytes of each file its arguments name. Change any of those, and the probe "
      "waits for approval again. Files those programs load themselves are not covered. A probe whose command "
      "names a file outside the project, or one over 8 MiB, cannot be approved.\n\n"
      "Only a person approves a probe, at an interactive terminal. Read what it does and its command before you "
      "approve it: it runs with your privileges against your project whenever a discovery selects it.\n\n"
      "Without --seen, what the probe does and its digest are printed and nothing is approved; run the command "
      "again with --seen <digest> to approve what you read."));
  group.AddCommand(probeAnswerCommand(env, "decline", "declined", "Decline a probe, so it does not run.",
                                      "Records that you decline what a probe does. It does not run until it is "
                                      "approved."));
  group.AddCommand(probeDeclareCommand());
  group.AddCommand(probeRemoveCommand());
  group.AddCommand(probes_impl::targetCommand());
  group.AddCommand(probes_impl::findingsCommand());
  return group;
}

std::string capList(std::vector<std::string> names, std::string_view none) {
  if (names.empty()) return std::string(none);
  std::sort(names.begin(), names.end());
  return text::Join(names, ", ");
}

std::string effectReason(const std::vector<std::string>& missing, const discovery::model::Environment& env) {
  std::string out = capList(missing, "?");
  for (const std::string& name : missing) {
    if (!env.target) {
      if (name == "declared" || name == "copy" || (name == "http" && !env.base_url.empty())) {
        return out + ": the target is not declared";
      }
      continue;
    }
    if (name == "copy" ||
        (env.target->kind != discovery::model::kTargetCopy && (name == "http" || name == "declared"))) {
      return out + ": the target is not declared a copy";
    }
  }
  return out;
}

Result<void> checkDatabaseVar(std::string_view name) {
  static const RE2 env_name("^[A-Za-z_][A-Za-z0-9_]*$");
  if (name.empty() || RE2::FullMatch(name, env_name)) return Ok();
  return Error(
      "--database-var takes the name of an environment variable (letters, digits and _, not starting with a "
      "digit), never its value or a connection string");
}

void printWhatItDoes(std::ostream& out, const discovery::model::Probe& probe) {
  out << Sprintf("  answers: %s\n", probe.answers);
  if (!probe.does.empty()) out << Sprintf("  does:    %s\n", probe.does);
  const std::string effect = probe.effects.empty() ? std::string(discovery::model::kEffectChange) : probe.effects;
  out << Sprintf("  effect:  %s\n", effect);
  out << Sprintf("  needs:   %s\n", probe.needs_one_of.empty() ? capList(probe.needs, "nothing")
                                                               : "one of " + capList(probe.needs_one_of, ""));
  out << Sprintf("  command: %s\n", discovery::model::ShowCommand(probe.run));
}

Result<discovery::model::Probe> findProbe(const std::string& root, std::string_view name) {
  VEXA_TRY(probes::ProbeSet set, probes::Set(root));
  for (discovery::model::Probe& p : discovery::model::Catalogue(set.probes)) {
    if (p.name == name) return std::move(p);
  }
  return Errorf("no probe named %q is built in, declared in this project or set by the company policy", name);
}

ExchangeRun& runExchange() {
  static ExchangeRun run = extension::Run;
  return run;
}

cli::Command auditorTestCommand() {
  struct Options {
    std::string dir;
    std::string policy;
  };
  auto o = std::make_shared<Options>();
  cli::Command cmd({
      .use = "auditor-test <condition-id>",
      .short_help = "[Incubating] Run one auditor and print what it was asked and what it answered.",
      .args = cli::ExactArgs(1),
      .run = [o](cli::Command& c, const cli::Args& args) -> Result<void> {
        const std::string root = projectDir(o->dir);
        VEXA_TRY(AppliedCondition applied, appliedCondition(root, o->policy, args[0]));
        const exitconditions::ResolvedCondition& rc = applied.condition;
        auto& out = c.OutOrStdout();
        if (!rc.auditor) {
          out << Sprintf("%s has no declared auditor; its check is %q.\n", rc.id, rc.check);
          return Ok();
        }
        const exitconditions::AuditorSpec& spec = *rc.auditor;
        if (auto checked = exitconditions::CheckCommand(spec.run); !checked.ok()) {
          out << Sprintf("%s: %s; change its command so every argument keeps to that rule\n", rc.id,
                         checked.error().message());
          return Ok();
        }
        if (!exitconditions::AuditorApproved(&applied.state, rc)) {
          out << Sprintf("%s has not been approved to run.\n\n", rc.id);
          out << Sprintf("  command: %s\n\n", discovery::model::ShowCommand(spec.run));
          out << probes_impl::auditorApprovalHint(rc.id)
              << " You can run the command yourself to see what it does first.\n";
          return Ok();
        }
        extension::Request req = exitconditions::AuditorRequest(root, rc.id, rc.invariant, rc.pass, spec);
        probes_impl::printRequest(out, req);
        // The engine never runs an auditor outside the project, so neither does its rehearsal.
        if (auto refused = exitconditions::ModuleRefusal(root, spec)) {
          out << Sprintf("the engine would record: %s — %s\n", refused->status, refused->detail);
          return Ok();
        }
        const std::string& module = spec.appliesTo.module;
        // Nothing cancels the run but its own time limit: what it answers is the point. It runs
        // as the engine runs it, as a process group.
        extension::RunReport run = extension::RunInGroup(
            Context::Background(), module.empty() ? root : root + "/" + module, spec.run, req, spec.timeout);
        probes_impl::printOutputs(out, run.stdout_text, run.stderr_text);
        if (run.failed) {
          out << Sprintf("the auditor did not run (%v)\n", run.err ? run.err->message() : "");
        }
        exitconditions::AuditAnswer answer =
            exitconditions::ReadAuditorAnswer(run.failed, run.stdout_text, run.stderr_text, run.err);
        out << Sprintf("the engine would record: %s — %s\n", answer.status, answer.detail);
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&o->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&o->policy, "policy", "", "path to an org governance policy");
  return cmd;
}

}  // namespace vexa::specifycmd
