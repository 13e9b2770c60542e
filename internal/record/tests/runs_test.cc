// Station runs on a scratch git project: a start writes the run's local store, a close merges it
// into the idea's record with its outputs and changed files, a Conform close keeps its manifest,
// a send-back reopens a station, an agent's decisions land in the open run's store, and its
// sign-offs are undone when their event cannot be written or their run fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/base/format.h"
#include "internal/exitconditions/state.h"
#include "internal/record/agent_decisions.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/runstore.h"
#include "internal/record/sendback.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"

namespace vexa::record {
namespace {

using store::testing_support::At;
using store::testing_support::ReadAll;
using store::testing_support::ScratchProject;
using store::testing_support::Sh;

const Person kRunner{"ana", "vexa-login", "ana@example.com"};

std::string KindOf(const Error& err) {
  const store::RecordError* r = store::AsRecordError(err);
  return r ? r->Kind : "<no refusal>";
}

void Put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The names in `dir` that begin with `prefix`.
std::vector<std::string> Named(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool RunIDShape(const std::string& id) {
  if (id.size() != 20 || id.substr(0, 2) != "r-" || id[10] != '-' || id[15] != '-') return false;
  for (size_t i : {2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14}) {
    if (id[i] < '0' || id[i] > '9') return false;
  }
  for (size_t i = 16; i < 20; ++i) {
    if (!((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'))) return false;
  }
  return true;
}

class RunsTest : public ScratchProject {
 protected:
  Idea Make(const std::string& title, const std::string& decisions = "") {
    NewIdea n;
    n.words = "words of " + title;
    n.title = title;
    n.decisions = decisions;
    auto idea = Create(root_, kRunner, n, At("2026-03-01T10:00:00Z"));
    EXPECT_TRUE(idea.ok()) << idea.error().message();
    return *idea;
  }
  // Conditions in force without the station order.
  void Honoured() { Put(root_ + "/.vexa/exit-conditions.yaml", "mode: a-la-carte\necs: honored\n"); }
  Result<Started> Start(const std::string& id, const std::string& station, const std::string& command,
                        const std::string& where = "", const std::string& harness = "") {
    RunStart r;
    r.Idea = id;
    r.Station = station;
    r.Command = command;
    r.Where = where;
    r.Harness = harness;
    r.By = kRunner;
    r.Now = At("2026-03-02T09:00:00.5Z");
    r.Enforced = enforced_;
    return StartRun(root_, r);
  }
  CloseRequest Close(const Started& s, const std::string& outcome) {
    CloseRequest c;
    c.Idea = s.Idea;
    c.Run = s.run.id;
    c.Outcome = outcome;
    c.At = At("2026-03-02T09:30:00Z");
    return c;
  }
  std::string StoreOf(const std::string& run) { return *store::RunStoreDir(root_, run); }
  bool enforced_ = false;
};

TEST_F(RunsTest, StartWritesTheRunStoreAndRefusesASecondStartAtTheVisit) {
  Idea idea = Make("Checkout");
  Put(root_ + "/draft.txt", "before the run\n");
  std::filesystem::create_symlink("/etc/hostname", root_ + "/host.txt");
  auto s = Start(idea.id, "specify", "/vexa:specify");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_TRUE(RunIDShape(s->run.id)) << s->run.id;
  EXPECT_EQ(s->Seq, 1);
  EXPECT_TRUE(s->Bypassed.empty());
  EXPECT_EQ(s->run.where, "laptop");
  EXPECT_FALSE(s->run.harness.has_value());
  EXPECT_FALSE(s->run.commitStart.empty());

  std::string dir = StoreOf(s->run.id);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Named(dir, "meta.json").size(), 1u);
  EXPECT_EQ(Named(dir, "01-specify.json").size(), 1u);
  EXPECT_EQ(Named(dir, "01-specify.runs.").size(), 1u);
  EXPECT_NE(ReadAll(dir + "/meta.json").find("\"idea\": \"checkout\""), std::string::npos);
  auto baseline = readBaseline(dir);
  ASSERT_TRUE(baseline.has_value());
  EXPECT_EQ((*baseline)["draft.txt"].rfind("15 ", 0), 0u) << (*baseline)["draft.txt"];
  EXPECT_EQ((*baseline)["host.txt"].rfind("link ", 0), 0u) << (*baseline)["host.txt"];
  EXPECT_FALSE(std::filesystem::exists(store::ideaDir(root_, idea.id) + "/01-specify.json"));

  auto visits = ReadVisits(root_, idea.id);
  ASSERT_TRUE(visits.ok());
  ASSERT_EQ(visits->size(), 1u);
  EXPECT_FALSE(visits->front().Runs.front().ended());

  auto again = Start(idea.id, "specify", "/vexa:specify");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(KindOf(again.error()), "running");
  EXPECT_EQ(again.error().message(),
            Sprintf("/vexa:specify is running at Specify of idea checkout as run %s", s->run.id));
}

TEST_F(RunsTest, CloseMergesTheStoreAndRecordsOutputsRefusedOutputsAndChangedFiles) {
  Idea idea = Make("Checkout");
  Put(root_ + "/draft.txt", "before the run\n");
  auto s = Start(idea.id, "specify", "/vexa:specify");
  ASSERT_TRUE(s.ok()) << s.error().message();
  Put(root_ + "/a.txt", "changed\n");
  Put(root_ + "/specs/001-checkout/spec.md", "# Checkout\n");
  // A link in the run store is neither copied into the record nor followed when the store goes.
  Put(scratch_ + "/outside.txt", "keep me\n");
  std::filesystem::create_symlink(scratch_ + "/outside.txt", StoreOf(s->run.id) + "/notes.txt");

  CloseRequest c = Close(*s, "ok");
  c.Files = std::vector<std::string>{"specs/001-checkout/spec.md", " specs/001-checkout/spec.md ",
                                     "specs/001-checkout", "/etc/hostname", "  "};
  CloseResult r = CloseRun(root_, c);
  ASSERT_FALSE(r.error) << r.error->message();
  ASSERT_TRUE(r.closed);
  const record::Run& run = r.closed->run;
  ASSERT_EQ(run.outputs.size(), 2u);
  EXPECT_EQ(run.outputs[0].path, "specs/001-checkout/spec.md");
  EXPECT_EQ(run.outputs[1].path, "specs/001-checkout/");
  EXPECT_EQ(run.outputs[0].commit, s->run.commitStart);
  EXPECT_EQ(r.closed->refusedOutputs, std::vector<std::string>{"/etc/hostname"});
  ASSERT_TRUE(run.filesChanged.has_value());
  EXPECT_EQ(run.filesChanged->paths, (std::vector<std::string>{"a.txt", "specs/001-checkout/spec.md"}));
  EXPECT_EQ(run.outcomeText(), "ok");
  ASSERT_TRUE(r.closed->specLink.has_value());
  EXPECT_TRUE(r.closed->specLink->linked);
  EXPECT_EQ(ReadIdea(root_, idea.id)->spec, "001-checkout");

  EXPECT_FALSE(std::filesystem::exists(StoreOf(s->run.id)));
  std::string ideaDir = store::ideaDir(root_, idea.id);
  EXPECT_EQ(Named(ideaDir, "01-specify.json").size(), 1u);
  EXPECT_EQ(Named(ideaDir, "01-specify.runs.").size(), 2u);
  EXPECT_TRUE(Named(ideaDir, "meta.json").empty());
  EXPECT_TRUE(Named(ideaDir, "baseline.json").empty());
  EXPECT_TRUE(Named(ideaDir, "notes.txt").empty());
  EXPECT_EQ(ReadAll(scratch_ + "/outside.txt"), "keep me\n");

  CloseResult twice = CloseRun(root_, Close(*s, "ok"));
  ASSERT_TRUE(twice.error);
  EXPECT_EQ(twice.error->message(), Sprintf("run %s ended at 2026-03-02T09:30:00Z", s->run.id));
}

TEST_F(RunsTest, OpenRunsListsStartedRunsUntilTheyCloseAndPassesOverADamagedIdea) {
  auto none = OpenRuns(root_);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());

  Idea checkout = Make("Checkout");
  Idea search = Make("Search");
  Idea broken = Make("Broken");
  auto s = Start(checkout.id, "specify", "/vexa:specify");
  ASSERT_TRUE(s.ok()) << s.error().message();
  auto t = Start(search.id, "discover", "/vexa:discover", "console");
  ASSERT_TRUE(t.ok()) << t.error().message();
  Put(store::ideaDir(root_, broken.id) + "/01-discover.json", "{not json");

  auto open = OpenRuns(root_);
  ASSERT_TRUE(open.ok()) << open.error().message();
  ASSERT_EQ(open->size(), 2u);
  // Ideas in their listing order, whatever order the runs started in.
  auto ideas = ListIdeas(root_);
  ASSERT_TRUE(ideas.ok());
  std::vector<std::string> order;
  for (const Idea& i : *ideas) {
    if (i.id != broken.id) order.push_back(i.id);
  }
  EXPECT_EQ((std::vector<std::string>{(*open)[0].Idea, (*open)[1].Idea}), order);
  for (const store::ActiveRun& a : *open) {
    const Started& which = a.Idea == checkout.id ? *s : *t;
    EXPECT_EQ(a.Run, which.run.id);
    EXPECT_EQ(a.Station, which.Station);
    EXPECT_EQ(a.Seq, 1);
    EXPECT_EQ(a.Command, which.run.command);
    EXPECT_EQ(a.Where, a.Idea == checkout.id ? "laptop" : "console");
    EXPECT_EQ(a.StartedAt, which.run.startedAt);
  }

  CloseResult r = CloseRun(root_, Close(*s, "ok"));
  ASSERT_FALSE(r.error) << r.error->message();
  open = OpenRuns(root_);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->front().Idea, search.id);
}

TEST_F(RunsTest, ConformCloseRecordsItsManifestAndANamedManifestMustBeAPlainProjectFile) {
  Honoured();
  Idea idea = Make("Checkout");
  auto s = Start(idea.id, "conform", "/vexa:conform");
  ASSERT_TRUE(s.ok()) << s.error().message();

  // A link is resolved before anything is read: one leading out of the project is refused.
  std::filesystem::create_symlink("/etc/hostname", root_ + "/linked.md");
  struct Case {
    std::string manifest, want;
  } cases[] = {
      {"linked.md", "linked.md is outside the project"},
      {"../elsewhere.md", "../elsewhere.md is outside the project"},
      {".vexa", "reading the manifest: .vexa is a link or not a plain file, which the console does not follow"},
  };
  for (const auto& c : cases) {
    CloseRequest named = Close(*s, "ok");
    named.Manifest = c.manifest;
    CloseResult refused = CloseRun(root_, named);
    ASSERT_TRUE(refused.error) << c.manifest;
    EXPECT_EQ(refused.error->message(), c.want);
  }

  CloseResult r = CloseRun(root_, Close(*s, "ok"));
  ASSERT_FALSE(r.error) << r.error->message();
  ASSERT_TRUE(r.closed->exitConditions.has_value()) << r.closed->exitConditionsReason;
  const ExitConditions& e = *r.closed->exitConditions;
  std::string file = Sprintf("01-conform.%s.manifest.json", s->run.id);
  EXPECT_EQ(e.manifest, ".vexa/record/checkout/" + file);
  EXPECT_EQ(e.target, "release");
  EXPECT_EQ(e.run, s->run.id);
  EXPECT_TRUE(e.verdict == "READY_TO_SHIP" || e.verdict == "NOT_READY") << e.verdict;
  EXPECT_NE(ReadAll(store::ideaDir(root_, idea.id) + "/" + file).find("vexa.conform-manifest/v1"),
            std::string::npos);
  auto visits = ReadVisits(root_, idea.id);
  ASSERT_TRUE(visits.ok());
  ASSERT_TRUE(visits->front().Exit.has_value());
  EXPECT_EQ(*visits->front().Exit, e);
}

TEST_F(RunsTest, SendBackOpensTheNextVisitAndMarksTheVisitsItReopens) {
  Idea idea = Make("Checkout");
  auto spec = Start(idea.id, "specify", "/vexa:specify");
  ASSERT_TRUE(spec.ok());
  ASSERT_FALSE(CloseRun(root_, Close(*spec, "ok")).error);
  auto plan = Start(idea.id, "plan", "/vexa:plan");
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_EQ(plan->Bypassed, std::vector<std::string>{"spec"});
  EXPECT_EQ(plan->Seq, 2);
  ASSERT_FALSE(CloseRun(root_, Close(*plan, "ok")).error);

  auto sent = SendBack(root_, idea.id, "specify", "  the spec is too vague ", kRunner, At("2026-03-03T10:00:00.9Z"));
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  EXPECT_EQ(sent->reopenedSeq, 3);
  EXPECT_EQ(sent->reopenedStation, "specify");
  EXPECT_EQ(sent->superseded, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(sent->stale, std::vector<std::string>{"plan"});
  EXPECT_TRUE(sent->clearedApprovals.empty());

  auto visits = ReadVisits(root_, idea.id);
  ASSERT_TRUE(visits.ok());
  ASSERT_EQ(visits->size(), 3u);
  EXPECT_TRUE((*visits)[0].Superseded());
  EXPECT_TRUE((*visits)[1].Superseded());
  EXPECT_FALSE((*visits)[2].Superseded());
  EXPECT_EQ((*visits)[2].Station, "specify");
  bool noted = false;
  for (const auto& e : (*visits)[1].Events) {
    noted = noted || (e.kind == "sent-back" && e.what == "specify" && e.note == "the spec is too vague");
  }
  EXPECT_TRUE(noted);

  auto forward = SendBack(root_, idea.id, "plan", "why", kRunner, At("2026-03-03T11:00:00Z"));
  ASSERT_FALSE(forward.ok());
  EXPECT_EQ(forward.error().message(), "plan is not before specify, where idea checkout is");
}

TEST_F(RunsTest, AgentDecisionUnderTheConsoleRunLandsInTheRunStore) {
  Idea idea = Make("Checkout", "agent");
  auto s = Start(idea.id, "specify", "/vexa:specify", "console", " claude ");
  ASSERT_TRUE(s.ok()) << s.error().message();
  DecideOptions o;
  o.Run = s->run.id;
  o.Decision = "answer";
  o.Subject = "Which currency?";
  o.Text = "EUR";
  o.Reason = "the spec names the euro";
  o.Now = At("2026-03-02T09:10:00Z");

  auto outside = Decide(root_, o);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(KindOf(outside.error()), "not-console-run");

  o.ConsoleRun = s->run.id;
  auto d = Decide(root_, o);
  ASSERT_TRUE(d.ok()) << d.error().message();
  ASSERT_TRUE(d->has_value());
  EXPECT_EQ((*d)->agent, "claude");
  EXPECT_EQ((*d)->visit, 1);
  std::string dir = StoreOf(s->run.id);
  EXPECT_EQ(Named(dir, "01-specify.events.").size(), 1u);
  EXPECT_TRUE(Named(store::ideaDir(root_, idea.id), "01-specify.events.").empty());

  auto again = Decide(root_, o);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->id, (*d)->id);
  EXPECT_EQ(Named(dir, "01-specify.events.").size(), 1u);
  o.Reason = "another reason";
  EXPECT_EQ(Decide(root_, o).error().message(),
            Sprintf("run %s has made this decision, with another reason or answer", s->run.id));

  // From outside the console, a console run ends only failed or stopped.
  CloseResult fromOutside = CloseRun(root_, Close(*s, "ok"));
  ASSERT_TRUE(fromOutside.error);
  EXPECT_EQ(KindOf(*fromOutside.error), "console-run");

  // The console's own close finds no spec written, so the run failed.
  CloseRequest byConsole = Close(*s, "ok");
  byConsole.ByConsole = true;
  byConsole.Said = "Done |\nall   good";
  CloseResult r = CloseRun(root_, byConsole);
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.closed->run.outcomeText(), "failed");
  EXPECT_EQ(r.closed->run.error.value_or(""),
            "/vexa:specify ended without writing a spec of its own: it recorded none and made no new "
            "specs/<spec>/spec.md; it ended saying: Done / all good");
  EXPECT_EQ(Named(store::ideaDir(root_, idea.id), "01-specify.events.").size(), 1u);
}

TEST_F(RunsTest, AgentSignoffIsUndoneWhenItsEventFailsAndWithdrawnWhenItsRunFails) {
  Honoured();
  std::string statePath = root_ + "/.vexa/exit-conditions.yaml";
  Idea idea = Make("Checkout", "agent");
  auto s = Start(idea.id, "conform", "/vexa:conform", "console");
  ASSERT_TRUE(s.ok()) << s.error().message();
  DecideOptions o;
  o.Run = s->run.id;
  o.ConsoleRun = s->run.id;
  o.Decision = "signoff";
  o.Subject = "PROJ-ADR-RECORDED";
  o.Reason = "docs/adr/0001 records the decision";
  o.Now = At("2026-03-02T09:10:00Z");

  std::string before = ReadAll(statePath);
  {
    ScopedRunEventAppender failing([](const std::string&, std::string_view, std::string_view, int64_t,
                                      std::string_view, const Event&) -> Result<void> {
      return Error("the disk is full");
    });
    auto d = Decide(root_, o);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message(), "the disk is full");
  }
  EXPECT_EQ(ReadAll(statePath), before);

