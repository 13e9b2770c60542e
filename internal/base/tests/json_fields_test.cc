#include "internal/base/json_fields.h"

#include <gtest/gtest.h>

namespace vexa::json {
namespace {

struct Child {
  std::string name;
  std::optional<int64_t> size;
};
void Describe(Fields& f, Child& c) {
  f.Text("name", c.name);
  f.Int64("size", c.size);
}

struct Parent {
  std::string id;
  std::optional<std::string> base;
  int64_t count = 0;
  double ratio = 0;
  bool done = false;
  std::vector<std::string> tags;
  std::optional<Child> lead;
  std::vector<Child> kids;
  Any extra;
};
void Describe(Fields& f, Parent& p) {
  f.Text("id", p.id);
  f.Text("base", p.base);
  f.Int64("count", p.count, Omit::kEmpty);
  f.Double("ratio", p.ratio);
  f.Bool("done", p.done, Omit::kEmpty);
  f.TextList("tags", p.tags, Omit::kEmpty);
  f.Record("lead", p.lead);
  f.List("kids", p.kids);
  f.Value("extra", p.extra, Omit::kEmpty);
}

std::string Written(const Parent& p) {
  Writer w;
  WriteRecord(w, p);
  return w.Finish().value();
}

TEST(JsonFieldsRead, ReadsDescribedMembersIgnoresUnknownAndWritesBackInTableOrder) {
  Parent p;
  ASSERT_TRUE(DecodeRecord(R"({"zzz":1,"kids":[{"name":"a","size":9007199254740993},null],
      "ratio":2,"id":"x","base":null,"lead":{"name":"l"},"extra":{"n":1.50},"count":0})",
                           p)
                  .ok());
  EXPECT_EQ(p.id, "x");
  EXPECT_FALSE(p.base.has_value());
  EXPECT_EQ(p.ratio, 2);
  ASSERT_EQ(p.kids.size(), 2u);
  EXPECT_EQ(p.kids[0].size, 9007199254740993LL);
  EXPECT_FALSE(p.kids[1].size.has_value());
  EXPECT_EQ(Written(p),
            R"({"id":"x","ratio":2,"lead":{"name":"l"},"kids":[{"name":"a","size":9007199254740993},{"name":""}],"extra":{"n":1.50}})");
}

TEST(JsonFieldsRead, RefusesWrongKindsAndNonWholeIntegers) {
  struct Case {
    const char* body;
    const char* want;
  };
  for (const Case& c : {
           Case{R"({"count":1.0})", R"(cannot read member "count": 1.0 is not a 64-bit whole number)"},
           Case{R"({"count":99999999999999999999})", "is not a 64-bit whole number"},
           Case{R"({"id":3})", R"(cannot read member "id": want a string, found a number)"},
           Case{R"({"kids":[{"name":true}]})", R"(cannot read member "kids[0].name")"},
           Case{R"([1])", "cannot read a list as an object"},
       }) {
    Parent p;
    auto r = DecodeRecord(c.body, p);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_NE(r.error().message().find(c.want), std::string::npos) << r.error().message();
  }
}

TEST(JsonFieldsRead, AbsentOptionalRecordStaysUnsetAndPresentOneIsMade) {
  Parent p;
  ASSERT_TRUE(DecodeRecord(R"({"lead":null})", p).ok());
  EXPECT_FALSE(p.lead.has_value());
  ASSERT_TRUE(DecodeRecord(R"({"lead":{}})", p).ok());
  EXPECT_TRUE(p.lead.has_value());
}

}  // namespace
}  // namespace vexa::json
