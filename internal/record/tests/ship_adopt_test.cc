// Shipping, the service makeup kept for the follow, and adoption of existing work, on scratch git
// projects: the hand-over keeps the commit and the remote's address without its credentials, the
// makeup snapshots are payloads or notes within their size limit, and adopting twice adds nothing
// the second time while rebuilding the same run ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/format.h"
#include "internal/record/adopt.h"
#include "internal/record/follow.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/ship.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"

namespace vexa::record::ship_adopt_test {
namespace {

using store::testing_support::At;
using store::testing_support::ReadAll;
using store::testing_support::ScratchProject;
using store::testing_support::Sh;

const Person kOwner{"ana", "vexa-login", "ana@example.com"};

struct Refused {
  int status = 0;
  std::string msg, remedy;
};
Refused RefusalIn(const Error& err) {
  const store::RecordError* r = store::AsRecordError(err);
  if (r == nullptr) return {0, err.message(), ""};
  return {r->Status, r->Msg, r->Remedy};
}

// Every stored file of the idea, concatenated, to look for what must never be kept.
std::string EverythingOf(const std::string& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file()) all += ReadAll(e.path().string());
  }
  return all;
}

TEST(WithoutUser, KeepsSchemeHostAndPathAndNothingThatCouldBeACredential) {
  struct Case {
    std::string address, want;
  };
  const Case cases[] = {
      {"https://u:p@host/x.git", "https://host/x.git"},
      {"https://u:p@h/x", "https://h/x"},
      {"https://tok@h/x", "https://h/x"},
      {"ssh://git@host:2222/team/x.git", "ssh://host:2222/team/x.git"},
      {"https://host/x.git?access_token=abc#frag", "https://host/x.git"},
      {"u@h:path", "h:path"},
      {"git@code.example:team/x.git", "code.example:team/x.git"},
      {"[fe80::1]:x.git", "[fe80::1]:x.git"},
      {"https://h\xc3\xb6st.example/x", ""},        // non-ASCII host
      {"https://u:p#x@h/x", ""},                     // fragment inside the authority
      {"https://h:1/a@b", ""},                       // an "@" the parser does not see as a user
      {"https://host:port/x", ""},                   // does not parse
      {"file:///srv/x.git", ""},                     // no host
      {"https://h/x\n", ""},                         // control character
      {"https://h/\xc2\x85x", ""},                   // C1 control character
      {"/srv/x.git", ""},
      {"u@h:", ""},
      {"a@b@h:x", ""},
      {"", ""},
      {"https://h/" + std::string(2049 - 10, 'a'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutUser(c.address), c.want) << c.address;
  EXPECT_EQ(withoutUser("https://h/" + std::string(2048 - 10, 'a')), "https://h/" + std::string(2038, 'a'));
}

TEST(ShipNote, SaysWhenNoStepsWereDefinedAndWhatWasShippedOver) {
  struct Case {
    int64_t steps;
    std::optional<ShipOverride> over;
    std::string want;
  };
  const Case cases[] = {
      {0, ShipOverride{1, 0},
       "No ship steps were defined. Shipped in À la carte mode with 1 condition unmet (1 red, 0 open)."},
      {3, ShipOverride{2, 3}, "Shipped in À la carte mode with 5 conditions unmet (2 red, 3 open)."},
      {0, std::nullopt, "No ship steps were defined."},
      {3, std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ((Ship{c.steps, c.over}.note()), c.want);
}

class ShipTest : public ScratchProject {
 protected:
  Idea Make(const std::string& title, const std::string& lane) {
    NewIdea n;
    n.words = "words of " + title;
    n.title = title;
    n.lane = lane;
    auto idea = Create(root_, kOwner, n, At("2026-03-01T10:00:00Z"));
    EXPECT_TRUE(idea.ok()) << idea.error().message();
    return *idea;
  }
  Started Start(const std::string& id, const std::string& station, const std::string& command) {
    RunStart r;
    r.Idea = id;
    r.Station = station;
    r.Command = command;
    r.By = kOwner;
    r.Now = At("2026-03-02T09:00:00Z");
    auto s = StartRun(root_, r);
    EXPECT_TRUE(s.ok()) << s.error().message();
    return *s;
  }
  void End(const Started& s) {
    CloseRequest c;
    c.Idea = s.Idea;
    c.Run = s.run.id;
    c.Outcome = "failed";
    c.At = At("2026-03-02T09:30:00Z");
    CloseResult r = CloseRun(root_, c);
    ASSERT_FALSE(r.error) << r.error->message();
  }
  // The events of kind `kind` on the idea's visits, in order.
  std::vector<Event> Events(const std::string& id, const std::string& kind) {
    std::vector<Event> out;
    auto visits = ReadVisits(root_, id);
    EXPECT_TRUE(visits.ok()) << visits.error().message();
    for (const auto& v : *visits) {
      for (const auto& e : v.Events) {
        if (e.kind == kind) out.push_back(e);
      }
    }
    return out;
  }
  std::string Head() {
    auto h = git(root_, {"rev-parse", "--short", "HEAD"});
    EXPECT_TRUE(h.ok());
    return h.value_or("");
  }
};

TEST_F(ShipTest, AnInternalShipRecordsTheHandOverWithTheCommitAndTheRepositoryWithoutCredentials) {
  Sh(root_, "git remote add origin https://u:secret@code.example/team/x.git");
  Idea idea = Make("Checkout", "internal");
  Started s = Start(idea.id, "ship", "/vexa:ship");

  auto e = Shipped(root_, s.run.id, At("2026-03-02T09:10:00.7Z"), Ship{0, ShipOverride{1, 0}}, kOwner);
  ASSERT_TRUE(e.ok()) << e.error().message();
  ASSERT_TRUE(e->has_value());
  std::vector<Event> kept = Events(idea.id, "shipped");
  ASSERT_EQ(kept.size(), 1u);
  for (const Event* ev : {&**e, &kept[0]}) {
    EXPECT_EQ(ev->what, "handed-over");
    EXPECT_EQ(ev->at, At("2026-03-02T09:10:00Z"));
    EXPECT_EQ(ev->by.login, "ana");
    EXPECT_EQ(ev->ref, Head());
    EXPECT_EQ(ev->repository, "https://code.example/team/x.git");
    EXPECT_EQ(ev->shipSteps, 0);
    EXPECT_EQ(ev->overrideJSON, R"({"red":1,"open":0})");
    EXPECT_EQ(ev->note,
              "No ship steps were defined. Shipped in À la carte mode with 1 condition unmet (1 red, 0 open).");
  }
  EXPECT_EQ(EverythingOf(store::recordDir(root_)).find("secret"), std::string::npos);
}

TEST_F(ShipTest, TheRemoteIsTheBranchsOwnElseOrigin) {
  Sh(root_,
     "git remote add origin git@code.example:team/x.git && "
     "git remote add upstream https://tok@up.example/x.git");
  EXPECT_EQ(repositoryOf(root_), "code.example:team/x.git");
  Sh(root_, "git config branch.main.remote upstream");
  EXPECT_EQ(repositoryOf(root_), "https://up.example/x.git");
  // On a detached head there is no branch to follow.
  Sh(root_, "git checkout -q --detach");
  EXPECT_EQ(repositoryOf(root_), "code.example:team/x.git");
  // A remote named like an option is never passed to git.
  Sh(root_,
     "git checkout -q main && git config --unset-all branch.main.remote && "
     "printf '[branch \"main\"]\\n\\tremote = -upstream\\n' >> .git/config");
  EXPECT_EQ(repositoryOf(root_), "code.example:team/x.git");
  Sh(root_, "git remote remove origin");
  EXPECT_EQ(repositoryOf(root_), "");
}

TEST_F(ShipTest, OnlyAnOpenShipRunOfALanedIdeaShips) {
  Idea vexa = Make("Platform", "vexa");
  Started ship = Start(vexa.id, "ship", "/vexa:ship");
  auto none = Shipped(root_, ship.run.id, At("2026-03-02T09:10:00Z"), Ship{2, std::nullopt}, kOwner);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(Events(vexa.id, "shipped").empty());

  Idea unlaned = Make("Unlaned", "");
  Started s = Start(unlaned.id, "ship", "/vexa:ship");
  auto refused = Shipped(root_, s.run.id, At("2026-03-02T09:10:00Z"), Ship{2, std::nullopt}, kOwner);
  ASSERT_FALSE(refused.ok());
  Refused r = RefusalIn(refused.error());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.msg, Sprintf("idea %s has no lane, so a ship would record nothing", unlaned.id));
  EXPECT_EQ(r.remedy, "choose a lane first: vexa specify idea lane");

  Idea review = Make("Reviewed", "internal");
  Started rs = Start(review.id, "review", "/vexa:review");
  auto atReview = Shipped(root_, rs.run.id, At("2026-03-02T09:10:00Z"), Ship{2, std::nullopt}, kOwner);
  ASSERT_FALSE(atReview.ok());
  EXPECT_EQ(RefusalIn(atReview.error()).status, 409);
  EXPECT_EQ(atReview.error().message(), Sprintf("run %s is not open at Ship", rs.run.id));
  EXPECT_TRUE(Events(unlaned.id, "shipped").empty());
  EXPECT_TRUE(Events(review.id, "shipped").empty());
}

// Facts adding up to `bytes` bytes.
makeup::Facts FactsOf(size_t bytes) {
  makeup::Facts f;
  while (bytes > 0) {
    size_t n = std::min<size_t>(bytes, 1000);
    f.push_back("component " + std::string(n - 10, 'c'));
    bytes -= n;
  }
  return f;
}

MakeupReader Gives(makeup::Facts facts, int* calls = nullptr) {
  return [facts = std::move(facts), calls](const std::string&) -> Result<makeup::Facts> {
    if (calls != nullptr) ++*calls;
    return facts;
  };
}

std::optional<Makeup> PayloadOf(const Event& e) {
  if (e.makeupJSON.empty()) return std::nullopt;
  auto m = decodeMakeup(e.makeupJSON);
  EXPECT_TRUE(m.ok()) << e.makeupJSON;
  return m.ok() ? std::optional<Makeup>(*m) : std::nullopt;
}

TEST_F(ShipTest, MakeupBeforeIsTakenOnlyAtTheIdeasFirstImplementRunOnACleanTree) {
  int calls = 0;
  Idea idea = Make("Orders", "internal");
  Started plan = Start(idea.id, "plan", "/vexa:plan");
  ASSERT_TRUE(MakeupBefore(root_, &plan, At("2026-03-02T09:01:00Z"), Gives({"component A"}, &calls)).ok());
  ASSERT_TRUE(MakeupBefore(root_, nullptr, At("2026-03-02T09:01:00Z"), Gives({"component A"}, &calls)).ok());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(Events(idea.id, "makeup").empty());
  End(plan);

  Started first = Start(idea.id, "implement", "/vexa:implement");
  ASSERT_TRUE(MakeupBefore(root_, &first, At("2026-03-02T09:01:00Z"), Gives({"component A", "topic T"}, &calls)).ok());
  std::vector<Event> kept = Events(idea.id, "makeup");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].what, "before");
  EXPECT_EQ(kept[0].by.login, "ana");
  EXPECT_EQ(kept[0].note, "");
  auto payload = PayloadOf(kept[0]);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->facts, (makeup::Facts{"component A", "topic T"}));
  EXPECT_FALSE(payload->fingerprint);

  // Neither a repeat for the same run nor a later Implement run takes another.
  ASSERT_TRUE(MakeupBefore(root_, &first, At("2026-03-02T09:02:00Z"), Gives({"component B"}, &calls)).ok());
  End(first);
  Started second = Start(idea.id, "implement", "/vexa:implement");
  ASSERT_TRUE(MakeupBefore(root_, &second, At("2026-03-02T09:03:00Z"), Gives({"component B"}, &calls)).ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Events(idea.id, "makeup").size(), 1u);
}

