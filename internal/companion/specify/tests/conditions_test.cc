// The exit-condition routes over throwaway git projects with the real engine: the catalogue,
// keeping and dropping, gates and modes, the project's own conditions, test citations,
// condition tests with the working tree, and sign-offs.
#include "internal/companion/specify/conditions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "internal/companion/specify/tests/record_api_fixture.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/state.h"

namespace vexa::companion::specify {
namespace {

namespace fs = std::filesystem;
using record::store::testing_support::Sh;

class Conditions : public RecordAPI {
 protected:
  void Put(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }
  nlohmann::json Row(const nlohmann::json& catalogue, const std::string& id) {
    for (const auto& c : catalogue["conditions"]) {
      if (c["id"] == id) return c;
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  nlohmann::json Catalogue() {
    IdeaReply r = Call("GET", "/specify/shop/auditors");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.doc;
  }
  // The id of the first built-in condition at `level`.
  std::string AtLevel(std::string_view level) {
    for (const auto& ec : exitconditions::DefaultLibrary()) {
      if (ec.defaultLevel == level && ec.provenance != exitconditions::kProvIntrinsic) return ec.id;
    }
    return "";
  }
};

TEST_F(Conditions, AFreshCatalogueListsTheLibraryUntouched) {
  nlohmann::json c = Catalogue();
  EXPECT_EQ(c["problems"], nlohmann::json::array());
  ASSERT_EQ(c["conditions"].size(), exitconditions::DefaultLibrary().size());
  for (const auto& row : c["conditions"]) {
    EXPECT_TRUE(row["signoff"].is_null()) << row["id"];
    EXPECT_EQ(row["citedBy"], nlohmann::json::array()) << row["id"];
    EXPECT_FALSE(row.contains("choice")) << row["id"];
    EXPECT_TRUE(row["ship_tier"] == "author" || row["ship_tier"] == "review" || row["ship_tier"] == "release");
    EXPECT_TRUE(row["verification"].contains("method"));
  }
  // The row's keys: the condition's own, then the catalogue's, in this order.
  const auto ordered = nlohmann::ordered_json::parse(Call("GET", "/specify/shop/auditors").body);
  std::vector<std::string> keys;
  for (const auto& one : ordered["conditions"]) {
    if (one["id"] != "VEXA-OBS-TRACES") continue;
    for (auto it = one.begin(); it != one.end(); ++it) keys.push_back(it.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "tier", "dod_type", "provenance", "invariant", "signal", "probe", "pass",
                      "autonomy", "default_level", "ship_tier", "level", "locked", "source",
                      "included", "default_ship_tier", "verification", "citedBy", "signoff",
                      "commandHash", "own", "ownCheck", "commandApproved", "commandProblem"}));
  const nlohmann::json row = Row(c, "VEXA-OBS-TRACES");
  EXPECT_EQ(row["verification"]["method"], "guaranteed by the runtime");
  EXPECT_EQ(row["locked"], true);
  EXPECT_EQ(row["source"], "vexa");
}

TEST_F(Conditions, DroppingAndKeepingAreSavedAndJournaled) {
  const std::string on = AtLevel(exitconditions::kOnConfigurable);
  ASSERT_FALSE(on.empty());
  IdeaReply dropped = Call("PUT", "/specify/shop/auditors/" + on, R"({"include": false})");
  ASSERT_EQ(dropped.status, 200) << dropped.body;
  EXPECT_EQ(Row(dropped.doc, on)["choice"], "struck");
  EXPECT_EQ(Row(Catalogue(), on)["choice"], "struck");
  auto state = exitconditions::LoadState(root_);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->strikes, std::vector<std::string>{on});
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0], (IdeaJournaled{"Exit condition dropped", {".vexa/exit-conditions.yaml"}}));

  IdeaReply kept = Call("PUT", "/specify/shop/auditors/" + on, R"({"include": true})");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_FALSE(Row(kept.doc, on).contains("choice"));
  EXPECT_EQ(journal_.back().label, "Exit condition kept");

  IdeaReply locked = Call("PUT", "/specify/shop/auditors/VEXA-OBS-TRACES", R"({"include": false})");
  EXPECT_EQ(locked.status, 409);
  EXPECT_EQ(locked.error(), "VEXA-OBS-TRACES is ALWAYS-APPLY and cannot be changed in this project");
  EXPECT_EQ(Call("PUT", "/specify/shop/auditors/NOPE", R"({"include": false})").error(),
            "no exit condition NOPE");
  EXPECT_EQ(journal_.size(), 2u);
}

