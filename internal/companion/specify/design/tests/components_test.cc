// The component list over fixture Java trees: kinds, ids, purposes, routes, consumes, calls
// and the code excerpt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/json_writer.h"
#include "internal/companion/specify/design/components.h"
#include "internal/records/tests/temp_folder.h"

namespace vexa::companion::specify::design {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DesignComponents : public ::testing::Test {
 protected:
  void Java(const std::string& rel, const std::string& text) { folder_.Write("src/main/java/" + rel, text); }
  std::vector<ComponentView> List() {
    auto listed = components(folder_.dir());
    EXPECT_TRUE(listed.ok()) << listed.error().message();
    return listed.ok() ? listed->components : std::vector<ComponentView>{};
  }
  records::TempFolder folder_;
};

TEST_F(DesignComponents, ListsKindsIdsAndPurposesByPath) {
  Java("shop/view/OrdersByCustomer.java",
       "package shop.view;\n\n/**\n * Orders of one customer, newest first. Kept by the {@link OrderEntity} events.\n */\n"
       "@Component(id = \"orders-by-customer\")\npublic class OrdersByCustomer extends View {\n"
       "  @Consume.FromEventSourcedEntity(OrderEntity.class)\n"
       "  public static class Rows extends TableUpdater<Row> {}\n}\n");
  Java("shop/agent/Helper.java",
       "/** Answers <b>shoppers</b> questions.\n * More text. */\n@Component(id = \"helper\")\n"
       "public final class Helper extends Agent {}\n");
  Java("shop/flow/Checkout.java",
       "/** Takes an order through payment */\n@Component(id = \"checkout\")\n"
       "public class Checkout extends Workflow<State> {\n"
       "  void run() { client.forEventSourcedEntity(id).method(OrderEntity::pay); this.x(Checkout::step); }\n}\n");
  Java("shop/domain/OrderEntity.java",
       "@Component(id = \"order\")\npublic class OrderEntity extends EventSourcedEntity<Order, Event> {}\n");
  std::vector<ComponentView> list = List();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].file, "src/main/java/shop/agent/Helper.java");
  EXPECT_EQ(list[0].kind, "Agent");
  EXPECT_EQ(list[0].id, "helper");
  EXPECT_EQ(list[0].purpose, "Answers shoppers questions.");
  EXPECT_EQ(list[1].name, "OrderEntity");
  EXPECT_EQ(list[1].kind, "Event sourced entity");
  EXPECT_EQ(list[2].name, "Checkout");
  EXPECT_EQ(list[2].kind, "Workflow");
  EXPECT_EQ(list[2].purpose, "Takes an order through payment");
  EXPECT_THAT(list[2].calls, ElementsAre("OrderEntity"));
  EXPECT_EQ(list[3].name, "OrdersByCustomer");
  EXPECT_EQ(list[3].kind, "View");
  EXPECT_EQ(list[3].id, "orders-by-customer");
  EXPECT_EQ(list[3].purpose, "Orders of one customer, newest first.");
  EXPECT_THAT(list[3].consumes, ElementsAre("OrderEntity"));
  EXPECT_THAT(list[3].routes, IsEmpty());

  json::Writer w;
  WriteJSON(w, list[1]);
  EXPECT_EQ(*w.Finish(),
            R"({"name":"OrderEntity","kind":"Event sourced entity","id":"order","purpose":"",)"
            R"("file":"src/main/java/shop/domain/OrderEntity.java","routes":[],"consumes":[],"calls":[],)"
            R"("source":"@Component(id = \"order\")\npublic class OrderEntity extends EventSourcedEntity\u003cOrder, Event\u003e {}"})");
}

TEST_F(DesignComponents, OnlyPlatformBaseClassesAndRealAnnotationsMakeComponents) {
  Java("a/Plain.java", "public class Plain extends ArrayList<String> {}\n");
  Java("a/Commented.java", "// @HttpEndpoint(\"/x\")\n/* @McpEndpoint */\npublic class Commented {}\n");
  Java("a/Other.java", "class Helper extends View {}\npublic class Other {}\n");
  Java("a/Notes.txt", "@HttpEndpoint\n");
  EXPECT_THAT(List(), IsEmpty());
}

