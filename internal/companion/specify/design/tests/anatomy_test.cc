// Component anatomies built from small projects written on disk: one component per kind, a
// hand-written overlay, and a real git repository for the staleness of the overlay.
#include "internal/companion/specify/design/anatomy.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/records/tests/temp_folder.h"

namespace vexa::companion::specify::design {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kCart = R"(package shop;

@Component(id = "cart")
public class Cart extends KeyValueEntity<CartState> {
  public Effect<Done> addItem(AddItem item) {
    return effects().updateState(currentState()).thenReply(Done.getInstance());
  }

  public Effect<CartState> getCart() {
    return effects().reply(currentState());
  }
}
)";

constexpr const char* kTransfer = R"(package shop;

@Component(id = "transfer")
public class Transfer extends Workflow<TransferState> {
  public Effect<Done> start(StartTransfer cmd) {
    return effects().updateState(new TransferState(cmd.id())).transitionTo(Transfer::withdraw).thenReply(Done.getInstance());
  }

  private StepEffect withdraw() {
    return stepEffects().thenTransitionTo(Transfer::deposit);
  }

  private StepEffect deposit() {
    return stepEffects().thenEnd();
  }

  @StepName("audit")
  private StepEffect audit() {
    return stepEffects().thenTransitionTo(Transfer::deposit);
  }
}
)";

constexpr const char* kRefund = R"(package shop;

@Component(id = "refund")
public class Refund extends Workflow<TransferState> {
  public Effect<Done> begin(StartTransfer cmd) {
    return effects().transitionTo(Refund::pay).thenReply(Done.getInstance());
  }

  private StepEffect pay() {
    return stepEffects().thenEnd();
  }
}
)";

constexpr const char* kCartEndpoint = R"(package shop;

@HttpEndpoint("/carts")
public class CartEndpoint {
  @Post("/{cartId}/items/{itemId}")
  @RolesAllowed(values = Roles.ADMIN)
  public CompletionStage<Cart> add(String cartId, String itemId, AddItem body) {
    return client.forKeyValueEntity(cartId).method(Cart::addItem).invokeAsync(body);
  }
}
)";

constexpr const char* kAssistant = R"(package shop;

@Component(id = "assistant")
public class Assistant extends Agent {
  public Effect<String> ask(String question) {
    return effects().systemMessage("You help shoppers.").userMessage(question).thenReply();
  }
}
)";

constexpr const char* kConf = R"(vexa.javasdk {
  agent {
    openai {
      model-name = "gpt-x" # the small one
    }
  }
}
agent {
  model-provider = openai
}
guardrails {
  "no-secrets" {
    agents = ["assistant", "other"]
  }
  "elsewhere" {
    agents = ["other"]
  }
}
)";

class AnatomyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put("src/main/java/shop/Cart.java", kCart);
    Put("src/main/java/shop/CartState.java", "package shop;\npublic record CartState(String id, int count) {}\n");
    Put("src/main/java/shop/AddItem.java", "package shop;\npublic record AddItem(String sku, int qty) {}\n");
    Put("src/main/java/shop/Transfer.java", kTransfer);
    Put("src/main/java/shop/Refund.java", kRefund);
    Put("src/main/java/shop/TransferState.java", "package shop;\npublic record TransferState(String id) {}\n");
    Put("src/main/java/shop/StartTransfer.java", "package shop;\npublic record StartTransfer(String id) {}\n");
    Put("src/main/java/shop/CartEndpoint.java", kCartEndpoint);
    Put("src/main/java/shop/Assistant.java", kAssistant);
    Put("src/main/java/shop/Roles.java", "package shop;\npublic class Roles {\n  public static final String ADMIN = \"admin\";\n}\n");
    Put("src/main/resources/application.conf", kConf);
  }

  void Put(const std::string& rel, const std::string& content) { folder_.Write(rel, content); }

  Json Anatomy(const std::string& name) {
    auto doc = anatomy(dir_, name);
    EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().message());
    return doc.ok() ? *doc : Json();
  }

  // Sets the modification time of a file, in whole seconds since the epoch.
  void Touch(const std::string& rel, time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + "/" + rel).c_str(), times, 0), 0);
  }

  int Git(const std::string& args) {
    return std::system(("cd '" + dir_ + "' && git -c user.name=t -c user.email=t@t " + args + " >/dev/null 2>&1").c_str());
  }

  std::string Head() {
    std::string text;
    FILE* out = ::popen(("cd '" + dir_ + "' && git rev-parse HEAD").c_str(), "r");
    if (out == nullptr) return text;
    char buf[128];
    while (::fgets(buf, sizeof buf, out) != nullptr) text += buf;
    ::pclose(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  records::TempFolder folder_;
  const std::string& dir_ = folder_.dir();
};

TEST_F(AnatomyTest, UnknownComponentIsNamed) {
  auto doc = anatomy(dir_, "Nowhere");
  ASSERT_FALSE(doc.ok());
  EXPECT_TRUE(Is(doc.error(), kErrNoComponent));
  EXPECT_EQ(doc.error().message(), "no component 'Nowhere'");
}

TEST_F(AnatomyTest, KeyValueEntityCommandsReplyAndRead) {
  const Json doc = Anatomy("Cart");
  EXPECT_EQ(doc["state"], "CartState");
  const Json want = Json::parse(R"([
    {"method": "addItem", "input": "AddItem", "replies": ["Done"]},
    {"method": "getCart", "read": true, "replies": ["CartState"]}
  ])");
  EXPECT_EQ(doc["commands"], want);
  EXPECT_TRUE(doc["types"].contains("CartState"));
  EXPECT_TRUE(doc["types"].contains("AddItem"));
  EXPECT_EQ(doc["callers"], Json::parse(R"({"addItem": ["CartEndpoint"]})"));
  EXPECT_FALSE(doc.contains("relationsStale"));
}

TEST_F(AnatomyTest, WorkflowGraphFromCode) {
  const Json doc = Anatomy("Transfer");
  const Json want = Json::parse(R"({
    "nodes": [
      {"id": "start", "m": 0, "c": 0, "type": "entry"},
      {"id": "withdraw", "m": 1, "c": 0},
      {"id": "deposit", "m": 2, "c": 0},
      {"id": "end", "m": 3, "c": 0, "type": "final", "label": "Ends"},
      {"id": "audit", "m": 1, "c": 1}
    ],
    "edges": [
      {"from": "start", "to": "withdraw"},
      {"from": "withdraw", "to": "deposit"},
      {"from": "deposit", "to": "end"},
      {"from": "audit", "to": "deposit"}
    ]})");
  EXPECT_EQ(doc["graph"], want);
  EXPECT_EQ(doc["steps"], Json::parse(R"([{"name": "withdraw"}, {"name": "deposit"}, {"name": "audit"}])"));
  EXPECT_EQ(doc["commands"], Json::parse(R"([{"method": "start", "input": "StartTransfer", "to": "withdraw"}])"));
}

TEST_F(AnatomyTest, WorkflowOverlayLosesUndeclaredStep) {
  Put("docs/components.json", R"({"Refund": {
    "steps": [{"name": "pay"}, {"name": "ghost"}],
    "graph": {"nodes": [{"id": "begin"}, {"id": "pay"}, {"id": "ghost"}],
              "edges": [{"from": "begin", "to": "pay"}, {"from": "pay", "to": "ghost"}, {"from": "ghost", "to": "pay"}]}
  }})");
  const Json doc = Anatomy("Refund");
  EXPECT_EQ(doc["steps"], Json::parse(R"([{"name": "pay"}])"));
  EXPECT_EQ(doc["graph"], Json::parse(R"({"nodes": [{"id": "begin"}, {"id": "pay"}],
                                          "edges": [{"from": "begin", "to": "pay"}]})"));
}

