// Cleaning the hand-written component overlay against a small project: kinds, types, files,
// components, methods and enum constants decide what survives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/companion/specify/design/sources.h"
#include "internal/records/tests/temp_folder.h"

namespace vexa::companion::specify::design {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put("docs/flow.md", "x");
    Put("outside.txt", "x");
    fs::create_directories(dir_ + "/docs/folder");
    fs::create_symlink(dir_ + "/docs/flow.md", dir_ + "/docs/link.md");
    ASSERT_EQ(::mkfifo((dir_ + "/docs/pipe").c_str(), 0600), 0);
  }

  void Put(const std::string& rel, const std::string& content) { folder_.Write(rel, content); }

  // The builder of the component `name` of kind `kind` over a small shop project.
  anatomyBuilder Builder(const std::string& name, const std::string& kind, const json& hand) {
    anatomyBuilder b;
    b.dir = dir_;
    const std::map<std::string, std::string> files = {
        {"shop/Orders.java", "class Orders { Effect place(Place p) { return reserveStock(p); } }"},
        {"shop/Order.java", "record Order(String id, int total) {}"},
        {"shop/Status.java", "enum Status { OPEN, CLOSED }"},
        {"shop/OrderEvents.java", ""},
        {"shop/Checkout.java", ""},
        {"domain/Money.java", ""}};
    for (const auto& [rel, text] : files) {
      b.src.rels.push_back(rel);
      b.src.text[rel] = text;
    }
    b.src.declared = {"Orders", "Order", "Status", "Cart"};
    b.src.enums["Status"]["shop/Status.java"] = {"OPEN", "CLOSED"};
    b.comp.name = name;
    b.comp.kind = kind;
    b.names = {"Orders", "Checkout", "OrderView"};
    b.hand = std::make_shared<const json>(hand);
    return b;
  }

  records::TempFolder folder_;
  const std::string& dir_ = folder_.dir();
};

TEST_F(OverlayTest, KeysOfTheKindOnly) {
  const json hand = {{"steps", json::array({{{"name", "a"}}})}, {"table", "orders"}, {"commit", "x"}, {"sources", nullptr}};
  EXPECT_EQ(Builder("OrderView", "View", hand).relations(), json({{"table", "orders"}}));
  EXPECT_EQ(Builder("Odd", "Something else", hand).relations(), json::object());
  anatomyBuilder none = Builder("Orders", "View", hand);
  none.hand = nullptr;
  EXPECT_EQ(none.relations(), json::object());
}

TEST_F(OverlayTest, TypesAndComponents) {
  const json hand = {{"state", "Order.Line"}, {"key", ""}, {"commands", json::array()}, {"lifecycle", "x"}};
  EXPECT_EQ(Builder("Orders", "Key value entity", hand).relations(), json({{"state", "Order.Line"}, {"commands", json::array()}}));
  struct Case {
    std::string type;
    bool known;
  } cases[] = {{"Order", true}, {"Cart.Item", true}, {"Money", true}, {"List<Order>", false}, {"", false}, {"Nope", false}};
  anatomyBuilder b = Builder("Orders", "View", json::object());
  for (const Case& c : cases) EXPECT_EQ(b.typeKnown(c.type), c.known) << c.type;
  const json view = {{"row", "Money"}, {"source", "Orders"}, {"ignored", json::array({"a", 1, "", "b"})}};
  EXPECT_EQ(Builder("OrderView", "View", view).relations(),
            json({{"row", "Money"}, {"source", "Orders"}, {"ignored", json::array({"a", "b"})}}));
  EXPECT_EQ(Builder("OrderView", "View", {{"source", "Nobody"}, {"ignored", "a"}, {"row", "List<Order>"}}).relations(),
            json::object());
  EXPECT_EQ(Builder("Orders", "Event sourced entity", {{"events", "OrderEvents"}}).relations()["events"], "OrderEvents");
  EXPECT_FALSE(Builder("Orders", "Event sourced entity", {{"events", "Order.Events"}}).relations().contains("events"));
}

TEST_F(OverlayTest, Sources) {
  const json hand = {{"sources", json::array({"../outside.txt", dir_ + "/docs/flow.md", "docs/flow.md", "docs/missing.md",
                                              "docs/folder", "docs/link.md", "docs/pipe", "Orders.java", "Nope.java", 7,
                                              ""})}};
  EXPECT_EQ(Builder("Orders", "View", hand).relations(), json({{"sources", json::array({"docs/flow.md", "Orders.java"})}}));
  EXPECT_EQ(Builder("Orders", "View", {{"sources", "docs/flow.md"}}).relations(), json({{"sources", json::array()}}));
  EXPECT_EQ(Builder("Orders", "View", {{"sources", nullptr}}).relations(), json::object());
}