TEST_F(DesignComponents, RoutesOfEndpoints) {
  Java("e/Orders.java",
       "@HttpEndpoint(\"/orders\")\npublic class Orders {\n  @Get(\"/{id}\") public O one() {}\n"
       "  @Post(\"\") public O add() {}\n}\n");
  Java("e/Root.java", "@HttpEndpoint\npublic class Root {\n  @Delete(\"\") public void d() {}\n}\n");
  Java("e/Tools.java", "@HttpEndpoint(\"/h\")\n@McpEndpoint(serverName = \"t\", path = \"/tools\")\npublic class Tools {}\n");
  Java("e/Bare.java", "@McpEndpoint\npublic class Bare {}\n");
  std::vector<ComponentView> list = List();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "Bare");
  EXPECT_THAT(list[0].routes, ElementsAre(Route{"MCP", "/mcp"}));
  EXPECT_THAT(list[1].routes, ElementsAre(Route{"GET", "/orders/{id}"}, Route{"POST", "/orders"}));
  EXPECT_THAT(list[2].routes, ElementsAre(Route{"DELETE", "/"}));
  EXPECT_EQ(list[3].kind, "MCP endpoint");
  EXPECT_THAT(list[3].routes, ElementsAre(Route{"MCP", "/tools"}));
}

TEST_F(DesignComponents, SelfReferencesAndSameNamedFiles) {
  Java("a/Counter.java",
       "@Consume.FromKeyValueEntity(Counter.class)\npublic class Counter extends Consumer {\n"
       "  void f() { g(Counter::f); h(Stock::take); }\n}\n");
  Java("b/Counter.java", "public class Counter extends TimedAction {}\n");
  Java("c/Stock.java", "public class Stock extends KeyValueEntity<Integer> {}\n");
  std::vector<ComponentView> list = List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].kind, "Consumer");
  EXPECT_THAT(list[0].consumes, ElementsAre("Counter"));
  EXPECT_THAT(list[0].calls, ElementsAre("Stock"));
  // The second file of the same name keeps its own entry.
  EXPECT_EQ(list[1].file, "src/main/java/b/Counter.java");
  EXPECT_EQ(list[1].kind, "Timed action");
  EXPECT_THAT(list[1].calls, IsEmpty());
}

TEST_F(DesignComponents, NoSourcesListsNone) {
  EXPECT_THAT(List(), IsEmpty());
  json::Writer w;
  WriteJSON(w, ComponentList{});
  EXPECT_EQ(*w.Finish(), R"({"components":[]})");
}

TEST(DocLine, CutsAndFindsThroughAnnotations) {
  const std::string long400(400, 'a');
  EXPECT_EQ(docLine("/** " + long400 + " */\npublic class A {}", "A"), std::string(300, 'a'));
  EXPECT_EQ(docLine("/** The cart.\n */\n\n@Component(id = \"c\")\n@Other\npublic class Cart {}", "Cart"), "The cart.");
  EXPECT_EQ(docLine("/** Not this one. */\nclass Cart {}", "Cart"), "");
  EXPECT_EQ(docLine("/** Uses {@code Map} \u00e9t\u00e9. Rest. */ public record R() {}", "R"), "Uses Map \u00e9t\u00e9.");
}

TEST(CoreSource, CleansAndCutsTheExcerpt) {
  std::string text =
      "package a;\nimport b.C;\n\n/** doc */\npublic class Cart extends View {\n"
      "  private static final Logger log = LoggerFactory.getLogger(Cart.class);\n"
      "  private final Client client;\n\n\n\n  public Cart(Client c) {\n    if (x) { y(); }\n  }\n"
      "  // note\n  @Override\n  @JsonCreator\n  public int size() { return 1; }\n}\n";
  EXPECT_EQ(coreSource(text, "Cart", 90),
            "public class Cart extends View {\n\n  public int size() { return 1; }\n}");
  std::string many = "class Big {\n";
  for (int i = 0; i < 198; i++) many += "  int f" + std::to_string(i) + " = 0;\n";
  many += "}\n";
  std::string cut = coreSource(many, "Big", 90);
  EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), 90);
  EXPECT_TRUE(cut.ends_with("\n  \u2026 110 more lines")) << cut;
  EXPECT_EQ(blockEnd("a { b { c } } d", 0), 13u);
  EXPECT_EQ(blockEnd("no braces", 0), 9u);
  EXPECT_EQ(blockEnd("x { open", 0), 8u);
}

}  // namespace
}  // namespace vexa::companion::specify::design
