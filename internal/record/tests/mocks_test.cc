// Screen mocks over fixture projects: the entries and their fold, the waits and listings, and
// shipping accepted mocks into the project's screens.
#include "internal/record/mocks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/format.h"
#include "internal/record/ideas.h"
#include "internal/record/store/files.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/plan_fixture.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/screens/screens.h"

namespace vexa::record {
namespace mocks_test {

using store::testing_support::At;
using store::testing_support::ReadAll;

const Person kBo{"bo", "vexa-login", ""};

template <typename T>
std::string Refusal(const Result<T>& r) {
  if (r.ok()) return "ok";
  const auto* e = store::AsRecordError(r.error());
  if (e == nullptr) return "plain: " + r.error().message();
  return Sprintf("%d %s: %s | %s", e->Status, e->Kind, e->Msg, e->Remedy);
}

class Mocks : public testing_support::PlanProject {
 protected:
  // A proposal of `screen` version `v`, drawn against `base`, with its HTML file.
  void Propose(const std::string& screen, int64_t v, const char* at, int64_t base = 0,
               const std::string& change = "new", const std::string& idea = "idea-1") {
    MockEntry e;
    e.kind = "proposed";
    e.screen = screen;
    e.version = v;
    e.at = At(at);
    e.by = kBo;
    e.base = base;
    e.change = change;
    e.title = "Title of " + screen;
    e.usedBy = "shoppers";
    e.about = "about v" + std::to_string(v);
    Write(idea, e);
    if (change != "removes") {
      std::ofstream(root_ + "/" + mockFile(idea, screen, v), std::ios::binary) << "<html>" << screen << v << "</html>";
    }
  }
  void Decide(const std::string& screen, const std::string& kind, int64_t v, const char* at, int64_t base = 0,
              const std::string& idea = "idea-1") {
    MockEntry e;
    e.kind = kind;
    e.screen = screen;
    e.version = v;
    e.at = At(at);
    e.by = idea_.owner;
    e.base = base;
    if (kind == "sent-back") e.comment = "Bigger buttons";
    Write(idea, e);
  }
  void Write(const std::string& idea, const MockEntry& e) {
    auto json = encodeMockEntry(e);
    ASSERT_TRUE(json.ok());
    auto done = store::appendEntryIn(mocksDir(root_, idea), e.screen + ".", e.at, *json);
    ASSERT_TRUE(done.ok()) << done.error().message();
  }
  // The project's screen `id` at `version`, last shipped by `idea`.
  void Screen(const std::string& id, int64_t version, const std::string& idea = "other",
              const std::string& change = "new") {
    screens::Screen s;
    s.screen = id;
    s.title = id;
    s.version = version;
    for (int64_t v = 1; v <= version; ++v) {
      s.history.push_back(screens::Shipped{v, v == version ? idea : "other", "t", v == 1 ? "new" : change, "a",
                                           "2026-02-01T00:00:00Z", ""});
    }
    ASSERT_TRUE(screens::Write(root_, "<html>old</html>", s).ok());
  }
  std::vector<Mock> Read(const std::string& idea = "idea-1") {
    auto mocks = ReadMocks(root_, idea);
    EXPECT_TRUE(mocks.ok()) << mocks.error().message();
    return mocks.ok() ? *mocks : std::vector<Mock>{};
  }
  std::string Damage(const std::string& idea = "idea-1") {
    auto mocks = ReadMocks(root_, idea);
    return Refusal(mocks);
  }
};

TEST_F(Mocks, ReadMocks_WithoutAFolderOrAnIdea) {
  EXPECT_TRUE(Read().empty());
  EXPECT_EQ(Refusal(ReadMocks(root_, "no_idea")), "404 : no idea no_idea in this project | ");
  EXPECT_EQ(Refusal(readMock(root_, "idea-1", "cart")), "404 : idea idea-1 has no mock of the screen cart | ");
}

TEST_F(Mocks, Fold_StatesAgainstTheProjectsScreen) {
  Propose("cart", 1, "2026-03-01T09:00:00Z");
  Decide("cart", "accepted", 1, "2026-03-01T09:10:00Z");
  Decide("cart", "sent-back", 1, "2026-03-01T09:20:00Z");
  Propose("list", 1, "2026-03-01T09:01:00Z", 0, "new");
  Decide("list", "accepted", 1, "2026-03-01T09:11:00Z");
  Propose("list", 2, "2026-03-01T09:30:00Z", 0, "new");
  Screen("home", 2);
  Propose("home", 1, "2026-03-01T09:02:00Z", 2, "changes");
  Decide("home", "accepted", 1, "2026-03-01T09:12:00Z", 2);
  Propose("gone", 1, "2026-03-01T09:03:00Z", 1, "removes");
  Decide("gone", "accepted", 1, "2026-03-01T09:13:00Z", 1);

  std::vector<Mock> mocks = Read();
  ASSERT_EQ(mocks.size(), 4u);
  EXPECT_EQ(mocks[0].screen, "cart");
  EXPECT_EQ(mocks[0].state, "sent-back");
  EXPECT_EQ(mocks[0].sentBack->comment, "Bigger buttons");
  EXPECT_EQ(mocks[1].screen, "list");
  EXPECT_EQ(mocks[1].state, "waiting");
  EXPECT_FALSE(mocks[1].stale);
  EXPECT_EQ(mocks[1].versions[0].decisions.size(), 1u);
  EXPECT_EQ(mocks[2].screen, "home");
  EXPECT_EQ(mocks[2].state, "accepted");
  EXPECT_EQ(mocks[3].screen, "gone");
  EXPECT_EQ(mocks[3].state, "accepted");
  EXPECT_EQ(mocks[3].file, std::nullopt);
  EXPECT_EQ(mocks[2].JSON(),
            R"({"screen":"home","title":"Title of home","usedBy":"shoppers","change":"changes","version":1,)"
            R"("about":"about v1","file":".vexa/record/idea-1/mocks/home.1.html","state":"accepted",)"
            R"("drawnAgainst":2,"current":2,"stale":false,"accepted":{"kind":"accepted","version":1,)"
            R"("by":{"login":"ana","source":"vexa-login"},"at":"2026-03-01T09:12:00Z","against":2},"sentBack":null,)"
            R"("versions":[{"version":1,"proposedAt":"2026-03-01T09:02:00Z","proposedBy":{"login":"bo",)"
            R"("source":"vexa-login"},"change":"changes","about":"about v1","file":".vexa/record/idea-1/mocks/home.1.html",)"
            R"("drawnAgainst":2,"decisions":[{"kind":"accepted","version":1,"by":{"login":"ana","source":"vexa-login"},)"
            R"("at":"2026-03-01T09:12:00Z","against":2}]}]})");

  // Another idea ships the screen on: the acceptance no longer counts until it is given again.
  Screen("home", 3);
  Mock home = *readMock(root_, "idea-1", "home");
  EXPECT_EQ(home.state, "waiting");
  EXPECT_TRUE(home.stale);
  EXPECT_EQ(home.accepted, std::nullopt);
  Decide("home", "accepted", 1, "2026-03-01T09:40:00Z", 3);
  EXPECT_EQ(readMock(root_, "idea-1", "home")->state, "accepted");
}

TEST_F(Mocks, Fold_SameSecondOrdersByScreen) {
  Propose("zeta", 1, "2026-03-01T09:00:00Z");
  Propose("alpha", 1, "2026-03-01T09:00:00Z");
  std::vector<Mock> mocks = Read();
  ASSERT_EQ(mocks.size(), 2u);
  EXPECT_EQ(mocks[0].screen, "alpha");
  EXPECT_EQ(mocks[1].screen, "zeta");
}

TEST_F(Mocks, DamagedEntriesFailEveryRead) {
  const std::string damaged = "409 damaged: the record of idea idea-1 cannot be read: ";
  const std::string remedy =
      " | repair the file in .vexa/record/idea-1/ (a git merge conflict or a hand edit) and commit it";
  struct Case {
    std::function<void(MockEntry&)> change;
    std::string cause;
  } cases[] = {
      {[](MockEntry& e) { e.schema = "vexa.mock/v2"; },
       R"(the schema "vexa.mock/v2" is not one this vexa CLI reads; update the vexa CLI)"},
      {[](MockEntry& e) { e.screen = "other"; }, R"(the entry names the screen "other")"},
      {[](MockEntry& e) { e.version = 0; }, "version 0 is not a version"},
      {[](MockEntry& e) { e.kind = "liked"; }, R"("liked" is not a kind of mock entry)"},
      {[](MockEntry& e) { e.change = "moves"; }, R"("moves" is not a change to a screen)"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(mocksDir(root_, "idea-1"));
    MockEntry e;
    e.kind = "proposed";
    e.screen = "cart";
    e.version = 1;
    e.at = At("2026-03-01T09:00:00Z");
    e.change = "new";
    c.change(e);
    auto json = encodeMockEntry(e);
    ASSERT_TRUE(store::appendEntryIn(mocksDir(root_, "idea-1"), "cart.", e.at, *json).ok());
    std::string got = Damage();
    EXPECT_EQ(got.rfind(damaged + "mocks/cart.20260301T090000Z-", 0), 0u) << got;
    EXPECT_NE(got.find(".json: " + c.cause + remedy), std::string::npos) << got;
  }
  std::filesystem::remove_all(mocksDir(root_, "idea-1"));
  Propose("cart", 2, "2026-03-01T09:00:00Z");
  Decide("cart", "accepted", 3, "2026-03-01T09:10:00Z");
  EXPECT_EQ(Damage(), damaged + "mocks/: a decision on the mock of cart names a version no entry proposes" + remedy);
  std::filesystem::remove_all(mocksDir(root_, "idea-1"));
  Decide("cart", "accepted", 1, "2026-03-01T09:10:00Z");
  EXPECT_EQ(Damage(), damaged + "mocks/: a decision on the mock of cart names a version no entry proposes" + remedy);
}

TEST_F(Mocks, ReadLimits) {
  // An entry of exactly the most bytes is read; one more byte fails.
  Propose("cart", 1, "2026-03-01T09:00:00Z");
  std::string dir = mocksDir(root_, "idea-1");
  std::string name;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    if (f.path().extension() == ".json") name = f.path().string();
  }
  std::string text = ReadAll(name);
  text.insert(text.size() - 2, kMockEntryBytes - text.size(), ' ');
  std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(Read().size(), 1u);
  std::ofstream(name, std::ios::binary | std::ios::app) << " ";
  EXPECT_NE(Damage().find(".json: it is larger than 65536 bytes"), std::string::npos) << Damage();
  std::filesystem::remove_all(dir);

  // 2000 entries are read, 2001 are not.
  Propose("cart", 1, "2026-03-01T09:00:00Z");
  for (int i = 1; i < 2000; ++i) Decide("cart", "accepted", 1, "2026-03-01T09:10:00Z");
  EXPECT_EQ(Read().size(), 1u);
  Decide("cart", "accepted", 1, "2026-03-01T09:10:00Z");
  EXPECT_NE(Damage().find("cannot be read: mocks/ holds 2001 entries, more than the 2000 read"), std::string::npos);
}

TEST_F(Mocks, WaitsAndSentBackMocks) {
  EXPECT_TRUE(mockWaits(root_, "idea-1").empty());
  MockEntry e;
  e.kind = "proposed";
  e.screen = "cart";
  e.version = 1;
  e.at = At("2026-03-01T09:00:00Z");
  e.change = "changes";
  Write("idea-1", e);
  Decide("cart", "sent-back", 1, "2026-03-01T09:20:00Z");
  std::vector<Wait> waits = mockWaits(root_, "idea-1");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].title, "Make the mock of cart again");
  EXPECT_EQ(waits[0].who, "Discover");
  EXPECT_EQ(waits[0].detail, "Discover makes the mock again with ana's comment on version 1: Bigger buttons");
  EXPECT_EQ(waits[0].since, At("2026-03-01T09:20:00Z"));
  auto back = SentBackMocks(root_, "idea-1");
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].file, ".vexa/record/idea-1/mocks/cart.1.html");
  EXPECT_EQ((*back)[0].comment, "Bigger buttons");

  std::ofstream(mocksDir(root_, "idea-1") + "/cart.20260301T100000Z-00.json") << "{";
  waits = mockWaits(root_, "idea-1");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].title, "Repair the idea's mocks");
  EXPECT_EQ(waits[0].ref, "mocks");
  EXPECT_EQ(waits[0].detail.rfind("The idea's mocks cannot be read: the record of idea idea-1 cannot be read: ", 0), 0u);
}

