// The `specify idea` commands through which a person answers and steers one idea: approve,
// decline, reverse, send-back, lane, limit, run-limit, decisions, pause, resume, drop, next,
// link and owner. Each is a thin layer over one write of the idea record: it finds who acts and
// the time, asks for the change and prints one line.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/command/env.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/idea_sources.h"
#include "internal/record/agent_decisions.h"
#include "internal/record/derive.h"
#include "internal/record/ideas.h"
#include "internal/record/policy.h"
#include "internal/record/sendback.h"
#include "internal/record/views.h"
#include "internal/specifycmd/idea_shared.h"
#include "internal/specifycmd/ideas.h"
#include "internal/specifycmd/run.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace idea_decisions_impl {

using record::store::Person;

struct FlagSpec {
  std::string_view name;
  std::string_view help;
  bool required = false;
};

// What the run step of a command of one idea gets: its arguments, the values of its own text
// flags in the order they were declared, and who acts (asked for only where it is needed, so
// that a bad value is refused before the identity is looked for).
struct Call {
  cli::Command& c;
  const std::string& root;
  const std::string& id;
  const std::vector<std::string>& rest;
  const std::vector<std::string>& flags;
  const command::Env& env;
  Result<Person> who() const { return ideaWho(env, root); }
  std::ostream& out() const { return c.OutOrStdout(); }
};
using Step = std::function<Result<void>(const Call&)>;

cli::Command ideaStepCommand(command::Env* env, std::string use, std::string short_help, int nargs,
                             std::vector<FlagSpec> flags, Step step) {
  auto values = std::make_shared<std::vector<std::string>>(flags.size());
  cli::Command cmd =
      ideaCommand(std::move(use), std::move(short_help), nargs,
                  [env, values, step = std::move(step)](cli::Command& c, const std::string& root,
                                                        const std::string& id,
                                                        const std::vector<std::string>& rest) -> Result<void> {
                    return step(Call{c, root, id, rest, *values, *env});
                  });
  for (size_t i = 0; i < flags.size(); ++i) {
    cli::Flag& f = cmd.Flags().String(&(*values)[i], flags[i].name, "", flags[i].help);
    if (flags[i].required) f.Required();
  }
  return cmd;
}