TEST_F(ShipTest, MakeupBeforeNotesWhyNoSnapshotWasTaken) {
  struct Case {
    std::string name;
    MakeupReader read;
    bool unknownCommit = false;
    bool edit = false;
    std::string note;
    size_t facts = 0;
  };
  Case cases[] = {
      {"no-commit", Gives({"component A"}), true, false, "the run's start commit is not known"},
      {"edited", Gives({"component A"}), false, true, "the working tree differs from the run's start commit in 1 files"},
      {"unread",
       [](const std::string&) -> Result<makeup::Facts> { return Error("no pom.xml"); }, false, false,
       "no service's makeup was read: no pom.xml"},
      {"at-limit", Gives(FactsOf(262144)), false, false, "", 263},
      {"over-limit", Gives(FactsOf(262145)), false, false,
       "the service's makeup is larger than 262144 bytes, the most the record keeps"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Idea idea = Make(c.name, "internal");
    Started s = Start(idea.id, "implement", "/vexa:implement");
    if (c.unknownCommit) s.run.commitStart.clear();
    if (c.edit) Sh(root_, "echo changed > a.txt");
    ASSERT_TRUE(MakeupBefore(root_, &s, At("2026-03-02T09:01:00Z"), c.read).ok());
    if (c.edit) Sh(root_, "git checkout -q -- a.txt");
    std::vector<Event> kept = Events(idea.id, "makeup");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].note, c.note);
    auto payload = PayloadOf(kept[0]);
    EXPECT_EQ(payload.has_value(), c.note.empty());
    if (payload) {
      EXPECT_EQ(payload->facts->size(), c.facts);
    }
  }
}

