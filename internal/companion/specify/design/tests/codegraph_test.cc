// The join rules of code facts and overlay entries, and the pruning of overlay diagrams.
#include "internal/companion/specify/design/codegraph.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/companion/specify/design/anatomy.h"

namespace vexa::companion::specify::design {
namespace {

using Json = nlohmann::json;

TEST(CodeGraph, PlainTypeAndReplies) {
  EXPECT_EQ(plainType(" final com.shop.Cart<Item> "), "Cart");
  EXPECT_EQ(replyTypes("effects().updateState(s).thenReply(Done.getInstance())", "Done"),
            std::vector<std::string>{"Done"});
  EXPECT_EQ(replyTypes("effects().reply(currentState()); effects().reply(new a.Shown(x))", "Cart"),
            (std::vector<std::string>{"a.Shown", "Cart"}));
  // A computed reply names nothing when the method declares no reply type.
  EXPECT_TRUE(replyTypes("effects().reply(currentState())", "").empty());
  EXPECT_TRUE(replyTypes("effects().reply(currentState()", "Cart").empty());
}

TEST(CodeGraph, MergeKeepsOverlayOrderAndProse) {
  const Json code = Json::parse(R"([{"method": "a", "read": true}, {"method": "c"}, {"method": "b", "emits": ["x", "y"]}])");
  const Json overlay = Json::parse(R"([{"method": "b", "effect": "Bees", "either": true, "emits": ["y", "z", "x"]},
                                       {"method": "a", "inputType": "String id"}])");
  EXPECT_EQ(mergeCommands(code, overlay), Json::parse(R"([
    {"method": "b", "effect": "Bees", "emits": ["y", "x"]},
    {"method": "a", "read": true},
    {"method": "c"}])"));
  EXPECT_EQ(mergeCommands(Json::array(), Json()), Json::array());
}

TEST(CodeGraph, TransitionsOfOneCommand) {
  struct Case {
    const char *overlay, *code, *want;
  };
  const Case cases[] = {
      {R"({"to": "b", "orTo": "a"})", R"({"to": "a", "orTo": "b"})", R"({"to": "b", "orTo": "a"})"},
      {R"({"to": "a", "orTo": "b"})", R"({"to": "a"})", R"({"to": "a"})"},
      {R"({"to": "x"})", R"({})", R"({"to": "x"})"},
      {R"({"to": "x", "read": true})", R"({"to": "y", "orTo": "z"})", R"({"to": "y", "orTo": "z"})"},
  };
  for (const Case& c : cases) {
    Json o = Json::parse(c.overlay);
    overlayCommand(o, Json::parse(c.code));
    EXPECT_EQ(o, Json::parse(c.want)) << c.overlay << " + " << c.code;
  }
}

TEST(CodeGraph, OrderLikePairs) {
  const Json code = Json::parse(R"([["A", "x"], ["B", "y"], ["C", "z"]])");
  const Json overlay = Json::parse(R"([["C", "z"], ["Q", "q"], 7, ["A", "x"]])");
  EXPECT_EQ(orderLike(code, overlay, pairKey), Json::parse(R"([["C", "z"], ["A", "x"], ["B", "y"]])"));
  EXPECT_EQ(orderLike(code, Json("no list"), pairKey), code);
}

TEST(CodeGraph, PruneGraphDropsNodeAndItsEdges) {
  const Json g = Json::parse(R"({"title": "t", "nodes": [{"id": "a"}, {"id": "b"}, 3],
                                 "edges": [{"from": "a", "to": "b"}, {"from": "a", "to": "c"}]})");
  EXPECT_EQ(pruneGraph(g, {"b"}),
            Json::parse(R"({"title": "t", "nodes": [{"id": "a"}], "edges": [{"from": "a", "to": "c"}]})"));
  EXPECT_EQ(pruneGraph(Json::object(), {}), Json::parse(R"({"nodes": [], "edges": []})"));
}

TEST(CodeGraph, LifecycleKeepsEnumStatesAndAllowedLabels) {
  anatomyBuilder b;
  b.src.enums["Status"]["shop/Status.java"] = {"OPEN", "CLOSED"};
  const Json diagram = Json::parse(R"({"title": "x",
    "nodes": [{"id": "OPEN"}, {"id": "GONE"}, {"id": "s", "type": "stub"}],
    "edges": [{"from": "OPEN", "to": "s", "label": "close"},
              {"from": "OPEN", "to": "s", "label": "other"},
              {"from": "OPEN", "to": "CLOSED"},
              {"from": "GONE", "to": "OPEN"}]})");
  EXPECT_EQ(lifecycle(b, diagram, {"close"}), Json::parse(R"({
    "nodes": [{"id": "OPEN"}, {"id": "s", "type": "stub"}],
    "edges": [{"from": "OPEN", "to": "s", "label": "close"}, {"from": "OPEN", "to": "CLOSED"}]})"));
}

}  // namespace
}  // namespace vexa::companion::specify::design
