// Station runs started and stopped from the console, over the real record store with a fake
// engine behind the API's hooks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/companion/specify/station_runs.h"
#include "internal/companion/specify/tests/record_api_fixture.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/store/refusal.h"

namespace vexa::companion::specify {
namespace {

namespace fs = std::filesystem;
using record::store::testing_support::At;

class StationRuns : public RecordAPI {
 protected:
  Result<record::Started> StartOutside(const std::string& idea, const std::string& where) {
    record::RunStart r;
    r.Idea = idea;
    r.Station = "discover";
    r.Command = "/vexa:discover";
    r.Where = where;
    r.By = owner_;
    r.Now = At("2026-03-01T08:30:00Z");
    return record::StartRun(root_, r);
  }
  // An idea with a title, which its discovery topic is named after.
  std::string Titled(const std::string& title) {
    record::NewIdea n;
    n.words = "Returning buyers skip the address form";
    n.title = title;
    auto made = record::Create(root_, owner_, n, At("2026-03-01T08:00:00Z"));
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.ok() ? made->id : "";
  }
  std::string TopicOf(const std::string& idea) {
    auto i = record::ReadIdea(root_, idea);
    EXPECT_TRUE(i.ok());
    return i.ok() ? i->topic : "?";
  }
};

Error busy(const std::string& idea) {
  Busy b;
  b.Kind = "busy";
  b.Message = "the console is running another run";
  b.Remedy = "wait for it to end";
  b.Run = "r-other";
  b.Idea = idea;
  return BusyError(b);
}

TEST_F(StationRuns, ABusyEngineUndoesTheTopicItWasOpenedFor) {
  std::string id = Titled("Checkout | flow *for* returning buyers");
  ASSERT_EQ(TopicOf(id), "");
  int calls = 0;
  StationRun seen;
  Rehook([&](Options& o) {
    o.RunStation = [&](const std::string&, const StationRun& run) -> Result<record::Started> {
      ++calls;
      seen = run;
      EXPECT_TRUE(fs::is_directory(root_ + "/discovery/" + id));
      return busy(id);
    };
  });
  IdeaReply r = Idea("POST", id + "/stations/discover/run", R"({"command":"/vexa:discover"})");
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.doc["run"], "r-other") << r.body;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.Args, id + " research");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/discovery/" + id)));
  EXPECT_EQ(TopicOf(id), "");
  EXPECT_TRUE(journal_.empty());
}

TEST_F(StationRuns, TheUndoRemovesALinkedMaterialsFolderAsALink) {
  std::string id = Titled("Checkout flow");
  fs::create_directories(scratch_ + "/outside");
  std::ofstream(scratch_ + "/outside/keep.txt") << "keep";
  std::vector<std::string> logged;
  Rehook([&](Options& o) {
    o.RunStation = [&](const std::string&, const StationRun&) -> Result<record::Started> {
      const std::string materials = root_ + "/discovery/" + id + "/materials";
      fs::remove_all(materials);
      fs::create_directory_symlink(scratch_ + "/outside", materials);
      return busy(id);
    };
    o.Logf = [&](const std::string& line) { logged.push_back(line); };
  });
  IdeaReply r = Idea("POST", id + "/stations/discover/run", R"({"command":"/vexa:discover"})");
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/discovery/" + id)));
  EXPECT_TRUE(fs::exists(scratch_ + "/outside/keep.txt"));
  EXPECT_TRUE(logged.empty());
}

