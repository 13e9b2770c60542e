#include <gtest/gtest.h>

#include "internal/base/json_writer.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/policy.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"

namespace vexa::exitconditions {
namespace {

yaml::Node ParseYAML(std::string_view text) {
  auto n = yaml::Parse(text);
  EXPECT_TRUE(n.ok()) << n.error().message();
  return n.ok() ? *n : yaml::Node();
}

TEST(LibraryTest, HasThirtySevenRowsInOrderWithDiscoveryGates) {
  std::vector<EC> lib = DefaultLibrary();
  ASSERT_EQ(lib.size(), 37u);
  EXPECT_EQ(lib.front().id, "VEXA-OBS-TRACES");
  EXPECT_EQ(lib.back().id, "BUILD-WITHIN-BUDGET");
  for (size_t i = 0; i < DiscoveryGateIDs().size(); ++i) {
    EXPECT_EQ(lib[18 + i].id, DiscoveryGateIDs()[i]);
  }
  const EC& tone = lib[28];
  EXPECT_EQ(tone.id, "CONTENT-TONE");
  EXPECT_EQ(tone.check, "CONTENT-TONE");
  EXPECT_EQ(tone.autonomy, "attested");
  EXPECT_EQ(tone.defaultLevel, "OFF-BUT-DEV-CONFIGURABLE");
  EXPECT_TRUE(lib[3].uiOnly);
  EXPECT_TRUE(lib[5].IsProhibition());
  EXPECT_EQ(lib[34].shipTier, "release");
  for (const EC& ec : lib) EXPECT_FALSE(ec.auditor.has_value()) << ec.id;
}

TEST(LibraryTest, CallsDoNotShareStorage) {
  std::vector<EC> a = DefaultLibrary();
  a[0].invariant = "changed";
  a.pop_back();
  std::vector<EC> b = DefaultLibrary();
  EXPECT_EQ(b.size(), 37u);
  EXPECT_EQ(b[0].invariant, "every component emits traces and structured logs");
}

TEST(ModelTest, LevelQuestions) {
  struct Case {
    std::string level;
    bool on, locked, valid;
  } cases[] = {
      {"ALWAYS-APPLY", true, true, true},
      {"NEVER-APPLY", false, true, true},
      {"ON-BUT-DEV-CONFIGURABLE", true, false, true},
      {"OFF-BUT-DEV-CONFIGURABLE", false, false, true},
      {"always-apply", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LevelOn(c.level), c.on) << c.level;
    EXPECT_EQ(LevelLocked(c.level), c.locked) << c.level;
    EXPECT_EQ(LevelValid(c.level), c.valid) << c.level;
  }
}

TEST(ModelTest, ShipTiers) {
  EC ec;
  EXPECT_EQ(ec.EffectiveShipTier(), "review");
  ec.shipTier = "Release";
  EXPECT_EQ(ec.EffectiveShipTier(), "review");
  ec.shipTier = "release";
  EXPECT_EQ(ec.EffectiveShipTier(), "release");
  ec.shipTier = "author";
  EXPECT_TRUE(ec.IsAuthorTier());

  for (const char* t : {"author", "review", "release", "weird"}) {
    EXPECT_TRUE(Includes("release", t)) << t;
    EXPECT_TRUE(Includes("author", "weird"));
  }
  EXPECT_TRUE(Includes("review", "author"));
  EXPECT_FALSE(Includes("review", "release"));
  EXPECT_FALSE(Includes("author", "review"));
  EXPECT_TRUE(Includes("other", "author"));
}

TEST(ModelTest, GovernanceLevelReading) {
  auto ok = ReadGovernanceLevel(ParseYAML("'  on-but-dev-configurable '"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "ON-BUT-DEV-CONFIGURABLE");
  auto blank = ReadGovernanceLevel(ParseYAML("'   '"));
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(*blank, "");
  auto bad = ReadGovernanceLevel(ParseYAML("sometimes"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "\"sometimes\" is not a governance level: expected one of always-apply, never-apply, "
            "on-but-dev-configurable, off-but-dev-configurable");
}

TEST(ModelTest, ConditionRoundTripsThroughYAMLAndWritesJSON) {
  EC ec = DefaultLibrary()[5];
  AuditorSpec spec;
  spec.run = {"make", "check"};
  spec.appliesTo.requirement = "git";
  spec.timeout = std::chrono::seconds(90);
  spec.params = yaml::Map();
  spec.params.Set("limit", 3);
  ec.auditor = spec;
  ec.shipTier = "author";
  auto text = yaml::Emit(ECToYAML(ec), {.indent = 2});
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("timeout: 1m30s"), std::string::npos) << *text;
  auto back = ReadEC(ParseYAML(*text));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->id, ec.id);
  EXPECT_EQ(back->kind, "prohibition");
  ASSERT_TRUE(back->auditor);
  EXPECT_EQ(back->auditor->run, spec.run);
  EXPECT_EQ(back->auditor->timeout, spec.timeout);
  EXPECT_EQ(back->auditor->appliesTo, spec.appliesTo);
  EXPECT_EQ(back->shipTier, "author");

  json::Writer w;
  WriteAuditorSpecJSON(w, spec);
  auto js = w.Finish();
  ASSERT_TRUE(js.ok());
  EXPECT_EQ(*js,
            R"({"run":["make","check"],"applies_to":{"requirement":"git"},"timeout":90000000000,)"
            R"("params":{"limit":3}})");

  // A bare integer timeout counts nanoseconds.
  auto nanos = ReadAuditorSpec(ParseYAML("run: [x]\ntimeout: 1500\n"));
  ASSERT_TRUE(nanos.ok());
  EXPECT_EQ(nanos->timeout.count(), 1500);
}

TEST(ModelTest, BadLevelAbortsTheCondition) {
  auto r = ReadEC(ParseYAML("id: X\ndefault_level: maybe\n"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("\"maybe\" is not a governance level", 0), 0u);
}

}  // namespace
}  // namespace vexa::exitconditions
