// The project test scan over a fixture project: components, classes, methods, campaigns,
// reports folded in, staleness, the signature cache and the JSON form.
#include "internal/companion/testapi/scan.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/companion/testapi/tests/fixture.h"

namespace vexa::companion::testapi {
namespace {

using namespace testing_fixture;
using Strings = std::vector<std::string>;

const Class* Find(const Project& p, std::string_view qualified) {
  for (const auto& c : p.classes) {
    if (c.qualified == qualified) return &c;
  }
  return nullptr;
}

TEST(Scan, EmptyProject) {
  TempDir d;
  auto p = Scan(d.path());
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(*EncodeProject(*p), R"({"service":"","classes":[],"components":[],"untested":[],"campaigns":[]})");
}

TEST(Scan, ShopProject) {
  TempDir d;
  MakeShop(d.path());
  auto r = Scan(d.path());
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Project& p = *r;
  EXPECT_EQ(p.service, "shop");
  ASSERT_EQ(p.components.size(), 3u);
  EXPECT_EQ(p.components[0].className, "Cart");
  EXPECT_EQ(p.components[0].id, "cart");
  EXPECT_EQ(p.components[0].kind, "Key Value Entity");
  EXPECT_EQ(p.components[1].kind, "Event Sourced Entity");
  EXPECT_EQ(p.components[1].file, "src/main/java/shop/Orders.java");
  ASSERT_EQ(p.untested.size(), 1u);
  EXPECT_EQ(p.untested[0].className, "Unused");  // only the campaign names it
  ASSERT_EQ(p.campaigns.size(), 1u);
  EXPECT_EQ(p.campaigns[0].qualified, "shop.EvalsTest");
  EXPECT_EQ(p.campaigns[0].kind, "evals");

  // Scanned classes by qualified name, then the one known only from its report; the abstract
  // base, the class without a capability and the campaign are not among them.
  ASSERT_EQ(p.classes.size(), 3u);
  EXPECT_EQ(p.classes[0].qualified, "shop.OrdersIT");
  EXPECT_EQ(p.classes[1].qualified, "shop.OrdersTest");
  EXPECT_EQ(p.classes[2].qualified, "shop.GoneTest");

  const Class& unit = p.classes[1];
  EXPECT_EQ(unit.name, "OrdersTest");
  EXPECT_EQ(unit.file, "src/test/java/shop/OrdersTest.java");
  EXPECT_EQ(unit.capabilities, Strings{"Event Sourced Entity unit test"});
  EXPECT_EQ(unit.components, Strings{"Orders"});
  EXPECT_EQ(unit.kind, "unit");
  EXPECT_EQ(unit.result, "passed");
  EXPECT_EQ(unit.ranAt, "1970-01-01T00:33:20Z");
  EXPECT_TRUE(unit.stale.empty());
  ASSERT_EQ(unit.methods.size(), 2u);  // the commented-out test is not found
  const Method& creates = unit.methods[0];
  EXPECT_EQ(creates.name, "creates");
  EXPECT_EQ(creates.from, 8);
  EXPECT_EQ(creates.line, 10);
  EXPECT_EQ(creates.source,
            "  /** Creates an order. */\n  @Test\n  public void creates() {\n"
            "    var kit = EventSourcedTestKit.of(Orders::new);\n  }");
  const Method& check = unit.methods[1];
  EXPECT_EQ(check.name, "check");
  EXPECT_EQ(check.from, 14);
  EXPECT_EQ(check.line, 16);
  EXPECT_EQ(check.source,
            "  @ParameterizedTest\n  @ValueSource(ints = {1, 2})\n"
            "  void check(int n) throws Exception {\n    var s = \"}{\";\n  }");
  EXPECT_EQ(check.capability, "Event Sourced Entity unit test");  // the class's
  EXPECT_EQ(check.components, Strings{"Orders"});
  EXPECT_EQ(check.result, "passed");
  ASSERT_TRUE(check.duration.has_value());
  EXPECT_DOUBLE_EQ(*check.duration, 0.75);  // two invocations summed
  ASSERT_TRUE(unit.duration.has_value());
  EXPECT_NEAR(*unit.duration, 0.85, 1e-9);

  const Class& it = p.classes[0];
  EXPECT_EQ(it.kind, "integration");
  EXPECT_EQ(it.capabilities, (Strings{"HTTP endpoint", "Component calls", "Service integration test"}));
  EXPECT_EQ(it.capability, "HTTP endpoint");
  EXPECT_EQ(it.components, Strings{"Cart"});
  ASSERT_EQ(it.methods.size(), 2u);
  EXPECT_EQ(it.methods[0].capability, "Component calls");
  EXPECT_EQ(it.methods[0].result, "passed");
  // The failing set-up is inherited by the method without a case of its own.
  EXPECT_EQ(it.methods[1].capability, "HTTP endpoint");
  EXPECT_EQ(it.methods[1].result, "failed");
  EXPECT_EQ(it.methods[1].message, "no database");
  EXPECT_EQ(it.methods[1].stack, "at Setup");
  EXPECT_FALSE(it.methods[1].duration.has_value());
  EXPECT_EQ(it.result, "failed");
  EXPECT_DOUBLE_EQ(*it.duration, 1.5);

  const Class& gone = p.classes[2];
  EXPECT_EQ(gone.name, "GoneTest");
  EXPECT_TRUE(gone.file.empty());
  EXPECT_EQ(gone.kind, "unit");
  ASSERT_EQ(gone.methods.size(), 1u);
  EXPECT_EQ(gone.methods[0].from, 0);

  // Member order and omissions of the JSON form.
  auto doc = nlohmann::ordered_json::parse(*EncodeProject(p));
  Strings keys;
  for (const auto& [k, v] : doc["classes"][1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"name", "qualified", "file", "capability", "capabilities", "components",
                           "stale", "kind", "result", "duration", "ranAt", "methods"}));
  keys.clear();
  for (const auto& [k, v] : doc["classes"][0]["methods"][1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"name", "capability", "components", "result", "duration", "message",
                           "stack", "from", "line", "source"}));
  EXPECT_TRUE(doc["classes"][0]["methods"][1]["duration"].is_null());
  keys.clear();
  for (const auto& [k, v] : doc["classes"][2].items()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"name", "qualified", "capability", "capabilities", "components", "stale",
                           "kind", "result", "duration", "ranAt", "methods"}));
  EXPECT_EQ(doc["components"][0].dump(),
            R"({"id":"cart","className":"Cart","kind":"Key Value Entity","file":"src/main/java/shop/Cart.java"})");
}

