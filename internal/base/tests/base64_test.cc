// Standard Base64: the RFC 4648 test vectors both ways, and the inputs the decoder refuses.
#include "internal/base/base64.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(EncodeBase64(plain), encoded);
    std::string out;
    ASSERT_TRUE(DecodeBase64(encoded, &out)) << encoded;
    EXPECT_EQ(out, plain);
  }
}

TEST(Base64, DecodingSkipsWhiteSpaceAndRefusesAnythingElse) {
  std::string out;
  EXPECT_TRUE(DecodeBase64("Zm9v\nYmFy", &out));
  EXPECT_EQ(out, "foobar");
  for (const char* bad : {"Zm9", "Zm9v!", "Z=9v", "Zm==Zm9v", "Zm8_", "===="}) {
    EXPECT_FALSE(DecodeBase64(bad, &out)) << bad;
  }
}

TEST(Base64, LineBreaksOnlySkipsCarriageReturnsAndLineFeedsAlone) {
  std::string out;
  EXPECT_TRUE(DecodeBase64("Zm9v\r\nYmFy\r\n", &out, Base64Breaks::kLineBreaks));
  EXPECT_EQ(out, "foobar");
  for (const char* spaced : {"Zm9v YmFy", "Zm9v\tYmFy"}) {
    EXPECT_TRUE(DecodeBase64(spaced, &out)) << spaced;
    EXPECT_FALSE(DecodeBase64(spaced, &out, Base64Breaks::kLineBreaks)) << spaced;
  }
  EXPECT_FALSE(DecodeBase64("Zm8", &out, Base64Breaks::kLineBreaks));
}

TEST(Base64, URLFormIsUnpaddedAndStrict) {
  const std::string bytes("\xfb\xff\xbf\x00", 4);
  EXPECT_EQ(EncodeBase64URL(bytes), "-_-_AA");
  EXPECT_EQ(EncodeBase64URL(""), "");
  std::string out;
  ASSERT_TRUE(DecodeBase64URL("-_-_AA", &out));
  EXPECT_EQ(out, bytes);
  ASSERT_TRUE(DecodeBase64URL("Zm9vYg", &out));
  EXPECT_EQ(out, "foob");
  // Padding, the standard alphabet, white space and an impossible length are all refused.
  for (const char* bad : {"Zm9vYg==", "Zm9vYg=", "+/+/", "Zm9v\nYg", " Zm9v", "Zm9vY"}) {
    EXPECT_FALSE(DecodeBase64URL(bad, &out)) << bad;
  }
}

}  // namespace
}  // namespace vexa
