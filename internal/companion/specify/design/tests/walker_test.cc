// The call walker: the tokens one body gives, calls followed through the project's files, the
// depth bound and the calls of other components.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/companion/specify/design/walker.h"

namespace vexa::companion::specify::design {
namespace {

using ::testing::ElementsAre;

// A builder over the given files, showing the component `shown`; `components` are the
// project's component classes.
anatomyBuilder builderOf(const std::map<std::string, std::string>& files, const std::string& shown,
                         std::set<std::string> components) {
  anatomyBuilder b;
  for (const auto& [rel, text] : files) {
    b.src.rels.push_back(rel);
    b.src.text[rel] = text;
  }
  b.comp.name = shown;
  b.names = std::move(components);
  return b;
}

std::vector<std::string> shown(const std::vector<token>& tokens) {
  std::vector<std::string> out;
  for (const token& t : tokens) {
    std::string s = t.kind;
    for (const std::string* part : {&t.a, &t.b, &t.with}) {
      if (!part->empty()) s += ":" + *part;
    }
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> walked(anatomyBuilder& b, const std::string& path, const std::string& body) {
  walker w(b);
  w.walk(path, body, "", 0);
  return shown(w.tokens);
}

TEST(JavaWalker, TokensOfOneBody) {
  struct Case {
    std::string body;
    std::vector<std::string> want;
  } cases[] = {
      {"return effects().transitionTo(Flow::reserve).thenTransitionTo(Flow::pay);", {"to:reserve", "to:pay"}},
      {"return effects().transitionTo(\"reserve\");", {}},
      {"return effects().thenEnd();", {"end"}},
      {"return effects().thenPause();", {"pause"}},
      {"thenEndNow();", {"end"}},
      {"return row.withName(x);", {}},
      {"var o = new shop.Order(id); return new Item<>(o);", {"new:shop.Order"}},
      {"if (ok) { synchronized (lock) { foo().bar(); x.y().z(); } }", {}},
  };
  for (const Case& c : cases) {
    anatomyBuilder b = builderOf({{"Flow.java", "class Flow {}"}}, "Flow", {"Flow"});
    EXPECT_EQ(walked(b, "Flow.java", c.body), c.want) << c.body;
  }
}

TEST(JavaWalker, WithCallsAfterAFollowedSameFileCall) {
  anatomyBuilder b = builderOf(
      {{"V.java", "class V { Row rowState() { return thenPause(); } }"}}, "V", {"V"});
  EXPECT_THAT(walked(b, "V.java", "return rowState().withName(e.name()).withTotal(t);"),
              ElementsAre("pause", "with:withName", "with:withTotal"));
}

TEST(JavaWalker, FollowsSevenLevelsDownAndNotEight) {
  std::string text = "class Deep {\n";
  for (int i = 1; i <= 8; i++) {
    text += "  void m" + std::to_string(i) + "() { var x = new Level" + std::to_string(i) + "(); " +
            (i < 8 ? "m" + std::to_string(i + 1) + "(); " : "") + "}\n";
  }
  text += "}\n";
  anatomyBuilder b = builderOf({{"Deep.java", text}}, "Deep", {"Deep"});
  EXPECT_THAT(walked(b, "Deep.java", "m1();"),
              ElementsAre("new:Level1", "new:Level2", "new:Level3", "new:Level4", "new:Level5", "new:Level6",
                          "new:Level7"));
}

TEST(JavaWalker, RecursionAndCyclesWalkEachMethodOnce) {
  anatomyBuilder b = builderOf(
      {{"C.java", "class C { void a() { new A(); b(); a(); } void b() { new B(); a(); } }"}}, "C", {"C"});
  EXPECT_THAT(walked(b, "C.java", "a();"), ElementsAre("new:A", "new:B"));
  // The same method reached with another argument count is walked again; what it calls with
  // a count already seen is not.
  EXPECT_THAT(walked(b, "C.java", "a(); this.a(); C::a;"), ElementsAre("new:A", "new:B", "new:A"));
}

TEST(JavaWalker, LocalsHideFieldsOfProjectTypes) {
  const std::map<std::string, std::string> files = {
      {"shop/Shop.java", "class Shop { Cart cart; }"},
      {"shop/Cart.java", "class Cart { int total() { new Total(); return 1; } }"}};
  anatomyBuilder b = builderOf(files, "Shop", {"Shop"});
  EXPECT_THAT(walked(b, "shop/Shop.java", "return cart.total();"), ElementsAre("new:Total"));
  anatomyBuilder hidden = builderOf(files, "Shop", {"Shop"});
  EXPECT_TRUE(walked(hidden, "shop/Shop.java", "String cart = id; return cart.total();").empty());
  // A parameter declares a variable as well; the walk follows static calls on project classes.
  anatomyBuilder param = builderOf(files, "Shop", {"Shop"});
  walker w(param);
  w.walk("shop/Shop.java", "return basket.total() + Cart.total();", "Cart basket", 0);
  EXPECT_THAT(shown(w.tokens), ElementsAre("new:Total"));
}

TEST(JavaWalker, CallsOfOtherComponents) {
  const std::string body = "componentClient.forWorkflow(id).method(Checkout::start).invoke(new StartCommand(items));";
  const std::map<std::string, std::string> files = {
      {"shop/Checkout.java", "class Checkout extends Workflow { public Effect start(StartCommand c) {} }"},
      {"shop/Api.java", "class Api {}"}};
  anatomyBuilder b = builderOf(files, "Api", {"Api", "Checkout"});
  walker w(b);
  w.walk("shop/Api.java", body, "", 0);
  EXPECT_THAT(shown(w.tokens), ElementsAre("call:Checkout:start:StartCommand", "new:StartCommand"));
  std::vector<std::pair<std::string, std::string>> want = {{"Checkout", "start"}};
  EXPECT_EQ(pairs(w.tokens), want);
  // The component being shown is never its own call.
  anatomyBuilder self = builderOf(files, "Checkout", {"Api", "Checkout"});
  EXPECT_THAT(walked(self, "shop/Api.java", body), ElementsAre("new:StartCommand"));
  // A method the component's file does not hold is no call.
  anatomyBuilder missing = builderOf(files, "Api", {"Api", "Checkout"});
  EXPECT_THAT(walked(missing, "shop/Api.java", "x.method(Checkout::stop).invoke();"), ElementsAre());
}

TEST(JavaWalker, PairsKeepFirstOrderWithoutRepeats) {
  std::vector<token> tokens = {{"call", "A", "m", ""}, {"new", "X", "", ""}, {"call", "B", "n", ""},
                               {"call", "A", "m", "Y"}};
  std::vector<std::pair<std::string, std::string>> want = {{"A", "m"}, {"B", "n"}};
  EXPECT_EQ(pairs(tokens), want);
}

}  // namespace
}  // namespace vexa::companion::specify::design
