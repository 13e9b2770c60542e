// The probe routes over throwaway git projects with the real probe runner and /bin/sh probe
// programs: the catalogue and its approval flags, declaring, changing and answering probes,
// the address declared a copy, and one probe run as a test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/companion/specify/tests/record_api_fixture.h"
#include "internal/exitconditions/state.h"

namespace vexa::companion::specify {
namespace {

namespace fs = std::filesystem;
using record::store::testing_support::ReadAll;
using record::store::testing_support::Sh;

const std::vector<std::pair<std::string, std::string>> kPage = {{"Origin", "http://127.0.0.1:9889"}};

class Probes : public RecordAPI {
 protected:
  void Script(const std::string& name, const std::string& body) {
    std::ofstream(root_ + "/" + name, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body;
  }
  nlohmann::json View(const nlohmann::json& catalogue, const std::string& name) {
    for (const auto& p : catalogue["probes"]) {
      if (p["name"] == name) return p;
    }
    ADD_FAILURE() << "no probe " << name;
    return {};
  }
  nlohmann::json Catalogue() {
    IdeaReply r = Call("GET", "/specify/shop/discovery/probes");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.doc;
  }
  // Declares a passive probe running `sh <name>.sh` and approves what it now does.
  void Declare(const std::string& name, const std::string& script, const std::string& effect = "passive") {
    Script(name + ".sh", script);
    nlohmann::json body = {{"name", name}, {"group", "Behaviour"}, {"answers", "what is there"},
                           {"does", "reads the folder"}, {"effect", effect}, {"needs", nlohmann::json::array()},
                           {"run", {"sh", name + ".sh"}}, {"timeoutSeconds", 20}};
    IdeaReply added = Call("POST", "/specify/shop/discovery/probes", body.dump());
    ASSERT_EQ(added.status, 200) << added.body;
  }
  IdeaReply Approve(const std::string& name, const std::string& seen) {
    return Call("POST", "/specify/shop/discovery/probes/" + name + "/approval",
                nlohmann::json({{"decision", "approved"}, {"seen", seen}, {"who", "ann"}}).dump(), kPage);
  }
  std::string Answer(const std::string& name, int findings) {
    std::string out = "printf '{\"version\":1,\"probe\":\"" + name + "\",\"examined\":" +
                      std::to_string(findings + 1) + ",\"findings\":['\n";
    out += "i=0\nwhile [ $i -lt " + std::to_string(findings) +
           " ]; do [ $i -gt 0 ] && printf ','; printf '{\"element\":\"e%d\",\"says\":\"s\",\"evidence\":\"v\"}' $i; "
           "i=$((i+1)); done\nprintf ']}'\n";
    return out;
  }
};

TEST_F(Probes, CatalogueOfBuiltInAndDeclaredProbes) {
  nlohmann::json c = Catalogue();
  ASSERT_FALSE(c["probes"].empty());
  const nlohmann::json& builtIn = c["probes"][0];
  EXPECT_EQ(builtIn["run"], nlohmann::json::array());
  EXPECT_EQ(builtIn["what"], "");
  EXPECT_TRUE(builtIn["approval"].is_null());
  EXPECT_EQ(builtIn["needsApproval"], false);
  EXPECT_EQ(builtIn["approvalStale"], false);
  EXPECT_EQ(builtIn["programChanged"], false);
  EXPECT_EQ(c["refusals"], nlohmann::json::array());

  Declare("lister", Answer("lister", 1));
  EXPECT_EQ(journal_.back(), (IdeaJournaled{"Probe added", {".vexa/exit-conditions.yaml"}}));
  nlohmann::json v = View(Catalogue(), "lister");
  EXPECT_EQ(v["needsApproval"], true);
  const std::string what = v["what"];
  ASSERT_FALSE(what.empty());

  EXPECT_EQ(Call("POST", "/specify/shop/discovery/probes/lister/approval", "x").status, 403);
  IdeaReply unseen = Call("POST", "/specify/shop/discovery/probes/lister/approval",
                          R"({"decision":"approved","who":"ann"})", kPage);
  EXPECT_EQ(unseen.status, 400) << unseen.body;
  IdeaReply stale = Approve("lister", "sha256:0000");
  EXPECT_EQ(stale.status, 409) << stale.body;
  IdeaReply badDecision = Call("POST", "/specify/shop/discovery/probes/lister/approval",
                               R"({"decision":"yes","seen":"x","who":"ann"})", kPage);
  EXPECT_EQ(badDecision.error(), "decision is approved or declined");

  IdeaReply approved = Approve("lister", what);
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(journal_.back().label, "Probe approved");
  v = View(approved.doc, "lister");
  EXPECT_EQ(v["needsApproval"], false);
  EXPECT_EQ(v["approval"]["decision"], "approved");

  // Changing the program file invalidates the approval.
  Script("lister.sh", Answer("lister", 2));
  v = View(Catalogue(), "lister");
  EXPECT_EQ(v["needsApproval"], true);
  EXPECT_EQ(v["approvalStale"], true);
  EXPECT_EQ(v["programChanged"], true);

  nlohmann::json renamed = {{"name", "other"}, {"run", {"sh", "lister.sh"}}};
  IdeaReply mismatch = Call("PUT", "/specify/shop/discovery/probes/lister", renamed.dump());
  EXPECT_EQ(mismatch.status, 400);
  EXPECT_EQ(mismatch.error(), "the body names \"other\" and the address \"lister\"; a probe keeps its name");
  IdeaReply removed = Call("DELETE", "/specify/shop/discovery/probes/lister");
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(journal_.back().label, "Probe removed");
}

TEST_F(Probes, TestRunsTheApprovedProgramWithoutCredentials) {
  Save("VEXA_TOKEN", "secret-token-of-the-console");
  Declare("envdump", "env > \"$PWD/seen-env.txt\"\n" + Answer("envdump", 3));
  ASSERT_EQ(Approve("envdump", View(Catalogue(), "envdump")["what"]).status, 200);
  const std::string marker = scratch_ + "/fsmonitor-ran";
  IdeaReply r = Call("POST", "/specify/shop/discovery/probes/envdump/test", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.doc["ran"], true) << r.body;
  EXPECT_FALSE(r.doc.contains("error")) << r.body;
  EXPECT_EQ(r.doc["examined"], 4);
  EXPECT_EQ(r.doc["findings"].size(), 3u);
  EXPECT_EQ(r.doc["findingsMore"], false);
  ASSERT_TRUE(r.doc["commit"].is_string()) << r.body;
  EXPECT_EQ(r.doc["commit"].get<std::string>().size(), 40u);
  const std::string seen = ReadAll(root_ + "/seen-env.txt");
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(seen.find("VEXA_TOKEN"), std::string::npos);
  EXPECT_EQ(seen.find("secret-token-of-the-console"), std::string::npos);

  // A repository whose own configuration names a program is not asked for its commit.
  std::ofstream(root_ + "/monitor.sh") << "#!/bin/sh\ntouch '" << marker << "'\n";
  Sh(root_, "chmod +x monitor.sh && git config core.fsmonitor \"$PWD/monitor.sh\"");
  IdeaReply again = Call("POST", "/specify/shop/discovery/probes/envdump/test", "{}");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.doc["ran"], true);
  EXPECT_TRUE(again.doc["commit"].is_null());
  EXPECT_TRUE(again.doc["uncommitted"].is_null());
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Probes, TestAnswersCutToTheirBounds) {
  Declare("many", Answer("many", 250));
  Declare("noisy", "i=0; while [ $i -lt 100 ]; do printf '%0100d' $i >&2; i=$((i+1)); done\n" +
                       Answer("noisy", 0));
  Declare("fails", "echo broken >&2\nexit 1\n");
  nlohmann::json c = Catalogue();
  for (const std::string name : {"many", "noisy", "fails"}) {
    ASSERT_EQ(Approve(name, View(c, name)["what"]).status, 200) << name;
  }
  IdeaReply many = Call("POST", "/specify/shop/discovery/probes/many/test", R"({"study":""})");
  ASSERT_EQ(many.status, 200) << many.body;
  EXPECT_EQ(many.doc["findings"].size(), 200u);
  EXPECT_EQ(many.doc["findingsMore"], true);
  EXPECT_EQ(many.doc["findings"][199]["element"], "e199");

  IdeaReply noisy = Call("POST", "/specify/shop/discovery/probes/noisy/test", "{}");
  ASSERT_EQ(noisy.status, 200) << noisy.body;
  const std::string err = noisy.doc["stderr"];
  EXPECT_EQ(err.size(), 4096u);
  EXPECT_TRUE(err.ends_with(std::string(97, '0') + "099")) << err.substr(err.size() - 100);

  IdeaReply fails = Call("POST", "/specify/shop/discovery/probes/fails/test", "{}");
  ASSERT_EQ(fails.status, 200) << fails.body;
  EXPECT_EQ(fails.doc["ran"], false);
  EXPECT_TRUE(fails.doc.contains("error"));
  EXPECT_EQ(fails.doc["stderr"], "broken\n");
}

TEST_F(Probes, TestRefusalsAndTargets) {
  struct Case {
    std::string probe, body;
    int status;
    std::string error, kind;
  };
  Declare("unapproved", Answer("unapproved", 0));
  Declare("writer", Answer("writer", 0), "change");
  ASSERT_EQ(Approve("writer", View(Catalogue(), "writer")["what"]).status, 200);
  const std::string builtIn = Catalogue()["probes"][0]["name"];
  const std::vector<Case> cases = {
      {"unapproved", R"({"study":"deep"})", 400, "study is read, run or diff", ""},
      {"unapproved", R"({"source":"/nonexistent/folder"})", 400, "source is a folder on this machine", ""},
      {"unapproved", R"({"extra":1})", 400, "body must be {source, target, study}", ""},
      {"nope", "{}", 404, "no probe nope", ""},
      {builtIn, "{}", 409, builtIn + " is built in; a discovery runs it", "built-in"},
      {"unapproved", "{}", 409, "unapproved is not approved to run; approve what it does first", "needs-approval"},
      {"writer", "{}", 409,
       "writer reaches a running system, so it is tested only against an address declared a copy", "needs-copy"},
  };
  for (const Case& c : cases) {
    IdeaReply r = Call("POST", "/specify/shop/discovery/probes/" + c.probe + "/test", c.body);
    EXPECT_EQ(r.status, c.status) << c.probe << " " << c.body << ": " << r.body;
    EXPECT_EQ(r.error(), c.error);
    if (!c.kind.empty()) EXPECT_EQ(r.doc["kind"], c.kind) << c.probe;
  }

  const size_t before = journal_.size();
  IdeaReply unconfirmed = Call("POST", "/specify/shop/discovery/targets", R"({"url":"http://127.0.0.1:1/","kind":"copy"})");
  EXPECT_EQ(unconfirmed.status, 400);
  EXPECT_EQ(unconfirmed.error(),
            "declaring an address a copy lets probes change its data; confirm: true says the person agrees");
  EXPECT_EQ(journal_.size(), before);
  for (int i = 0; i < 2; ++i) {
    IdeaReply declared = Call("POST", "/specify/shop/discovery/targets",
                              R"({"url":" http://127.0.0.1:1/shop/ ","kind":"copy","confirm":true})");
    ASSERT_EQ(declared.status, 200) << declared.body;
    EXPECT_EQ(declared.doc["kind"], "copy");
  }
  EXPECT_EQ(journal_.back().label, "Probe target declared");
  auto state = exitconditions::LoadState(root_);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->discoveryTargets.size(), 1u);
  IdeaReply wrongKind = Call("POST", "/specify/shop/discovery/targets",
                             R"({"url":"http://127.0.0.1:1/","kind":"production","confirm":true})");
  EXPECT_EQ(wrongKind.status, 400) << wrongKind.body;
}

}  // namespace
}  // namespace vexa::companion::specify
