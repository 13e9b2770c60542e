// The Java text routines: literals, comments, brackets, top-level commas and parameters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/companion/specify/design/javatext.h"
#include "internal/companion/specify/design/patterns.h"

namespace vexa::companion::specify::design {
namespace {

using ::testing::ElementsAre;

TEST(JavaText, StripCommentsKnowsLiterals) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a = \"http://x\"; // gone\nb", "a = \"http://x\"; \nb"},
      {"s = \"\"\"\n  // kept\n  \"\"\"; /* gone */ t", "s = \"\"\"\n  // kept\n  \"\"\";  t"},
      // A double quote inside a character literal starts no string.
      {"c = '\"'; // gone\nd = \"x\";", "c = '\"'; \nd = \"x\";"},
      {"c = '\\''; /* gone */", "c = '\\''; "},
      {"a /* never closed\n b", "a "},
      {"a // last line", "a "},
      {"s = \"unclosed // still string", "s = \"unclosed // still string"},
  };
  for (const Case& c : cases) EXPECT_EQ(stripComments(c.in), c.want) << c.in;
}

TEST(JavaText, BalancedSkipsLiteralsAndReportsNoMatch) {
  const std::string t = R"x(f(a, ")", ')', g(b)) + x)x";
  EXPECT_EQ(balanced(t, 1, '(', ')'), static_cast<std::ptrdiff_t>(t.find(" + x")));
  EXPECT_EQ(balanced("f(a, (b)", 1, '(', ')'), -1);
  EXPECT_EQ(skipString(R"("a\"b" c)", 0), 6);
  EXPECT_EQ(skipString(R"("""x""" y)", 0), 7);
  EXPECT_EQ(skipChar("'\\n' x", 0), 4);
}

TEST(JavaText, SplitTopKeepsGenericsAndLambdasWhole) {
  EXPECT_THAT(splitTop("Map<String, Integer> m, int x"), ElementsAre("Map<String, Integer> m", " int x"));
  EXPECT_THAT(splitTop("f(a -> a, b), c"), ElementsAre("f(a -> a, b)", " c"));
  EXPECT_THAT(splitTop("x -> y, z"), ElementsAre("x -> y", " z"));
  EXPECT_THAT(splitTop("a, b,"), ElementsAre("a", " b"));
  EXPECT_THAT(splitTop("a,,b"), ElementsAre("a", "", "b"));
  EXPECT_THAT(splitTop("\"a,b\", 'c'"), ElementsAre("\"a,b\"", " 'c'"));
}

TEST(JavaText, ParseParamsReadsDescriptionsAndModifiers) {
  auto fields = parseParams(
      R"(@Description("The \"order\" id") final String id, @NotNull List<Map<String, Long>> lines, loose)");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], (Field{"id", "final String", "The \"order\" id"}));
  EXPECT_EQ(fields[1], (Field{"lines", "List<Map<String, Long>>", ""}));
  EXPECT_TRUE(parseParams("").empty());
}

TEST(JavaText, LiteralsAndAnnotationEnd) {
  EXPECT_EQ(literals(R"(@Description("a" + "b\\c"))"), "ab\\c");
  const std::string t = "@Foo.Bar(x = \")\") rest";
  EXPECT_EQ(annotationEnd(t, 0), static_cast<std::ptrdiff_t>(t.find(" rest")));
  EXPECT_EQ(annotationEnd("@Plain rest", 0), 6);
  EXPECT_EQ(annotationEnd("@(", 0), 1);
}

TEST(JavaText, EveryPatternCompiles) {
  for (const RE2* re : patterns().all()) EXPECT_TRUE(re->ok()) << re->pattern() << ": " << re->error();
  EXPECT_EQ(patterns().all().size(), 58u);
}

}  // namespace
}  // namespace vexa::companion::specify::design
