// The shared patterns and tables.
#include "internal/companion/experiments/tables.h"

#include <gtest/gtest.h>

namespace vexa::companion::experiments {
namespace tables_test {

TEST(Tables, IdPattern) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"exp-2026-03-02-support-1", true},
      {"exp-2026-03-02-support-bot-v2-17", true},
      {"exp-2026-03-02-Support-1", false},
      {"exp-2026-03-02-support", false},
      {"exp-2026-03-02-2support-1", false},
      {"exp-2026-03-02-support-1\n", false},
      {"exp-2026-03-02-support-1/..", false},
      {"exp-2026-03-02-" + std::string(47, 'a') + "-1", true},   // 64
      {"exp-2026-03-02-" + std::string(48, 'a') + "-1", false},  // 65
  };
  for (const auto& c : cases) EXPECT_EQ(ValidID(c.id), c.valid) << c.id;
}

TEST(Tables, TrailingDays) {
  EXPECT_EQ(TrailingDays("All traffic, 3 days"), 11u);
  EXPECT_EQ(TrailingDays("Canary, n = 1,200, 1 day"), 17u);
  EXPECT_FALSE(TrailingDays("All traffic, 3 days ago").has_value());
  EXPECT_FALSE(TrailingDays("3 days").has_value());
}

TEST(Tables, NotesAndTags) {
  EXPECT_EQ(segmentTags().at("region"), "x-region");
  const auto& split = noSplit().at("unavailable");
  EXPECT_EQ(split.part, "traffic-split");
  EXPECT_EQ(split.asks, (std::vector<std::string>{"G1", "G2", "G3"}));
  EXPECT_EQ(noJudge().at("unavailable").asks, std::vector<std::string>{"runtime #22"});
  EXPECT_EQ(noReplay().at("unavailable").mode, "production");
  EXPECT_EQ(noTags().at("unavailable").part, "arm-tags");
}

}  // namespace tables_test
}  // namespace vexa::companion::experiments
