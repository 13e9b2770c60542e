// Tests of the instance-type catalogue: the built-in one and the validation of a catalogue.
#include <gtest/gtest.h>

#include "internal/instancetypes/instancetypes.h"

namespace vexa::instancetypes {
namespace {

TEST(InstanceTypes, BuiltInCatalogue) {
  ASSERT_TRUE(Init().ok());
  const Catalog& c = canonical();
  EXPECT_EQ(c.entries().size(), 8u);
  EXPECT_EQ(c.platformDef(), "g1.general.small");
  EXPECT_EQ(c.JVMDefaults().heapPercentage, 50);
  EXPECT_EQ(c.JVMDefaults().minActiveProcessors, 2);
  EXPECT_FALSE(c.JVMDefaults().directMemoryPercentage.has_value());
  for (const Entry& e : c.entries()) {
    EXPECT_TRUE(e.Active()) << e.displayName;
    EXPECT_EQ(e.replacement, "");
    EXPECT_EQ(c.byName(e.displayName), &e);
  }
  const Entry* small = c.byName("g1.general.small");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->sidecar.runtime.cpu, "400m");
  EXPECT_EQ(small->sidecar.runtime.memory, "1664Mi");
  ASSERT_TRUE(small->sidecar.runtime.jvm.has_value());
  EXPECT_EQ(small->sidecar.runtime.jvm->xms, "1024Mi");
  EXPECT_EQ(small->sidecar.userFn.jvm->xmx, "768Mi");
  EXPECT_EQ(small->embedded.runtime.jvm->heapPercentage, 50);
  const Entry* large = c.byName("g1.memory.large");
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->embedded.runtime.memory, "12288Mi");
  EXPECT_EQ(large->embedded.runtime.jvm->directMemorySize, "3072Mi");
  EXPECT_FALSE(large->embedded.runtime.jvm->minActiveProcessors.has_value());
  EXPECT_EQ(c.byName("g1.nope"), nullptr);
}

TEST(InstanceTypes, Parse_ValidationErrors) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;  // empty: parses
  };
  const Case cases[] = {
      {"no entries", R"({"entries": []})", "no entries"},
      {"entries missing", R"({"jvmDefaults": {}})", "no entries"},
      {"empty name", R"({"entries": [{"displayName": "", "platform_default": true}]})",
       "entry with empty displayName"},
      {"duplicate",
       R"({"entries": [{"displayName": "a", "platform_default": true}, {"displayName": "a"}]})",
       "duplicate entry \"a\""},
      {"two defaults",
       R"({"entries": [{"displayName": "a", "platform_default": true},
                       {"displayName": "b", "platform_default": true}]})",
       "more than one platform_default: \"a\" and \"b\""},
      {"no default", R"({"entries": [{"displayName": "a"}]})", "no entry marked platform_default"},
      {"not json", "{", "invalid JSON"},
      {"int32 overflow",
       R"({"jvmDefaults": {"heapPercentage": 4294967296}, "entries": []})",
       "cannot decode heapPercentage"},
      {"wrong type", R"({"entries": [{"displayName": 3}]})", "cannot decode displayName"},
      {"minimal", R"({"_comment": ["x"], "entries": [{"displayName": "a", "platform_default": true,
                     "status": "retired", "replacement": "b"}]})",
       ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = Parse(tc.json);
    if (*tc.want == '\0') {
      ASSERT_TRUE(c.ok()) << c.error().message();
      EXPECT_FALSE(c->entries()[0].Active());
      EXPECT_EQ(c->entries()[0].replacement, "b");
      EXPECT_FALSE(c->entries()[0].sidecar.runtime.jvm.has_value());
      continue;
    }
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message().rfind(tc.want, 0), 0u) << c.error().message();
  }
}

}  // namespace
}  // namespace vexa::instancetypes
