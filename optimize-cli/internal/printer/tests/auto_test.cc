// Automatic views of free JSON answers, printed through the printer.
#include <gtest/gtest.h>

#include <sstream>

#include "optimize-cli/internal/printer/printer.h"

namespace vexa::optimize::printer {
namespace {

json::Any Float(std::string_view text) { return json::ParseAny(text, json::Numbers::kFloat).value(); }

struct Printed {
  std::string out, err;
};
Printed Show(std::string_view json) {
  std::ostringstream out, err;
  Printer p;
  p.Out = &out;
  p.Err = &err;
  const json::Any v = Float(json);
  EXPECT_TRUE(p.Print(Data::Json(v), Auto(v)).ok());
  return {out.str(), err.str()};
}

TEST(AutoView, ObjectBecomesLabelledPairs) {
  const View v = Auto(Float(R"({"name": "a", "tags": ["x", "y"], "meta": {"k": 1}})"));
  const auto* f = std::get_if<Fields>(&v);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Pairs, (std::vector<Pair>{{"meta", ""},
                                         {"  k", "1"},
                                         {"name", "a"},
                                         {"tags", "2 item(s)"},
                                         {"  [0]", "x"},
                                         {"  [1]", "y"}}));
  EXPECT_EQ(Show(R"({"e": {}, "l": [], "o": [{"b": 1, "a": "x", "n": {}}]})").out,
            "e      \xE2\x80\x94\nl      \xE2\x80\x94\no      1 item(s)\n"
            "  [0]  a=x  b=1\n");
}

TEST(AutoView, ArrayOfObjectsBecomesATable) {
  EXPECT_EQ(Show(R"([{"id": "r1", "ok": true, "n": 2.5}, {"id": "r2"}])").out,
            "ID  N    OK\n"
            "r1  2.5  yes\n"
            "r2  \xE2\x80\x94    \xE2\x80\x94\n");
  EXPECT_EQ(Show(R"([{"x": [1]}, {"y": {"k": false}}])").out,
            "[0]      \n"
            "  x      1 item(s)\n"
            "    [0]  1\n"
            "[1]      \n"
            "  y      \n"
            "    k    no\n");
}

TEST(AutoView, OtherValues) {
  EXPECT_EQ(Show("null").out, "(no content)\n");
  EXPECT_EQ(Show("{}").out, "");
  EXPECT_EQ(Show(R"(["a", "b"])").out, "a\nb\n");
  EXPECT_EQ(Show(R"([[1,2], "", null])").out, "[1,2]\n\n\xE2\x80\x94\n");
  const Printed empty = Show("[]");
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "no matching items\n");
}

TEST(AutoScalar, Numbers) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : {Case{"3.0", "3"}, Case{"2.5", "2.5"}, Case{"1e-6", "0.000001"},
                        Case{"1e21", "1000000000000000000000"}, Case{"-0.25", "-0.25"},
                        Case{"12345678901234567890", "12345678901234567890"},
                        Case{"9007199254740993", "9007199254740993"}, Case{"1e300", ""},
                        Case{"\"\"", "\xE2\x80\x94"}, Case{"false", "no"}}) {
    const std::string got = scalar(Float(c.in));
    if (std::string(c.in) == "1e300") {
      EXPECT_EQ(got, "1" + std::string(300, '0'));
    } else {
      EXPECT_EQ(got, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace vexa::optimize::printer
