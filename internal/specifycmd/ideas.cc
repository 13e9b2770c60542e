// `specify idea new`, `list` and `show`, the `idea` group that holds them with the decision,
// mock and gate commands, `specify ideas adopt`, and the idea list they read.
#include "internal/specifycmd/ideas.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/tabwriter.h"
#include "internal/base/timefmt.h"
#include "internal/command/env.h"
#include "internal/companion/specify/idea_sources.h"
#include "internal/record/adopt.h"
#include "internal/record/agent_decisions.h"
#include "internal/record/derive.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/specifycmd/idea_shared.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace ideas_impl {

std::string costText(const record::Summary& s) {
  return usd(s.costCents ? std::optional<double>(static_cast<double>(*s.costCents) / 100.0) : std::nullopt);
}

Result<void> printIdeaList(std::ostream& out, const record::List& list) {
  const record::Counts& c = list.counts;
  out << Sprintf("In motion %d · Needs you %d · Running %d · With others %d · Shipped %d\n\n", c.inMotion, c.needs,
                 c.running, c.with, c.shipped);
  std::string table;
  TabWriter tw(&table, {.padding = 2});
  VEXA_CHECK(tw.Write("IDEA\tSTATION\tSTATE\tNOW\tCOST\tDAYS\n"));
  for (const record::Summary& s : list.ideas) {
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t%d\n", s.id, s.at, stateLabel(s.state, s.withWho), s.now, costText(s),
                         s.days));
  }
  VEXA_CHECK(tw.Flush());
  out << table;
  return Ok();
}