TEST_F(ShipTest, FingerprintComparesTheBuildWithTheLastSnapshotBefore) {
  Idea idea = Make("Orders", "internal");
  Started impl = Start(idea.id, "implement", "/vexa:implement");
  ASSERT_TRUE(MakeupBefore(root_, &impl, At("2026-03-02T09:01:00Z"),
                           Gives({"component Orders", "topic orders", "route /old"}))
                  .ok());
  End(impl);
  Started ship = Start(idea.id, "ship", "/vexa:ship");

  // Not handed over yet: refused, and nothing written.
  auto early = Fingerprint(root_, ship.run.id, At("2026-03-02T09:20:00Z"), Gives({}), kOwner);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(RefusalIn(early.error()).status, 409);
  EXPECT_EQ(early.error().message(), Sprintf("idea %s was not handed over", idea.id));
  EXPECT_EQ(Events(idea.id, "makeup").size(), 1u);

  ASSERT_TRUE(Shipped(root_, ship.run.id, At("2026-03-02T09:10:00Z"), Ship{1, std::nullopt}, kOwner).ok());
  ASSERT_TRUE(Fingerprint(root_, ship.run.id, At("2026-03-02T09:20:00Z"),
                          Gives({"component Orders", "topic orders", "route /new", "class Cart"}), kOwner)
                  .ok());
  auto follow = ReadFollow(root_, idea.id, std::nullopt, At("2026-03-02T09:30:00Z"));
  ASSERT_TRUE(follow.ok()) << follow.error().message();
  ASSERT_TRUE(follow->follow && follow->follow->fingerprint);
  const makeup::Fingerprint& fp = *follow->follow->fingerprint;
  EXPECT_EQ(fp.added, (makeup::Facts{"route /new", "class Cart"}));
  EXPECT_EQ(fp.removed, (makeup::Facts{"route /old"}));
  EXPECT_EQ(fp.kept, (makeup::Facts{"component Orders"}));
  EXPECT_FALSE(fp.beforeUnknown);

  // A build that cannot be read, or is too large, leaves a note the follow shows.
  ASSERT_TRUE(Fingerprint(root_, ship.run.id, At("2026-03-02T09:21:00Z"),
                          [](const std::string&) -> Result<makeup::Facts> { return Error("no build"); }, kOwner)
                  .ok());
  follow = ReadFollow(root_, idea.id, std::nullopt, At("2026-03-02T09:30:00Z"));
  EXPECT_EQ(follow->follow->fingerprintUnread, "the idea's build was not read: no build");
  ASSERT_TRUE(Fingerprint(root_, ship.run.id, At("2026-03-02T09:22:00Z"), Gives(FactsOf(262145)), kOwner).ok());
  std::vector<Event> kept = Events(idea.id, "makeup");
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept.back().note, "the idea's makeup is larger than 262144 bytes, the most the record keeps");
  EXPECT_TRUE(kept.back().makeupJSON.empty());
}