  auto d = Decide(root_, o);
  ASSERT_TRUE(d.ok()) << d.error().message();
  auto state = exitconditions::LoadState(root_);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->signoffs, std::vector<std::string>{"PROJ-ADR-RECORDED"});
  EXPECT_EQ(state->signoffRecords["PROJ-ADR-RECORDED"].by, Sprintf("agent, in run %s", s->run.id));

  auto twice = Decide(root_, o);
  ASSERT_TRUE(twice.ok());  // the same decision again is the one recorded
  o.Subject = "BUILD-WITHIN-BUDGET";
  EXPECT_EQ(KindOf(Decide(root_, o).error()), "person-only");

  CloseRequest failed = Close(*s, "failed");
  failed.ByConsole = true;
  failed.Error = "the agent stopped";
  CloseResult r = CloseRun(root_, failed);
  ASSERT_FALSE(r.error) << r.error->message();
  state = exitconditions::LoadState(root_);
  ASSERT_TRUE(state.ok());
  EXPECT_TRUE(state->signoffs.empty());
  EXPECT_EQ(state->signoffRecords.count("PROJ-ADR-RECORDED"), 0u);
}

TEST(RunRules, RunIDsCarryTheUTCDateOfTheirStart) {
  auto late = newRunID(At("2026-03-01T23:59:30Z"));
  auto early = newRunID(At("2026-03-02T00:00:10Z"));
  ASSERT_TRUE(late.ok() && early.ok());
  EXPECT_EQ(late->substr(0, 16), "r-20260301-2359-");
  EXPECT_EQ(early->substr(0, 16), "r-20260302-0000-");
}

