// Flag values and their text rules: list flags across occurrences, key=value maps, integers
// and switches, parsed as the command line gives them.
#include <gtest/gtest.h>

#include "internal/cli/flags.h"

namespace vexa::cli {
namespace {

struct ListCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> slice;
  std::vector<std::string> array;
  std::map<std::string, std::string> map;
  std::string error;
};

class ListFlagsTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListFlagsTest, OccurrencesReplaceDefaultThenAccumulate) {
  const ListCase& c = GetParam();
  FlagSet set;
  std::vector<std::string> slice, array;
  std::map<std::string, std::string> map;
  set.StringSlice(&slice, "regions", {"eu"}, "");
  set.StringArray(&array, "tag", {"default"}, "");
  set.StringToString(&map, "labels", {{"team", "core"}}, "");
  FlagView view;
  for (const auto& f : set.flags()) view.Add(f.get());
  auto parsed = ParseFlags(view, c.args);
  if (!c.error.empty()) {
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(slice, c.slice);
  EXPECT_EQ(array, c.array);
  EXPECT_EQ(map, c.map);
}

using Map = std::map<std::string, std::string>;
using List = std::vector<std::string>;
INSTANTIATE_TEST_SUITE_P(
    Cases, ListFlagsTest,
    ::testing::ValuesIn(std::vector<ListCase>{
        {"DefaultsKept", {}, {"eu"}, {"default"}, {{"team", "core"}}, ""},
        {"SliceSplitsAndAppends", {"--regions", "a,b", "--regions=c"}, {"a", "b", "c"}, {"default"},
         {{"team", "core"}}, ""},
        {"SliceCsvQuoting", {"--regions", "\"a,b\",c,\"say \"\"hi\"\"\""},
         {"a,b", "c", "say \"hi\""}, {"default"}, {{"team", "core"}}, ""},
        {"SliceEmptyValueClears", {"--regions="}, {}, {"default"}, {{"team", "core"}}, ""},
        {"SliceBareQuote", {"--regions", "a\"b"}, {}, {}, {},
         "invalid argument \"a\\\"b\" for \"--regions\" flag: parse error on line 1, column 2: "
         "bare \" in non-quoted-field"},
        {"SliceUnclosedQuote", {"--regions", "\"a,b"}, {}, {}, {},
         "invalid argument \"\\\"a,b\" for \"--regions\" flag: parse error on line 1, column 5: "
         "extraneous or missing \" in quoted-field"},
        {"ArrayNeverSplits", {"--tag", "a,b", "--tag", "c"}, {"eu"}, {"a,b", "c"},
         {{"team", "core"}}, ""},
        {"MapMergesOccurrences", {"--labels", "a=1,b=2", "--labels", "c=3"}, {"eu"}, {"default"},
         {{"a", "1"}, {"b", "2"}, {"c", "3"}}, ""},
        {"MapSinglePairKeepsCommas", {"--labels", "a=b,c"}, {"eu"}, {"default"},
         {{"a", "b,c"}}, ""},
        {"MapValueWithEquals", {"--labels", "a=x=y,b=2"}, {"eu"}, {"default"},
         {{"a", "x=y"}, {"b", "2"}}, ""},
        {"MapWithoutEquals", {"--labels", "novalue"}, {}, {}, {},
         "invalid argument \"novalue\" for \"--labels\" flag: novalue must be formatted as "
         "key=value"},
        {"MapOnePairWithoutEquals", {"--labels", "a=1,b,c=2"}, {}, {}, {},
         "invalid argument \"a=1,b,c=2\" for \"--labels\" flag: b must be formatted as key=value"},
    }),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST(ScalarFlags, IntegerAndSwitchTexts) {
  struct Case {
    std::string flag;
    std::string value;
    std::string shown;  // value's text after the set, or the error
  };
  for (const Case& c : std::vector<Case>{
           {"n", "42", "42"},
           {"n", "-0x1f", "-31"},
           {"n", "0o17", "15"},
           {"n", "017", "15"},
           {"n", "0b101", "5"},
           {"n", "1_000", "1000"},
           {"n", "1__0", "strconv.ParseInt: parsing \"1__0\": invalid syntax"},
           {"n", "08", "strconv.ParseInt: parsing \"08\": invalid syntax"},
           {"n", "0x", "strconv.ParseInt: parsing \"0x\": invalid syntax"},
           {"n", "3000000000", "strconv.ParseInt: parsing \"3000000000\": value out of range"},
           {"big", "9223372036854775807", "9223372036854775807"},
           {"big", "-9223372036854775808", "-9223372036854775808"},
           {"big", "9223372036854775808",
            "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
           {"yes", "T", "true"},
           {"yes", "0", "false"},
           {"yes", "yes", "strconv.ParseBool: parsing \"yes\": invalid syntax"},
       }) {
    FlagSet set;
    set.Int(nullptr, "n", 0, "");
    set.Int64(nullptr, "big", 0, "");
    set.Bool(nullptr, "yes", false, "");
    Flag* f = set.Lookup(c.flag);
    auto r = f->value().Set(c.value);
    EXPECT_EQ(r.ok() ? f->value().String() : r.error().message(), c.shown) << c.value;
  }
}

TEST(ParseFlags, PositionalsAndDoubleDash) {
  FlagSet set;
  bool verbose = false;
  set.Bool(&verbose, "verbose", false, "").Short('v');
  FlagView view;
  view.Add(set.Lookup("verbose"));
  auto parsed = ParseFlags(view, {"a", "-", "-v", "b", "--", "--verbose", "-x"});
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->args, (List{"a", "-", "b", "--verbose", "-x"}));
  EXPECT_EQ(parsed->args_len_at_dash, 3);
  EXPECT_TRUE(verbose);

  auto bad = ParseFlags(view, {"---v"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "bad flag syntax: ---v");
}

}  // namespace
}  // namespace vexa::cli
