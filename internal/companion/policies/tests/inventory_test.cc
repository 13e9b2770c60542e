// The code inventory read from a project's docs/bom, and the control targets bound from it.
#include <sys/stat.h>

#include "internal/companion/policies/tests/inventory_fixture.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::policies::testing {
namespace {

class Inventory : public Workbench {
 protected:
  inventoryBOM Read(const std::string& inventory) {
    writeBOM(root_, inventory);
    auto folder = readDocsBOM(root_);
    EXPECT_TRUE(folder.ok() && *folder) << (folder.ok() ? "absent" : folder.error().message());
    if (!folder.ok() || !*folder) return {};
    auto inv = readInventoryBOM(**folder);
    EXPECT_TRUE(inv.ok()) << inv.error().message();
    return inv.ok() ? *inv : inventoryBOM{};
  }
  // The status and message of a read that must fail.
  std::pair<int, std::string> Failure() {
    auto folder = readDocsBOM(root_);
    if (!folder.ok()) return {jsonhttp::StatusOf(folder.error()), folder.error().message()};
    if (!*folder) return {0, "absent"};
    auto inv = readInventoryBOM(**folder);
    if (!inv.ok()) return {jsonhttp::StatusOf(inv.error()), inv.error().message()};
    return {0, "read"};
  }
};

TEST_F(Inventory, AbsentFolderWrongDigestAndMissingInventory) {
  EXPECT_EQ(Failure(), std::make_pair(0, std::string("absent")));
  const std::string doc = inventoryJSON({}, {});
  Put(root_ + "/docs/bom/inventory-bom.cdx.json", doc);
  const std::string wrong = fileDigest(doc + " ");
  Put(root_ + "/docs/bom/index.json", indexJSON({{"inventory-bom", "inventory-bom.cdx.json", wrong}}));
  EXPECT_EQ(Failure(), std::make_pair(422, "docs/bom/ cannot be read: inventory-bom.cdx.json has digest " +
                                               fileDigest(doc) + ", but index.json records " + wrong));
  Put(root_ + "/docs/bom/index.json", "{\"boms\": 3}");
  EXPECT_EQ(Failure().first, 422);
  // Listed under another name only: the inventory counts as empty, which does not decode.
  Put(root_ + "/docs/bom/other.json", doc);
  Put(root_ + "/docs/bom/index.json", indexJSON({{"inventory-bom", "other.json", fileDigest(doc)}}));
  auto [status, msg] = Failure();
  EXPECT_EQ(status, 500);
  EXPECT_EQ(msg.rfind("the inventory BOM cannot be read: ", 0), 0u) << msg;
  // Listed under another kind: read, with no inventory digest. The last inventory-bom entry wins.
  Put(root_ + "/docs/bom/index.json", indexJSON({{"sbom", "inventory-bom.cdx.json", fileDigest(doc)}}));
  auto folder = readDocsBOM(root_);
  ASSERT_TRUE(folder.ok() && *folder);
  auto inv = readInventoryBOM(**folder);
  ASSERT_TRUE(inv.ok());
  EXPECT_EQ(inv->digest, "");
  EXPECT_EQ(inv->index, fileDigest(slurp(root_ + "/docs/bom/index.json")));
  EXPECT_EQ(inv->producer.version, "1.4.0");
  Put(root_ + "/docs/bom/index.json", indexJSON({{"inventory-bom", "inventory-bom.cdx.json", fileDigest(doc)},
                                                 {"inventory-bom", "other.json", fileDigest(doc)}}));
  folder = readDocsBOM(root_);
  ASSERT_TRUE(folder.ok() && *folder);
  EXPECT_EQ(readInventoryBOM(**folder)->digest, fileDigest(doc));
}

TEST_F(Inventory, FactStatusesConfidencesAndLocations) {
  inventoryBOM inv = Read(inventoryJSON(
      {ev("region", "value=eu status=suggested confidence=0.4 at=b.java:9"),
       ev("region", "value=us status=observed confidence=0.9 at=a.java:3"),
       ev("region", "value=eu status=suggested confidence=0.9 at=a.java:1"),
       ev("pii", "value=true status=observed at=Shop.java:3000000000"),
       ev("pii", "value=true status=suggested confidence=x at=Shop.java:2"),
       {"vexa:other", "value=true status=observed"}},
      {}));
  ASSERT_EQ(inv.facts.size(), 2u);
  const bomFact& region = inv.facts.at("region");
  EXPECT_EQ(region.values, (std::map<std::string, std::string>{{"eu", "suggested"}, {"us", "observed"}}));
  EXPECT_DOUBLE_EQ(region.confidence.at("eu"), 0.9);
  EXPECT_EQ(region.at.at("eu"), (std::vector<bomLoc>{{"b.java", 9}, {"a.java", 1}}));
  const bomFact& pii = inv.facts.at("pii");
  EXPECT_EQ(pii.values.at("true"), "observed");
  EXPECT_DOUBLE_EQ(pii.confidence.at("true"), 0);
  EXPECT_EQ(pii.at.at("true").front().line, 3000000000);
}

TEST_F(Inventory, ItemsBindingsAndPrompts) {
  const std::string a = std::string(64, 'a'), b = std::string(64, 'b');
  inventoryBOM inv = Read(inventoryJSON(
      {},
      {{"tool:lookup", "lookup",
        {{"vexa:governance.control_id", "r1"},
         {"vexa:governance.control_id", "r2"},
         {"vexa:governance.applies_to", "agent:support"},
         {"vexa:governance.category", "pii"},
         {"vexa:governance.class", "block"},
         {"vexa:governance.unknown", "x"},
         {"vexa:governance.control_id.evidence", "value=r1 at=Tools.java:7"},
         ev("uses_tools", "value=true status=observed at=Tools.java:5")}},
       {"agent:one", "one", {{"vexa:agent.prompt_sha256", a}}},
       {"agent:same", "same", {{"vexa:agent.prompt_sha256", a}, {"vexa:agent.prompt_sha256", a}}},
       {"agent:two", "two", {{"vexa:agent.prompt_sha256", b}, {"vexa:agent.prompt_sha256", a}}},
       {"", "bare", {}}},
      {{"model:small", "small", {}}}));
  ASSERT_EQ(inv.items.size(), 6u);
  EXPECT_EQ(inv.items.back().ref, "model:small");
  EXPECT_EQ(inv.items[4].name, "bare");
  EXPECT_EQ(inv.items[0].facts.at("uses_tools").at("true"), (std::vector<bomLoc>{{"Tools.java", 5}}));
  // The evidence of where controls are declared is also evidence of its own fact.
  EXPECT_EQ(inv.items[0].facts.count("governance.control_id"), 1u);
  for (const char* row : {"r1", "r2"}) {
    ASSERT_EQ(inv.bindings.at(row).size(), 1u) << row;
    const binding& bd = inv.bindings.at(row).front();
    EXPECT_EQ(bd.ref, "tool:lookup");
    EXPECT_EQ(bd.governs, std::vector<std::string>{"agent:support"});
    EXPECT_EQ(bd.settings, (std::vector<std::string>{"category=pii", "class=block"}));
    EXPECT_EQ(bd.at, (std::vector<bomLoc>{{"Tools.java", 7}}));
  }
  EXPECT_EQ(inv.prompts.at("agent:one"), a);
  EXPECT_EQ(inv.prompts.at("agent:same"), a);
  EXPECT_EQ(inv.prompts.at("agent:two"), Sha256Hex(a + "\n" + b));
  EXPECT_EQ(inv.prompts.count("tool:lookup"), 0u);
}

TEST_F(Inventory, GeneratedAtIsTheIndexTime) {
  EXPECT_EQ(bomGeneratedAt(root_), "");
  writeBOM(root_, inventoryJSON({}, {}));
  struct timespec times[2] = {{1797500000, 123456789}, {1797500000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root_ + "/docs/bom/index.json").c_str(), times, 0), 0);
  EXPECT_EQ(bomGeneratedAt(root_), "2026-12-17T09:33:20Z");
}