TEST_F(Mocks, Listings_PassOverDroppedAndShippedIdeas) {
  NewIdea n;
  n.words = "w";
  n.title = "Second";
  n.id = "idea-2";
  ASSERT_TRUE(Create(root_, idea_.owner, n, At("2026-03-01T08:00:00Z")).ok());
  Propose("cart", 1, "2026-03-01T09:00:00Z");
  Propose("list", 1, "2026-03-01T09:00:00Z", 0, "new", "idea-2");
  AddVisit(1, "ship", {});
  Ev(1, "ship", "shipped", "v1", "2026-03-02T09:00:00Z");
  auto open = OpenMocks(root_);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->ideas.size(), 1u);
  EXPECT_EQ(open->ideas[0].idea, "idea-2");
  auto all = UndroppedMocks(root_);
  ASSERT_EQ(all->ideas.size(), 2u);
  ASSERT_TRUE(Drop(root_, "idea-2", At("2026-03-02T10:00:00Z"), idea_.owner).ok());
  EXPECT_EQ(UndroppedMocks(root_)->ideas.size(), 1u);
}

class ShipMocksTest : public Mocks {
 protected:
  void Accept(const std::string& screen, const char* at, int64_t base = 0, const std::string& change = "new") {
    Propose(screen, 1, at, base, change);
    Decide(screen, "accepted", 1, at, base);
  }
};

