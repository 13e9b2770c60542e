// URL escaping and query strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/urlx.h"

namespace vexa::url {
namespace {

TEST(Escape, PathAndQueryRules) {
  struct Case {
    std::string in;
    std::string path;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"abc-_.~XYZ09", "abc-_.~XYZ09", "abc-_.~XYZ09"},
      {"a b", "a%20b", "a+b"},
      {"a/b?c", "a%2Fb%3Fc", "a%2Fb%3Fc"},
      {"x:y@z&w=v+u$", "x:y@z&w=v+u$", "x%3Ay%40z%26w%3Dv%2Bu%24"},
      {"a;b,c", "a%3Bb%2Cc", "a%3Bb%2Cc"},
      {"100%", "100%25", "100%25"},
      {"é\x01", "%C3%A9%01", "%C3%A9%01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(*PathUnescape(c.path), c.in);
    EXPECT_EQ(*QueryUnescape(c.query), c.in);
  }
  EXPECT_EQ(*PathUnescape("a+b%2f"), "a+b/");
  EXPECT_EQ(*QueryUnescape("a+b%2f"), "a b/");
}

TEST(Unescape, BadEscapesReportTheEscape) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"%zz", "invalid URL escape \"%zz\""},
      {"abc%", "invalid URL escape \"%\""},
      {"abc%4", "invalid URL escape \"%4\""},
      {"%4g%41", "invalid URL escape \"%4g\""},
      {"%\xff\xff", "invalid URL escape \"%\\xff\\xff\""},
  };
  for (const Case& c : cases) {
    Result<std::string> q = QueryUnescape(c.in);
    ASSERT_FALSE(q.ok()) << c.in;
    EXPECT_EQ(q.error().message(), c.want);
    Result<std::string> p = PathUnescape(c.in);
    ASSERT_FALSE(p.ok()) << c.in;
    EXPECT_EQ(p.error().message(), c.want);
  }
}

TEST(Query, EncodeSortsKeysAndKeepsValueOrder) {
  Values v;
  v.emplace("z", "last");
  v.emplace("a b", "x&y");
  v.emplace("m", "2");
  v.emplace("m", "1");
  EXPECT_EQ(EncodeQuery(v), "a+b=x%26y&m=2&m=1&z=last");
  EXPECT_EQ(EncodeQuery({}), "");
}

TEST(Query, ParseKeepsRepeatsAndReportsBadPairs) {
  Result<Values> got = ParseQuery("a=1&b=x+y&a=2&&flag&c=%3D");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, (Values{{"a", "1"}, {"a", "2"}, {"b", "x y"}, {"flag", ""}, {"c", "="}}));
  EXPECT_EQ(EncodeQuery(*got), "a=1&a=2&b=x+y&c=%3D&flag=");

  Result<Values> semi = ParseQuery("a=1;b=2");
  ASSERT_FALSE(semi.ok());
  EXPECT_EQ(semi.error().message(), "invalid semicolon separator in query");
  Result<Values> bad = ParseQuery("a=%zz&b=1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(ParseQueryLenient("a=%zz&b=1&c;d=2"), (Values{{"b", "1"}}));
}

}  // namespace
}  // namespace vexa::url
