// The test-name patterns and the argument lists of test runs.
#include "internal/maven/maven.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"

namespace vexa::maven {
namespace {

using Args = std::vector<std::string>;

TEST(MavenNames, ClassAndMethodPatterns) {
  struct Case {
    const char* name;
    bool cls, method;
  } cases[] = {
      {"shop.OrdersTest", true, false}, {"Orders$Nested", true, true}, {"shop.*IT", true, false},
      {"creates", true, true},          {"te?t*", true, true},         {"1shop.A", false, false},
      {"shop.1A", false, false},        {"-Dx=y", false, false},       {"shop.Orders Test", false, false},
      {"", false, false},               {"shop..A", false, false},     {"a#b", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TestClassName(c.name), c.cls) << c.name;
    EXPECT_EQ(TestMethodName(c.name), c.method) << c.name;
  }
}

TEST(MavenArgs, SelectionsByKind) {
  EXPECT_EQ(*MavenSelectionArgs("a.B,a.C#x+y", ""), (Args{"test", "-Dtest=a.B,a.C#x+y"}));
  EXPECT_EQ(*MavenSelectionArgs("a.B", "a.CIT#x"),
            (Args{"verify", "-Dtest=a.B", "-Dit.test=a.CIT#x"}));
  EXPECT_EQ(*MavenSelectionArgs("", "shop.OrdersIT#creates"),
            (Args{"verify", "-Dtest=no-unit-tests", "-Dsurefire.failIfNoSpecifiedTests=false",
                  "-Dit.test=shop.OrdersIT#creates"}));
  EXPECT_EQ(MavenSelectionArgs("", "").error().message(), "no test is selected");
  for (const char* bad : {"a.B,", "a.B#", "a.B#x+", "-Dmaven.repo.local=/tmp", "a b", "a.B#x;y"}) {
    auto r = MavenSelectionArgs(bad, "");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), Sprintf("%q is not a test class selector", bad));
  }
}

TEST(MavenArgs, TestAndVerifyFilters) {
  EXPECT_EQ(*MavenTestArgs("", ""), Args{"test"});
  EXPECT_EQ(*MavenTestArgs("shop.A", "m"), (Args{"test", "-Dtest=shop.A#m"}));
  EXPECT_EQ(*MavenVerifyArgs(""), Args{"verify"});
  EXPECT_EQ(*MavenVerifyArgs("shop.*"), (Args{"verify", "-Dit.test=shop.*", "-Dtest=shop.*"}));
  EXPECT_EQ(MavenTestArgs("a&calc", "").error().message(),
            "\"a&calc\" has a character cmd.exe or a shell would interpret");
  EXPECT_FALSE(MavenVerifyArgs("a|b").ok());
}

}  // namespace
}  // namespace vexa::maven