TEST_F(ShipMocksTest, ResumesWhereAFailedShipStopped) {
  Accept("one", "2026-03-01T09:00:00Z");
  Accept("two", "2026-03-01T09:01:00Z");
  Screen("three", 2);
  Accept("three", "2026-03-01T09:02:00Z", 2, "changes");
  // The second screen's design cannot be written while a folder stands in its place.
  std::filesystem::create_directories(root_ + "/.vexa/screens/two.html");
  ShipResult first = ShipMocks(root_, "idea-1", At("2026-03-03T10:00:00.700Z"));
  ASSERT_TRUE(first.error);
  EXPECT_EQ(first.error->message().rfind("the project's screen two was not replaced: ", 0), 0u)
      << first.error->message();
  EXPECT_EQ(first.paths, (std::vector<std::string>{".vexa/screens/one.json", ".vexa/screens/one.html",
                                                   ".vexa/screens/two.json", ".vexa/screens/two.html"}));
  EXPECT_EQ(screens::ReadOne(root_, "three")->value().version, 2);

  std::filesystem::remove(root_ + "/.vexa/screens/two.html");
  ShipResult second = ShipMocks(root_, "idea-1", At("2026-03-03T11:00:00Z"));
  ASSERT_FALSE(second.error) << second.error->message();
  EXPECT_EQ(second.paths, (std::vector<std::string>{".vexa/screens/two.json", ".vexa/screens/two.html",
                                                    ".vexa/screens/three.json", ".vexa/screens/three.html"}));
  screens::Screen one = screens::ReadOne(root_, "one")->value();
  EXPECT_EQ(one.version, 1);
  ASSERT_EQ(one.history.size(), 1u);
  EXPECT_EQ(one.history[0].idea, "idea-1");
  EXPECT_EQ(one.history[0].title, "Plan");
  EXPECT_EQ(one.history[0].shipped_at, "2026-03-03T10:00:00Z");
  EXPECT_EQ(one.history[0].mock, ".vexa/record/idea-1/mocks/one.1.html");
  EXPECT_EQ(ReadAll(root_ + "/.vexa/screens/one.html"), "<html>one1</html>");
  screens::Screen three = screens::ReadOne(root_, "three")->value();
  EXPECT_EQ(three.version, 3);
  EXPECT_EQ(three.history.size(), 3u);
  // Everything is written now: a third ship writes nothing, and the mocks still read accepted.
  EXPECT_TRUE(ShipMocks(root_, "idea-1", At("2026-03-03T12:00:00Z")).paths.empty());
  for (const auto& m : Read()) EXPECT_EQ(m.state, "accepted") << m.screen;
}

