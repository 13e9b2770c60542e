#include <gtest/gtest.h>

#include "internal/exitconditions/generated.h"
#include "internal/exitconditions/own.h"
#include "internal/exitconditions/tests/temp_project.h"

namespace vexa::exitconditions {
namespace {

using namespace std::chrono_literals;

OwnCheck Command(std::vector<std::string> run) {
  return OwnCheck{"the build passes", "command", std::move(run), "", 0ns};
}

TEST(OwnTest, CheckOwnRules) {
  const std::string prefix = "the condition is not well formed: ";
  std::vector<std::string> args33(33, "a");
  std::vector<std::string> args34(34, "a");
  struct Case {
    const char* name;
    OwnCheck check;
    std::string reason;  // empty: valid
  } cases[] = {
      {"500 bytes", {std::string(500, 'x'), "signoff", {}, "", 0ns}, ""},
      {"501 bytes", {std::string(501, 'x'), "signoff", {}, "", 0ns},
       "a condition is one sentence, on one line, of at most 500 bytes"},
      {"tab", {"a\tb", "signoff", {}, "", 0ns},
       "a condition is one sentence, on one line, of at most 500 bytes"},
      {"C1 control", {"a\u0085b", "signoff", {}, "", 0ns},
       "a condition is one sentence, on one line, of at most 500 bytes"},
      {"blanks", {"   ", "signoff", {}, "", 0ns},
       "a condition is one sentence, on one line, of at most 500 bytes"},
      {"ten minutes", {"s", "test", {}, "FooTest", 10min}, ""},
      {"ten minutes and a nanosecond", {"s", "test", {}, "FooTest", 10min + 1ns},
       "its time limit is at most 10m0s"},
      {"negative", {"s", "test", {}, "FooTest", -1s}, "its time limit is at most 10m0s"},
      {"sign-off with a limit", {"s", "signoff", {}, "", 1s}, "a sign-off has no time limit"},
      {"33 entries", {"s", "command", args33, "", 0ns}, ""},
      {"34 entries", {"s", "command", args34, "", 0ns},
       "a command names its program and at most 32 arguments"},
      {"blank program", {"s", "command", {"  "}, "", 0ns},
       "a command names its program and at most 32 arguments"},
      {"no command", {"s", "command", {}, "", 0ns},
       "a command names its program and at most 32 arguments"},
      {"control in argument", {"s", "command", {"make", "a\x01"}, "", 0ns},
       "an argument is at most 4096 bytes of printable ASCII, letters and digits"},
      {"method test", {"s", "test", {}, "shop.FooTest#checksLimit", 0ns}, ""},
      {"empty method", {"s", "test", {}, "FooTest#", 0ns},
       "a test is named as Maven's -Dtest names one: Class or Class#method"},
      {"digit first", {"s", "test", {}, "1Foo", 0ns},
       "a test is named as Maven's -Dtest names one: Class or Class#method"},
      {"unknown form", {"s", "script", {}, "", 0ns},
       "a condition is checked by a command, a test or a signoff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = CheckOwn(c.check);
    if (c.reason.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(Is(got.error(), kErrOwnInvalid));
      EXPECT_EQ(got.error().message(), prefix + c.reason);
    }
  }
}

TEST(OwnTest, ConditionAndFormRoundTrip) {
  EC cmd = OwnEC("PROJECT-4", {"  the build passes \n", "command", {"make", "check"}, "", 30s});
  EXPECT_EQ(cmd.invariant, "the build passes");
  EXPECT_EQ(cmd.tier, "product");
  EXPECT_EQ(cmd.dodType, "functional");
  EXPECT_EQ(cmd.provenance, "developer");
  EXPECT_EQ(cmd.autonomy, "auto");
  EXPECT_EQ(cmd.pass, "the command exits 0");
  EXPECT_EQ(cmd.check, "own:PROJECT-4");
  EXPECT_EQ(cmd.defaultLevel, "ON-BUT-DEV-CONFIGURABLE");
  ASSERT_TRUE(cmd.auditor.has_value());
  EXPECT_EQ(cmd.auditor->timeout, 30s);
  EXPECT_EQ(OwnForm(cmd).form, "command");
  EXPECT_EQ(OwnForm(cmd).run, (std::vector<std::string>{"make", "check"}));

  EC test = OwnEC("PROJECT-5", {"s", "test", {}, "FooTest#bar", 0ns});
  EXPECT_EQ(test.auditor->run, (std::vector<std::string>{"mvn", "-q", "test", "-Dtest=FooTest#bar"}));
  EXPECT_EQ(OwnForm(test).form, "test");
  EXPECT_EQ(OwnForm(test).test, "FooTest#bar");

  EC signoff = OwnEC("PROJECT-6", {"s", "signoff", {}, "", 0ns});
  EXPECT_EQ(signoff.autonomy, "human-signoff");
  EXPECT_EQ(signoff.pass, "a person signs it off");
  EXPECT_TRUE(signoff.check.empty());
  EXPECT_FALSE(signoff.auditor.has_value());
  EXPECT_EQ(OwnForm(signoff).form, "signoff");

  EC skip = cmd;
  skip.auditor->run = {"mvn", "-q", "test", "-DskipTests"};
  EXPECT_EQ(OwnForm(skip).form, "command");
}

TEST(OwnTest, AddOwnNumbersNeverRepeat) {
  ProjectState fresh;
  EXPECT_EQ(*fresh.AddOwn(DefaultLibrary(), Command({"make"})), "PROJECT-1");
  EXPECT_EQ(fresh.ownIssued, 1);

  ProjectState seven;
  EC generated;
  generated.id = "PROJECT-7";
  seven.generated = {generated};
  EXPECT_EQ(*seven.AddOwn({}, Command({"make"})), "PROJECT-8");
  EXPECT_FALSE(seven.IsOwn("PROJECT-7"));  // generated conditions are never the project's own

  ProjectState three;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(three.AddOwn({}, Command({"make"})).ok());
  ASSERT_TRUE(three.RemoveOwn("PROJECT-3").ok());
  EXPECT_EQ(*three.AddOwn({}, Command({"make"})), "PROJECT-4");
  EXPECT_TRUE(three.IsOwn("PROJECT-4"));
  EXPECT_FALSE(three.IsOwn("PROJECT-3"));
  EXPECT_FALSE(three.IsOwn("OTHER-1"));

  // An id with no room for one more cannot be counted from.
  ProjectState huge;
  EC top;
  top.id = "PROJECT-9223372036854775807";
  huge.developer = {top};
  EXPECT_EQ(*huge.AddOwn({}, Command({"make"})), "PROJECT-1");

  ProjectState full;
  full.developer.resize(200);
  auto refused = full.AddOwn({}, Command({"make"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "the project has as many conditions of its own as it may: 200");
  auto invalid = full.AddOwn({}, Command({}));
  EXPECT_TRUE(Is(invalid.error(), kErrOwnInvalid));  // the description is checked first
}

TEST(OwnTest, EditRemoveAndApprove) {
  ProjectState s;
  std::string id = *s.AddOwn({}, Command({"make", "check"}));
  s.Signoff(id);
  s.signoffRecords[id] = SignoffRecord{"signed", "ann", "2026-03-10T00:00:00Z", ""};
  s.Waive(id, Waiver{"r", "ann", ""});
  s.Strike(id);
  s.SetShipTier(id, "release");
  std::vector<std::string> run = {"make", "check"};

  EXPECT_EQ(s.ApproveOwnCommand(id, LegacyHashRun(run)).error().message(),
            "the command has changed since it was shown; read it again before approving");
  ASSERT_TRUE(s.ApproveOwnCommand(id, HashRun(run)).ok());
  EXPECT_TRUE(s.AuditorApprovedByID(id, run));

  ASSERT_TRUE(s.EditOwn(id, Command({"make", "check"})).ok());
  EXPECT_FALSE(s.AuditorApprovedByID(id, run));  // an edit needs a new approval
  EXPECT_TRUE(s.signoffs.empty());
  EXPECT_TRUE(s.signoffRecords.empty());
  EXPECT_TRUE(s.waivers.empty());
  EXPECT_EQ(s.strikes, std::vector<std::string>{id});
  EXPECT_EQ(s.shipTiers.count(id), 1u);

  std::string signoff = *s.AddOwn({}, OwnCheck{"s", "signoff", {}, "", 0ns});
  EXPECT_EQ(s.ApproveOwnCommand(signoff, "x").error().message(),
            "the condition runs no command, so there is nothing to approve: " + signoff);
  EXPECT_EQ(s.EditOwn("PROJECT-99", Command({"make"})).error().message(),
            "the condition is not one the project wrote for itself: PROJECT-99");

  ASSERT_TRUE(s.RemoveOwn(id).ok());
  EXPECT_TRUE(s.strikes.empty());
  EXPECT_TRUE(s.shipTiers.empty());
  EXPECT_FALSE(s.IsOwn(id));
  EXPECT_EQ(s.ownIssued, 2);
}

TEST_F(TempProject, ApprovedOwnCommandIsWrittenAtSave) {
  ProjectState s;
  std::string id = *s.AddOwn({}, Command({"make", "check"}));
  ASSERT_TRUE(s.ApproveOwnCommand(id, HashRun({"make", "check"})).ok());
  ASSERT_TRUE(Save(s, root_).ok());
  EXPECT_NE(Read(".vexa/approvals/conditions/" + id + ".yaml"), "<missing>");
}

EC Derived(const std::string& id, std::vector<std::string> run = {}) {
  EC ec;
  ec.id = id;
  ec.tier = "product";
  ec.provenance = "developer";
  ec.autonomy = "auto";
  if (!run.empty()) ec.auditor = AuditorSpec{std::move(run), {}, {}, {}};
  return ec;
}

std::vector<std::string> Ids(const std::vector<EC>& list) {
  std::vector<std::string> out;
  for (const auto& ec : list) out.push_back(ec.id + "/" + ec.invariant);
  return out;
}

TEST_F(TempProject, AuthorConditionsReplacesInPlaceAndApprovesOnConsent) {
  EXPECT_TRUE(AuthorConditions(root_, {}, std::nullopt).ok());
  EXPECT_EQ(Read(".vexa/exit-conditions.yaml"), "<missing>");

  ASSERT_TRUE(AuthorConditions(root_, {Derived("D-1", {"check-a"}), Derived("D-2")}, std::nullopt).ok());
  EC second = Derived("D-2");
  second.invariant = "v2";
  ASSERT_TRUE(AuthorConditions(root_, {second, Derived("D-3")}, std::nullopt).ok());
  auto got = GeneratedConditions(root_);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(Ids(*got), (std::vector<std::string>{"D-1/", "D-2/v2", "D-3/"}));
  EXPECT_EQ((*got)[0].provenance, "generated");
  EXPECT_FALSE(LoadState(root_)->AuditorApprovedByID("D-1", {"check-a"}));

  Consent consent{"legacy-billing", "2026-03-10T00:00:00Z"};
  ASSERT_TRUE(AuthorConditions(root_, {Derived("D-1", {"check-a"})}, consent).ok());
  auto state = LoadState(root_);
  EXPECT_TRUE(state->AuditorApprovedByID("D-1", {"check-a"}));
  ASSERT_TRUE(state->generatedConsent.has_value());
  EXPECT_EQ(state->generatedConsent->system, "legacy-billing");

  std::string before = Read(".vexa/exit-conditions.yaml");
  auto blank = AuthorConditions(root_, {Derived("D-9"), Derived("  ")}, std::nullopt);
  EXPECT_EQ(blank.error().message(), "condition has no id");
  auto longArg = AuthorConditions(root_, {Derived("D-8", {"x", std::string(5000, 'a')})}, std::nullopt);
  ASSERT_FALSE(longArg.ok());
  EXPECT_EQ(longArg.error().message().rfind("condition D-8: auditor.run: ", 0), 0u);
  EXPECT_EQ(Read(".vexa/exit-conditions.yaml"), before);
}

TEST_F(TempProject, GraduateRetiresAndKeeps) {
  Consent consent{"legacy", "2026-03-10T00:00:00Z"};
  EXPECT_TRUE(Graduate(root_, [](const EC& ec) { return std::pair{ec, true}; }, std::nullopt)->kept.empty());
  EXPECT_EQ(Read(".vexa/exit-conditions.yaml"), "<missing>");

  ASSERT_TRUE(AuthorConditions(root_, {Derived("D-1", {"old-a"}), Derived("D-2", {"old-b"}),
                                       Derived("D-3")},
                               consent)
                  .ok());
  auto graduated = Graduate(
      root_,
      [](const EC& ec) {
        if (ec.id == "D-2") return std::pair{ec, false};
        EC next = ec;
        next.invariant = "rewritten";
        if (next.auditor) next.auditor->run = {"new-check"};
        return std::pair{next, true};
      },
      std::nullopt);
  ASSERT_TRUE(graduated.ok()) << graduated.error().message();
  EXPECT_EQ(Ids(graduated->kept), (std::vector<std::string>{"D-1/rewritten", "D-3/rewritten"}));
  EXPECT_EQ(graduated->retired, std::vector<std::string>{"D-2"});
  auto state = LoadState(root_);
  EXPECT_EQ(Ids(state->generated), (std::vector<std::string>{"D-1/rewritten", "D-3/rewritten"}));
  EXPECT_FALSE(state->AuditorApprovedByID("D-1", {"new-check"}));  // never inherits approval
  EXPECT_FALSE(state->AuditorApprovedByID("D-2", {"old-b"}));

  auto blank = Graduate(
      root_,
      [](const EC& ec) {
        EC next = ec;
        next.id = " ";
        return std::pair{next, true};
      },
      consent);
  EXPECT_EQ(blank.error().message(), "condition has no id: rewriting D-1");

  auto none = Graduate(root_, [](const EC& ec) { return std::pair{ec, false}; }, consent);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->retired, (std::vector<std::string>{"D-1", "D-3"}));
  state = LoadState(root_);
  EXPECT_TRUE(state->generated.empty());
  EXPECT_TRUE(state->approvedAuditors.empty());
}

}  // namespace
}  // namespace vexa::exitconditions