TEST_F(AnatomyTest, RouteRequestIsTheBodyAfterPathVariables) {
  const Json doc = Anatomy("CartEndpoint");
  EXPECT_EQ(doc["base"], "/carts");
  ASSERT_EQ(doc["routes"].size(), 1U);
  const Json& route = doc["routes"][0];
  EXPECT_EQ(route["verb"], "POST");
  EXPECT_EQ(route["path"], "/carts/{cartId}/items/{itemId}");
  EXPECT_EQ(route["request"], "AddItem");
  EXPECT_EQ(route["role"], "admin");
  EXPECT_EQ(route["response"], "Cart");
  EXPECT_EQ(route["calls"], Json::parse(R"([["Cart", "addItem"]])"));
  EXPECT_TRUE(doc["types"].contains("AddItem"));
}

TEST_F(AnatomyTest, AgentModelUnderShortPrefixAndGuardrails) {
  const Json doc = Anatomy("Assistant");
  EXPECT_EQ(doc["model"], Json::parse(R"({"provider": "openai", "name": "gpt-x"})"));
  EXPECT_EQ(doc["guardrails"], Json::parse(R"(["no-secrets"])"));
  EXPECT_EQ(doc["sanitizers"], Json::array());
  EXPECT_EQ(doc["systemMessage"], Json::parse(R"(["You help shoppers."])"));
}

TEST_F(AnatomyTest, DeepOverlayIsNoOverlay) {
  Put("docs/components.json", "{\"Cart\": " + std::string(600, '[') + std::string(600, ']') + "}");
  const Json doc = Anatomy("Cart");
  EXPECT_FALSE(doc.contains("relationsStale"));
  EXPECT_TRUE(doc.contains("commands"));
}

TEST_F(AnatomyTest, StaleByFileTimesWithoutUsableCommit) {
  for (const std::string& commit : std::vector<std::string>{"", "abc", std::string(65, 'a'), "abcz"}) {
    SCOPED_TRACE(commit);
    Put("docs/components.json", Json{{"commit", commit}}.dump());
    Touch("docs/components.json", 2000000000);
    EXPECT_FALSE(Anatomy("Cart").contains("relationsStale"));
    Touch("src/main/java/shop/Cart.java", 2000000001);
    EXPECT_EQ(Anatomy("Cart")["relationsStale"], true);
    Touch("src/main/java/shop/Cart.java", 1000000000);
    // A newer folder alone does not count.
    Touch("src/main/java/shop", 2000000005);
    EXPECT_FALSE(Anatomy("Cart").contains("relationsStale"));
  }
}

TEST_F(AnatomyTest, StaleByGitWhenTheCommitIsKnown) {
  ASSERT_EQ(Git("init -q"), 0);
  ASSERT_EQ(Git("add -A"), 0);
  ASSERT_EQ(Git("commit -q -m one"), 0);
  Put("docs/components.json", Json{{"commit", Head()}}.dump());
  Touch("docs/components.json", 1000000000);
  Touch("src/main/java/shop/Cart.java", 2000000000);
  // The sources are newer than the overlay, but git shows no change since the commit.
  EXPECT_FALSE(Anatomy("Cart").contains("relationsStale"));
  Put("src/main/java/shop/Cart.java", std::string(kCart) + "\n");
  EXPECT_EQ(Anatomy("Cart")["relationsStale"], true);
}

