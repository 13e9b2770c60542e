// The paging envelope in JSON, its next offset, the query words and the answered mark.
#include <gtest/gtest.h>

#include "internal/base/json_fields.h"
#include "optimize-cli/internal/paging/paging.h"

namespace vexa::optimize::paging {
namespace {

TEST(PagingEnvelope, WritesFourMembersAlwaysAndTwoWhenPresent) {
  Page p;
  p.Total = 120;
  p.Limit = 50;
  p.Answered = true;
  json::Writer w;
  json::WriteRecord(w, p);
  EXPECT_EQ(*w.Finish(), R"({"total":120,"offset":0,"limit":50,"hasMore":false})");
  p.NextOffset = 50;
  p.TotalExact = false;
  p.HasMore = true;
  json::WriteRecord(w, p);
  EXPECT_EQ(*w.Finish(),
            R"({"total":120,"offset":0,"limit":50,"hasMore":true,"nextOffset":50,"totalExact":false})");
}

TEST(PagingEnvelope, NextNeedsMoreAndAnOffset) {
  Page p;
  p.HasMore = true;
  EXPECT_EQ(p.Next(), (std::pair<int64_t, bool>{0, false}));
  p.NextOffset = 40;
  EXPECT_EQ(p.Next(), (std::pair<int64_t, bool>{40, true}));
  p.HasMore = false;
  EXPECT_EQ(p.Next(), (std::pair<int64_t, bool>{0, false}));
}

TEST(PagingQuery, WordsWrittenOnlyWhenAsked) {
  EXPECT_EQ(Query(0, 0), Values{});
  EXPECT_EQ(Query(0, 50), (Values{{"limit", {"50"}}, {"offset", {"0"}}}));
  EXPECT_EQ(Query(120, 0), (Values{{"offset", {"120"}}}));
  EXPECT_EQ(Query(0, -1), Values{});
  EXPECT_EQ(Query(-5, 10), (Values{{"limit", {"10"}}, {"offset", {"-5"}}}));
}

struct Listing {
  Page page;
  Page& Paging() { return page; }
};
struct NoPaging {
  int n = 0;
};

TEST(PagingMarkAnswered, ATotalOtherThanNull) {
  struct Case {
    const char* body;
    bool answered;
  };
  for (const Case& c : {Case{R"({"total":0,"runs":[]})", true}, Case{R"({"total":null})", false},
                        Case{R"({"runs":[]})", false}, Case{"null", false}}) {
    Listing l;
    l.page.Answered = !c.answered;
    ASSERT_TRUE(MarkAnswered(l, c.body).ok()) << c.body;
    EXPECT_EQ(l.page.Answered, c.answered) << c.body;
  }
  Listing l;
  l.page.Answered = true;
  EXPECT_FALSE(MarkAnswered(l, "{not json").ok());
  EXPECT_FALSE(MarkAnswered(l, "[1]").ok());
  EXPECT_TRUE(l.page.Answered);
  NoPaging n;
  EXPECT_TRUE(MarkAnswered(n, "{not json").ok());
}

}  // namespace
}  // namespace vexa::optimize::paging