TEST_F(StationRuns, AStartedRunAnswers202WithTheTopicPathsThenTheRecord) {
  std::string id = Titled("Checkout | flow *for* returning buyers");
  Rehook([&](Options& o) {
    o.RunStation = [&](const std::string& project, const StationRun& run) -> Result<record::Started> {
      EXPECT_EQ(project, "shop");
      EXPECT_EQ(run.By.login, login_);
      record::Started s;
      s.Idea = run.Idea;
      s.Station = run.Station;
      s.run.id = "r-20260301-0900-abcd";
      s.run.command = run.Command;
      s.run.args = run.Args;
      s.run.startedAt = At("2026-03-01T09:00:00Z");
      return s;
    };
  });
  IdeaReply r = Idea("POST", id + "/stations/discover/run", R"({"command":"/vexa:discover"})");
  ASSERT_EQ(r.status, 202) << r.body;
  EXPECT_EQ(r.doc["run"]["id"], "r-20260301-0900-abcd");
  EXPECT_EQ(r.doc["run"]["args"], id + " research");
  EXPECT_EQ(r.doc["run"]["startedAt"], "2026-03-01T09:00:00Z");
  EXPECT_EQ(TopicOf(id), id);
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].label, "Station run started");
  ASSERT_GE(journal_[0].paths.size(), 2u);
  EXPECT_EQ(journal_[0].paths.back(), ".vexa/record/" + id + "/");
  EXPECT_TRUE(journal_[0].paths.front().starts_with("discovery/" + id + "/"));
  const std::string topic = record::store::testing_support::ReadAll(root_ + "/discovery/" + id + "/topic.md");
  EXPECT_NE(topic.find("Checkout - flow for returning buyers"), std::string::npos) << topic;
}

TEST_F(StationRuns, RefusalsBeforeTheEngine) {
  std::string id = Make("Checkout flow for returning buyers");
  struct Case {
    std::string path, body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"stations/nowhere/run", R"({"command":"/vexa:plan"})", 400,
       "nowhere is not a station; stations are discover, specify, clarify, plan, tasks, "
       "implement, review, conform, ship"},
      {"stations/plan/run", R"({"command":"/vexa:analyze"})", 400,
       "/vexa:analyze does not run at plan; plan runs /vexa:plan"},
      {"stations/implement/run", R"({"command":"/vexa:analyze"})", 400,
       "/vexa:analyze runs at discover, where idea " + id + " is, not at implement"},
      {"stations/discover/run", R"({"command":"/vexa:discover","acknowledged":"yes"})", 400,
       "body must be {command, args, task, acknowledged}"},
      {"stations/discover/run", R"({"command":"/vexa:discover"})", 409,
       "this console runs no station commands"},
  };
  for (const Case& c : cases) {
    IdeaReply r = Idea("POST", id + "/" + c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  IdeaReply r = Idea("POST", id + "/stations/discover/run", R"({"command":"/vexa:discover"})");
  EXPECT_EQ(r.doc["remedy"], "run /vexa:discover in your coding agent");
  EXPECT_FALSE(fs::exists(root_ + "/discovery/" + id));
}

TEST_F(StationRuns, ADiscoverRunForAnIdeaNamedByAStepWordCannotOpenATopic) {
  record::Derived d;
  d.summary.id = "research";
  ideaCall c;
  c.a = api_.get();
  c.dir = root_;
  c.idea = d;
  auto begun = beginTopic(c);
  ASSERT_FALSE(begun.ok());
  EXPECT_EQ(begun.error().message(),
            "idea research cannot name a discovery topic; start /vexa:discover with a topic name");
}

TEST_F(StationRuns, AShellCommandNeedsConfirmationWithoutAnUnconfirmedHook) {
  Rehook([&](Options& o) {
    o.RunStation = [&](const std::string&, const StationRun&) -> Result<record::Started> {
      return Error("engine reached");
    };
  });
  record::Derived d;
  d.summary.id = "checkout";
  d.summary.at = "implement";
  d.idea = record::Idea{};
  ideaCall c;
  c.a = api_.get();
  c.dir = root_;
  c.idea = d;
  c.body = R"({"command":"/vexa:implement"})";
  IdeaResult r = runStation(c, "implement");
  ASSERT_FALSE(r.answer.ok());
  auto* refusal = record::store::AsRecordError(r.answer.error());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->Kind, "needs-confirmation");
  EXPECT_EQ(r.answer.error().message(),
            "The implement run is not contained: it can reach your files, credentials and network.");
  c.body = R"({"command":"/vexa:implement","acknowledged":true})";
  r = runStation(c, "implement");
  ASSERT_FALSE(r.answer.ok());
  EXPECT_EQ(r.answer.error().message(), "engine reached");
}

