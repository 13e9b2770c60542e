// Header tables, query values and the reply recorder.
#include "internal/httpx/http.h"

#include <gtest/gtest.h>

namespace vexa::httpx {
namespace {

TEST(Header, CaseInsensitiveWithCanonicalNames) {
  Header h;
  h.Add("content-type", "a");
  h.Add("CONTENT-TYPE", "b");
  h.Set("x-vexa-console-upload", "1");
  EXPECT_EQ(h.Get("Content-Type"), "a");
  ASSERT_NE(h.Values("content-type"), nullptr);
  EXPECT_EQ(h.Values("content-type")->size(), 2u);
  EXPECT_EQ(h.Lines().front().first, "Content-Type");
  h.Set("Content-Type", "c");
  EXPECT_EQ(h.Values("content-type")->size(), 1u);
  h.Del("CONTENT-type");
  EXPECT_FALSE(h.Has("content-type"));
  EXPECT_EQ(h.Get("missing"), "");
  EXPECT_EQ(CanonicalHeaderKey("sec-fetch-SITE"), "Sec-Fetch-Site");
}

TEST(Request, QueryValues) {
  Request r;
  r.raw_query = "limit=5&q=a%2Bb+c&empty=&flag&bad=%zz&limit=9";
  EXPECT_EQ(r.QueryValue("limit"), "5");
  EXPECT_EQ(r.QueryValue("q"), "a+b c");
  EXPECT_EQ(r.QueryValue("empty"), "");
  EXPECT_EQ(r.QueryValue("flag"), "");
  EXPECT_EQ(r.QueryValue("bad"), "");
  EXPECT_EQ(r.QueryValue("none"), "");
  std::string out;
  EXPECT_TRUE(PathUnescape("/a%2Fb+c", &out));
  EXPECT_EQ(out, "/a/b+c");
  EXPECT_FALSE(PathUnescape("/a%2", &out));
  EXPECT_FALSE(PathUnescape("%g0", &out));
}

TEST(Recorder, HeaderFrozenAtFirstWrite) {
  Recorder w;
  w.header().Set("A", "1");
  (void)w.Write("x");
  w.header().Set("A", "2");
  w.WriteHeader(500);  // too late: the reply has started
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sent_header().Get("A"), "1");
  EXPECT_EQ(w.body(), "x");
}

}  // namespace
}  // namespace vexa::httpx
