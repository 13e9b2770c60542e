// The probe catalogue, selection by level and changes, gating by effect and grouping.
#include <gtest/gtest.h>

#include "internal/discovery/model/probe.h"

namespace vexa::discovery::model {
namespace {

Capabilities All() {
  Capabilities c;
  for (const auto& cap : AllCapabilities()) c.insert(cap);
  return c;
}

Probe Declared(std::string name, std::string group = "") {
  Probe p;
  p.name = std::move(name);
  p.group = std::move(group);
  p.effects = "passive";
  p.run = {"./probe.sh"};
  return p;
}

TEST(Catalogue, HoldsNineteenBuiltInsInOrder) {
  auto c = Catalogue({});
  ASSERT_EQ(c.size(), 19u);
  EXPECT_EQ(c[0].name, "surface");
  EXPECT_EQ(c[17].name, "timing");
  EXPECT_EQ(c[18].name, "traffic");
  for (const Probe& p : c) {
    EXPECT_EQ(p.source, "built in") << p.name;
    ASSERT_TRUE(p.answer.has_value()) << p.name;
    EXPECT_TRUE(p.answer->Validate(false).ok()) << p.name;
  }
}

TEST(Catalogue, DeclaredBuiltInNameReplacesTheEntryInPlace) {
  Probe timing = Declared("timing");
  auto c = Catalogue({timing, Declared("extra"), Declared("extra")});
  ASSERT_EQ(c.size(), 21u);
  EXPECT_EQ(c[17].name, "timing");
  EXPECT_EQ(c[17].source, "project");
  EXPECT_FALSE(c[17].answer.has_value());
  EXPECT_EQ(c[19].name, "extra");
  EXPECT_EQ(c[20].name, "extra");
}

TEST(Catalogue, LastOfSeveralDeclaredProbesOfABuiltInNameStays) {
  Probe a = Declared("surface");
  a.answers = "first";
  Probe b = Declared("surface");
  b.answers = "second";
  b.source = "company";
  auto c = Catalogue({a, b});
  ASSERT_EQ(c.size(), 19u);
  EXPECT_EQ(c[0].answers, "second");
  EXPECT_EQ(c[0].source, "company");
}

TEST(BuiltIn, TrimsAndLowerCases) {
  EXPECT_TRUE(BuiltIn(" Surface "));
  EXPECT_TRUE(BuiltIn("stream-cut"));
  EXPECT_FALSE(BuiltIn("extra"));
}

TEST(Resolve, EmptySpecSelectsTheLevelsDefaults) {
  struct Case {
    const char* level;
    size_t selected;
  };
  for (Case c : {Case{"read", 4}, Case{"run", 13}, Case{"diff", 14}, Case{"other", 0}}) {
    auto sel = Resolve(c.level, "", All(), {});
    ASSERT_TRUE(sel.ok());
    EXPECT_EQ(sel->selected.size(), c.selected) << c.level;
    EXPECT_TRUE(sel->unavailable.empty()) << c.level;
    EXPECT_TRUE(std::is_sorted(sel->selected.begin(), sel->selected.end()));
  }
  auto read = Resolve("read", "", All(), {});
  EXPECT_EQ(read->selected,
            (std::vector<std::string>{"dependencies", "schema", "size", "surface"}));
}

TEST(Resolve, MissingCapabilitiesGoToUnavailable) {
  auto sel = Resolve("run", "", Capabilities{"source"}, {});
  ASSERT_TRUE(sel.ok());
  EXPECT_EQ(sel->selected,
            (std::vector<std::string>{"dependencies", "schema", "size", "surface"}));
  EXPECT_EQ(sel->unavailable.at("reachability"), (std::vector<std::string>{"toolchain"}));
  EXPECT_EQ(sel->unavailable.at("traffic"), (std::vector<std::string>{"declared", "traffic"}));
  EXPECT_EQ(sel->unavailable.at("answers"),
            (std::vector<std::string>{"execute", "http", "rebuild"}));

  auto none = Resolve("read", "", Capabilities{}, {});
  EXPECT_EQ(none->unavailable.at("schema"), (std::vector<std::string>{"source", "database"}));
  auto db = Resolve("read", "", Capabilities{"database"}, {});
  EXPECT_EQ(db->selected, (std::vector<std::string>{"schema"}));
}

TEST(Resolve, SpecChanges) {
  auto both = Resolve("read", "+surface,-surface", All(), {});
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->selected, (std::vector<std::string>{"dependencies", "schema", "size"}));
  EXPECT_FALSE(both->unavailable.contains("surface"));