TEST(StationOrder, NamedDiscoverStepsPassAndOthersAreRefusedWithThePlace) {
  record::Derived d;
  d.summary.id = "checkout";
  d.summary.at = "plan";
  EXPECT_TRUE(atIdeasStation(d, "plan", "/vexa:plan", "").ok());
  EXPECT_TRUE(atIdeasStation(d, "discover", "/vexa:discover", "checkout experience").ok());
  auto refused = atIdeasStation(d, "discover", "/vexa:discover", "checkout research");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "idea checkout is at plan; the console runs only the idea's station, not discover");
  d.next = record::Next{"tasks", "/vexa:tasks"};
  EXPECT_TRUE(atIdeasStation(d, "tasks", "/vexa:tasks", "").ok());
  refused = atIdeasStation(d, "implement", "/vexa:implement", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "idea checkout is at plan, done, so tasks runs next; the console runs only the "
            "idea's station, not implement");

  record::Derived confirm;
  confirm.summary.at = "discover";
  confirm.method = record::Method{std::string("Confirm"), {}};
  EXPECT_TRUE(onlyConfirmLeft(confirm));
  confirm.Waits.push_back(record::Wait{.id = "w", .station = "discover"});
  EXPECT_FALSE(onlyConfirmLeft(confirm));
}

TEST_F(StationRuns, StopClosesARunStartedOutsideTheConsole) {
  login_ = "ana@example.com";
  std::string id = Make("Checkout flow for returning buyers");
  auto s = StartOutside(id, "laptop");
  ASSERT_TRUE(s.ok()) << s.error().message();
  IdeaReply bad = Idea("POST", id + "/runs/" + s->run.id + "/stop", "{}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "a stop takes no body");
  IdeaReply none = Idea("POST", id + "/runs/r-none/stop", " \n ");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.error(), "no run r-none in idea " + id);

  IdeaReply r = Idea("POST", id + "/runs/" + s->run.id + "/stop", " \n\t");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.doc["run"]["outcome"], "stopped");
  EXPECT_EQ(r.doc["run"]["error"], "stopped in the console by ana@example.com");
  EXPECT_EQ(r.doc["run"]["station"], "discover");
  EXPECT_EQ(r.doc["idea"]["id"], id);
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0], (IdeaJournaled{"Run stopped", {".vexa/record/" + id + "/"}}));

  IdeaReply again = Idea("POST", id + "/runs/" + s->run.id + "/stop");
  EXPECT_EQ(again.status, 409);
  EXPECT_TRUE(again.error().starts_with("run " + s->run.id + " ended at 2026-03-01T09:00:00"))
      << again.error();
}

TEST_F(StationRuns, StopOfALiveConsoleRunGoesToTheEngine) {
  std::string id = Make("Checkout flow for returning buyers");
  auto s = StartOutside(id, "console");
  ASSERT_TRUE(s.ok()) << s.error().message();
  Result<void> stopAnswer = Ok();
  std::string note;
  Rehook([&](Options& o) {
    o.Live = [&](const std::string&, const std::string& skill, const std::string& run) {
      return skill == "/vexa:discover" && run == s->run.id;
    };
    o.Stop = [&](const std::string&, const std::string&, const std::string& n) {
      note = n;
      return stopAnswer;
    };
  });
  IdeaReply r = Idea("POST", id + "/runs/" + s->run.id + "/stop");
  ASSERT_EQ(r.status, 202) << r.body;
  EXPECT_EQ(r.doc, nlohmann::json::parse(R"({"run":{"id":")" + s->run.id +
                                         R"(","station":"discover","stopping":true}})"));
  EXPECT_EQ(note, "stopped in the console by " + login_);

  stopAnswer = Error(kErrNotStarted);
  r = Idea("POST", id + "/runs/" + s->run.id + "/stop");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.doc["kind"], "live-run");
  EXPECT_EQ(r.error(), "run " + s->run.id + " of /vexa:discover has not started yet");

  stopAnswer = Error("boom");
  r = Idea("POST", id + "/runs/" + s->run.id + "/stop");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "run " + s->run.id + " of /vexa:discover is running in this console");
  // Only the accepted stop was noted; the record was left to the engine.
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].label, "Run stopped");
  auto visits = record::ReadVisits(root_, id);
  ASSERT_TRUE(visits.ok());
  EXPECT_FALSE(visits->front().Runs.front().endedAt);
}

}  // namespace
}  // namespace vexa::companion::specify
