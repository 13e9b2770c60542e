// UUIDs: every accepted written form, the error texts, and random version-4 values.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "internal/base/uuid.h"

namespace vexa {
namespace {

TEST(ParseUUID, AcceptsAllFormsAndReturnsCanonical) {
  const std::string want = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (const std::string& in : {
           std::string("6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
           std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"),
           std::string("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"),
           std::string("urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
           std::string("URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
           std::string("6ba7b8109dad11d180b400c04fd430c8"),
       }) {
    Result<std::string> got = ParseUUID(in);
    ASSERT_TRUE(got.ok()) << in << ": " << got.error().message();
    EXPECT_EQ(*got, want) << in;
  }
}

TEST(ParseUUID, RejectsBadInputWithClearTexts) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "invalid UUID length: 0"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid UUID length: 35"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8a", "invalid UUID length: 37"},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430cz", "invalid UUID format"},
      {"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)", "invalid UUID format"},
      {"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"urn:uuix:\""},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c\xff", "invalid UUID format"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ParseUUID(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().message(), c.want) << c.in;
  }
}

TEST(NewUUIDv4, IsCanonicalVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = NewUUIDv4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    Result<std::string> back = ParseUUID(id);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(NewUUIDv1, IsCanonicalVersion1WithRisingTime) {
  std::string prev;
  for (int i = 0; i < 16; ++i) {
    Result<std::string> id = NewUUIDv1();
    ASSERT_TRUE(id.ok());
    ASSERT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '1') << *id;
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    Result<std::string> back = ParseUUID(*id);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *id);
    // The time fields, most significant first, rise from one call to the next.
    std::string t = id->substr(15, 3) + id->substr(9, 4) + id->substr(0, 8);
    EXPECT_GT(t, prev);
    prev = t;
  }
}

TEST(RandomBytes, GivesTheBytesAskedForAndNeverRepeats) {
  Result<std::string> a = RandomBytes(16), b = RandomBytes(16);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 16u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(RandomBytes(0)->size(), 0u);
}

}  // namespace
}  // namespace vexa