TEST(Scan, StaleAfterTouchingSources) {
  TempDir d;
  MakeShop(d.path());
  SetMtime(d.path() + "/src/main/java/shop/Orders.java", 3000);
  auto p = Scan(d.path());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(Find(*p, "shop.OrdersTest")->stale, Strings{"Orders"});
  EXPECT_TRUE(Find(*p, "shop.OrdersIT")->stale.empty());
  SetMtime(d.path() + "/src/test/java/shop/OrdersTest.java", 3000);
  p = Scan(d.path());
  EXPECT_EQ(Find(*p, "shop.OrdersTest")->stale, (Strings{"OrdersTest", "Orders"}));
}

TEST(Scan, CachedUntilAFileChanges) {
  TempDir d;
  MakeShop(d.path());
  ASSERT_TRUE(Scan(d.path()).ok());
  // Same size and time: the signature cannot tell, so the stored record answers.
  std::string it = d.path() + "/src/test/java/shop/OrdersIT.java";
  std::string text = Read(it);
  text.replace(text.find("lists"), 5, "listz");
  Write(it, text);
  SetMtime(it, 1000);
  EXPECT_EQ(Find(*Scan(d.path()), "shop.OrdersIT")->methods[1].name, "lists");
  // A new report file changes the signature.
  Write(d.path() + "/target/surefire-reports/TEST-shop.More.xml",
        Report("shop.More", "<testcase name=\"m\" classname=\"shop.More\"/>"));
  auto p = Scan(d.path());
  EXPECT_EQ(Find(*p, "shop.OrdersIT")->methods[1].name, "listz");
  EXPECT_NE(Find(*p, "shop.More"), nullptr);
}