TEST(RunRules, ExpectedOutputsOfACommand) {
  auto run = [](const char* command, const char* args, std::vector<std::string> outputs,
                std::optional<std::vector<std::string>> changed) {
    record::Run r;
    r.command = command;
    r.args = args;
    for (auto& p : outputs) r.outputs.push_back(Output{p, ""});
    if (changed) r.filesChanged = FilesChanged{static_cast<int64_t>(changed->size()), *changed};
    return r;
  };
  std::string plan = "/vexa:plan ended without writing specs/<spec>/plan.md: the run recorded no such output "
                     "and changed no such file";
  struct Case {
    record::Run run;
    std::string want;
  } cases[] = {
      {run("/vexa:plan", "", {"specs/checkout/plan.md"}, std::nullopt), ""},
      {run("/vexa:plan", "", {"specs/plan.md", "specs/checkout/notes/plan.md"}, std::vector<std::string>{}), plan},
      {run("/vexa:tasks", "", {}, std::nullopt), ""},
      {run("/vexa:discover", "checkout Research", {}, std::vector<std::string>{}), ""},
      {run("/vexa:discover", "checkout system", {}, std::vector<std::string>{"discovery/checkout/behaviour.md"}), ""},
      {run("/vexa:discover", "checkout system", {}, std::vector<std::string>{}),
       "/vexa:discover system ended without writing discovery/checkout/system-map.md or "
       "discovery/checkout/behaviour.md: the run recorded no such output and changed no such file"},
      {run("/vexa:review", "", {}, std::vector<std::string>{}), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(missingOutput(c.run, "", "", false), c.want) << c.run.command << " " << c.run.args;
  }
  std::string exact(300, 'x');
  EXPECT_EQ(withSaid("m", exact), "m; it ended saying: " + exact);
  EXPECT_EQ(withSaid("m", exact + "y"), "m; it ended saying: " + exact + "...");
  EXPECT_EQ(withSaid("m", " \n "), "m");
}

TEST(RunRules, OptionsOfAReviewQuestion) {
  auto opt = [](std::string key, std::string effect, std::string to, std::string reason) {
    return QuestionOption{std::move(key), "Do it", std::move(effect), std::move(to), std::move(reason)};
  };
  std::vector<QuestionOption> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(opt(std::string(15, 'k') + std::to_string(i % 10), "go-on", "", ""));
  twelve[10].key = std::string(16, 'a');
  twelve[11].key = std::string(16, 'b');
  EXPECT_TRUE(checkOptions(twelve, "review", "/vexa:review").ok());
  auto thirteen = twelve;
  thirteen.push_back(opt("z", "go-on", "", ""));
  struct Case {
    std::vector<QuestionOption> options;
    std::string station, command, want;
  } cases[] = {
      {thirteen, "review", "/vexa:review", "a question offers at most 12 options"},
      {{opt(std::string(17, 'k'), "go-on", "", "")}, "review", "/vexa:review",
       "options need unique alphanumeric keys and single-line text"},
      {{opt("a", "go-on", "", ""), opt("a", "go-on", "", "")}, "review", "/vexa:review",
       "options need unique alphanumeric keys and single-line text"},
      {{opt("a", "send-back", "review", "r")}, "review", "/vexa:review",
       "a send-back option reopens a station before Review, not \"review\""},
      {{opt("a", "send-back", "implement", std::string(4001, 'r'))}, "review", "/vexa:review",
       "a send-back option says why, in at most 4000 bytes"},
      {{opt("a", "go-on", "", "")}, "plan", "/vexa:plan", "options are offered only by /vexa:review at Review, not /vexa:plan at Plan"},
  };
  for (const auto& c : cases) {
    auto r = checkOptions(c.options, c.station, c.command);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_TRUE(checkOptions({opt("a", "send-back", "implement", std::string(4000, 'r'))}, "review", "/vexa:review").ok());
}

}  // namespace
}  // namespace vexa::record

