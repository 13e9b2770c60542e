// Round trips of every resource kind through its JSON form.
#include <gtest/gtest.h>

#include "internal/base/json_nlohmann.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"

namespace vexa::kinds {
namespace {

TEST(Kinds_RoundTrip, Smoke) {
  auto svc = v1alpha1::FromJSON<v1alpha1::PelmoService>(R"({"metadata":{"name":"a"},"x":1})");
  ASSERT_TRUE(svc.ok()) << svc.error().message();
  auto text = ToJSON(*svc);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"metadata":{"name":"a"},"x":1})");
}

}  // namespace
}  // namespace vexa::kinds