TEST_F(AnatomyTest, RefusedRepositoryFallsBackAndRunsNothing) {
  ASSERT_EQ(Git("init -q"), 0);
  ASSERT_EQ(Git("add -A"), 0);
  ASSERT_EQ(Git("commit -q -m one"), 0);
  const std::string head = Head();
  const std::string marker = dir_ + "/marker";
  Put("monitor.sh", "#!/bin/sh\ntouch '" + marker + "'\n");
  ASSERT_EQ(::chmod((dir_ + "/monitor.sh").c_str(), 0755), 0);
  ASSERT_EQ(Git("config core.fsmonitor '" + dir_ + "/monitor.sh'"), 0);
  Put("docs/components.json", Json{{"commit", head}}.dump());
  Touch("docs/components.json", 1000000000);
  Touch("src/main/java/shop/Cart.java", 2000000000);
  // Git would have said "no change"; refused, the file times decide.
  EXPECT_EQ(Anatomy("Cart")["relationsStale"], true);
  EXPECT_FALSE(fs::exists(marker));
}

constexpr const char* kOrders = R"(package shop;
public class Orders extends EventSourcedEntity<OrderState, OrderEvent> {
  public Effect<Done> place(PlaceOrder cmd) {
    return effects().persist(new OrderEvent.Placed(cmd.id())).thenReply(s -> Done.getInstance());
  }

  public ReadOnlyEffect<OrderState> get() {
    return effects().reply(currentState());
  }
}
)";

constexpr const char* kOrderEvent = R"(package shop;
public sealed interface OrderEvent {
  @TypeName("order-placed")
  record Placed(String id) implements OrderEvent {}

  @TypeName("order-closed")
  record Closed(String id) implements OrderEvent {}
}
)";

constexpr const char* kOrderList = R"(package shop;
@Component(id = "orders-view")
public class OrderList extends View {
  @Consume.FromEventSourcedEntity(Orders.class)
  public static class Rows extends TableUpdater<OrderRow> {
    public Effect<OrderRow> onEvent(OrderEvent event) {
      return switch (event) {
        case OrderEvent.Placed p -> effects().updateRow(new OrderRow(p.id(), Status.OPEN.name()));
        case OrderEvent.Closed c -> effects().updateRow(rowState().withStatus("closed"));
      };
    }
  }

  @Query("""
      SELECT * AS rows
        FROM orders
      """)
  public QueryEffect<OrderRows> all(String   status ,
      int limit) {
    return queryResult();
  }
}
)";

constexpr const char* kMailer = R"(package shop;
@Consume.FromEventSourcedEntity(Orders.class)
public class OrderMailer extends Consumer {
  public Effect onEvent(OrderEvent event) {
    return switch (event) {
      case OrderEvent.Placed placed -> effects().ignore();
      case OrderEvent.Closed closed -> effects().ignore();
    };
  }
}
)";

constexpr const char* kShopTools = R"(package shop;
@McpEndpoint(path = "/mcp", serverName = "shop", instructions = "Use " + "wisely")
public class ShopTools {
  private static final String SKU = "The stock keeping unit";

  @McpTool(name = "lookup", description = "Finds a cart", annotations = {ToolAnnotation.ReadOnly})
  public String lookup(@Description(SKU) String sku, int max) {
    return componentClient.forKeyValueEntity(sku).method(Cart::getCart).invoke().toString();
  }
}
)";