namespace vexa::record {
namespace {

class RunOrderTest : public RunsTest {};

TEST_F(RunOrderTest, EnforcedModeStartsInOrderAndWaitsForTheOwnersApproval) {
  Put(root_ + "/.vexa/exit-conditions.yaml", "mode: enforced\n");
  ASSERT_TRUE(*Enforced(root_, ""));
  enforced_ = true;
  Idea idea = Make("Checkout");
  auto early = Start(idea.id, "plan", "/vexa:plan");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(KindOf(early.error()), "order");
  EXPECT_EQ(early.error().message(),
            "idea checkout has no station yet; in Enforced mode it starts at Discover or Specify");

  auto spec = Start(idea.id, "specify", "/vexa:specify");
  ASSERT_TRUE(spec.ok()) << spec.error().message();
  auto tooEarly = Approve(root_, idea.id, "spec", "", kRunner, At("2026-03-02T09:40:00Z"));
  ASSERT_FALSE(tooEarly.ok());
  EXPECT_EQ(KindOf(tooEarly.error()), "too-early");
  ASSERT_FALSE(CloseRun(root_, Close(*spec, "ok")).error);

  auto plan = Start(idea.id, "plan", "/vexa:plan");
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(KindOf(plan.error()), "approval");
  EXPECT_EQ(plan.error().message(), "idea checkout needs the spec approved by its owner before plan runs");

  const Person other{"bo", "git", ""};
  EXPECT_EQ(KindOf(Approve(root_, idea.id, "spec", "", other, At("2026-03-02T09:40:00Z")).error()), "not-owner");
  EXPECT_EQ(Approve(root_, idea.id, "spec", "", kRunner, At("2026-03-02T09:20:00Z")).error().message(),
            "an answer to the spec of idea checkout at 2026-03-02T09:20:00Z would come before the end of the run "
            "that made it, which ended at 2026-03-02T09:30:00Z");
  EXPECT_EQ(Approve(root_, idea.id, "plan", "", kRunner, At("2026-03-02T09:40:00Z")).error().message(),
            "approve the spec, the tasks or a deviation (DEV-1), not \"plan\"");
  EXPECT_EQ(Decline(root_, idea.id, "spec", "  ", kRunner, At("2026-03-02T09:40:00Z")).error().message(),
            "a decline says why");
  ASSERT_TRUE(Approve(root_, idea.id, "spec", "good", kRunner, At("2026-03-02T09:40:00Z")).ok());
  auto can = CanStart(root_, idea.id, "clarify");
  EXPECT_TRUE(can.ok()) << can.error().message();
  auto skipping = CanStart(root_, idea.id, "plan");
  ASSERT_FALSE(skipping.ok());
  EXPECT_EQ(skipping.error().message(), "idea checkout is at Specify; in Enforced mode Clarify runs before Plan");
}

TEST_F(RunOrderTest, TheAgentsSendBackIsAppliedWhenItsRunEndsOk) {
  Idea idea = Make("Checkout", "agent");
  auto spec = Start(idea.id, "specify", "/vexa:specify");
  ASSERT_TRUE(spec.ok());
  ASSERT_FALSE(CloseRun(root_, Close(*spec, "ok")).error);
  auto plan = Start(idea.id, "plan", "/vexa:plan", "console");
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  DecideOptions o;
  o.Run = plan->run.id;
  o.ConsoleRun = plan->run.id;
  o.Decision = "send-back";
  o.Subject = "plan";
  o.Reason = "the spec leaves the currency open";
  o.Now = At("2026-03-02T09:10:00Z");
  EXPECT_EQ(Decide(root_, o).error().message(),
            "a send-back reopens a station before Plan, where idea checkout is, not \"plan\"");
  o.Subject = "specify";
  auto d = Decide(root_, o);
  ASSERT_TRUE(d.ok()) << d.error().message();

  CloseRequest c = Close(*plan, "ok");
  c.ByConsole = true;
  c.Files = std::vector<std::string>{"specs/001-checkout/plan.md"};
  CloseResult r = CloseRun(root_, c);
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.closed->run.outcomeText(), "ok");
  ASSERT_TRUE(r.closed->sendBack.has_value());
  EXPECT_TRUE(r.closed->sendBack->applied) << r.closed->sendBack->reason;
  EXPECT_EQ(r.closed->sendBack->to, "specify");

