// The technique catalogue: the built-in files and the faults a template can have.
#include "internal/companion/experiments/catalogue/catalogue.h"

#include <gtest/gtest.h>

#include "internal/companion/experiments/needs.h"

namespace vexa::companion::experiments {
namespace catalogue_test {

using catalogue::File;

std::string Limits(std::string first = "quality", std::string first_side = "min",
                   std::string second = "cost") {
  return "limits:\n  - {key: " + first + ", side: " + first_side +
         ", value: -3, unit: \"%\"}\n  - {key: " + second +
         ", side: max, value: 10, unit: \"%\"}\n  - {key: p95, side: max, value: 150, unit: ms}\n"
         "  - {key: errors, side: max, value: 0.5, unit: pt}\n";
}

std::string Tmpl(std::string needs, std::string limits = Limits()) {
  return "id: t\nname: T\nversion: 1\nneeds:\n" + needs + limits;
}

TEST(Catalogue, BuiltinLoadsInIdOrderWithItsContents) {
  auto all = catalogue::Load(CheckIDs());
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "route-on-header");
  EXPECT_EQ((*all)[1].id, "smaller-model");
  EXPECT_EQ((*all)[2].id, "swap-model");
  const auto& smaller = (*all)[1];
  EXPECT_EQ(smaller.name, "Smaller model");
  ASSERT_EQ(smaller.needs.size(), 4u);
  EXPECT_EQ(smaller.needs[2].check, "use-case-volume");
  EXPECT_EQ(smaller.needs[2].calls, 500);
  EXPECT_EQ(smaller.needs[2].days, 7);
  EXPECT_EQ(smaller.form.at(0).filter, "trained-for-use-case");
  EXPECT_EQ(smaller.limits.at(1).value, -40);
  EXPECT_EQ((*all)[0].limits.at(1).value, 10);
  EXPECT_EQ((*all)[2].limits.at(1).value, -20);
  EXPECT_EQ((*all)[0].form.at(0).kind, "header-condition");
  EXPECT_EQ(smaller.stages, (std::vector<std::string>{"evaluate", "shadow", "canary"}));
}

TEST(Catalogue, SortsByIdWhateverTheFileOrder) {
  std::string b = "id: a-first\nname: A\nversion: 2\n" + Limits();
  std::string a = "id: z-last\nname: Z\nversion: 1\n" + Limits();
  auto all = catalogue::LoadFiles({File{"a.yaml", a}, File{"b.yaml", b}}, CheckIDs());
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(all->at(0).id, "a-first");
}

TEST(Catalogue, Faults) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the whole error, or its start when it ends in "..."
  } cases[] = {
      {"limits out of order", Tmpl("  - check: header-seen\n", Limits("cost", "max", "quality")),
       "x.yaml: t limit 0 is \"cost\" \"max\""},
      {"three limits",
       "id: t\nname: T\nversion: 1\nlimits:\n  - {key: quality, side: min}\n"
       "  - {key: cost, side: max}\n  - {key: p95, side: max}\n",
       "x.yaml: t has 3 limits, not 4"},
      {"a side that is neither", Tmpl("  - check: header-seen\n", Limits("quality", "low")),
       "x.yaml: t limit 0 is \"quality\" \"low\""},
      {"the same check twice", Tmpl("  - check: header-seen\n  - check: header-seen\n"), ""},
      {"unknown check", Tmpl("  - check: volume\n"), "x.yaml: t names the unknown check \"volume\""},
      {"no version", "id: t\nname: T\n" + Limits(),
       "x.yaml: a template needs an id, a name and a version"},
      {"unknown field kind",
       "id: t\nname: T\nversion: 1\nform:\n  - {field: c, kind: slider}\n" + Limits(),
       "x.yaml: t has a field of the unknown kind \"slider\""},
      {"extra key", Tmpl("  - check: header-seen\n") + "owner: me\n",
       "x.yaml: yaml: unmarshal errors:..."},
      {"extra key in a need", Tmpl("  - {check: header-seen, weight: 2}\n"),
       "x.yaml: yaml: unmarshal errors:..."},
  };
  for (const auto& c : cases) {
    auto r = catalogue::LoadFiles({File{"x.yaml", c.text}}, CheckIDs());
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    const std::string& got = r.error().message();
    if (c.want.size() > 3 && c.want.compare(c.want.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(got.rfind(c.want.substr(0, c.want.size() - 3), 0), 0u) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST(Catalogue, TheFirstBrokenFileEndsTheLoad) {
  std::string good = "id: g\nname: G\nversion: 1\n" + Limits();
  auto r = catalogue::LoadFiles({File{"b.yaml", good + "owner: me\n"}, File{"a.yaml", good}},
                                CheckIDs());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("b.yaml: ", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find("owner"), std::string::npos);
}

}  // namespace catalogue_test
}  // namespace vexa::companion::experiments