TEST_F(AnatomyTest, OtherKinds) {
  Put("src/main/java/shop/Orders.java", kOrders);
  Put("src/main/java/shop/OrderEvent.java", kOrderEvent);
  Put("src/main/java/shop/OrderState.java", "package shop;\npublic record OrderState(String id, Status status) {}\n");
  Put("src/main/java/shop/PlaceOrder.java", "package shop;\npublic record PlaceOrder(String id) {}\n");
  Put("src/main/java/shop/Status.java", "package shop;\npublic enum Status { OPEN, CLOSED }\n");
  Put("src/main/java/shop/OrderRow.java",
      "package shop;\npublic record OrderRow(String id, String status) {\n"
      "  public OrderRow withStatus(String newStatus) { return new OrderRow(id, newStatus); }\n}\n");
  Put("src/main/java/shop/OrderRows.java", "package shop;\npublic record OrderRows(List<OrderRow> rows) {}\n");
  Put("src/main/java/shop/OrderList.java", kOrderList);
  Put("src/main/java/shop/OrderMailer.java", kMailer);
  Put("src/main/java/shop/ShopTools.java", kShopTools);
  Put("src/main/java/shop/Reminder.java",
      "package shop;\npublic class Reminder extends TimedAction {\n  public Effect remind(String id) { return effects().done(); }\n}\n");
  Put("src/main/resources/application.conf", "vexa.javasdk {\n  reminder.expiry-days = 7\n}\n");
  Put("docs/components.json", R"({
    "Orders": {"commands": [{"method": "get"}, {"method": "gone"}, {"method": "place", "emits": ["order-closed", "nope"]}],
               "lifecycle": {"nodes": [{"id": "OPEN"}, {"id": "LIMBO"}],
                             "edges": [{"from": "OPEN", "to": "CLOSED", "label": "order-closed"},
                                       {"from": "OPEN", "to": "CLOSED", "label": "place"}]}},
    "Reminder": {"deadlineConfig": "reminder.expiry-days", "calls": [["Cart", "addItem"], ["Cart", "nope"]]}
  })");

  const Json orders = Anatomy("Orders");
  EXPECT_EQ(orders["state"], "OrderState");
  EXPECT_EQ(orders["events"], "OrderEvent");
  EXPECT_EQ(orders["commands"], Json::parse(R"([{"method": "get", "read": true},
                                                {"method": "place", "input": "PlaceOrder", "emits": ["order-placed"]}])"));
  EXPECT_EQ(orders["lifecycle"], Json::parse(R"({"nodes": [{"id": "OPEN"}],
    "edges": [{"from": "OPEN", "to": "CLOSED", "label": "order-closed"}]})"));
  EXPECT_EQ(orders["eventList"].size(), 2U);
  EXPECT_EQ(orders["types"]["Status"], Json::parse(R"({"enum": ["OPEN", "CLOSED"]})"));

  const Json view = Anatomy("OrderList");
  EXPECT_EQ(view["row"], "OrderRow");
  EXPECT_EQ(view["queries"], Json::parse(R"([{"sql": "SELECT * AS rows\nFROM orders", "returns": "OrderRows",
                                              "method": "all", "input": "String status , int limit"}])"));
  EXPECT_EQ(view["updates"], Json::parse(R"([{"event": "order-placed", "effect": "New row, status OPEN"},
                                              {"event": "order-closed", "effect": "status"}])"));
  EXPECT_EQ(view["ignored"], Json::array());
  EXPECT_TRUE(view["types"].contains("OrderRows"));

  const Json mailer = Anatomy("OrderMailer");
  EXPECT_EQ(mailer["handlers"], Json::array());
  EXPECT_EQ(mailer["ignored"], Json::parse(R"(["order-placed", "order-closed"])"));
  EXPECT_EQ(mailer["ignores"], 2);
  EXPECT_EQ(mailer["types"], Json::object());

  const Json tools = Anatomy("ShopTools");
  EXPECT_EQ(tools["path"], "/mcp");
  EXPECT_EQ(tools["serverName"], "shop");
  EXPECT_EQ(tools["instructions"], "Use wisely");
  EXPECT_EQ(tools["tools"], Json::parse(R"([{"name": "lookup", "method": "lookup", "returns": "String",
    "annotations": ["ReadOnly"], "desc": "Finds a cart",
    "params": [{"name": "sku", "type": "String", "desc": "The stock keeping unit"},
               {"name": "max", "type": "int", "desc": ""}],
    "reads": [["Cart", "getCart"]]}])"));

  const Json timed = Anatomy("Reminder");
  EXPECT_EQ(timed["calls"], Json::parse(R"([["Cart", "addItem"]])"));
  EXPECT_EQ(timed["expiryDays"], "7");
  EXPECT_EQ(timed["types"], Json::object());
}

}  // namespace
}  // namespace vexa::companion::specify::design