TEST_F(OverlayTest, Routes) {
  const json hand = {
      {"routes",
       {{"get", {{"request", "Nope"}, {"responses", json::array({json::array({"200", "Order"}), json::array({"20", "Order"}),
                                                                   json::array({"2000", "Order"}), json::array({"404", "Nope"})})},
                 {"calls", json::array({json::array({"Checkout", "start"}), json::array({"Checkout"}),
                                        json::array({"", "x"})})}}},
        {"put", "text"},
        {"post", {{"request", "Nope"}}}}}};
  const json want = {{"routes",
                      {{"get", {{"responses", json::array({json::array({"200", "Order"})})},
                                {"calls", json::array({json::array({"Checkout", "start"})})}}},
                       {"post", json::object()}}}};
  EXPECT_EQ(Builder("Api", "HTTP endpoint", hand).relations(), want);
}

TEST_F(OverlayTest, UsesCommandsAndSteps) {
  const json tools = {{"tools", {{"find", {{"uses", "Order, looks up stock, reserveStock, unknownWord"}}}}}};
  EXPECT_EQ(Builder("Orders", "MCP endpoint", tools).relations()["tools"]["find"]["uses"], "Order, looks up stock, reserveStock");
  EXPECT_FALSE(Builder("Orders", "MCP endpoint", {{"tools", {{"find", {{"uses", "nope"}}}}}})
                   .relations()["tools"]["find"]
                   .contains("uses"));

  const json commands = {{"commands", json::array({
                                          {{"effect", "x"}},
                                          {{"method", "place"}, {"to", "OPEN"}, {"orTo", "GONE"}, {"input", "Order"},
                                           {"replies", json::array({"Done", "Order", "Nope"})}, {"emits", "A"},
                                           {"read", true}, {"other", 1}},
                                          {{"method", "cancel"}, {"emits", json::array()}, {"by", ""}},
                                      })}};
  const json wantEntity = json::array({{{"method", "place"}, {"to", "OPEN"}, {"input", "Order"},
                                        {"replies", json::array({"Done", "Order"})}, {"read", true}},
                                       {{"method", "cancel"}, {"emits", json::array()}}});
  EXPECT_EQ(Builder("Orders", "Event sourced entity", commands).relations()["commands"], wantEntity);
  // A workflow's targets are steps: any text passes here.
  EXPECT_EQ(Builder("Orders", "Workflow", commands).relations()["commands"][0]["orTo"], "GONE");

  const json steps = {{"steps", json::array({{{"name", "pay"}, {"calls", json::array({json::array({"Checkout", "start"})})},
                                              {"pauses", "yes"}},
                                             {{"name", ""}},
                                             "x"})}};
  EXPECT_EQ(Builder("Orders", "Workflow", steps).relations()["steps"],
            json::array({{{"name", "pay"}, {"calls", json::array({json::array({"Checkout", "start"})})}}}));
}

TEST_F(OverlayTest, ListsDiagramsAndMethods) {
  const json hand = {
      {"handlers", json::array({{{"event", "Placed"}, {"with", "Nope"}, {"calls", json::array()}}, {{"with", "Order"}}})},
      {"source", "Orders"},
      {"targetId", ""}};
  EXPECT_EQ(Builder("Sink", "Consumer", hand).relations(),
            json({{"handlers", json::array({{{"event", "Placed"}, {"calls", json::array()}}})}, {"source", "Orders"}}));

  const json graph = {{"graph", {{"nodes", json::array({{{"label", "no id"}}, {{"id", "a"}, {"m", {{"x", 1}}}, {"c", 2}}})},
                                 {"edges", json::array({{{"from", "a"}, {"to", "b"}, {"dashed", true}, {"x", 1}},
                                                        {{"from", "a"}}})}}},
                      {"state", "Order"}};
  EXPECT_EQ(Builder("Orders", "Workflow", graph).relations()["graph"],
            json({{"nodes", json::array({{{"id", "a"}, {"c", 2}}})},
                  {"edges", json::array({{{"from", "a"}, {"to", "b"}, {"dashed", true}}})}}));
  EXPECT_EQ(Builder("Orders", "Workflow", {{"graph", json::array()}}).relations(), json::object());
  EXPECT_EQ(Builder("Orders", "Workflow", {{"graph", json::object()}}).relations()["graph"],
            json({{"nodes", json::array()}, {"edges", json::array()}}));

  EXPECT_EQ(Builder("Orders", "Agent", {{"method", "place"}}).relations(), json({{"method", "place"}}));
  EXPECT_EQ(Builder("Orders", "Agent", {{"method", "plac"}}).relations(), json::object());

  // The overlay itself is never changed.
  anatomyBuilder b = Builder("Orders", "Workflow", graph);
  const json before = *b.hand;
  b.relations();
  EXPECT_EQ(*b.hand, before);
}

}  // namespace
}  // namespace vexa::companion::specify::design
