#include "optimize-cli/internal/command/annotations.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexa::optimize::command {
namespace {

AnnotationEditMap EditOf(std::vector<std::string> args, bool with_config) {
  std::string description, config;
  AnnotationEditMap edit;
  cli::Command cmd(cli::CommandSpec{.use = "annotate"});
  AnnotationFlags(cmd, &description, with_config ? &config : nullptr);
  cmd.run = [&](cli::Command& c, const cli::Args&) -> Result<void> {
    edit = AnnotationEdit(c, &description, with_config ? &config : nullptr);
    return {};
  };
  std::ostringstream sink;
  cmd.SetOut(sink);
  cmd.SetErr(sink);
  cmd.SetArgs(std::move(args));
  EXPECT_TRUE(cmd.ExecuteC().result.ok());
  return edit;
}

TEST(OptimizeAnnotations, EditHoldsOnlyTheGivenFlags) {
  EXPECT_EQ(EditOf({"--description="}, true), (AnnotationEditMap{{"description", ""}}));
  EXPECT_EQ(EditOf({}, true), AnnotationEditMap{});
  EXPECT_EQ(EditOf({"--config-name", "A", "--description", "d"}, true),
            (AnnotationEditMap{{"configName", "A"}, {"description", "d"}}));
  EXPECT_EQ(EditOf({"--description", "d"}, false), (AnnotationEditMap{{"description", "d"}}));
}

TEST(OptimizeAnnotations, FieldNamesAreListedOrOffered) {
  Env env{Hooks{}};
  std::ostringstream out;
  env.Print.Out = &out;
  EXPECT_FALSE(OfferFieldNames(env, {"runId", "phase"}));
  EXPECT_EQ(env.Print.Select.Offered, (std::vector<std::string>{"runId", "phase"}));
  EXPECT_EQ(out.str(), "");
  env.ListFieldsOnly = true;
  EXPECT_TRUE(OfferFieldNames(env, {"runId", "phase"}));
  EXPECT_EQ(out.str(), "runId\nphase\n");
}

}  // namespace
}  // namespace vexa::optimize::command
