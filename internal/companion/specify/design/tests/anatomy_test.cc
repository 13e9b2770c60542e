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

}  // namespace
}  // namespace vexa::companion::specify::design