  auto drop = Resolve("read", "-coverage", All(), {});
  EXPECT_EQ(drop->selected.size(), 4u);

  auto add = Resolve("other", "coverage", Capabilities{"source"}, {});
  EXPECT_EQ(add->selected, (std::vector<std::string>{"coverage"}));

  auto spaced = Resolve("other", " +clock , , determinism ", All(), {});
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(spaced->selected, (std::vector<std::string>{"clock", "determinism"}));

  auto declared = Resolve("other", "+extra", All(), {Declared("extra")});
  EXPECT_EQ(declared->selected, (std::vector<std::string>{"extra"}));
}

TEST(Resolve, UnknownNameFailsTheWholeCall) {
  struct Case {
    const char* spec;
    const char* error;
  };
  for (Case c : {Case{"surface,nothing", "no probe named \"nothing\""},
                 Case{"+ clock", "no probe named \" clock\""},
                 Case{"++-", "no probe named \"\""}}) {
    auto sel = Resolve("run", c.spec, All(), {});
    ASSERT_FALSE(sel.ok()) << c.spec;
    EXPECT_EQ(sel.error().message(), c.error);
  }
}

TEST(GateEffects, WithoutACopyOnlyPassiveProbesStay) {
  Probe empty_effect = Declared("odd");
  empty_effect.effects = "";
  Capabilities no_copy = All();
  no_copy.erase("copy");
  auto sel = Resolve("diff", "+odd,+coverage", no_copy, {empty_effect});
  ASSERT_TRUE(sel.ok());
  Selection gated = sel->GateEffects(no_copy, {empty_effect});
  EXPECT_EQ(gated.selected, (std::vector<std::string>{"coverage", "dependencies", "reachability",
                                                      "schema", "size", "surface", "traffic"}));
  EXPECT_EQ(gated.unavailable.at("odd"), (std::vector<std::string>{"copy"}));
  EXPECT_EQ(gated.unavailable.at("timing"), (std::vector<std::string>{"copy"}));
  EXPECT_EQ(gated.unavailable.at("sequence"), (std::vector<std::string>{"copy"}));
  EXPECT_EQ(sel->selected.size(), 16u);  // unchanged

  Selection kept = sel->GateEffects(All(), {empty_effect});
  EXPECT_EQ(kept.selected, sel->selected);
}

TEST(Groups, KnownGroupsThenOthersThenOther) {
  auto groups = Groups({Declared("mine", "Mine"), Declared("loose")});
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Interface and reachability", "Behaviour",
                                             "Comparison", "Confidence",
                                             "Interface appearance and performance", "Mine",
                                             "Other"}));
  EXPECT_EQ(groups[1].probes.size(), 7u);  // six behaviour probes and traffic, catalogue order
  EXPECT_EQ(groups[1].probes.back().name, "traffic");
  EXPECT_EQ(groups[6].probes[0].name, "loose");
}

TEST(Probe, MissingListsNeedsThenAllOfNeedsOneOf) {
  Probe p;
  p.needs = {"execute", "http"};
  p.needs_one_of = {"declared", "traffic"};
  EXPECT_EQ(p.Missing(Capabilities{"http"}),
            (std::vector<std::string>{"execute", "declared", "traffic"}));
  EXPECT_TRUE(p.Missing(Capabilities{"http", "execute", "traffic"}).empty());
  p.effects = "passive";
  EXPECT_FALSE(p.EffectNeed().has_value());
  p.effects = "";
  EXPECT_EQ(p.EffectNeed(), std::optional<std::string>("copy"));
}

}  // namespace
}  // namespace vexa::discovery::model