// ---- targets ----

std::string settingsOf(const std::string& text) { return Sha256Hex(text); }

TEST_F(Inventory, TargetsFromBindings) {
  inventoryBOM inv = Read(inventoryJSON(
      {},
      {{"tool:a", "a",
        {{"vexa:governance.control_id", "own"},
         {"vexa:governance.control_id.evidence", "value=x at=src/A.java:3"},
         {"vexa:governance.class", "block"},
         {"vexa:governance.apply_at", "input"}}},
       {"guardrail:g", "g",
        {{"vexa:governance.control_id", "two"},
         {"vexa:governance.applies_to", "tool:z"},
         {"vexa:governance.applies_to", "agent:y"},
         {"vexa:governance.control_id.evidence", "value=x at=G.java:1"},
         {"vexa:governance.control_id.evidence", "value=x at=G.java:9"}}},
       {"guardrail:h", "h",
        {{"vexa:governance.control_id", "two"},
         {"vexa:governance.applies_to", "tool:z"},
         {"vexa:governance.report_only", "true"},
         {"vexa:governance.control_id.evidence", "value=x at=H.java:2"}}},
       {"agent:y", "y", {{"vexa:agent.prompt_sha256", "p1"}}}}));
  std::vector<govdoc::Map> rows = {govdoc::obj("row_id", "own", "name", "Own"),
                                   govdoc::obj("row_id", "two", "targets", "old"),
                                   govdoc::obj("row_id", "none", "targets", govdoc::List{}),
                                   govdoc::obj("row_id", "plain")};
  EXPECT_EQ(bindTargets(rows, inv), (std::vector<std::string>{"own", "two"}));
  EXPECT_EQ(govdoc::toJSON(rows[0].Get("targets")),
            R"([{"bom_ref":"tool:a","evidence":[{"file":"src/A.java"}],"settings_sha256":")" +
                settingsOf("tool:a\napply_at=input\nclass=block") + R"("}])");
  // Two governed refs, sorted; the second ref is bound by two items, so its evidence lists the
  // files of both and its digest covers both entries in order.
  EXPECT_EQ(govdoc::toJSON(rows[1].Get("targets")),
            R"([{"bom_ref":"agent:y","evidence":[{"file":"G.java"}],"settings_sha256":")" +
                settingsOf("guardrail:g\n") + R"(","prompt_sha256":"p1"},)" +
                R"({"bom_ref":"tool:z","evidence":[{"file":"G.java"},{"file":"H.java"}],"settings_sha256":")" +
                settingsOf("guardrail:g\n\n\nguardrail:h\nreport_only=true") + R"("}])");
  EXPECT_EQ(rows[1].Keys(), (std::vector<std::string>{"row_id", "targets"}));
  EXPECT_FALSE(rows[2].Has("targets"));
  EXPECT_EQ(rows[3].Keys(), std::vector<std::string>{"row_id"});
}