std::string upperFirst(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

const record::Derived* findDerived(const record::List& list, std::string_view id) {
  for (const record::Derived& d : list.All) {
    if (d.summary.id == id) return &d;
  }
  return nullptr;
}

Result<void> sendBack(const Call& k) {
  VEXA_TRY(Person who, k.who());
  VEXA_TRY(record::List list, ideaList(k.env, k.root));
  const record::Derived* d = findDerived(list, k.id);
  if (d == nullptr) return Errorf("no idea %s", k.id);
  VEXA_TRY(record::Sources sources, companion::specify::IdeaSources(k.root));
  companion::specify::WriteContext ctx{.src = sources, .by = who, .now = ideaNow()()};
  VEXA_TRY(record::SentBack sent, companion::specify::SendBack(k.root, *d, k.rest[0], k.flags[0], ctx));
  k.out() << Sprintf("sent %s back to %s, visit %02d\n", k.id, upperFirst(sent.reopenedStation), sent.reopenedSeq);
  return Ok();
}

void addSteeringCommands(cli::Command& group, command::Env* env) {
  group.AddCommand(ideaStepCommand(
      env, "approve IDEA spec|tasks|DEV-n", "Approve an idea's spec, its tasks, or a Review deviation.", 2,
      {{"note", "a note on the approval"}}, [](const Call& k) -> Result<void> {
        VEXA_TRY(Person who, k.who());
        VEXA_CHECK(record::Approve(k.root, k.id, k.rest[0], k.flags[0], who, ideaNow()()));
        k.out() << Sprintf("approved %s of %s\n", k.rest[0], k.id);
        return Ok();
      }));
  group.AddCommand(ideaStepCommand(
      env, "decline IDEA spec|tasks|DEV-n|CONDITION",
      "Decline an idea's spec, tasks, a deviation or an exit condition's sign-off.", 2,
      {{"note", "why it is declined (required)", true}}, [](const Call& k) -> Result<void> {
        VEXA_TRY(Person who, k.who());
        VEXA_CHECK(record::Decline(k.root, k.id, k.rest[0], k.flags[0], who, ideaNow()()));
        k.out() << Sprintf("declined %s of %s\n", k.rest[0], k.id);
        return Ok();
      }));
  group.AddCommand(ideaStepCommand(
      env, "reverse IDEA DECISION", "Reverse a decision the agent made on an idea, by the id idea show lists.", 2,
      {{"note", "why it is reversed (required)", true}}, [](const Call& k) -> Result<void> {
        VEXA_TRY(Person who, k.who());
        VEXA_CHECK(record::ReverseDecision(k.root, k.id, k.rest[0], k.flags[0], who, ideaNow()()));
        k.out() << Sprintf("reversed %s of %s\n", k.rest[0], k.id);
        return Ok();
      }));
  group.AddCommand(ideaStepCommand(env, "send-back IDEA STATION",
                                   "Send an idea back to an earlier station, saying why with --reason.", 2,
                                   {{"reason", "why it is sent back (required)", true}}, sendBack));
  group.AddCommand(ideaStepCommand(
      env, "lane IDEA vexa|internal", "Choose how an idea ships: Deploy to Vexa, or Commit to internal systems.", 2,
      {}, [](const Call& k) -> Result<void> {
        VEXA_TRY(Person who, k.who());
        VEXA_CHECK(record::SetLane(k.root, k.id, k.rest[0], ideaNow()(), who));
        k.out() << Sprintf("%s ships by the %s lane\n", k.id, k.rest[0]);
        return Ok();
      }));
  group.AddCommand(ideaStepCommand(
      env, "limit IDEA USD|none", "Set an idea's spending limit in US dollars.", 2, {},
      [](const Call& k) -> Result<void> {
        VEXA_TRY(std::optional<double> limit, parseLimit(k.rest[0]));
        VEXA_TRY(Person who, k.who());
        VEXA_TRY(record::Idea idea, record::SetLimit(k.root, k.id, limit, ideaNow()(), who));
        k.out() << Sprintf("%s limit: %s\n", k.id, usd(idea.limitUsd));
        return Ok();
      }));
  cli::Command runLimit = ideaStepCommand(
      env, "run-limit IDEA DURATION|none",
      "Set an idea's run time limit: a run open longer than it waits on a person; it is not stopped.", 2, {},
      [](const Call& k) -> Result<void> {
        VEXA_TRY(std::optional<int64_t> minutes, parseRunLimit(k.rest[0]));
        VEXA_TRY(Person who, k.who());
        VEXA_TRY(record::Idea idea, record::SetRunLimit(k.root, k.id, minutes, ideaNow()(), who));
        k.out() << Sprintf("%s run limit: %s\n", k.id, runLimitText(idea.runLimitMinutes));
        return Ok();
      });
  runLimit.long_help =
      "Set the run time limit each station run of an idea is held to: a duration in whole minutes (such as 90m, "
      "2h or 1h30m), a number of minutes, or none.\n\nA run open longer than the limit is not stopped: it waits on "
      "the idea's owner, who keeps it waiting, stops it or changes the limit. The limit is 1 minute to 7 days.";
  runLimit.example =
      "  vexa specify idea run-limit add-login 2h\n"
      "  vexa specify idea run-limit add-login none";
  group.AddCommand(std::move(runLimit));
  group.AddCommand(ideaStepCommand(
      env, "decisions IDEA person|agent",
      "Choose who gives the approvals and answers an idea asks for: a person, or the agent running its stations; "
      "only its owner chooses the agent.",
      2, {}, [](const Call& k) -> Result<void> {
        VEXA_TRY(Person who, k.who());
        VEXA_CHECK(record::SetDecisions(k.root, k.id, k.rest[0], ideaNow()(), who));
        k.out() << Sprintf("%s decisions: %s\n", k.id, k.rest[0]);
        return Ok();
      }));
  group.AddCommand(ideaStepCommand(env, "pause IDEA", "Pause an idea; no station runs until it is resumed.", 1, {},
                                   [](const Call& k) -> Result<void> {
                                     VEXA_TRY(Person who, k.who());
                                     VEXA_CHECK(record::Pause(k.root, k.id, ideaNow()(), who));
                                     k.out() << Sprintf("paused %s\n", k.id);
                                     return Ok();
                                   }));
  group.AddCommand(ideaStepCommand(
      env, "resume IDEA", "Resume a paused idea at the station it paused at.", 1, {}, [](const Call& k) -> Result<void> {
        VEXA_TRY(Person who, k.who());
        VEXA_TRY(record::Resumed resumed, record::Resume(k.root, k.id, ideaNow()(), who));
        std::string line = Sprintf("resumed %s", k.id);
        if (resumed.next) line += Sprintf("; next: %s at %s", resumed.next->command, resumed.next->station);
        k.out() << line << '\n';
        return Ok();
      }));
  group.AddCommand(ideaStepCommand(env, "drop IDEA", "Drop an idea; nothing more is written to it.", 1, {},
                                   [](const Call& k) -> Result<void> {
                                     VEXA_TRY(Person who, k.who());
                                     VEXA_CHECK(record::Drop(k.root, k.id, ideaNow()(), who));
                                     k.out() << Sprintf("dropped %s\n", k.id);
                                     return Ok();
                                   }));
}

// --- idea next and idea link: the idea is --idea, else the one the branch names. ---

struct NextOptions {
  std::string dir, idea, from;
  bool json = false;
};

struct NextAnswer {
  bool go = false;
  std::optional<record::Next> next;
  std::string reason;
};

Result<NextAnswer> nextAnswer(const command::Env& env, const std::string& root, const NextOptions& o) {
  VEXA_TRY(std::string id, record::Resolve(root, o.idea));
  VEXA_TRY(record::List list, ideaList(env, root));
  const record::Derived* found = findDerived(list, id);
  if (found == nullptr) return Errorf("no idea %s in this project", id);
  record::Derived d = *found;
  std::string station = d.summary.at;
  if (!o.from.empty()) {
    VEXA_TRY(d, record::From(d, o.from));
    station = o.from;
  }
  std::optional<record::Run> ended = record::LastEnded(d, station);
  std::string named = ended ? record::GoesOnFrom(d, station, &*ended) : station;
  if (!named.empty() && named != station) {
    VEXA_TRY(d, record::From(d, named));
    station = named;
  }
  NextAnswer answer{.next = d.next};
  VEXA_TRY(bool enforced, record::Enforced(root, ""));
  if (!consoleRunID().empty()) {
    answer.reason = "the console started this command and starts the next station itself";
  } else if (enforced) {
    answer.reason = "in Enforced mode a person starts each station";
  } else if (!named.empty()) {
    record::Advanced advanced = record::Advance(d, station);
    answer.go = advanced.step.has_value();
    if (advanced.step) answer.next = advanced.step;
    answer.reason = advanced.reason;
  } else {
    answer.reason = "a Discover step a person named after the idea left Discover leaves the idea at its station";
  }
  return answer;
}

cli::Command nextCommand(command::Env* env) {
  auto o = std::make_shared<NextOptions>();
  cli::Command cmd({
      .use = "next",
      .short_help = "Say whether a station command goes on to the idea's next station on its own.",
      .long_help =
          "Say whether the station command that just closed its run goes on into the next station's command in "
          "its own session, and why.\n\nIt goes on only outside Enforced mode, for an idea that continues, once the "
          "station is done, and while nothing waits on a person: no open run or wait, no spending limit reached, "
          "and the next station neither stale, blocked nor Ship. A command the console started (VEXA_RUN_ID set) "
          "does not go on: the console starts the next station. --from names the station the command just ran, "
          "which may be behind the idea's station; the answer is then about the station after it.",
      .args = cli::NoArgs(),
      .run = [o, env](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_TRY(std::string root, projectRoot(o->dir));
        Result<NextAnswer> answer = nextAnswer(*env, root, *o);
        if (!answer.ok()) return ideaErr(answer.error());
        if (o->json) {
          json::Writer w;
          w.BeginObject().Key("go").Bool(answer->go).Key("next");
          if (answer->next) {
            w.BeginObject().Key("station").String(answer->next->station);
            w.Key("command").String(answer->next->command).EndObject();
          } else {
            w.Null();
          }
          w.Key("reason").String(answer->reason).EndObject();
          VEXA_TRY(std::string text, w.Finish());
          return printIdeaJSON(c.OutOrStdout(), text);
        }
        if (answer->go) {
          c.OutOrStdout() << Sprintf("go: %s at %s\n", answer->next->command, answer->next->station);
        } else {
          c.OutOrStdout() << Sprintf("stop: %s\n", answer->reason);
        }
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&o->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&o->idea, "idea", "", "the idea (default: the one a branch named for it is on)");
  cmd.Flags().String(&o->from, "from", "", "the station the command just ran (default: the idea's station)");
  cmd.Flags().Bool(&o->json, "json", false, "print {go, next, reason}");
  return cmd;
}

struct LinkOptions {
  std::string dir, idea, spec;
};

cli::Command linkCommand(command::Env* env) {
  auto o = std::make_shared<LinkOptions>();
  cli::Command cmd({
      .use = "link",
      .short_help = "Record the spec an idea continues.",
      .long_help =
          "[Incubating] Record on an idea the spec /vexa:specify wrote for it, named as its folder under specs/. "
          "The idea is --idea, else the one a branch named for it is on; in Enforced mode pass --idea.",
      .args = cli::NoArgs(),
      .run = [o, env](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_TRY(std::string root, projectRoot(o->dir));
        Result<std::string> id = record::Resolve(root, o->idea);
        if (!id.ok()) return ideaErr(id.error());
        VEXA_TRY(Person who, ideaWho(*env, root));
        Result<void> linked = record::Link(root, *id, o->spec, ideaNow()(), who);
        if (!linked.ok()) return ideaErr(linked.error());
        c.OutOrStdout() << Sprintf("%s continues the spec %s\n", *id, o->spec);
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&o->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&o->idea, "idea", "", "the idea (default: the one a branch named for it is on)");
  cmd.Flags().String(&o->spec, "spec", "", "the spec, as its folder under specs/: 002-notices").Required();
  return cmd;
}

cli::Command ownerCommand(command::Env* env) {
  return ideaStepCommand(env, "owner IDEA LOGIN", "Make another person the idea's owner, saying why with --note.", 2,
                         {{"note", "why the owner changes (required)", true}}, [](const Call& k) -> Result<void> {
                           VEXA_TRY(Person who, k.who());
                           Person owner{.login = k.rest[0]};
                           VEXA_CHECK(record::ChangeOwner(k.root, k.id, k.flags[0], owner, ideaNow()(), who));
                           k.out() << Sprintf("%s now owns %s\n", k.rest[0], k.id);
                           return Ok();
                         });
}

}  // namespace idea_decisions_impl

void addIdeaDecisionCommands(cli::Command& group, command::Env& env) {
  idea_decisions_impl::addSteeringCommands(group, &env);
  group.AddCommand(idea_decisions_impl::nextCommand(&env));
  group.AddCommand(idea_decisions_impl::linkCommand(&env));
  group.AddCommand(idea_decisions_impl::ownerCommand(&env));
}

}  // namespace vexa::specifycmd
