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
      {{"spend", "get", "--caller", "caller"}, {"spend", "get", "--system", "caller"}},
      {{"spend", "get", "--by"}, {"spend", "get", "--by"}},
      {{"spend", "series", "--basis"}, {"spend", "series"}},
      {{"spend", "get", "--by", ",caller,"}, {"spend", "get", "--by", ",system,"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Args(c.in), c.out);
}

TEST(Response, AnnotatesSystemIdsAtAnyDepth) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"rows":[{"systemId":"","x":1e2},{"systemId":null},{"systemId":3},{"systemId":"a","caller":7}]})",
       R"({"rows":[{"caller":{"kind":"unidentified","value":"","basis":"","callers":0},"systemId":"","x":1e2},{"caller":null,"systemId":null},{"systemId":3},{"caller":7,"systemId":"a"}]})"},
      // A held caller in its own member order, placed among the sorted members.
      {R"({"z":1,"systemId":"s-1","a":[]})",
       R"({"a":[],"caller":{"kind":"held","value":"s-1","basis":"declared","callers":1},"systemId":"s-1","z":1})"},
      // The key only where a caller already is: re-encoded all the same.
      {"{ \"b\" : 2.50 , \"systemId\" : \"x\", \"caller\": \"<me>&\" }",
       R"({"b":2.50,"caller":"\u003cme\u003e\u0026","systemId":"x"})"},
      // Only the first of two values; a 20-digit count keeps its digits.
      {R"({"systemId":"a","n":12345678901234567890} {"other":1})",
       R"({"caller":{"kind":"held","value":"a","basis":"declared","callers":1},"n":12345678901234567890,"systemId":"a"})"},
      {R"(not json "systemId")", R"(not json "systemId")"},
      {R"({"b":1.0,"a":2})", R"({"b":1.0,"a":2})"},
      {R"({"systemId": tru)", R"({"systemId": tru)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Response(c.in), c.out);
}

}  // namespace
}  // namespace vexa::companion::systemid
