#include "optimize-cli/internal/runview/stated.h"

#include <gtest/gtest.h>

#include "optimize-cli/internal/runview/config_lines.h"
#include "optimize-cli/internal/runview/tests/fixtures.h"

namespace vexa::optimize::runview {
namespace {

using fixtures::Recorded;
using fixtures::ValueOf;

TEST(RunviewStated, HasFollowsGroupsMembersAndPathsBelow) {
  struct Case {
    const char* name;
    statedPaths stated;
    std::string_view wanted;
    bool marked;
  };
  const Case cases[] = {
      {"the path itself", Recorded({"execution.gpus"}), "execution.gpus", true},
      {"a whole group marks every member", Recorded({"config.loss"}),
       "config.loss.trainOnToolCalls", true},
      {"a whole group two levels down", Recorded({"execution.memory"}),
       "execution.memory.offload.weights", true},
      {"a member marks only itself", Recorded({"config.loss.trainOnToolCalls"}),
       "config.loss.trainOnToolCalls", true},
      {"a member does not mark its sibling", Recorded({"config.loss.trainOnToolCalls"}),
       "config.loss.trainOnToolResults", false},
      {"a path below a wanted path", Recorded({"config.reward.terms"}), "config.reward", true},
      {"a path above, not a whole group", Recorded({"config.hyperparams"}),
       "config.hyperparams.lora.rank", false},
      {"a shared prefix is not a parent", Recorded({"config.lossy"}), "config.loss", false},
      {"a group's name prefix is not the group", Recorded({"config.data"}), "config.dataset",
       false},
      {"an unrecorded list", statedPaths{}, "config.loss", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.stated.has(c.wanted), c.marked) << c.name;
    EXPECT_EQ(c.stated.mark(c.wanted), c.marked ? " (stated)" : "") << c.name;
  }
}

TEST(RunviewStated, HasAnyOfSeveralAndMarkEach) {
  const statedPaths stated = Recorded({"config.hyperparams.training.gradientAccumulation"});
  EXPECT_TRUE(stated.has({"config.hyperparams.training.microBatchPerGpu",
                          "config.hyperparams.training.gradientAccumulation"}));
  EXPECT_EQ(stated.markEach({{"Engine settings", "a"}, {"", "b"}}, {"config.hyperparams.training"}),
            (Rows{{"Engine settings", "a (stated)"}, {"", "b (stated)"}}));
  EXPECT_EQ(stated.markEach({{"Engine settings", "a"}}, {"config.engineSettings.settings"}),
            (Rows{{"Engine settings", "a"}}));
}

TEST(RunviewStated, OfIsRecordedOnlyWhenTheRunKeptTheList) {
  EXPECT_FALSE(statedPaths::of(std::nullopt).recorded);
  auto empty = statedPaths::of(std::vector<std::string>{});
  EXPECT_TRUE(empty.recorded);
  EXPECT_FALSE(empty.has("execution.gpus"));
}

TEST(RunviewStated, DeviceMark) {
  struct Case {
    std::vector<std::string> paths;
    bool profile;
    const char* mark;
  };
  const Case cases[] = {
      {{"execution.gpus"}, true, " (stated count)"},
      {{"execution.gpus"}, false, " (stated)"},
      {{"execution.gpus", "execution.deviceProfile"}, true, " (stated)"},
      {{"execution.deviceProfile"}, true, " (stated device)"},
      {{"execution.deviceProfile"}, false, ""},
      {{}, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deviceMark(Recorded(c.paths), c.profile), c.mark)
        << testing::PrintToString(c.paths) << " profile " << c.profile;
  }
}

// The marks as they land in the configuration rows.
TEST(RunviewStated, MarksInConfigurationRows) {
  trainer::TrainingConfig config;
  config.MaxSeqLength = 1024;
  config.Loss = trainer::LossPolicy{.AssistantTurns = "all",
                                    .TrainOnToolCalls = true,
                                    .TrainOnToolResults = true,
                                    .ExplicitLossMaskColumn = "mask"};
  config.Reward = trainer::RewardRef{.Terms = {trainer::RewardTerm{.Kind = "custom", .Weight = 1}}};
  trainer::RunExecution execution{.Gpus = 1};
  auto row = [&](const statedPaths& stated, const std::string& label, std::string_view profile) {
    for (const auto& r :
         configLinesWithReference(&config, "", &execution, profile, "", {}, stated)) {
      if (r.first == label) return r.second;
    }
    return std::string("<no row>");
  };
  EXPECT_EQ(row(Recorded({"config.loss"}), "Loss", ""),
            "all assistant turn(s) (stated), tool calls (stated), tool results (stated), "
            "overridden by column \"mask\" (stated)");
  EXPECT_EQ(
      row(Recorded({"config.loss.trainOnToolCalls"}), "Loss", ""),
      "all assistant turn(s), tool calls (stated), tool results, overridden by column \"mask\"");
  EXPECT_EQ(row(Recorded({"config.reward.terms"}), "Reward", ""), "custom (stated)");
  EXPECT_EQ(row(Recorded({"config.hyperparams"}), "Reward", ""), "custom");
  EXPECT_EQ(row(statedPaths{}, "Loss", ""),
            "all assistant turn(s), tool calls, tool results, overridden by column \"mask\"");
  EXPECT_EQ(row(Recorded({"execution.gpus"}), "Execution", "H100"), "1 H100 GPU (stated count)");
  EXPECT_EQ(row(Recorded({"execution.gpus"}), "Execution", ""), "1 GPU (stated)");
}

}  // namespace
}  // namespace vexa::optimize::runview