TEST_F(Inventory, SettingsDigestIgnoresOrderButNotValues) {
  auto digestOf = [&](std::vector<Prop> settings) {
    settings.insert(settings.begin(), {"vexa:governance.control_id", "r"});
    return settingsDigest(Read(inventoryJSON({}, {{"tool:t", "t", settings}})), "r").at("tool:t");
  };
  const std::string first = digestOf({{"vexa:governance.class", "block"}, {"vexa:governance.category", "pii"}});
  EXPECT_EQ(first, digestOf({{"vexa:governance.category", "pii"}, {"vexa:governance.class", "block"}}));
  EXPECT_NE(first, digestOf({{"vexa:governance.category", "pci"}, {"vexa:governance.class", "block"}}));
  EXPECT_EQ(first.size(), 64u);
}

TEST_F(Inventory, BindAsReadOnlyWhileTheLockNamesTheInventory) {
  const std::string digest =
      writeBOM(root_, inventoryJSON({}, {{"tool:t", "t", {{"vexa:governance.control_id", "r"}}}}));
  auto bound = [&](const govdoc::Map& survey) {
    std::vector<govdoc::Map> rows = {govdoc::obj("row_id", "r", "targets", "kept")};
    bindAsRead(g_, survey, rows);
    return govdoc::toJSON(rows[0].Get("targets"));
  };
  EXPECT_EQ(bound(govdoc::Map()), "\"kept\"");
  EXPECT_EQ(bound(govdoc::obj("bom_lock", govdoc::obj("digest", "sha256:other"))), "\"kept\"");
  EXPECT_EQ(bound(govdoc::obj("bom_lock", "not a map")), "\"kept\"");
  EXPECT_NE(bound(govdoc::obj("bom_lock", govdoc::obj("digest", " " + digest + " "))), "\"kept\"");
  // An unreadable folder changes nothing either.
  Put(root_ + "/docs/bom/index.json", "not json");
  EXPECT_EQ(bound(govdoc::obj("bom_lock", govdoc::obj("digest", digest))), "\"kept\"");
}

}  // namespace
}  // namespace vexa::companion::policies::testing
