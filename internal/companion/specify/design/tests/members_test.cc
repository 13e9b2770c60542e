// The member scanner and the per-file tables: lexical routines, method declarations of every
// shape a service's code uses, overloads, variable types and the choice among same-named files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/companion/specify/design/members.h"
#include "internal/companion/specify/design/patterns.h"

namespace vexa::companion::specify::design {
namespace {

using ::testing::ElementsAre;

std::ptrdiff_t len(std::string_view s) { return static_cast<std::ptrdiff_t>(s.size()); }

TEST(JavaMembers, SkipStatementStopsAtTheTopLevelSemicolon) {
  const std::string t = "a = f(x; y); b;";
  EXPECT_EQ(skipStatement(t, 0, len(t)), static_cast<std::ptrdiff_t>(t.find(" b;")));
  EXPECT_EQ(skipStatement("a = b", 0, 5), 5);
  // A closing bracket of an enclosing block also ends the search below depth zero.
  EXPECT_EQ(skipStatement("x) ; y", 0, 6), 4);
  // A semicolon inside a character literal or a string is not a statement end.
  const std::string lit = "c = ';' + \";\"; d;";
  EXPECT_EQ(skipStatement(lit, 0, len(lit)), static_cast<std::ptrdiff_t>(lit.find(" d;")));
  EXPECT_EQ(skipSpace(" \t\r\nx", 0, 5), 4);
  EXPECT_EQ(skipSpace("   ", 0, 3), 3);
}

TEST(JavaMembers, BlankStringsKeepsLengthAndPositions) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"(s = "a;b";)", R"(s = "   ";)"},
      {"c = 'c';", "c = '' ;"},
      {R"(c = '\'';)", "c = ''  ;"},
      {R"(t = """x;y""";)", R"(t = "       ";)"},
      {R"(e = "";)", R"(e = "";)"},
      // A character literal cut short by a line end takes the line end with it.
      {"a = 'x\nb;", "a = '' b;"},
      {"a = 'xy\nb;", "a = ''  b;"},
      {R"(u = "never closed)", R"(u = "           ")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blankStrings(c.in), c.want) << c.in;
    EXPECT_EQ(blankStrings(c.in).size(), c.in.size()) << c.in;
  }
  const std::string body = R"(persist(new A(";")); next();)";
  const std::string b = blankStrings(body);
  EXPECT_EQ(skipStatement(b, 0, len(b)), static_cast<std::ptrdiff_t>(body.find(" next")));
}

TEST(JavaMembers, ArityCountsTopLevelArguments) {
  struct Case {
    std::string in;
    int want;
  } cases[] = {
      {"()", 0}, {"(  )", 0}, {"(a, f(b, c))", 2}, {"(Map<String, Integer> m)", 1}, {"(a, b", -1}, {"(\"a,b\", 'c')", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(arity(c.in, 0), c.want) << c.in;
}

std::vector<javaMethod> scan(const std::string& text) {
  std::vector<javaMethod> out;
  scanMembers(text, 0, len(text), "", out);
  return out;
}

std::vector<std::string> names(const std::vector<javaMethod>& ms) {
  std::vector<std::string> out;
  for (const javaMethod& m : ms) out.push_back(m.owner + "." + m.name);
  return out;
}

TEST(JavaMembers, GenericStaticMethod) {
  auto ms = scan("public class Sorts {\n  @SuppressWarnings(\"x\")\n  public static <T extends Comparable<T>> List<T> sort(List<T> in) {\n"
                 "    return in;\n  }\n  Sorts() {}\n}\n");
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].name, "sort");
  EXPECT_EQ(ms[0].ret, "List<T>");
  EXPECT_EQ(ms[0].params, "List<T> in");
  EXPECT_EQ(ms[0].annotations, "@SuppressWarnings(\"x\")\n  ");
  EXPECT_EQ(ms[0].body, "\n    return in;\n  ");
  EXPECT_EQ(ms[0].owner, "Sorts");
  EXPECT_TRUE(ms[0].isPublic);
  // A constructor has no return type and is not public here.
  EXPECT_EQ(ms[1].name, "Sorts");
  EXPECT_EQ(ms[1].ret, "");
  EXPECT_FALSE(ms[1].isPublic);
}

TEST(JavaMembers, ScannerCases) {
  struct Case {
    std::string name, text;
    std::vector<std::string> want;
  } cases[] = {
      {"nested type owns its methods",
       "class Outer { static class Inner { void in() {} } void out() {} }", {"Inner.in", "Outer.out"}},
      {"anonymous classes are never listed",
       "class A { Runnable r = new Runnable() { public void run() {} }; void m() { new Thread() { void x() {} }; } }",
       {"A.m"}},
      {"interface and annotation members",
       "interface Repo { Order get(String id); }\n@interface Size { int size() default 10; }", {"Repo.get", "Size.size"}},
      {"enum with members", "enum Status { OPEN, CLOSED; boolean done() { return this == CLOSED; } }", {"Status.done"}},
      {"enum without members", "enum Status { OPEN, CLOSED }", {}},
      {"enum constants with bodies", "enum Op { ADD(\"+;\") { int f() { return 1; } }; int g() { return 0; } }", {"Op.g"}},
      {"record header", "record Point(int x, int y) implements Shape { int sum() { return x + y; } }", {"Point.sum"}},
      {"throws clause", "class A { void m() throws IOException, X { } int n() { return 1; } }", {"A.m", "A.n"}},
      {"initialisers and fields skipped",
       "class A { static { init(); } { x(); } int[] a = {1, 2}; String s; void m() {} }", {"A.m"}},
      {"unclosed type body", "class A { void m() {}", {}},
      {"unclosed parameter list keeps what came before",
       "class A { void a() {} void b( int x; }\nclass B { void c() {} }", {"A.a", "B.c"}},
      {"parameter list followed by nothing",
       "class O { class A { void a() {} void b() } void after() {} }", {"A.a", "O.after"}},
      {"package and imports", "package a.b;\nimport x.Y;\nclass A { void m() {} }", {"A.m"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(scan(c.text)), c.want) << c.name;
  auto ann = scan("@interface Size { int size() default 10; }");
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_EQ(ann[0].ret, "int");
  EXPECT_EQ(ann[0].body, "");
}

javaSources sourcesOf(std::map<std::string, std::string> files) {
  javaSources s;
  for (const auto& [rel, text] : files) {
    s.rels.push_back(rel);
    s.text[rel] = text;
  }
  return s;
}

TEST(JavaMembers, TablesAreCachedPerSources) {
  javaSources s = sourcesOf({{"shop/Cart.java", "class Cart { int total() { return 1; } Cart() {} }"}});
  const auto& first = methodsOf(s, "shop/Cart.java");
  EXPECT_THAT(names(first), ElementsAre("Cart.total", "Cart.Cart"));
  // A second call reads the cache, even when the text changed meanwhile.
  s.text["shop/Cart.java"] = "class Cart {}";
  EXPECT_EQ(&methodsOf(s, "shop/Cart.java"), &first);
  EXPECT_TRUE(methodsOf(s, "missing.java").empty());
  EXPECT_EQ(s.parsed.count("missing.java"), 1u);
  // Constructors have no return type and are never taken by name.
  EXPECT_TRUE(methodsNamed(s, "shop/Cart.java", "Cart").empty());
  EXPECT_EQ(methodsNamed(s, "shop/Cart.java", "total").size(), 1u);
}

TEST(JavaMembers, OverloadsByArgumentCount) {
  javaMethod one{"apply", "int", "int a", "", "", "F", false};
  javaMethod two{"apply", "int", "int a, Map<K, V> b", "", "", "F", false};
  EXPECT_EQ(overloads({one, two}, 1).size(), 1u);
  EXPECT_EQ(overloads({one, two}, 1)[0].params, "int a");
  EXPECT_EQ(overloads({one, two}, 2)[0].params, "int a, Map<K, V> b");
  EXPECT_EQ(overloads({one, two}, 3).size(), 2u);
  EXPECT_EQ(overloads({one, two}, -1).size(), 2u);
}

TEST(JavaMembers, FieldTypesTakeTheFirstProjectType) {
  const std::string text =
      "class Shop { private final OrderRepo repo; String name = \"Cart cart;\"; List<Order> orders;\n"
      " void m(Cart c) { String repo = x; } }";
  javaSources with = sourcesOf({{"shop/Shop.java", text}, {"shop/OrderRepo.java", ""}, {"shop/Cart.java", ""}});
  const auto& types = fieldTypes(with, "shop/Shop.java");
  EXPECT_EQ(types, (std::map<std::string, std::string>{{"c", "Cart"}, {"repo", "OrderRepo"}}));
  EXPECT_EQ(&fieldTypes(with, "shop/Shop.java"), &types);
  javaSources without = sourcesOf({{"shop/Shop.java", text}});
  EXPECT_TRUE(fieldTypes(without, "shop/Shop.java").empty());
}

TEST(JavaMembers, FirstRelPrefersTheReferrerThenDomain) {
  const std::map<std::string, int> plain = {{"b/Order.java", 1}, {"a/Order.java", 2}};
  EXPECT_EQ(firstRel(plain, "z/Other.java"), "a/Order.java");
  EXPECT_EQ(firstRel(plain, "b/Order.java"), "b/Order.java");
  const std::map<std::string, int> domain = {{"a/Order.java", 1}, {"x/domain/Order.java", 2}};
  EXPECT_EQ(firstRel(domain, ""), "x/domain/Order.java");
  const std::map<std::string, int> top = {{"a/Order.java", 1}, {"domain/Order.java", 2}};
  EXPECT_EQ(firstRel(top, ""), "domain/Order.java");
}

// A byte that is not UTF-8 (a Latin-1 source file) must not hide a declaration from a pattern
// that steps over it.
TEST(JavaMembers, Latin1BytesDoNotHideMatches) {
  javaSources s = sourcesOf({{"S.java", "class S { Cart<Caf\xe9> cart; }"}, {"Cart.java", ""}});
  EXPECT_EQ(fieldTypes(s, "S.java"), (std::map<std::string, std::string>{{"cart", "Cart"}}));
  RE2 utf8(patterns().reTypedVar.pattern());
  EXPECT_FALSE(RE2::PartialMatch("Cart<Caf\xe9> cart;", utf8));
}

}  // namespace
}  // namespace vexa::companion::specify::design