TEST_F(ShipMocksTest, RefusesMocksThatWaitOrNoLongerFit) {
  EXPECT_TRUE(MocksReady(root_, "idea-1").ok());
  EXPECT_TRUE(ShipMocks(root_, "idea-1", At("2026-03-03T10:00:00Z")).paths.empty());
  Propose("cart", 1, "2026-03-01T09:00:00Z");
  Decide("cart", "sent-back", 1, "2026-03-01T09:05:00Z");
  Propose("list", 1, "2026-03-01T09:01:00Z");
  const std::string held =
      "409 mocks-waiting: idea idea-1 does not ship until a person accepts its mocks: the mock of cart was sent back; "
      "the mock of list waits on a person | accept each mock in the idea's Discover station, or with vexa specify "
      "idea mock accept idea-1 <screen>";
  EXPECT_EQ(Refusal(MocksReady(root_, "idea-1")), held);
  ShipResult refused = ShipMocks(root_, "idea-1", At("2026-03-03T10:00:00Z"));
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.paths.empty());
  EXPECT_FALSE(std::filesystem::exists(root_ + "/.vexa/screens"));

  std::filesystem::remove_all(mocksDir(root_, "idea-1"));
  Screen("home", 1);
  Accept("home", "2026-03-01T09:00:00Z", 0, "new");
  Accept("gone", "2026-03-01T09:01:00Z", 1, "changes");
  EXPECT_EQ(Refusal(MocksReady(root_, "idea-1")),
            "409 mocks-out-of-date: idea idea-1 does not ship until its mocks fit the project's screens: the screen "
            "home it adds was created by idea other; propose it again as a change; the screen gone it changes was "
            "removed by an idea not in the project's record; propose it again as new | propose each mock again with vexa specify idea mock "
            "propose idea-1 <screen> --change new|changes");

  ASSERT_TRUE(Drop(root_, "idea-1", At("2026-03-02T10:00:00Z"), idea_.owner).ok());
  const std::string dropped =
      "409 dropped: idea idea-1 was dropped, so its mocks never reach the project and a release of it is refused | "
      "pass --idea to name the idea this release ships, or release from a branch that names no idea";
  EXPECT_EQ(Refusal(MocksReady(root_, "idea-1")), dropped);
  ShipResult ship = ShipMocks(root_, "idea-1", At("2026-03-03T10:00:00Z"));
  ASSERT_TRUE(ship.error);
  EXPECT_EQ(Refusal(Result<void>(*ship.error)), dropped);
}

TEST_F(ShipMocksTest, TopicMocksHook) {
  NewIdea n;
  n.words = "w";
  n.title = "Topical";
  n.id = "idea-2";
  n.topic = "checkout";
  ASSERT_TRUE(Create(root_, idea_.owner, n, At("2026-03-01T08:00:00Z")).ok());
  Propose("cart", 1, "2026-03-01T09:00:00Z", 0, "new", "idea-2");
  Decide("cart", "sent-back", 1, "2026-03-01T09:05:00Z", 0, "idea-2");
  Propose("list", 1, "2026-03-01T09:01:00Z", 0, "new", "idea-2");
  exitconditions::SetRecordMocks(TopicMocks);
  exitconditions::TopicMocksResult got = exitconditions::TopicMocks(root_);
  exitconditions::SetRecordMocks({});
  ASSERT_FALSE(got.err);
  ASSERT_EQ(got.byTopic.size(), 1u);
  const auto& rows = got.byTopic["checkout"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Screen, "cart");
  EXPECT_EQ(rows[0].Held, "was sent back");
  EXPECT_TRUE(rows[0].SentBack);
  EXPECT_EQ(rows[1].Held, "waits on a person");
}

}  // namespace mocks_test
}  // namespace vexa::record
