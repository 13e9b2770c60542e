// Drift between the signed contract and the code: labels, the fact and target passes, the
// comparison after a signed version, the inventory status and the code changes programs read.
#include "internal/base/context.h"
#include "internal/companion/policies/tests/inventory_fixture.h"

namespace vexa::companion::policies::testing {
namespace {

driftItem item(std::string change, std::string kind, std::string ref) {
  driftItem i;
  i.change = std::move(change);
  i.kind = std::move(kind);
  i.ref = std::move(ref);
  return i;
}

TEST(DriftLabel, Examples) {
  struct Case {
    driftItem it;
    std::vector<std::string> facts;
    size_t n;
    std::string first, want;
  } cases[] = {
      {item("added", "tool", "tool:lookup"), {"uses_tools", "calls_out"}, 0, "",
       "Tool lookup sets calls_out, uses_tools"},
      {item("changed", "tool", "tool:lookup"), {"uses_tools"}, 1, "Tool allow-list",
       "Tool lookup sets uses_tools; changed; Tool allow-list is bound to it"},
      {item("removed", "model", "model:small"), {}, 3, "A", "Model small is gone from the code; 3 controls was bound to it"},
      {item("changed", "prompt", "agent:support"), {}, 1, "Prompt review",
       "Prompt of agent support changed; Prompt review is bound to it"},
      {item("removed", "field", "fact:pii"), {"pii"}, 0, "", "Fact pii is no longer read from the code: pii"},
      {item("changed", "field", "orders-db"), {}, 0, "", "Item orders-db changed"},
      {item("added", "tool", "tool:x"), {}, 1, "Audit", "Tool x is now bound by Audit"},
      {item("added", "field", "db:"), {}, 0, "", "Item db: added"},
      // A ref without a word before its colon reads as an item with the whole ref.
      {item("added", "field", ":orphan"), {}, 0, "", "Item :orphan added"},
      {item("added", "field", "\xc3\xa9t\xc3\xa9:x"), {}, 0, "", "\xc3\xa9t\xc3\xa9 x added"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(driftLabel(c.facts, c.n, c.first, c.it), c.want) << c.it.ref;
  }
}

TEST(KindOfRef, Words) {
  EXPECT_EQ(kindOfRef("tool:a"), "tool");
  EXPECT_EQ(kindOfRef("sanitizer:a:b"), "sanitizer");
  EXPECT_EQ(kindOfRef("guardrail"), "guardrail");
  EXPECT_EQ(kindOfRef("db:orders"), "field");
  EXPECT_EQ(kindOfRef(":x"), "field");
  EXPECT_EQ(shortDigest("sha256:0123456789abcdef"), "01234567");
  EXPECT_EQ(shortDigest("abc"), "abc");
  EXPECT_EQ(govdoc::jstr(govdoc::Value(answerStrings(govdoc::Value(govdoc::List{"a", 2, true})))), "[a, 2, true]");
  EXPECT_TRUE(answerStrings(govdoc::Value()).empty());
  EXPECT_EQ(answerStrings(govdoc::Value(3)), std::vector<std::string>{"3"});
  EXPECT_TRUE(targetsByRef(govdoc::Value("x")).empty());
}

// ---- the passes over an inventory built in memory ----

inventoryBOM inventory(std::vector<bomItem> items, std::map<std::string, std::vector<binding>> bindings = {},
                       std::map<std::string, std::string> prompts = {}) {
  inventoryBOM inv;
  inv.digest = "sha256:new";
  inv.items = std::move(items);
  inv.bindings = std::move(bindings);
  inv.prompts = std::move(prompts);
  for (const bomItem& i : inv.items) {
    for (const auto& [fact, values] : i.facts) {
      for (const auto& [value, locs] : values) {
        inv.facts[fact].values[value] = "observed";
        auto& at = inv.facts[fact].at[value];
        at.insert(at.end(), locs.begin(), locs.end());
      }
    }
  }
  return inv;
}

std::string summary(const std::vector<driftItem>& items) {
  std::string out;
  for (const auto& i : items) {
    out += i.change + " " + i.kind + " " + i.ref + " [" + govdoc::jstr(govdoc::Value(i.reopens)) + "] " +
           (i.evidence ? i.evidence->file + ":" + std::to_string(i.evidence->line) : "-") + " | " + i.label + "\n";
  }
  return out;
}

TEST(CodeMoved, FactPass) {
  const govdoc::Map types = yamlMap("tools: list\npii: bool\nregion: string\nstores: list\n");
  inventoryBOM inv = inventory({
      {"tool:lookup", "lookup", {{"tools", {{"lookup", {{"T.java", 9}, {"T.java", 4}}}}}, {"pii", {{"true", {{"P.java", 1}}}}}}},
      {"tool:old", "old", {{"tools", {{"old", {{"O.java", 1}}}}}}},
  });
  inv.facts["region"].values["eu"] = "observed";
  inv.facts["region"].at["eu"] = {{"R.java", 3}};
  inv.facts["stores"].values["s3"] = "observed";
  const govdoc::Map code = govdoc::obj("source", "code-inventory", "status", "observed");
  govdoc::Map survey = govdoc::obj(
      "answers", govdoc::obj("tools", govdoc::List{"old"}, "region", "eu", "gone", true, "stores", govdoc::List{"s3", "sqs"}),
      "answer_sources", govdoc::obj("tools", code, "region", govdoc::obj("source", "baseline", "status", "suggested"),
                                    "gone", code, "stores", code));
  govdoc::Map withGone = types.Clone();
  withGone.Set("gone", "bool");
  auto [moved, items] = codeMoved("sha256:old", survey, {}, inv, withGone);
  EXPECT_TRUE(moved);
  // tools: only the newly carried value shows, on the item that carries it, with both facts the
  // item sets; region: the same answer from another source, without a fresh value to show;
  // stores: a subset gives a fact-level item without evidence; gone: no longer read.
  EXPECT_EQ(summary(items),
            "removed field fact:gone [[describe]] - | Fact gone is no longer read from the code: gone\n"
            "changed field fact:region [[describe]] - | Fact region sets region\n"
            "changed field fact:stores [[describe]] - | Fact stores sets stores\n"
            "added tool tool:lookup [[describe]] T.java:4 | Tool lookup sets pii, tools\n");
  // The recorded survey is left as it was.
  EXPECT_EQ(survey.Get("answer_sources").asMap().Get("gone").asMap().MarshalJSON(),
            R"({"source":"code-inventory","status":"observed"})");
  // An empty recorded digest counts as moved, with nothing to show.
  auto none = codeMoved("", survey, {}, inv, withGone);
  EXPECT_TRUE(none.first);
  EXPECT_TRUE(none.second.empty());
  // The same digest runs only the target pass: a differing answer shows nothing.
  auto same = codeMoved("sha256:new", survey, {}, inv, withGone);
  EXPECT_FALSE(same.first);
}

TEST(CodeMoved, TargetPass) {
  const bomLoc at{"G.java", 5};
  inventoryBOM inv = inventory(
      {{"agent:support", "support", {{"agent.prompt_sha256", {{"p2", {{"A.java", 8}, {"A.java", 2}}}}}}},
       {"tool:lookup", "lookup", {{"uses_tools", {{"true", {{"T.java", 1}}}}}}}},
      {{"r-prompt", {binding{"agent:support", {}, {}, {at}}}},
       {"r-same", {binding{"tool:lookup", {}, {}, {at}}}},
       {"r-new", {binding{"guardrail:g", {"tool:lookup"}, {"class=block"}, {at}}}},
       {"r-a", {binding{"model:m", {}, {}, {}}}},
       {"r-b", {binding{"model:m", {}, {}, {}}}},
       {"r-c", {binding{"model:m", {}, {}, {}}}}},
      {{"agent:support", "p2"}});
  // What the current inventory binds, as recorded by an earlier signing.
  std::vector<govdoc::Map> now = {govdoc::obj("row_id", "r-prompt"), govdoc::obj("row_id", "r-same"),
                                  govdoc::obj("row_id", "r-a")};
  bindTargets(now, inv);
  govdoc::Map oldPrompt = now[0].Get("targets").asList()[0].asMap().Clone();
  oldPrompt.Set("prompt_sha256", "p1");
  std::vector<govdoc::Map> rows = {
      govdoc::obj("row_id", "r-prompt", "name", "Prompt review", "targets", govdoc::List{oldPrompt}),
      govdoc::obj("row_id", "r-same", "name", "Same", "targets", now[1].Get("targets")),
      govdoc::obj("row_id", "r-new", "name", "Tool allow-list"),
      govdoc::obj("row_id", "r-gone", "name", "Gone", "targets", govdoc::List{govdoc::obj("bom_ref", "db:orders")}),
      govdoc::obj("row_id", "r-a", "name", "Model A", "targets", govdoc::List{govdoc::obj("bom_ref", "model:m")}),
      govdoc::obj("row_id", "r-b", "name", "Model B", "targets", govdoc::List{govdoc::obj("bom_ref", "model:m")}),
      govdoc::obj("row_id", "r-c", "name", "Model B", "targets", govdoc::List{govdoc::obj("bom_ref", "model:m")}),
  };
  auto [moved, items] = codeMoved("sha256:new", govdoc::Map(), rows, inv, govdoc::Map());
  EXPECT_TRUE(moved);
  EXPECT_EQ(summary(items),
            "changed prompt agent:support [[plan]] A.java:2 | Prompt of agent support changed; Prompt review is bound to it\n"
            "removed field db:orders [[plan]] - | Db orders is gone from the code; Gone was bound to it\n"
            "changed model model:m [[plan]] - | Model m changed; 2 controls is bound to it\n"
            "added tool tool:lookup [[plan]] G.java:5 | Tool lookup is now bound by Tool allow-list\n");
  // The bound rows of an item: every row whose recorded or rebound targets hold its ref.
  ASSERT_EQ(items[2].bound.size(), 3u);
  EXPECT_EQ(items[2].bound[1].RowID, "r-b");
  EXPECT_EQ(items[3].bound.size(), 2u);
  EXPECT_EQ(items[2].toMap().MarshalJSON(),
            R"({"change":"changed","kind":"model","ref":"model:m","label":"Model m changed; 2 controls is bound to it",)"
            R"("evidence":null,"reopens":["plan"]})");
}

TEST(CodeMoved, OneItemFromBothPasses) {
  const govdoc::Map types = yamlMap("uses_tools: bool\n");
  inventoryBOM inv = inventory({{"tool:lookup", "lookup", {{"uses_tools", {{"true", {{"T.java", 3}}}}}}}},
                               {{"r1", {binding{"tool:lookup", {}, {}, {{"T.java", 1}}}}}});
  std::vector<govdoc::Map> rows = {
      govdoc::obj("row_id", "r1", "name", "Allow", "targets",
                  govdoc::List{govdoc::obj("bom_ref", "tool:lookup", "settings_sha256", "old")})};
  auto [moved, items] = codeMoved("sha256:old", govdoc::Map(), rows, inv, types);
  EXPECT_EQ(summary(items), "added tool tool:lookup [[describe, plan]] T.java:3 | Tool lookup sets uses_tools; is now "
                            "bound by Allow\n");
}

// ---- through the workbench, after a signed version ----

using Drift = SignedFromCode;

TEST_F(Drift, NothingToCompareBeforeSigning) {
  ASSERT_EQ(Call("POST", "/policies/project/start").status, 201);
  auto none = Call("GET", "/policies/project/drift");
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.body, "{\"inForce\":null,\"current\":null,\"generatedAt\":null,\"items\":[]}");
  const std::string digest = writeBOM(root_, Inventory({{"tool:x", "x", {{"vexa:governance.control_id", "r"}}}}));
  auto some = Call("GET", "/policies/project/drift");
  EXPECT_EQ(govdoc::jstr(M(some).Get("current")), shortDigest(digest));
  EXPECT_TRUE(M(some).Get("inForce").isNull());
  EXPECT_TRUE(M(some).Get("items").asList().empty());
  EXPECT_FALSE(M(some).Get("generatedAt").isNull());
}

TEST_F(Drift, ANewToolBoundToARowAfterSigning) {
  SignFromCode();
  auto calm = Call("GET", "/policies/project/drift");
  ASSERT_EQ(calm.status, 200) << calm.body;
  EXPECT_EQ(govdoc::jstr(M(calm).Get("inForce")), shortDigest(firstDigest_));
  EXPECT_TRUE(M(calm).Get("items").asList().empty()) << calm.body;

  const govdoc::Map row = Rows().front();
  const std::string rowId = row.Get("row_id").asString(), name = row.Get("name").asString();
  const std::string second = writeBOM(
      root_, Inventory({{"tool:lookup", "lookup",
                         {{"vexa:governance.control_id", rowId},
                          {"vexa:governance.control_id.evidence", "value=" + rowId + " at=Tools.java:12"}}}}));
  auto moved = Call("GET", "/policies/project/drift");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(govdoc::jstr(M(moved).Get("current")), shortDigest(second));
  EXPECT_EQ(govdoc::toJSON(M(moved).Get("items")),
            R"([{"change":"added","kind":"tool","ref":"tool:lookup","label":"Tool lookup is now bound by )" + name +
                R"(","evidence":{"file":"Tools.java","line":12},"reopens":["plan"]}])");

  // The status shows the lock apart from the current inventory, and the code as moved.
  auto status = Call("GET", "/policies/project/survey/bom");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_TRUE(M(status).Get("present").asBool());
  EXPECT_EQ(govdoc::jstr(M(status).Get("locked")), firstDigest_);
  EXPECT_EQ(govdoc::jstr(M(status).Get("current")), second);
  EXPECT_TRUE(M(status).Get("stale").asBool());
  EXPECT_FALSE(M(status).Has("message"));

  // Programs read the same change with the rows bound to it.
  auto changes = api_->CodeChanges(Context::Background(), "project");
  ASSERT_TRUE(changes.ok()) << changes.error().message();
  EXPECT_TRUE(changes->second);
  EXPECT_EQ(changes->first.BOM, shortDigest(second));
  ASSERT_EQ(changes->first.Items.size(), 1u);
  EXPECT_EQ(changes->first.Items[0].Kind, "tool");
  ASSERT_EQ(changes->first.Items[0].Rows.size(), 1u);
  EXPECT_EQ(changes->first.Items[0].Rows[0].RowID, rowId);
  EXPECT_EQ(changes->first.Items[0].Rows[0].Name, name);

  // Importing the new inventory binds the row's targets; the rows keep them while the lock holds.
  auto imported = Call("POST", "/policies/project/survey/import-bom", "{\"baseRevision\":" + Base("survey.yaml") + "}");
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(govdoc::toJSON(M(imported).Get("bound")), "[" + govdoc::jsonQuote(rowId) + "]");
  EXPECT_EQ(govdoc::jstr(Rows().front().Get("targets").asList()[0].asMap().Get("bom_ref")), "tool:lookup");
  EXPECT_FALSE(M(Call("GET", "/policies/project/survey/bom")).Get("stale").asBool());
}

TEST_F(Drift, CodeChangesAndChainWithin) {
  auto nobody = api_->CodeChanges(Context::Background(), "nobody");
  ASSERT_TRUE(nobody.ok());
  EXPECT_FALSE(nobody->second);
  auto bare = api_->CodeChanges(Context::Background(), "project");
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->second);
  EXPECT_TRUE(bare->first.BOM.empty());
  EXPECT_TRUE(bare->first.Items.empty());
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto cancelled = api_->CodeChanges(ctx, "project");
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(Is(cancelled.error(), kErrCanceled));
  EXPECT_FALSE(api_->ChainWithin(ctx, "project").ok());
  auto chain = api_->ChainWithin(Context::Background(), "project");
  ASSERT_TRUE(chain.ok());
  EXPECT_TRUE(chain->second);
}

}  // namespace
}  // namespace vexa::companion::policies::testing
