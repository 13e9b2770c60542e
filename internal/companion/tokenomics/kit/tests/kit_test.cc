// The kit's arithmetic, checks and answers.
#include "internal/companion/tokenomics/kit/kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vexa::companion::tokenomics::kit {
namespace {

TEST(Price, WorkedExampleIsWholeAndLeavesCacheReadOut) {
  Rates r;
  r.input = 3;
  r.output = 15;
  Tokens t;
  t.input = 1'000'000;
  t.cacheRead = 200'000;
  t.output = 100'000;
  t.measured = {"INPUT", "OUTPUT"};
  auto p = r.Price(t);
  EXPECT_DOUBLE_EQ(p.amount, 4.5);
  EXPECT_FALSE(p.floor);
  EXPECT_EQ(p.notPriced, std::vector<std::string>{"CACHE_READ"});
  EXPECT_TRUE(p.Rated);
  t.measured.clear();
  EXPECT_TRUE(r.Price(t).floor);
}

TEST(Price, EdgeCases) {
  Rates none;
  auto p = none.Price(Tokens{});
  EXPECT_EQ(p.amount, 0);
  EXPECT_FALSE(p.floor);
  EXPECT_TRUE(p.notPriced.empty());
  EXPECT_TRUE(p.Rated);
  Tokens out;
  out.output = 5;
  p = none.Price(out);
  EXPECT_EQ(p.notPriced, std::vector<std::string>{"OUTPUT"});
  EXPECT_FALSE(p.Rated);

  Rates all{1, 1, 1, 1, 1};
  EXPECT_FALSE(all.PerMillion(Tokens{}).second);
  Tokens mix;
  mix.input = 1;
  mix.output = 3;
  Rates two;
  two.input = 2;
  two.output = 6;
  auto [blend, ok] = two.PerMillion(mix);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(blend, 5);
}

TEST(Tokens, PlusDropsTotalAndMeasured) {
  Tokens a, b;
  a.total = 99;
  a.input = 1;
  a.measured = {"INPUT"};
  b.reasoning = 2;
  auto s = a.Plus(b);
  EXPECT_EQ(s.total, 0);
  EXPECT_TRUE(s.measured.empty());
  EXPECT_EQ(s.ClassTotal(), 3);
}

TEST(Period, Checks) {
  struct Case {
    Period p;
    std::string error;  // empty: passes
  } cases[] = {
      {{"", "2026-10-01T00:00:00Z", "2026-10-01T00:00:00Z", {}}, "from must be before to"},
      {{"", "2026-10-01T00:30:00Z", "2026-10-02T00:00:00Z", {}},
       "from and to must be whole UTC hours, such as 2026-10-01T00:00:00Z"},
      {{"", "2026-10-01T05:30:00+05:30", "2026-10-02T00:00:00Z", {}}, ""},
      {{"", "x", "2026-10-02T00:00:00Z", {}},
       "from must be an RFC 3339 instant, such as 2026-10-01T00:00:00Z"},
      {{"", "2026-10-01T00:00:00Z", "2026-10-02T00:00:00Z", Span{"bad", "2026-10-02T00:00:00Z"}},
       "against.from must be an RFC 3339 instant, such as 2026-10-01T00:00:00Z"},
      {{"other", "x", "y", {}},
       "the console reads the Vexa Optimize environment of its login, vexa CLI context mine, "
       "and no other: \"other\" is not it"},
  };
  for (const auto& c : cases) {
    auto err = c.p.Check("mine");
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err->message();
    } else {
      ASSERT_TRUE(err) << c.error;
      EXPECT_EQ(err->message(), c.error);
      EXPECT_EQ(jsonhttp::StatusOf(*err), 400);
    }
  }
}

TEST(OneCurrency, ReasonNamesSortedCurrencies) {
  Catalog c;
  for (const char* cur : {"USD", "", "EUR", "GBP", "USD"}) c.models.emplace_back().currency = cur;
  auto [currency, why] = OneCurrency({&c});
  EXPECT_FALSE(currency);
  ASSERT_TRUE(why);
  EXPECT_EQ(*why,
            "Models are priced in EUR, GBP and USD; amounts in different currencies are not "
            "added, so a figure across them is null.");
  Catalog one;
  one.models.emplace_back().currency = "USD";
  EXPECT_EQ(OneCurrency({&one}).first, "USD");
}

TEST(SpendSum, AddAndAmount) {
  auto row = [](double ex, double unpriced, std::string value) {
    SpendRow r;
    r.exchanges = ex;
    r.unpricedExchanges = unpriced;
    r.spend.value = std::move(value);
    return r;
  };
  SpendSum s;
  s.Add(row(10, 4, "1.5"));
  EXPECT_EQ(s.Priced(), 6);
  s.Add(row(2, 5, "1"));
  EXPECT_EQ(s.Priced(), 6);
  EXPECT_FALSE(s.Unstated());
  s.Add(row(0, 0, ""));
  EXPECT_FALSE(s.Unstated());
  s.Add(row(3, 0, ""));
  EXPECT_TRUE(s.Unstated());
  EXPECT_TRUE(s.Floor());

  SpendSum none;
  none.Add(row(5, 5, "0"));
  EXPECT_FALSE(none.Amount());
  EXPECT_EQ(SpendSum{}.Amount(), 0.0);
}

TEST(Round, HalvesAwayAndPositiveZero) {
  EXPECT_EQ(Round(0.125, 2), 0.13);
  double z = Round(-0.001, 2);
  EXPECT_EQ(z, 0);
  EXPECT_FALSE(std::signbit(z));
}

TEST(WithoutReasons, StripsOnlyExactRows) {
  Unavailable u{"production", "p", {"a"}, "w"};
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["z"] = 1.5;
  v["list"] = nlohmann::ordered_json::array({ToJSON(u)});
  auto fifth = ToJSON(u);
  fifth["extra"] = true;
  v["kept"] = fifth;
  auto out = WithoutReasons(v);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out,
            R"({"kept":{"asks":["a"],"extra":true,"mode":"production","part":"p","why":"w"},)"
            R"("list":[{"mode":"production","part":"p"}],"z":1.5})");
}

}  // namespace
}  // namespace vexa::companion::tokenomics::kit
