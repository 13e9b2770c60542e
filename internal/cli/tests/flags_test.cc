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

TEST(ScalarFlags, NumberAndSwitchTexts) {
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
           {"u", "0644", "420"},
           {"u", "4294967295", "4294967295"},
           {"u", "4294967296", "strconv.ParseInt: parsing \"4294967296\": value out of range"},
           {"u", "-1", "strconv.ParseInt: parsing \"-1\": invalid syntax"},
           {"yes", "T", "true"},
           {"yes", "0", "false"},
           {"yes", "yes", "strconv.ParseBool: parsing \"yes\": invalid syntax"},
           {"f", "12.345", "12.345"},
           {"f", "+0.10", "0.1"},
           {"f", "-1.", "-1"},
           {"f", ".5", "0.5"},
           {"f", "1e6", "1e+06"},
           {"f", "123456", "123456"},
           {"f", "1E-5", "1e-05"},
           {"f", "", "strconv.ParseFloat: parsing \"\": invalid syntax"},
           {"f", "1,5", "strconv.ParseFloat: parsing \"1,5\": invalid syntax"},
           {"f", " 1", "strconv.ParseFloat: parsing \" 1\": invalid syntax"},
           {"f", "+-1", "strconv.ParseFloat: parsing \"+-1\": invalid syntax"},
           {"f", "0x1p-2", "strconv.ParseFloat: parsing \"0x1p-2\": invalid syntax"},
           {"f", "1e400", "strconv.ParseFloat: parsing \"1e400\": value out of range"},
           {"f", "NaN", "strconv.ParseFloat: parsing \"NaN\": not a finite number"},
           {"f", "-Inf", "strconv.ParseFloat: parsing \"-Inf\": not a finite number"},
           {"f", "infinity", "strconv.ParseFloat: parsing \"infinity\": not a finite number"},
       }) {
    FlagSet set;
    set.Int(nullptr, "n", 0, "");
    set.Int64(nullptr, "big", 0, "");
    set.Uint32(nullptr, "u", 0, "");
    set.Bool(nullptr, "yes", false, "");
    set.Float64(nullptr, "f", 0, "");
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

TEST(ScalarFlags, FloatFlag_BindsItsTarget_HelpShowsTheShortestDefault) {
  FlagSet set;
  double margin = 7;
  set.Float64(&margin, "margin", 0.05, "allowed difference");
  set.Float64(nullptr, "zero", 0, "no default shown");
  EXPECT_EQ(margin, 0.05);
  ASSERT_TRUE(set.Set("margin", "0.25").ok());
  EXPECT_EQ(margin, 0.25);
  EXPECT_EQ(*set.Lookup("margin")->Get<double>(), 0.25);
  EXPECT_EQ(FlagUsages({set.Lookup("margin"), set.Lookup("zero")}),
            "      --margin float   allowed difference (default 0.05)\n"
            "      --zero float     no default shown\n");
}

// Secret flags as they appear on a command line: the value goes, the flag stays, and a
// key-value secret keeps its key.
TEST(MaskSecretFlags, MasksTheValueInEveryForm) {
  FlagSet set;
  set.String(nullptr, "password", "", "").Short('p').Secret();
  set.StringArray(nullptr, "literal", {}, "").Short('l').Secret(/*keep_key=*/true);
  set.String(nullptr, "name", "", "").Short('n');
  set.Bool(nullptr, "force", false, "").Short('f');
  FlagView view;
  for (const auto& f : set.flags()) view.Add(f.get());
  struct Case {
    List typed;
    List shown;
  };
  for (const Case& c : std::vector<Case>{
           {{"--password", "hunter2", "x"}, {"--password", "***", "x"}},
           {{"--password=hunter2"}, {"--password=***"}},
           {{"--password="}, {"--password=***"}},
           {{"-p", "hunter2"}, {"-p", "***"}},
           {{"-phunter2"}, {"-p***"}},
           {{"-p=hunter2"}, {"-p=***"}},
           {{"-fp", "hunter2"}, {"-fp", "***"}},
           {{"-fphunter2"}, {"-fp***"}},
           {{"--literal", "DB_PASS=s=cr,et"}, {"--literal", "DB_PASS=***"}},
           {{"--literal=DB_PASS=secret", "-l", "novalue"}, {"--literal=DB_PASS=***", "-l", "***"}},
           {{"--name", "--password"}, {"--name", "--password"}},  // a value, not a flag
           {{"--name", "web", "--force", "hunter2"}, {"--name", "web", "--force", "hunter2"}},
           {{"--unknown", "hunter2"}, {"--unknown", "hunter2"}},
           {{"--", "--password", "hunter2"}, {"--", "--password", "hunter2"}},
           {{"--password"}, {"--password"}},
       }) {
    EXPECT_EQ(MaskSecretFlags(view, c.typed), c.shown) << ::testing::PrintToString(c.typed);
  }
}

}  // namespace
}  // namespace vexa::cli