TEST_F(ShipTest, FingerprintWithoutASnapshotBeforeCountsEveryFactAsAdded) {
  Idea idea = Make("Orders", "internal");
  Started ship = Start(idea.id, "ship", "/vexa:ship");
  ASSERT_TRUE(Shipped(root_, ship.run.id, At("2026-03-02T09:10:00Z"), Ship{1, std::nullopt}, kOwner).ok());
  ASSERT_TRUE(
      Fingerprint(root_, ship.run.id, At("2026-03-02T09:20:00Z"), Gives({"component A", "route /a"}), kOwner).ok());
  std::vector<Event> kept = Events(idea.id, "makeup");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].makeupJSON,
            R"({"fingerprint":{"added":["component A","route /a"],"removed":[],"kept":[],"beforeUnknown":true}})");
}

TEST_F(ShipTest, AShipOutsideGitIsRecordedWithoutCommitOrRepository) {
  Idea idea = Make("Orders", "internal");
  Started ship = Start(idea.id, "ship", "/vexa:ship");
  std::filesystem::remove_all(root_ + "/.git");
  auto e = Shipped(root_, ship.run.id, At("2026-03-02T09:10:00Z"), Ship{1, std::nullopt}, kOwner);
  ASSERT_TRUE(e.ok()) << e.error().message();
  std::vector<Event> kept = Events(idea.id, "shipped");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].ref, "");
  EXPECT_EQ(kept[0].repository, "");
  EXPECT_EQ(kept[0].shipSteps, 1);
}

