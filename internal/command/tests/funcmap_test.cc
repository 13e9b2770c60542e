// Template functions of log lines: abbreviated logger names and terminal styles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/command/funcmap.h"
#include "internal/template/template.h"

namespace vexa::command {
namespace {

TEST(AbbreviateLogger, ShortensFromTheLeftKeepingTheLastPart) {
  struct Case {
    long long length;
    std::string name;
    std::string want;
  };
  const std::vector<Case> cases = {
      {20, "com.example.shop.ShoppingCartService", "c.e.s.ShoppingCartSe"},
      {5, "a.b.c.d.e.f", "d.e.f"},
      {4, "aa.bb.cc", ".b.c"},
      {0, "aa.bb", ""},
      {-1, "a", ""},
      {36, "com.example.shop.ShoppingCartService", "com.example.shop.ShoppingCartService"},
      {100, "short", "short"},
      {3, "NoDotsAtAll", "NoD"},
      {10, "com.example.Main", "c.exa.Main"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(abbreviateLogger(c.length, c.name), c.want) << c.length << " " << c.name;
  }
}

TEST(Styled, WrapsWhenColourIsOnAndStripsCodesWhenOff) {
  EXPECT_EQ(Styled(31, "x", true), "\033[31mx\033[0m");
  EXPECT_EQ(Styled(1, "bold", false), "bold");
  EXPECT_EQ(Styled(32, "\033[31mred\033[0m text", false), "red text");
  // Text that only looks like an escape stays.
  EXPECT_EQ(Styled(32, "a[31mb", false), "a[31mb");
}

TEST(FuncMap, OffersColoursAttributesAndAbbr) {
  const tmpl::FuncMap& funcs = FuncMap();
  for (const char* name : {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
                           "bgBlack", "bgRed", "bgGreen", "bgYellow", "bgBlue", "bgMagenta",
                           "bgCyan", "bgWhite", "bold", "italic", "underline", "abbr"}) {
    EXPECT_NE(funcs.Find(name), nullptr) << name;
  }
  // Standard output of a test is not a terminal, so colours are off.
  auto t = tmpl::Template::Parse("log", "{{ red .Level }} {{ abbr 10 .Logger }}: {{ bold 42 }}",
                                 funcs);
  ASSERT_TRUE(t.ok()) << t.error().message();
  std::string out;
  auto r = t->Execute(out, tmpl::Value::MakeMap({{"Level", tmpl::Value::String("INFO")},
                                                 {"Logger", tmpl::Value::String("com.example.Main")}}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(out, "INFO c.exa.Main: 42");
}

}  // namespace
}  // namespace vexa::command
