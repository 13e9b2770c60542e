// The small parsers, formatters and refusal texts the `specify` commands share.
#include <gtest/gtest.h>

#include <cmath>

#include "internal/record/store/refusal.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace {

TEST(SpecifyShared, ParseLimit) {
  struct Case {
    const char* in;
    bool ok;
    std::optional<double> want;
  };
  for (const Case& c : std::vector<Case>{{"", true, std::nullopt},
                                         {"none", true, std::nullopt},
                                         {"$12.5", true, 12.5},
                                         {"-3", true, -3.0},
                                         {"$$1", false, {}},
                                         {"NaN", false, {}},
                                         {"inf", false, {}},
                                         {"12usd", false, {}}}) {
    auto got = parseLimit(c.in);
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      EXPECT_EQ(got.error().message(), "a limit is a number of US dollars or none, not \"" + std::string(c.in) + "\"");
    }
  }
}

TEST(SpecifyShared, ParseRunLimit) {
  struct Case {
    const char* in;
    bool ok;
    std::optional<int64_t> want;
  };
  for (const Case& c : std::vector<Case>{{"", true, std::nullopt},
                                         {"none", true, std::nullopt},
                                         {"90", true, 90},
                                         {"-5", true, -5},
                                         {"90m", true, 90},
                                         {"2h", true, 120},
                                         {"1h30m", true, 90},
                                         {"90s", false, {}},
                                         {"soon", false, {}}}) {
    auto got = parseRunLimit(c.in);
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      EXPECT_EQ(got.error().message(), "a run limit is a duration in whole minutes, such as 90m or 2h, or none, not \"" +
                                           std::string(c.in) + "\"");
    }
  }
}

TEST(SpecifyShared, Formatters) {
  EXPECT_EQ(stateLabel("with", "ana"), "with ana");
  EXPECT_EQ(stateLabel("needs", ""), "needs you");
  EXPECT_EQ(stateLabel("running", ""), "running");
  EXPECT_EQ(usd(std::nullopt), "-");
  EXPECT_EQ(usd(3.456), "$3.46");
  EXPECT_EQ(orDash(""), "-");
  EXPECT_EQ(runLimitText(std::nullopt), "none");
  EXPECT_EQ(runLimitText(90), "1 h 30 min");
}

TEST(SpecifyShared, IdeaErrAddsTheRemedyOnly) {
  EXPECT_EQ(ideaErr(record::store::Refuse(404, "no-idea", "no idea x", "pass --idea")).message(),
            "no idea x; pass --idea");
  EXPECT_EQ(ideaErr(record::store::Refuse(404, "no-idea", "no idea x")).message(), "no idea x");
  EXPECT_EQ(ideaErr(Error("plain")).message(), "plain");
}

TEST(SpecifyShared, ConstitutionAddress) {
  ::setenv("VEXA_CONSTITUTION_URL", "", 1);
  ::setenv("VEXA_CONSTITUTION_REF", "v2", 1);
  EXPECT_EQ(resolveConstitutionURL(),
            "https://raw.githubusercontent.com/vexa/vexa-sdk/v2/docs/src/modules/ROOT/attachments/constitution.md");
  ::setenv("VEXA_CONSTITUTION_URL", "http://x/c.md", 1);
  EXPECT_EQ(resolveConstitutionURL(), "http://x/c.md");
  ::unsetenv("VEXA_CONSTITUTION_URL");
  ::unsetenv("VEXA_CONSTITUTION_REF");
}

}  // namespace
}  // namespace vexa::specifycmd
