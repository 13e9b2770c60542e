// The table of built-in probe bodies.
#include <gtest/gtest.h>

#include "internal/discovery/run/builtin.h"

namespace vexa::discovery::run {
namespace {

struct Counted : model::ProbeResult {
  model::Counters ProbeCounters() const override { return {{"elements", 2}}; }
  void WriteJSON(json::Writer&) const override {}
};

TEST(BuiltinTable, ProbeWithoutABodyHasNoImplementation) {
  model::Environment env;
  std::vector<model::Element> elements;
  BuiltinCall call{Context::Background(), env, elements};
  auto none = RunBuiltinBody("table-test-unregistered", call);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no built-in implementation");

  InstallBuiltinProbes({{"table-test-surface", [](const BuiltinCall&) -> Result<BuiltinResult> {
                           return BuiltinResult(std::make_shared<Counted>());
                         }}});
  EXPECT_TRUE(HasBuiltinBody("table-test-surface"));
  auto ran = RunBuiltinBody("table-test-surface", call);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(model::countersOf(ran->get()).at("elements"), 2);
}

}  // namespace
}  // namespace vexa::discovery::run
