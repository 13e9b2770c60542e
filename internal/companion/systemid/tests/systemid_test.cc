// The caller vocabulary both ways.
#include "internal/companion/systemid/systemid.h"

#include <gtest/gtest.h>

namespace vexa::companion::systemid {
namespace {

using W = std::vector<std::string>;

TEST(Args, RewritesCallerWords) {
  struct Case {
    W in, out;
  } cases[] = {
      {{"callers", "list", "--x"}, {"spend", "system-ids"}},
      {{"spend", "get", "--by", "caller,model", "--limit", "5", "--basis", "b", "--caller", "c"},
       {"spend", "get", "--by", "system,model", "--system", "c"}},
      {{"spend", "compare", "--by=model,caller", "--limit=5", "--basis=x", "--caller=y"},
       {"spend", "compare", "--by=model,system", "--system=y"}},
      {{"spend", "series", "--limit", "5"}, {"spend", "series", "--limit", "5"}},
      {{"rulesets", "get", "--caller"}, {"rulesets", "get", "--caller"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Args(c.in), c.out);
}

TEST(Response, AnnotatesSystemIdsAtAnyDepth) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"rows":[{"systemId":"","x":1e2},{"systemId":null},{"systemId":3},{"systemId":"a","caller":7}]})",
       R"({"rows":[{"caller":{"basis":"","callers":0,"kind":"unidentified","value":""},"systemId":"","x":1e2},{"caller":null,"systemId":null},{"systemId":3},{"caller":7,"systemId":"a"}]})"},
      {R"({"b":1.0,"a":2})", R"({"b":1.0,"a":2})"},
      {R"({"systemId": tru)", R"({"systemId": tru)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Response(c.in), c.out);
}

}  // namespace
}  // namespace vexa::companion::systemid