TEST_F(Conditions, GatesAndModes) {
  const std::string on = AtLevel(exitconditions::kOnConfigurable);
  const std::string tier = Row(Catalogue(), on)["default_ship_tier"];
  const std::string other = tier == "release" ? "author" : "release";
  IdeaReply moved = Call("PUT", "/specify/shop/auditors/" + on + "/gate", "{\"gate\":\"" + other + "\"}");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(Row(moved.doc, on)["ship_tier"], other);
  EXPECT_EQ(Row(moved.doc, on)["default_ship_tier"], tier);
  IdeaReply back = Call("PUT", "/specify/shop/auditors/" + on + "/gate", "{\"gate\":\"" + tier + "\"}");
  ASSERT_EQ(back.status, 200);
  EXPECT_TRUE(exitconditions::LoadState(root_)->shipTiers.empty());
  EXPECT_EQ(Call("PUT", "/specify/shop/auditors/" + on + "/gate", R"({"gate":"ship"})").error(),
            "gate must be author, review or release");

  IdeaReply mode = Call("GET", "/specify/shop/mode");
  ASSERT_EQ(mode.status, 200) << mode.body;
  EXPECT_EQ(mode.doc["allowed"], nlohmann::json({"enforced", "a-la-carte"}));
  EXPECT_EQ(mode.doc["locked"], false);
  IdeaReply bad = Call("PUT", "/specify/shop/mode", R"({"mode":"loose"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "mode must be enforced or a-la-carte");
  IdeaReply set = Call("PUT", "/specify/shop/mode", R"({"mode":"a-la-carte"})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.doc["mode"], "a-la-carte");
  EXPECT_EQ(journal_.back(), (IdeaJournaled{"Exit conditions mode", {".vexa/exit-conditions.yaml"}}));
}

TEST_F(Conditions, TestCitationsStandWhole) {
  Put("src/test/java/shop/RefundTest.java", "class RefundTest { // covers (PROJECT-1)\n}");
  Put("src/test/java/shop/LongerTest.java", "// PROJECT-10 and XPROJECT-1 and PROJECT-1_x\n");
  Put("src/test/java/a/Twice.java", "// nothing\n");
  Put("src/test/java/b/Twice.java", "// PROJECT-1 at the end");
  auto cited = testCitations(root_, {"PROJECT-1", "PROJECT-10", "PROJECT-2"});
  ASSERT_TRUE(cited.ok()) << cited.error().message();
  EXPECT_EQ((*cited)["PROJECT-1"], (std::vector<std::string>{"RefundTest", "Twice"}));
  EXPECT_EQ((*cited)["PROJECT-10"], (std::vector<std::string>{"LongerTest"}));
  EXPECT_FALSE(cited->count("PROJECT-2"));
  auto none = testCitations(root_ + "/nowhere", {"PROJECT-1"});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(Verification, FirstRuleThatApplies) {
  auto ec = [](auto change) {
    exitconditions::EC e;
    e.invariant = "inv";
    e.probe = "the probe";
    change(e);
    return e;
  };
  struct Case {
    exitconditions::EC ec;
    std::vector<std::string> cited;
    std::string method, detail;
  };
  const std::vector<Case> cases = {
      {ec([](auto& e) {
         e.auditor.emplace();
         e.auditor->run = {"mvn", "-q", "a b"};
         e.check = "maven-test";
       }),
       {"T"}, "runs a command", "mvn -q \"a b\""},
      {ec([](auto& e) { e.probe = "platform-asserted"; }), {}, "guaranteed by the runtime", "inv"},
      {ec([](auto& e) { e.signal = "judge"; }), {}, "a model judges and the assistant attests", "the probe"},
      {ec([](auto& e) { e.check = "ci-green"; }), {"T"}, "reads the CI result", "the probe"},
      {ec([](auto& e) { e.check = "made-up"; }), {}, "runs a command", "the probe"},
      {ec([](auto& e) { e.signal = "browser"; }), {"A", "B"}, "tests that cite it", "A, B"},
      {ec([](auto& e) { e.signal = "browser"; }), {}, "drives the UI in a browser", "the probe"},
      {ec([](auto& e) { e.signal = "telemetry"; }), {}, "reads usage records", "the probe"},
      {ec([](auto&) {}), {}, "no check defined", ""},
  };
  for (const Case& c : cases) {
    Verification v = verificationOf(c.cited, c.ec);
    EXPECT_EQ(v.method, c.method);
    EXPECT_EQ(v.detail, c.detail);
  }
}

TEST_F(Conditions, OwnConditionsAreAddedApprovedAndCited) {
  const char* own = R"({"sentence":"refunds settle within a day","check":"signoff"})";
  IdeaReply added = Call("POST", "/specify/shop/auditors", own);
  ASSERT_EQ(added.status, 200) << added.body;
  const std::string id = added.doc["added"];
  EXPECT_EQ(id, "PROJECT-1");
  EXPECT_EQ(journal_.back().label, "Exit condition added");
  nlohmann::json row = Row(added.doc, id);
  EXPECT_EQ(row["own"], true);
  EXPECT_EQ(row["ownCheck"]["check"], "signoff");
  EXPECT_EQ(row["ownCheck"]["run"], nlohmann::json::array());
  EXPECT_EQ(row["source"], "custom");

  Put("src/test/java/shop/RefundTest.java", "// (PROJECT-1)\n");
  Put("src/test/java/shop/LaterTest.java", "// PROJECT-10\n");
  row = Row(Catalogue(), id);
  EXPECT_EQ(row["citedBy"], nlohmann::json({"RefundTest"}));

  IdeaReply unknown = Call("POST", "/specify/shop/auditors", R"({"sentence":"x","check":"signoff","extra":1})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.error(), "body must be {sentence, check: command|test|signoff, run, test, timeoutSeconds}");
  IdeaReply big = Call("POST", "/specify/shop/auditors", std::string(65537, ' '));
  EXPECT_EQ(big.error(),
            "body must be {sentence, check: command|test|signoff, run, test, timeoutSeconds}, of at most 64 KiB");
  IdeaReply noOrigin = Call("POST", "/specify/shop/auditors/" + id + "/approval", "not even json");
  EXPECT_EQ(noOrigin.status, 403);
  EXPECT_EQ(noOrigin.error(), "an approval is given from the console's page");
  IdeaReply nothing = Call("POST", "/specify/shop/auditors/" + id + "/approval", R"({"seen":"x"})",
                           {{"Origin", "http://127.0.0.1:9889"}});
  EXPECT_EQ(nothing.status, 409) << nothing.body;
  IdeaReply removed = Call("DELETE", "/specify/shop/auditors/" + id);
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(journal_.back().label, "Exit condition removed");
}

TEST_F(Conditions, SignOffRefusalsAndRecord) {
  IdeaReply added = Call("POST", "/specify/shop/auditors",
                         R"({"sentence":"the door is shut","check":"command","run":["true"],"timeoutSeconds":5})");
  ASSERT_EQ(added.status, 200) << added.body;
  const std::string id = added.doc["added"];
  const std::string hash = Row(added.doc, id)["commandHash"];
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"decision":"approve","who":"ann"})", 400, "body must be {decision: signed|declined, note, who, commandHash}"},
      {"[", 400, "body must be {decision: signed|declined, note, who, commandHash}"},
      {R"({"decision":"signed","who":" "})", 400, "who is required: the name or role of the person deciding"},
      {R"({"decision":"signed","who":"ann"})", 400,
       id + " has an auditor command: commandHash, from GET auditors, says which one the sign-off approves"},
      {R"({"decision":"signed","who":"ann","commandHash":"v2:00"})", 409,
       "the auditor command of " + id + " has changed since it was shown; read it again before signing off"},
  };
  for (const Case& c : cases) {
    IdeaReply r = Call("POST", "/specify/shop/auditors/" + id + "/signoff", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
  EXPECT_EQ(journal_.size(), 1u);
  IdeaReply declined = Call("POST", "/specify/shop/auditors/" + id + "/signoff",
                            R"({"decision":"declined","who":"ann","note":"not yet"})");
  ASSERT_EQ(declined.status, 200) << declined.body;
  EXPECT_EQ(Row(declined.doc, id)["signoff"]["decision"], "declined");
  IdeaReply signed_ = Call("POST", "/specify/shop/auditors/" + id + "/signoff",
                           "{\"decision\":\"signed\",\"who\":\"ann\",\"commandHash\":\"" + hash + "\"}");
  ASSERT_EQ(signed_.status, 200) << signed_.body;
  EXPECT_EQ(Row(signed_.doc, id)["signoff"]["decision"], "signed");
  EXPECT_EQ(Row(signed_.doc, id)["commandApproved"], true);
  EXPECT_EQ(journal_.back(), (IdeaJournaled{"Exit condition sign-off", {".vexa/exit-conditions.yaml"}}));
}

TEST_F(Conditions, ASignOffWhoseStepFailsPutsTheFilesBack) {
  IdeaReply added = Call("POST", "/specify/shop/auditors",
                         R"({"sentence":"the door is shut","check":"command","run":["true"],"timeoutSeconds":5})");
  const std::string id = added.doc["added"];
  const std::string hash = Row(added.doc, id)["commandHash"];
  const std::string before = record::store::testing_support::ReadAll(exitconditions::StatePath(root_));
  auto out = signoff(root_, id, "{\"decision\":\"signed\",\"who\":\"ann\",\"commandHash\":\"" + hash + "\"}",
                     [] { return Result<void>(Error("the event could not be written")); });
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "the event could not be written");
  EXPECT_EQ(record::store::testing_support::ReadAll(exitconditions::StatePath(root_)), before);
  EXPECT_FALSE(fs::exists(exitconditions::CheckApprovalPath(root_, id)));
}

TEST_F(Conditions, TwoTestsOfOneProjectAtOnce) {
  Put("slow.sh", "sleep 1\n");
  IdeaReply added = Call("POST", "/specify/shop/auditors",
                         R"({"sentence":"slow","check":"command","run":["sh","slow.sh"],"timeoutSeconds":20})");
  ASSERT_EQ(added.status, 200) << added.body;
  const std::string id = added.doc["added"];
  const std::string hash = Row(added.doc, id)["commandHash"];
  IdeaReply approved = Call("POST", "/specify/shop/auditors/" + id + "/approval",
                            "{\"seen\":\"" + hash + "\"}", {{"Origin", "http://127.0.0.1:9889"}});
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(Row(approved.doc, id)["commandApproved"], true);
  auto first = std::async(std::launch::async, [&] {
    return Call("POST", "/specify/shop/auditors/" + id + "/test");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  IdeaReply second = Call("POST", "/specify/shop/auditors/" + id + "/test");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body,
            "{\"error\":\"a test of this project's conditions is running; try again when it ends\","
            "\"kind\":\"busy\"}\n");
  EXPECT_LT(waited, std::chrono::milliseconds(500));
  IdeaReply one = first.get();
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.doc["id"], id);
  EXPECT_EQ(one.doc["status"], "GREEN") << one.body;
  EXPECT_TRUE(one.doc["commit"].is_string());
  EXPECT_EQ(one.doc["uncommitted"], true);  // slow.sh and the state file are not committed
  // Nothing was recorded.
  EXPECT_FALSE(Row(Catalogue(), id).contains("result"));
}

TEST_F(Conditions, WorkingTreeOnlyThroughTheSafeRunner) {
  WorkingTree clean = workingTree(root_);
  ASSERT_TRUE(clean.commit.has_value());
  EXPECT_EQ(clean.commit->size(), 40u);
  EXPECT_EQ(clean.uncommitted, false);
  const std::string plain = scratch_ + "/plain";
  fs::create_directories(plain);
  WorkingTree none = workingTree(plain);
  EXPECT_FALSE(none.commit);
  EXPECT_FALSE(none.uncommitted);
  // A repository whose own configuration names a program is never run in.
  const std::string marker = scratch_ + "/fsmonitor-ran";
  Put("monitor.sh", "#!/bin/sh\ntouch '" + marker + "'\n");
  Sh(root_, "chmod +x monitor.sh && git config core.fsmonitor \"$PWD/monitor.sh\"");
  WorkingTree refused = workingTree(root_);
  EXPECT_FALSE(refused.commit);
  EXPECT_FALSE(refused.uncommitted);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace vexa::companion::specify