// Adoption.

Time T(const char* s) { return At(s); }

Sources CheckoutSources() {
  Sources src;
  src.Topics = {
      Topic{"checkout-research", "Checkout research", "bo", T("2026-01-05T08:00:00Z")},
      Topic{"search", "Search", "vexa-daemon", T("2026-01-07T08:00:00Z")},
  };
  Spec spec;
  spec.ID = "001-checkout";
  spec.Title = "Checkout";
  spec.Owner = "bo";
  spec.Topics = {"checkout-research"};
  spec.CreatedAt = T("2026-01-10T08:00:00Z");
  spec.Steps = {Step{"specify", T("2026-01-10T08:00:00Z"), "", "specs/001-checkout/spec.md", "aaa1111"},
                Step{"plan", T("2026-01-11T08:00:00Z"), "cy", "specs/001-checkout/plan.md", "bbb2222"},
                Step{"ship", T("2026-01-20T08:00:00Z"), "", "", "ccc3333"}};
  spec.Builds = {Build{"/vexa:implement", T("2026-01-13T08:00:00Z"), T("2026-01-13T09:00:00Z"), "ddd4444", {"T1"}},
                 Build{"/vexa:implement", T("2026-01-12T08:00:00Z"), Time{}, "", {}},
                 Build{"analyze", T("2026-01-14T08:00:00Z"), T("2026-01-14T08:30:00Z"), "", {}}};
  src.Specs = {spec};
  return src;
}

class AdoptTest : public ScratchProject {};