// `idea show --json`: the idea's parts as one object whose members are sorted by name.
Result<std::string> showJSON(const record::Derived& d) {
  json::Writer w;
  w.BeginObject().Key("agentDecisions").BeginArray();
  for (const record::AgentDecision& a : record::AgentDecisions(d)) w.Raw(record::AgentDecisionJSON(a));
  w.EndArray().Key("idea").Raw(d.summary.JSON()).Key("next");
  if (d.next) {
    w.BeginObject().Key("station").String(d.next->station).Key("command").String(d.next->command).EndObject();
  } else {
    w.Null();
  }
  w.Key("questions").BeginArray();
  for (const record::RunQuestion& q : record::RunQuestions(d)) w.Raw(q.JSON());
  w.EndArray().Key("running");
  if (d.running) {
    VEXA_TRY(std::string run, record::encodeRun(d.running->run, nullptr));
    w.BeginObject().Key("run").Raw(run).Key("seq").Int(d.running->Seq).Key("station").String(d.running->Station);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("waits").BeginArray();
  for (const record::Wait& wait : d.Waits) record::WriteWait(w, wait);
  w.EndArray().Key("words").String(d.Words).EndObject();
  return w.Finish();
}

void printShow(std::ostream& out, const record::List& list, const record::Derived& d) {
  const record::Summary& s = d.summary;
  out << s.title << '\n' << d.Words << "\n\n";
  out << Sprintf("state: %s — %s\n", stateLabel(s.state, s.withWho), s.now);
  if (s.source) out << Sprintf("from: finding %s of program %s\n", s.source->finding, s.source->program);
  out << Sprintf("lane: %s   limit: %s   cost: %s   days: %d\n", orDash(s.lane), usd(s.limitUsd), costText(s), s.days);
  out << Sprintf("run limit: %s\n", runLimitText(s.runLimitMinutes));
  out << Sprintf("decisions: %s\n", s.decisions);
  if (!list.decisionsPolicy.agent && list.decisionsPolicy.reason) out << "  " << *list.decisionsPolicy.reason << '\n';
  out << '\n';
  for (const record::StationState& st : s.stations) {
    std::string status = st.status == "now" && st.station != s.at ? "reopened" : st.status;
    out << Sprintf("  %-10s %-8s %s\n", st.station, status, st.endedAt ? FormatRFC3339(*st.endedAt) : "");
  }
  if (!d.Waits.empty()) {
    out << "\nwaiting on:\n";
    for (const record::Wait& w : d.Waits) out << Sprintf("  %s  %s (%s)\n", w.who, w.title, w.id);
  }
  std::vector<record::AgentDecision> decisions = record::AgentDecisions(d);
  if (!decisions.empty()) {
    out << "\nthe agent's decisions:\n";
    for (const record::AgentDecision& a : decisions) {
      out << Sprintf("  %s %s %s %s: %s (%s)\n", FormatRFC3339(a.at), a.station, a.decision,
                     a.subject ? *a.subject : "-", a.reason, a.id);
      if (a.text) out << Sprintf("    answer: %s\n", *a.text);
      if (a.reversed) out << Sprintf("    reversed by %s: %s\n", a.reversed->by.login, a.reversed->note);
    }
  }
  if (d.running) {
    const record::Run& run = d.running->run;
    out << Sprintf("\nrunning: %s %s (%s)\n", run.command, run.args, run.id);
    out << Sprintf("  HEAD %s\n", runHead(run));
  }
  if (d.next) out << Sprintf("\nnext: %s at %s\n", d.next->command, d.next->station);
}

struct NewOptions {
  std::string dir, title, lane, limit, runLimit, decisions, newProject, topic, spec;
  bool json = false;
};

cli::Command newCommand(command::Env* env) {
  auto o = std::make_shared<NewOptions>();
  cli::Command cmd({
      .use = "new WORDS...",
      .short_help = "Start an idea from its first sentence.",
      .long_help =
          "Start an idea from its first sentence.\n\n"
          "The idea's id is the slug of its title, or of its words when it has no title. The lane is how the idea "
          "ships: vexa (\"Deploy to Vexa\") or internal (\"Commit to internal systems\"). Decisions is who gives "
          "the approvals and answers the idea asks for: person, or agent for the agent running its stations.",
      .example = "  vexa specify idea new Let customers cancel an order --lane internal --limit 50",
      .args = cli::MinimumNArgs(1),
      .run = [o, env](cli::Command& c, const cli::Args& args) -> Result<void> {
        VEXA_TRY(std::string root, projectRoot(o->dir));
        VEXA_TRY(record::store::Person who, ideaWho(*env, root));
        VEXA_TRY(std::optional<double> limit, parseLimit(o->limit));
        VEXA_TRY(std::optional<int64_t> runLimit, parseRunLimit(o->runLimit));
        VEXA_TRY(std::string topic, companion::specify::TopicID(root, o->topic));
        record::NewIdea n;
        for (const std::string& word : args) n.words += (n.words.empty() ? "" : " ") + word;
        n.title = o->title;
        if (!o->newProject.empty()) n.project = {.kind = "new", .name = o->newProject};
        n.lane = o->lane;
        n.limitUsd = limit;
        n.runLimitMinutes = runLimit;
        n.decisions = o->decisions;
        n.topic = topic;
        n.spec = o->spec;
        auto idea = record::Create(root, who, n, ideaNow()());
        if (!idea.ok()) return ideaErr(idea.error());
        if (o->json) {
          VEXA_TRY(std::string text, record::store::encodeIdea(*idea));
          return printIdeaJSON(c.OutOrStdout(), text);
        }
        c.OutOrStdout() << Sprintf("started idea %s\n", idea->id);
        return Ok();
      },
      .silence_usage = true,
  });
  cli::FlagSet& f = cmd.Flags();
  f.String(&o->dir, "dir", "", "project directory (default: current)");
  f.String(&o->title, "title", "", "the idea's title (default: its words)");
  f.String(&o->lane, "lane", "", "the shipping lane: vexa or internal").Required();
  f.String(&o->limit, "limit", "", "the spending limit in US dollars");
  f.String(&o->runLimit, "run-limit", "", "the run time limit of each station run, such as 2h (default: none)");
  f.String(&o->decisions, "decisions", "",
           "who gives the idea's approvals and answers: person or agent (default: person)");
  f.String(&o->newProject, "new-project", "", "start a new project of this name instead of extending this one");
  f.String(&o->topic, "topic", "", "the discovery topic the idea starts from: its folder name, code or id");
  f.String(&o->spec, "spec", "", "the spec the idea continues");
  f.Bool(&o->json, "json", false, "print idea.json");
  return cmd;
}

struct ListOptions {
  std::string dir, view;
  bool json = false;
};

cli::Command listCommand(command::Env* env) {
  auto o = std::make_shared<ListOptions>();
  cli::Command cmd({
      .use = "list",
      .short_help = "List the project's ideas, in the console's order, with the views' counts.",
      .args = cli::NoArgs(),
      .run = [o, env](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_TRY(std::string root, projectRoot(o->dir));
        const IdeaView* view = nullptr;
        if (!o->view.empty()) {
          view = findView(o->view);
          if (view == nullptr) return Errorf("a view is in-motion, needs, running, with or shipped, not %q", o->view);
        }
        VEXA_TRY(record::List list, ideaList(*env, root));
        if (view != nullptr) {
          std::vector<record::Summary> kept;
          for (record::Summary& s : list.ideas) {
            if (view->has(s.state)) kept.push_back(std::move(s));
          }
          list.ideas = std::move(kept);
        }
        if (o->json) return printIdeaJSON(c.OutOrStdout(), list.JSON());
        return printIdeaList(c.OutOrStdout(), list);
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&o->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&o->view, "view", "", "only one view: in-motion, needs, running, with or shipped");
  cmd.Flags().Bool(&o->json, "json", false, "print the list as the companion answers it");
  return cmd;
}

cli::Command showCommand(command::Env* env) {
  auto json = std::make_shared<bool>(false);
  cli::Command cmd = ideaCommand(
      "show IDEA", "Show an idea: its stations, open waits, running run and next command.", 1,
      [env, json](cli::Command& c, const std::string& root, const std::string& id,
                  const std::vector<std::string>&) -> Result<void> {
        VEXA_TRY(record::List list, ideaList(*env, root));
        const record::Derived* found = nullptr;
        for (const record::Derived& d : list.All) {
          if (d.summary.id == id) found = &d;
        }
        if (found == nullptr) return Errorf("no idea %s in this project", id);
        if (*json) {
          VEXA_TRY(std::string text, showJSON(*found));
          return printIdeaJSON(c.OutOrStdout(), text);
        }
        printShow(c.OutOrStdout(), list, *found);
        return Ok();
      });
  cmd.Flags().Bool(json.get(), "json", false, "print the idea as JSON");
  return cmd;
}

struct AdoptOptions {
  std::string dir, idea;
};

cli::Command adoptCommand(command::Env* env) {
  auto o = std::make_shared<AdoptOptions>();
  cli::Command cmd({
      .use = "adopt",
      .short_help = "Write an idea and receipts reconstructed from git for each topic and spec no idea claims.",
      .long_help =
          "Write an idea and receipts reconstructed from git for each topic and spec no idea claims.\n\n"
          "Discovery topics and specs show as ideas derived from them. Adopting writes each one's idea.json under "
          ".vexa/record/ with a receipt, marked reconstructed, for every station its timeline reached. Adopted "
          "ideas have no lane and no limit until they are set. Adopting again adopts nothing new. --idea adopts "
          "only the derived idea with that id, and answers that it is already recorded when an idea claims it.",
      .args = cli::NoArgs(),
      .run = [o, env](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_TRY(std::string root, projectRoot(o->dir));
        VEXA_TRY(record::store::Person who, ideaWho(*env, root));
        std::ostream& out = c.OutOrStdout();
        if (!o->idea.empty()) {
          VEXA_TRY(std::string claimer, claimedBy(root, o->idea));
          if (claimer == o->idea) {
            out << Sprintf("%s is already recorded\n", o->idea);
            return Ok();
          }
          if (!claimer.empty()) {
            out << Sprintf("%s is already recorded as %s\n", o->idea, claimer);
            return Ok();
          }
        }
        VEXA_TRY(record::Sources sources, companion::specify::IdeaSources(root));
        if (!o->idea.empty()) {
          Result<void> adopted = record::AdoptIdea(root, o->idea, sources, who);
          if (!adopted.ok()) return ideaErr(adopted.error());
          out << Sprintf("adopted %s\n", o->idea);
          return Ok();
        }
        record::Adopted adopted = record::Adopt(root, who, sources);
        for (const std::string& id : adopted.ids) out << Sprintf("adopted %s\n", id);
        if (adopted.error) return ideaErr(*adopted.error);
        if (adopted.ids.empty()) out << "Every topic and spec already has an idea.\n";
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&o->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&o->idea, "idea", "",
                     "adopt only this derived idea: a spec's id (002-notices) or a topic's (T-006)");
  return cmd;
}

}  // namespace ideas_impl

Result<record::List> ideaList(const command::Env& env, const std::string& root) {
  VEXA_TRY(record::Sources sources, companion::specify::IdeaSources(root));
  // Anyone may read the list; without a person it is derived for nobody in particular.
  Result<record::store::Person> who = ideaWho(env, root);
  const record::store::Person* viewer = who.ok() ? &*who : nullptr;
  return record::derive(root, viewer, ideaNow()(), record::orgPolicy, sources);
}

cli::Command sddIdeaCommand(command::Env& env) {
  cli::Command group({
      .use = "idea",
      .short_help =
          "[Incubating] Start, list and answer ideas, the unit of work from first sentence to shipping lane.",
  });
  group.keep_children_order = true;
  group.AddCommand(ideas_impl::newCommand(&env));
  group.AddCommand(ideas_impl::listCommand(&env));
  group.AddCommand(ideas_impl::showCommand(&env));
  addIdeaDecisionCommands(group, env);
  group.AddCommand(ideaMockCommand(env));
  group.AddCommand(ideaGateCommand(env));
  return group;
}

cli::Command sddIdeasCommand(command::Env& env) {
  cli::Command group({
      .use = "ideas",
      .short_help = "[Incubating] Work on every idea of the project at once.",
  });
  group.AddCommand(ideas_impl::adoptCommand(&env));
  return group;
}

}  // namespace vexa::specifycmd
