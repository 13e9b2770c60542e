// Whether a station may start for an idea: the start checks over visits the record's own
// writers leave, in Enforced mode as the mode question of the specify commands asks them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/record/ideas.h"
#include "internal/record/start.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"

namespace vexa::record {
namespace {

using store::testing_support::At;
using store::testing_support::ScratchProject;

const Person kStartOwner{"ana", "vexa-login", "ana@example.com"};

class CanStartTest : public ScratchProject {
 protected:
  std::string Make(const std::string& title, const std::string& spec = "") {
    NewIdea n;
    n.words = "words of " + title;
    n.title = title;
    n.spec = spec;
    auto idea = Create(root_, kStartOwner, n, At("2026-03-01T10:00:00Z"));
    EXPECT_TRUE(idea.ok()) << idea.error().message();
    return idea.ok() ? idea->id : "";
  }
  // A visit with one run ended "ok".
  void Visit(const std::string& id, const std::string& station, int seq, const char* start, const char* end) {
    Receipt r;
    r.Idea = id;
    r.Station = station;
    r.Seq = seq;
    r.Runs = {testing_support::MakeRun("r-" + station, std::string(stationCommands(station).front()), start, end,
                                       "ok")};
    ASSERT_TRUE(writeReceipt(root_, r).ok());
  }
  void Approve(const std::string& id, const std::string& station, int seq, const std::string& artifact,
               const char* at) {
    Event e;
    e.at = At(at);
    e.by = kStartOwner;
    e.kind = "approved";
    e.what = artifact;
    ASSERT_TRUE(appendEvent(root_, id, seq, station, e).ok());
  }
  void Tasks(const std::string& spec, const std::string& text) {
    std::filesystem::create_directories(root_ + "/specs/" + spec);
    std::ofstream(root_ + "/specs/" + spec + "/tasks.md") << text;
  }
  // The refusal as "kind: message | remedy", or "ok".
  std::string Asked(const std::string& id, const std::string& station) {
    Result<void> r = CanStart(root_, id, station);
    if (r.ok()) return "ok";
    const store::RecordError* re = store::AsRecordError(r.error());
    if (re == nullptr) return "error: " + r.error().message();
    return re->Kind + ": " + re->Msg + " | " + re->Remedy;
  }
};

TEST_F(CanStartTest, NewIdea_StartsAtDiscoverOrSpecifyOnly) {
  std::string id = Make("Fresh");
  EXPECT_EQ(Asked(id, "discover"), "ok");
  EXPECT_EQ(Asked(id, "specify"), "ok");
  EXPECT_EQ(Asked(id, "plan"), "order: idea fresh has no station yet; in Enforced mode it starts at Discover or "
                               "Specify | run /vexa:discover or /vexa:specify first");
  EXPECT_NE(Asked("nope", "plan"), "ok");
}

TEST_F(CanStartTest, ApprovalsThenOrder) {
  std::string id = Make("Order");
  Visit(id, "specify", 1, "2026-03-01T10:00:00Z", "2026-03-01T11:00:00Z");
  // The spec is not approved, and no spec is linked to approve.
  EXPECT_EQ(Asked(id, "clarify"),
            "approval: idea order needs the spec approved by its owner before clarify runs | link the spec, then "
            "approve it: vexa specify idea link --idea order --spec <spec>");
  EXPECT_EQ(Asked(id, "specify"), "ok");
  Approve(id, "specify", 1, "spec", "2026-03-01T11:30:00Z");
  EXPECT_EQ(Asked(id, "clarify"), "ok");
  EXPECT_EQ(Asked(id, "plan"), "order: idea order is at Specify; in Enforced mode Clarify runs before Plan | run "
                               "/vexa:clarify first");
  Visit(id, "clarify", 2, "2026-03-01T12:00:00Z", "2026-03-01T12:30:00Z");
  EXPECT_EQ(Asked(id, "plan"), "ok");
}

TEST_F(CanStartTest, PastImplement_TheSpecsTasksMustBeDone) {
  std::string id = Make("Tasks", "001-tasks");
  const char* stations[] = {"specify", "clarify", "plan", "tasks", "implement"};
  int seq = 1;
  for (const char* s : stations) {
    std::string start = "2026-03-0" + std::to_string(seq) + "T10:00:00Z";
    std::string end = "2026-03-0" + std::to_string(seq) + "T11:00:00Z";
    Visit(id, s, seq, start.c_str(), end.c_str());
    ++seq;
  }
  Approve(id, "specify", 1, "spec", "2026-03-06T09:00:00Z");
  Approve(id, "tasks", 4, "tasks", "2026-03-06T09:00:00Z");
  EXPECT_EQ(Asked(id, "review"), "order: the spec of idea tasks lists no task (no tasks.md, or one with no task); in "
                                 "Enforced mode Review runs once Implement has done them | run /vexa:tasks");
  Tasks("001-tasks", "- [x] one\n- [ ] two\n");
  EXPECT_EQ(Asked(id, "review"), "order: idea tasks has open tasks; in Enforced mode Review runs once Implement has "
                                 "done them | run /vexa:implement until every task is done");
  Tasks("001-tasks", "- [x] one\n- [x] two\n");
  EXPECT_EQ(Asked(id, "review"), "ok");
  EXPECT_EQ(specTasksOf(root_, ""), "unlinked");
  EXPECT_EQ(specTasksOf(root_, "../001-tasks"), "missing");
}

TEST_F(CanStartTest, PausedAndDroppedIdeas_StartNothing) {
  std::string paused = Make("Paused");
  ASSERT_TRUE(Pause(root_, paused, At("2026-03-02T10:00:00Z"), kStartOwner).ok());
  EXPECT_EQ(Asked(paused, "specify"), "paused: idea paused is paused | vexa specify idea resume paused");
  std::string dropped = Make("Dropped");
  ASSERT_TRUE(Drop(root_, dropped, At("2026-03-02T10:00:00Z"), kStartOwner).ok());
  EXPECT_EQ(Asked(dropped, "specify"), "dropped: idea dropped was dropped | ");
}

}  // namespace
}  // namespace vexa::record