TEST_F(AdoptTest, ASpecificationBecomesAnIdeaWithAReconstructedVisitPerStation) {
  Adopted a = Adopt(root_, kOwner, CheckoutSources());
  ASSERT_FALSE(a.error) << a.error->message();
  // The topic the specification names is not adopted on its own; the other topic is.
  EXPECT_EQ(a.ids, (std::vector<std::string>{"001-checkout", "search"}));

  auto idea = ReadIdea(root_, "001-checkout");
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  EXPECT_EQ(idea->title, "Checkout");
  EXPECT_EQ(idea->words, "Checkout");
  EXPECT_EQ(idea->createdAt, T("2026-01-05T08:00:00Z"));
  EXPECT_EQ(idea->owner, (Person{"bo", "git", ""}));
  EXPECT_EQ(idea->project.kind, "extends");
  EXPECT_EQ(idea->topic, "checkout-research");
  EXPECT_EQ(idea->spec, "001-checkout");
  // Owned by the console's own process in the history: the person adopting owns it.
  EXPECT_EQ(ReadIdea(root_, "search")->owner.login, "ana");

  auto visits = ReadVisits(root_, "001-checkout");
  ASSERT_TRUE(visits.ok()) << visits.error().message();
  struct Want {
    std::string station;
    std::vector<std::string> commands;
  };
  const std::vector<Want> want = {{"discover", {"/vexa:discover"}},
                                  {"specify", {"/vexa:specify"}},
                                  {"plan", {"/vexa:plan"}},
                                  {"implement", {"/vexa:implement", "/vexa:implement"}},
                                  {"review", {"/vexa:analyze"}},
                                  {"ship", {"/vexa:deploy"}}};
  ASSERT_EQ(visits->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Visit& v = (*visits)[i];
    SCOPED_TRACE(v.Station);
    EXPECT_EQ(v.Station, want[i].station);
    EXPECT_EQ(v.Seq, static_cast<int64_t>(i + 1));
    EXPECT_TRUE(v.Reconstructed);
    ASSERT_EQ(v.Runs.size(), want[i].commands.size());
    for (size_t k = 0; k < v.Runs.size(); ++k) {
      EXPECT_EQ(v.Runs[k].command, want[i].commands[k]);
      EXPECT_EQ(v.Runs[k].outcomeText(), "ok");
      EXPECT_EQ(v.Runs[k].where, "laptop");
      EXPECT_EQ(v.Runs[k].by.source, "git");
    }
  }
  const record::Run& discover = (*visits)[0].Runs[0];
  EXPECT_EQ(discover.by.login, "bo");
  EXPECT_EQ(discover.outputs, (std::vector<Output>{{"discovery/checkout-research/", ""}}));
  EXPECT_EQ((*visits)[1].Runs[0].by.login, "bo");  // a step that names nobody falls to the owner
  EXPECT_EQ((*visits)[2].Runs[0].by.login, "cy");

  // The two builds at Implement, in start order, numbered by the order they were gathered in.
  const Visit& implement = (*visits)[3];
  EXPECT_EQ(implement.Runs[0].id, reconstructedID("001-checkout", "implement", T("2026-01-12T08:00:00Z"), 1));
  EXPECT_EQ(implement.Runs[0].endedAt, T("2026-01-12T08:00:00Z"));
  EXPECT_FALSE(implement.Runs[0].commitEnd.has_value());
  EXPECT_EQ(implement.Runs[1].id, reconstructedID("001-checkout", "implement", T("2026-01-13T08:00:00Z"), 0));
  EXPECT_EQ(implement.Runs[1].commitEnd, "ddd4444");
  EXPECT_EQ(implement.Runs[1].tasks, std::vector<std::string>{"T1"});

  const Visit& ship = (*visits)[5];
  ASSERT_EQ(ship.Events.size(), 1u);
  EXPECT_EQ(ship.Events[0].kind, "shipped");
  EXPECT_EQ(ship.Events[0].what, "live");
  EXPECT_EQ(ship.Events[0].ref, "ccc3333");
  EXPECT_EQ(ship.Events[0].at, T("2026-01-20T08:00:00Z"));
  EXPECT_EQ(ship.Events[0].by, (Person{"bo", "git", ""}));
}

TEST_F(AdoptTest, AdoptingAgainAddsNothingAndRebuildsTheSameRunIDs) {
  Adopted first = Adopt(root_, kOwner, CheckoutSources());
  ASSERT_FALSE(first.error);
  auto before = ReadVisits(root_, "001-checkout");
  ASSERT_TRUE(before.ok());

  Adopted again = Adopt(root_, kOwner, CheckoutSources());
  ASSERT_FALSE(again.error) << again.error->message();
  EXPECT_TRUE(again.ids.empty());

  // The same history adopted into another project gives the same run ids.
  std::string other = scratch_ + "/Other";
  std::filesystem::create_directories(other + "/.vexa");
  ASSERT_TRUE(Adopt(other, kOwner, CheckoutSources()).ids.size() == 2);
  auto rebuilt = ReadVisits(other, "001-checkout");
  ASSERT_TRUE(rebuilt.ok());
  ASSERT_EQ(rebuilt->size(), before->size());
  for (size_t i = 0; i < before->size(); ++i) {
    ASSERT_EQ((*rebuilt)[i].Runs.size(), (*before)[i].Runs.size());
    for (size_t k = 0; k < (*before)[i].Runs.size(); ++k) EXPECT_EQ((*rebuilt)[i].Runs[k].id, (*before)[i].Runs[k].id);
  }

  // The id: the time to the minute, then the first two bytes of the digest of
  // "idea/station/time/number".
  EXPECT_EQ(reconstructedID("checkout", "implement", T("2026-03-02T09:15:00Z"), 1), "r-20260302-0915-e677");
  EXPECT_EQ(reconstructedID("checkout", "implement", T("2026-03-02T09:15:00Z"), 0), "r-20260302-0915-e9dc");
}

