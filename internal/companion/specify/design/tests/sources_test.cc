// The Java source model over fixture trees written by the tests, and configuration flattening.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/companion/specify/design/sources.h"
#include "internal/records/tests/temp_folder.h"

namespace vexa::companion::specify::design {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class JavaModel : public ::testing::Test {
 protected:
  void Java(const std::string& rel, const std::string& text) { folder_.Write("src/main/java/" + rel, text); }
  javaSources Read() {
    auto m = readJavaSources(folder_.dir());
    EXPECT_TRUE(m.ok()) << m.error().message();
    return m.ok() ? std::move(m).value() : javaSources{};
  }
  records::TempFolder folder_;
};

TEST_F(JavaModel, ReadsRecordsEnumsAndDeclarations) {
  Java("shop/domain/Order.java",
       "package shop.domain;\r\n// record Hidden(int x) {}\r\n"
       "public record Order(@Description(\"Its id\") String id, List<Line> lines, Status status) {\r\n"
       "  public record Line(String sku, int qty) {}\r\n  public record Empty() {}\r\n}\r\n");
  Java("shop/domain/Status.java", "public enum Status { @Deprecated OPEN(\"o\"), CLOSED, }\n");
  Java("shop/Pair.java", "public class Pair<T> { T first; }\n");
  javaSources m = Read();
  EXPECT_THAT(m.rels, ElementsAre("shop/Pair.java", "shop/domain/Order.java", "shop/domain/Status.java"));
  EXPECT_EQ(m.text["shop/domain/Order.java"].find('\r'), std::string::npos);
  EXPECT_EQ(m.declared.count("Hidden"), 0u);
  EXPECT_EQ(m.declared.count("Pair"), 1u);
  EXPECT_THAT(m.records["Empty"]["shop/domain/Order.java"], IsEmpty());
  EXPECT_THAT(m.enums["Status"]["shop/domain/Status.java"], ElementsAre("OPEN", "CLOSED"));

  auto shapes = m.types({"Order", "T"}, "shop/domain/Order.java");
  ASSERT_EQ(shapes.count("Order"), 1u);
  EXPECT_EQ(shapes["Order"].fields[0], (Field{"id", "String", "Its id"}));
  EXPECT_EQ(shapes.count("Line"), 1u);
  EXPECT_TRUE(shapes["Status"].isEnum);
  EXPECT_THAT(shapes["Status"].constants, ElementsAre("OPEN", "CLOSED"));
  EXPECT_EQ(shapes.count("T"), 0u);
  EXPECT_EQ(shapes.count("String"), 0u);
  EXPECT_EQ(m.fileOf("Order"), "shop/domain/Order.java");
  EXPECT_EQ(m.fileOf("Rder"), "");
}

TEST_F(JavaModel, SameRecordInTwoFilesTakesTheContextThenDomainThenFirst) {
  Java("a/Money.java", "record Money(long a) {}\n");
  Java("b/domain/Money.java", "record Money(long b) {}\n");
  Java("c/Money.java", "record Money(long c) {}\n");
  javaSources m = Read();
  EXPECT_EQ(m.types({"Money"}, "c/Money.java")["Money"].fields[0].name, "c");
  EXPECT_EQ(m.types({"Money"}, "z/Other.java")["Money"].fields[0].name, "b");
  Java("b/domain/Money.java", "class NotARecord {}\n");
  m = Read();
  EXPECT_EQ(m.types({"Money"}, "z/Other.java")["Money"].fields[0].name, "a");
}

TEST_F(JavaModel, EventsAndCallers) {
  Java("shop/Cart.java",
       "class Cart extends EventSourcedEntity<State, Event> {\n"
       "  @TypeName(\"item-added\") record ItemAdded(String sku, int qty) {}\n"
       "  @TypeName(\"checked-out\")\n  record CheckedOut() {}\n}\n");
  Java("shop/Api.java", "class Api { void a() { x(Cart::addItem); y(Cart::addItem, Cart::checkout); } }\n");
  Java("shop/Helper.java", "class Helper { void h() { z(Cart::remove); } }\n");
  Java("shop/Jobs.java", "class Jobs { Helper helper; void j() { Cart::addItem; } }\n");
  Java("shop/Loose.java", "class Loose { void l() { Cart::addItem; } }\n");
  javaSources m = Read();
  auto events = m.eventsOf("Cart");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (EventRecord{"item-added", "ItemAdded", {{"sku", "String", ""}, {"qty", "int", ""}}}));
  EXPECT_EQ(events[1].name, "CheckedOut");
  EXPECT_THAT(events[1].fields, IsEmpty());
  EXPECT_EQ(m.allEvents()["checked-out"], "CheckedOut");
  EXPECT_THAT(m.eventsOf("Nowhere"), IsEmpty());

  // Helper names Cart::remove for Jobs, the component that names Helper; Loose is no component
  // and is named by none.
  auto callers = m.callers("Cart", {"Cart", "Api", "Jobs"});
  EXPECT_THAT(callers["addItem"], ElementsAre("Api", "Jobs"));
  EXPECT_THAT(callers["checkout"], ElementsAre("Api"));
  EXPECT_THAT(callers["remove"], ElementsAre("Jobs"));
}

TEST_F(JavaModel, MissingSourceRootIsEmptyAndALinkIsNotFollowed) {
  EXPECT_THAT(Read().rels, IsEmpty());
  folder_.Write("elsewhere/Out.java", "record Out(int x) {}\n");
  Java("shop/In.java", "record In(int x) {}\n");
  std::filesystem::create_symlink(folder_.Path("elsewhere/Out.java"), folder_.Path("src/main/java/shop/Out.java"));
  std::filesystem::create_directory_symlink(folder_.Path("elsewhere"), folder_.Path("src/main/java/linked"));
  EXPECT_THAT(Read().rels, ElementsAre("shop/In.java"));
}

TEST(FlatConf, FirstValueStandsAndSubstitutionsAreLeftOut) {
  auto conf = flatConf(
      "service {\r\n  port = 9000\r\n  \"name\" = \"shop\"\r\n  secret = ${?SECRET}\r\n"
      "  inner = {\n    depth = 2\n  }\n}\nservice.port = 1\ntop = x\nnot a pair\n");
  EXPECT_EQ(conf["service.port"], "9000");
  EXPECT_EQ(conf["service.name"], "shop");
  EXPECT_EQ(conf["service.inner.depth"], "2");
  EXPECT_EQ(conf["top"], "x");
  EXPECT_EQ(conf.count("service.secret"), 0u);
  EXPECT_EQ(conf.size(), 4u);
}

}  // namespace
}  // namespace vexa::companion::specify::design