TEST(Scan, OddFilesAndBytes) {
  TempDir d;
  MakeShop(d.path(), false);
  // A FIFO named like a source file is never opened (it would block the request).
  ::mkfifo((d.path() + "/src/test/java/shop/Pipe.java").c_str(), 0644);
  ::mkfifo((d.path() + "/src/main/java/shop/Pipe.java").c_str(), 0644);
  // A link is not followed, here to a test class outside the project.
  TempDir outside;
  Write(outside.path() + "/OutsideTest.java",
        "package shop;\npublic class OutsideTest extends TestKitSupport {\n  @Test\n  void t() {}\n}\n");
  fs::create_symlink(outside.path() + "/OutsideTest.java", d.path() + "/src/test/java/shop/OutsideTest.java");
  // Bytes that are not UTF-8 (a Latin-1 file) do not hide a test.
  Write(d.path() + "/src/test/java/shop/LatinTest.java",
        "package shop;\n// caf\xe9\npublic class LatinTest extends TestKitSupport {\n"
        "  @Test\n  void test(String caf\xe9) {}\n"
        "  @Test @DisplayName(\"\xe9t\xe9\") void second() { Orders.class.getName(); }\n}\n");
  auto p = Scan(d.path());
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(Find(*p, "shop.OutsideTest"), nullptr);
  const Class* latin = Find(*p, "shop.LatinTest");
  ASSERT_NE(latin, nullptr);
  EXPECT_EQ(latin->capability, "Service integration test");
  ASSERT_EQ(latin->methods.size(), 2u);
  EXPECT_EQ(latin->methods[1].name, "second");
  EXPECT_EQ(latin->methods[1].components, Strings{"Orders"});
  EXPECT_EQ(latin->result, "not-run");
  EXPECT_FALSE(latin->duration.has_value());
  // The JSON answer stays valid text.
  auto json = EncodeProject(*p);
  ASSERT_TRUE(json.ok());
  EXPECT_NO_THROW((void)nlohmann::json::parse(*json));
}

TEST(Scan, UnreadableSourceFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir d;
  MakeShop(d.path(), false);
  std::string f = d.path() + "/src/test/java/shop/OrdersTest.java";
  ::chmod(f.c_str(), 0);
  auto p = Scan(d.path());
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().message().find("OrdersTest.java"), std::string::npos) << p.error().message();
  EXPECT_NE(p.error().message().find("permission denied"), std::string::npos) << p.error().message();
}

TEST(Scan, ReferencesAmongManyComponents) {
  TempDir d;
  // More components than one alternation pattern of their names could hold.
  for (int i = 0; i < 3000; ++i) {
    Write(d.path() + "/src/main/java/shop/C" + std::to_string(i) + ".java",
          "@Component(id = \"c" + std::to_string(i) + "\")\npublic class Component" + std::to_string(i) +
              "LongEnoughName extends View {}\n");
  }
  Write(d.path() + "/src/test/java/shop/ManyTest.java",
        "package shop;\npublic class ManyTest extends TestKitSupport {\n  @Test\n  void t() {\n"
        "    x(Component2999LongEnoughName .class, Component7LongEnoughName::new, "
        "Component8LongEnoughName.classic, XComponent9LongEnoughName::new, Component10LongEnoughName_::x);\n  }\n}\n");
  auto p = Scan(d.path());
  ASSERT_TRUE(p.ok());
  ASSERT_NE(Find(*p, "shop.ManyTest"), nullptr);
  EXPECT_EQ(Find(*p, "shop.ManyTest")->components,
            (Strings{"Component2999LongEnoughName", "Component7LongEnoughName"}));
  EXPECT_EQ(p->untested.size(), 2998u);
}

TEST(Scan, KindByName) {
  for (const char* n : {"ITOrders", "OrdersIT", "OrdersITCase", "OrdersIntegrationTest", "ITemsTest", "IT"}) {
    EXPECT_EQ(KindByName(n), "integration") << n;
  }
  for (const char* n : {"OrdersTest", "Item", "OrdersITest", ""}) EXPECT_EQ(KindByName(n), "unit") << n;
}

}  // namespace
}  // namespace vexa::companion::testapi