  auto visits = ReadVisits(root_, idea.id);
  ASSERT_TRUE(visits.ok());
  ASSERT_EQ(visits->size(), 3u);
  EXPECT_EQ(visits->back().Station, "specify");
  EXPECT_TRUE(sentBackBy(*visits, (*d)->id));
  auto reversed = ReverseDecision(root_, idea.id, (*d)->id, "no", kRunner, At("2026-03-03T00:00:00Z"));
  ASSERT_FALSE(reversed.ok());
  EXPECT_EQ(reversed.error().message(),
            "the agent's send-back to specify has reopened that station, and is not undone");
}

TEST_F(RunOrderTest, AReviewWhoseSendBackAPersonReversedEndsAskingWhatToDo) {
  Idea idea = Make("Checkout", "agent");
  auto impl = Start(idea.id, "implement", "/vexa:implement");
  ASSERT_TRUE(impl.ok()) << impl.error().message();
  ASSERT_FALSE(CloseRun(root_, Close(*impl, "ok")).error);
  auto review = Start(idea.id, "review", "/vexa:review", "console");
  ASSERT_TRUE(review.ok()) << review.error().message();
  DecideOptions o;
  o.Run = review->run.id;
  o.ConsoleRun = review->run.id;
  o.Decision = "send-back";
  o.Subject = "implement";
  o.Reason = "the tests fail.";
  o.Now = At("2026-03-02T09:10:00Z");
  auto d = Decide(root_, o);
  ASSERT_TRUE(d.ok()) << d.error().message();
  auto reversed = ReverseDecision(root_, idea.id, (*d)->id, " they pass here ", kRunner, At("2026-03-02T09:20:00Z"));
  ASSERT_TRUE(reversed.ok()) << reversed.error().message();
  EXPECT_EQ(reversed->reversed->note, "they pass here");

  CloseRequest c = Close(*review, "ok");
  c.ByConsole = true;
  CloseResult r = CloseRun(root_, c);
  ASSERT_FALSE(r.error) << r.error->message();
  std::string why = Sprintf("a person reversed the agent's send-back %s", (*d)->id);
  EXPECT_EQ(r.closed->run.outcomeText(), "waiting");
  EXPECT_EQ(r.closed->run.question,
            "The agent's send-back to Implement was not applied: " + why +
                ". Its reason: the tests fail. Send the idea back to implement, or go on to Conform?");
  ASSERT_EQ(r.closed->run.options.size(), 2u);
  EXPECT_EQ(r.closed->run.options[0].key, "rework");
  EXPECT_EQ(r.closed->run.options[1].effect, "go-on");
  ASSERT_TRUE(r.closed->sendBack.has_value());
  EXPECT_FALSE(r.closed->sendBack->applied);
  EXPECT_EQ(r.closed->sendBack->reason, why);
}

TEST_F(RunOrderTest, OpeningARunFromTheConsoleOrWithoutAnIdea) {
  Opened none = *OpenRun(root_, [] {
    RunOpen o;
    o.Station = "plan";
    o.Command = "/vexa:plan";
    return o;
  }());
  EXPECT_EQ(none.JSON(), R"({"recorded":false,"reason":"no idea matches the branch main; this run is not recorded"})");

  Idea idea = Make("Checkout");
  auto s = Start(idea.id, "specify", "/vexa:specify", "console");
  ASSERT_TRUE(s.ok());
  RunOpen own;
  own.Station = "specify";
  own.Command = "/vexa:specify";
  own.ConsoleRun = s->run.id;
  auto opened = OpenRun(root_, own);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_TRUE(opened->Recorded);
  EXPECT_EQ(opened->started->run.id, s->run.id);
  EXPECT_EQ(Named(StoreOf(s->run.id), "01-specify.runs.").size(), 1u);  // nothing more written
  own.Station = "plan";
  auto elsewhere = OpenRun(root_, own);
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(KindOf(elsewhere.error()), "console-run");
}

TEST_F(RunOrderTest, WordsAnswersAndObservations) {
  Idea idea = Make("Checkout");
  auto t = At("2026-03-02T10:00:00.4Z");
  EXPECT_EQ(AddWords(root_, idea.id, " \n ", t, kRunner).error().message(), "an idea needs its words");
  auto words = AddWords(root_, idea.id, "  also refunds  ", t, kRunner);
  ASSERT_TRUE(words.ok()) << words.error().message();
  EXPECT_EQ(words->note, "also refunds");
  EXPECT_EQ(words->at, At("2026-03-02T10:00:00Z"));
  Event bogus;
  bogus.kind = "cheered";
  EXPECT_EQ(Answer(root_, idea.id, "", bogus).error().message(), "\"cheered\" is not an event kind");
  EXPECT_EQ(Observe(root_, idea.id, "fast", "", kRunner, t).error().message(),
            "an observation is recorded once idea checkout has shipped");
  ASSERT_TRUE(Pause(root_, idea.id, t, kRunner).ok());
  Event answered;
  answered.kind = "answered";
  answered.at = t;
  EXPECT_EQ(Answer(root_, idea.id, "", answered).error().message(), "idea checkout is paused");
  EXPECT_TRUE(AddWords(root_, idea.id, "more", t, kRunner).ok());
}

TEST_F(RunOrderTest, AReviewQuestionIsAnsweredOnceByAnOption) {
  Idea idea = Make("Checkout");
  auto impl = Start(idea.id, "implement", "/vexa:implement");
  ASSERT_TRUE(impl.ok()) << impl.error().message();
  ASSERT_FALSE(CloseRun(root_, Close(*impl, "ok")).error);
  auto review = Start(idea.id, "review", "/vexa:review");
  ASSERT_TRUE(review.ok()) << review.error().message();
  CloseRequest gated = Close(*review, "waiting");
  gated.Gate = "G-1";
  EXPECT_TRUE(CloseRun(root_, gated).error.has_value());  // the idea declares no such gate
  CloseRequest c = Close(*review, "waiting");
  c.Question = "  Ship\nit? ";
  c.Options = {QuestionOption{"rework", "Rework it", "send-back", "implement", "the tests\nfail"},
               QuestionOption{"go", "Go on", "go-on", "", ""}};
  CloseResult r = CloseRun(root_, c);
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.closed->run.question, "Ship it?");
  EXPECT_EQ(r.closed->run.options[0].reason, "the tests fail");

  auto visits = ReadVisits(root_, idea.id);
  ASSERT_TRUE(visits.ok());
  auto waits = questionWaits(*visits);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].detail, "/vexa:review stopped to ask this; the option chosen takes effect at once.");

  OptionAnswer a{"", kRunner, At("2026-03-02T10:00:00Z")};
  EXPECT_EQ(AnswerOption(root_, idea.id, review->run.id, "maybe", a).error().message(),
            Sprintf("the question of run %s offers rework, go, not \"maybe\"", review->run.id));
  auto answered = AnswerOption(root_, idea.id, review->run.id, "rework", a);
  ASSERT_TRUE(answered.ok()) << answered.error().message();
  EXPECT_EQ(answered->event.note, "Rework it");
  ASSERT_TRUE(answered->sentBack.has_value());
  EXPECT_EQ(answered->sentBack->reopenedStation, "implement");
  auto again = AnswerOption(root_, idea.id, review->run.id, "go", a);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(KindOf(again.error()), "question-closed");
}

}  // namespace
}  // namespace vexa::record
