#include "optimize-cli/internal/command/tables.h"

#include <gtest/gtest.h>

namespace vexa::optimize::command {
namespace {

TEST(OptimizeTables, PatternsAcceptWhatTheyNameAndNothingNearIt) {
  struct Case {
    bool (*check)(std::string_view);
    std::string text;
    bool want;
  };
  const std::string hex64(64, 'a');
  const Case cases[] = {
      {IsExactVersion, "v1", true},
      {IsExactVersion, "V12", true},
      {IsExactVersion, "v0", false},
      {IsExactVersion, "v01", false},
      {IsExactVersion, "v1.2", false},
      {IsExactVersion, "latest", false},
      {IsUUIDShape, "0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {IsUUIDShape, "0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {IsUUID, "0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {IsUUID, "0f8fad5b-d9cb-469f-a165-70867728950", false},
      {IsTrainerID, hex64, true},
      {IsTrainerID, hex64.substr(1), false},
      {IsModelFileName, "model-00001.safetensors", true},
      {IsModelFileName, ".hidden", false},
      {IsModelFileName, "a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.want) << c.text;
  EXPECT_FALSE(IsModelFileName(std::string(256, 'a')));
  EXPECT_TRUE(IsModelFileName(std::string(255, 'a')));
}

TEST(OptimizeTables, IdentifiersInstantsAndControlsInText) {
  EXPECT_EQ(IDsInText("run 0f8fad5b-d9cb-469f-a165-70867728950e from sha256:abc01 of "
                      "x0123456789abcdef0123456789abcdef and 0123456789abcdef0123456789abcdef."),
            (std::vector<std::string>{"0f8fad5b-d9cb-469f-a165-70867728950e", "sha256:abc01",
                                      "0123456789abcdef0123456789abcdef"}));
  EXPECT_EQ(InstantsInText("from 2026-01-02T03:04Z to 2026-01-02T03:04:05.25Z, not 2026-01-02"),
            (std::vector<std::string>{"2026-01-02T03:04Z", "2026-01-02T03:04:05.25Z"}));
  EXPECT_EQ(CursorMoversToSpaces("a\nb\r\tc\v\fd"), "a b  c  d");
  EXPECT_EQ(WithoutColours("\x1b[1;31mred\x1b[0m \x1b]0;t"), "red \x1b]0;t");
  EXPECT_EQ(BackboneOf("^(?:llama-3|qwen-2)$"), "llama-3|qwen-2");
  EXPECT_EQ(BackboneOf("^llama$"), std::nullopt);
  EXPECT_TRUE(In(kEndedStatuses, "REFUSED"));
  EXPECT_FALSE(In(kTerminalPhases, "STOPPED"));
}

}  // namespace
}  // namespace vexa::optimize::command