TEST_F(AdoptTest, AdoptIdeaTakesOnlyTheOneNamedAndRefusesWhatIsClaimed) {
  ASSERT_TRUE(AdoptIdea(root_, "search", CheckoutSources(), kOwner).ok());
  EXPECT_TRUE(ReadIdea(root_, "search").ok());
  EXPECT_FALSE(ReadIdea(root_, "001-checkout").ok());

  for (const char* id : {"search", "checkout-research", "nothing-like-it", ""}) {
    auto again = AdoptIdea(root_, id, CheckoutSources(), kOwner);
    ASSERT_FALSE(again.ok()) << id;
    EXPECT_EQ(RefusalIn(again.error()).status, 404);
    EXPECT_EQ(again.error().message(), Sprintf("no idea %s in this project", id));
  }

  // An idea that was linked to a specification before still claims it.
  NewIdea n;
  n.words = "Payments";
  n.title = "Payments";
  auto pay = Create(root_, kOwner, n, T("2026-03-01T10:00:00Z"));
  ASSERT_TRUE(pay.ok());
  std::filesystem::create_directories(root_ + "/specs/002-payments");
  std::filesystem::create_directories(root_ + "/specs/003-payments");
  ASSERT_TRUE(Link(root_, pay->id, "002-payments", T("2026-03-01T11:00:00Z"), kOwner).ok());
  ASSERT_TRUE(Relink(root_, pay->id, "003-payments", T("2026-03-01T12:00:00Z"), kOwner).ok());
  Sources src;
  src.Specs = {Spec{"002-payments", "Payments", "bo", {}, T("2026-01-10T08:00:00Z"), {}, {}}};
  EXPECT_FALSE(AdoptIdea(root_, "002-payments", src, kOwner).ok());

  // A folder that is already there is passed over, not written into.
  std::filesystem::create_directories(store::ideaDir(root_, "004-stale"));
  src.Specs = {Spec{"004-stale", "Stale", "bo", {}, T("2026-01-10T08:00:00Z"), {}, {}},
               Spec{"Not_An_Id", "Bad", "bo", {}, T("2026-01-10T08:00:00Z"), {}, {}}};
  Adopted a = Adopt(root_, kOwner, src);
  EXPECT_FALSE(a.error);
  EXPECT_TRUE(a.ids.empty());
}

TEST(AdoptRuns, BuildCommandsLandAtTheFirstStationTheirTextNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"/vexa:converge", "implement"}, {"/vexa:plan and tasks", "tasks"}, {"ANALYZE", "review"},
      {"speckit.clarify", "clarify"},  {"/vexa:conform", "conform"},      {"/vexa:deploy", ""},
  };
  for (const auto& [command, station] : cases) EXPECT_EQ(buildStation(command), station) << command;

  Idea idea;
  idea.id = "x";
  idea.owner = Person{"bo", "git", ""};
  const std::pair<const char*, const char*> commands[] = {
      {"vexa:implement", "/vexa:implement"}, {"implement", "/vexa:implement"}, {"/my implement", "/my implement"}};
  for (const auto& [given, want] : commands) {
    record::Run r = buildRun(idea, "implement", 0, Build{given, T("2026-01-12T08:00:00Z"), Time{}, "", {}});
    EXPECT_EQ(r.command, want);
    EXPECT_EQ(r.by.login, "bo");
  }

  std::vector<Step> steps{Step{"plan", Time{}, "", "", ""}, Step{"plan", T("2026-01-03T00:00:00Z"), "", "", ""},
                          Step{"plan", T("2026-01-02T00:00:00Z"), "", "", ""}};
  EXPECT_EQ(firstAt(T("2026-01-04T00:00:00Z"), steps), T("2026-01-02T00:00:00Z"));
  EXPECT_EQ(firstAt(Time{}, steps), T("2026-01-02T00:00:00Z"));
  EXPECT_EQ(firstAt(T("2026-01-01T00:00:00Z"), steps), T("2026-01-01T00:00:00Z"));
}

}  // namespace
}  // namespace vexa::record::ship_adopt_test
