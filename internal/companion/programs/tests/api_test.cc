// The program routes end to end over in-memory requests: starting, opening and forgetting
// programs, views and lists, setup and roles changes, adding and decommissioning members.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/timefmt.h"
#include "internal/companion/programs/internal.h"
#include "internal/companion/programs/tests/serve_request.h"
#include "internal/companion/programs/programs.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::programs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ProgramRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/programs-api-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ + "/home");
    fs::create_directories(dir_ + "/progA");
    fs::create_directories(dir_ + "/progB");
    fs::create_directories(dir_ + "/shop/vexa-context");
    std::ofstream(dir_ + "/shop/pom.xml")
        << "<project><groupId>com.example</groupId><artifactId>shop</artifactId></project>";
    now_ = *ParseRFC3339("2026-03-01T10:00:00Z");
    Options o;
    o.ConsoleHome = dir_ + "/home";
    o.Login = [this] { return login_; };
    o.Now = [this] { return now_; };
    o.Systems = [this](const Context&) -> Result<std::vector<System>> { return systems_; };
    api_ = std::make_unique<API>(New(o));
    systems_ = {{"s1", "Shop", dir_ + "/shop"}};
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Reply {
    int status;
    json body;
  };
  Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& query = "") {
    httpx::Recorder w;
    ServeRequest(*api_, w, method, path, body, query);
    return {w.status(), json::parse(w.body(), nullptr, false)};
  }
  Reply Create(const std::string& folder, const std::string& name) {
    return Call("POST", "/v1/programs", json{{"folder", folder}, {"name", name}}.dump());
  }

  std::string dir_;
  std::string login_ = "ana";
  Time now_;
  std::vector<System> systems_;
  std::unique_ptr<API> api_;
};

TEST_F(ProgramRoutes, Create_AnswersTheViewAndTheRegistryRemembersIt) {
  Reply made = Create(dir_ + "/progA", "  Privacy Program 2026 ");
  ASSERT_EQ(made.status, 201) << made.body.dump();
  EXPECT_EQ(made.body["id"], "privacy-program-2026");
  EXPECT_EQ(made.body["state"], "setting-up");
  EXPECT_EQ(made.body["setup"]["name"], "Privacy Program 2026");
  EXPECT_EQ(made.body["setup"]["locked"], nullptr);
  EXPECT_EQ(made.body["setup"]["signerRules"].size(), 10u);
  EXPECT_EQ(made.body["setup"]["roles"][0]["holder"], (json{{"login", "ana"}, {"name", "ana"}}));
  EXPECT_EQ(made.body["setup"]["roles"][0]["from"], "2026-03-01");
  EXPECT_EQ(made.body["members"], json::array());
  EXPECT_EQ(made.body["viewer"]["login"], "ana");
  json reg = json::parse(*fsutil::ReadFile(dir_ + "/home/programs.json"));
  EXPECT_EQ(reg["programs"][0], (json{{"id", "privacy-program-2026"}, {"path", dir_ + "/progA"}}));

  Reply again = Create(dir_ + "/progB", "privacy program 2026");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["kind"], "name-taken");
  EXPECT_EQ(again.body["error"], "the console already remembers a program 'privacy-program-2026', at " + dir_ + "/progA");

  // Refusals before anything is written: a folder inside a system, punctuation only, no login.
  EXPECT_EQ(Create(dir_ + "/shop", "X").body["kind"], "inside-system");
  EXPECT_EQ(Create("//srv/share", "X").body["kind"], "not-a-folder");
  EXPECT_EQ(Create(dir_ + "/progB", "!!!").body["error"], "name needs a letter or a digit");
  login_ = "";
  EXPECT_EQ(Create(dir_ + "/progB", "Other").body["kind"], "no-login");
  EXPECT_FALSE(fs::exists(dir_ + "/progB/program.yaml"));
}

TEST_F(ProgramRoutes, SetupChanges_UnchangedWritesNothingAndBackdatedRolesAreRefused) {
  ASSERT_EQ(Create(dir_ + "/progA", "Payments").status, 201);
  ASSERT_EQ(Call("POST", "/v1/programs/payments/activate").status, 200);
  Reply got = Call("GET", "/v1/programs/payments");
  json setup = got.body["setup"];
  EXPECT_EQ(setup["locked"]["at"], "2026-03-01T10:00:00Z");

  json body{{"name", setup["name"]}, {"purpose", setup["purpose"]}, {"context", setup["context"]},
            {"signerRules", setup["signerRules"]}};
  now_ += std::chrono::hours(24 * 3);
  Reply same = Call("PUT", "/v1/programs/payments/setup", body.dump());
  ASSERT_EQ(same.status, 200) << same.body.dump();
  EXPECT_EQ(same.body["setup"]["version"], 1);
  EXPECT_FALSE(fs::exists(dir_ + "/progA/setup/2.yaml"));

  json noRules = body;
  noRules.erase("signerRules");
  EXPECT_EQ(Call("PUT", "/v1/programs/payments/setup", noRules.dump()).body["error"],
            "signerRules is required: the setup is replaced whole");

  json roles{{"roles", {{{"id", "owner"}, {"title", "Program owner"}, {"holder", {{"login", "bob"}, {"name", "Bob"}}},
                         {"from", "2026-03-03"}}}}};
  Reply back = Call("PUT", "/v1/roles/payments", roles.dump());
  EXPECT_EQ(back.status, 409);
  EXPECT_EQ(back.body["kind"], "role-backdated");
  EXPECT_EQ(back.body["error"], "role owner changes from 2026-03-03, before today (2026-03-04)");
  roles["roles"][0]["from"] = "2026-03-04";
  Reply moved = Call("PUT", "/v1/roles/payments", roles.dump());
  ASSERT_EQ(moved.status, 200) << moved.body.dump();
  EXPECT_EQ(moved.body["setupVersion"], 2);
  EXPECT_EQ(Call("GET", "/v1/roles/payments/owner/history").body["terms"].size(), 2u);
  EXPECT_EQ(Call("GET", "/v1/roles/payments/auditor/history").body["kind"], "no-role");
  EXPECT_EQ(Call("GET", "/v1/programs/payments/setup/02").body["error"], "program 'payments' has no setup version 02");
  EXPECT_EQ(Call("GET", "/v1/programs/payments/setup/2").body["locked"]["by"], "ana");
}

TEST_F(ProgramRoutes, Members_AddedOnceAndDecommissionedOnce) {
  ASSERT_EQ(Create(dir_ + "/progA", "Payments").status, 201);
  Reply added = Call("POST", "/v1/programs/payments/members", json{{"system", "s1"}}.dump());
  ASSERT_EQ(added.status, 201) << added.body.dump();
  std::string id = *systemIDOf(dir_ + "/shop");
  ASSERT_TRUE(IsSystemID(id));
  json member = added.body["program"]["members"][0];
  EXPECT_EQ(member["id"], "shop");
  EXPECT_EQ(member["system"], (json{{"id", id}, {"name", "Shop"}, {"coordinates", "com.example:shop"}}));
  EXPECT_EQ(member["systemId"], "s1");
  EXPECT_EQ(member["location"], dir_ + "/shop");
  EXPECT_EQ(added.body["unreadable"], json::array());
  EXPECT_TRUE(fs::exists(dir_ + "/progA/members/shop.yaml"));

  Reply twice = Call("POST", "/v1/programs/payments/members", json{{"system", "s1"}}.dump());
  EXPECT_EQ(twice.body["kind"], "already-member");
  EXPECT_EQ(Call("POST", "/v1/programs/payments/members", json{{"system", "s9"}}.dump()).body["kind"], "no-system");

  EXPECT_EQ(Call("POST", "/v1/programs/payments/members/shop/decommission").status, 200);
  Reply again = Call("POST", "/v1/programs/payments/members/shop/decommission");
  EXPECT_EQ(again.body["kind"], "not-current-member");
  EXPECT_EQ(again.body["error"], "Shop is decommissioned, not a member of program 'payments' now");

  // Added again, the old record comes back with its history.
  Reply back = Call("POST", "/v1/programs/payments/members", json{{"system", "s1"}}.dump());
  ASSERT_EQ(back.status, 201);
  EXPECT_EQ(back.body["program"]["members"][0]["history"].size(), 3u);
}

TEST_F(ProgramRoutes, DeletedFolder_ListedWithItsProblemAndUnreadableElsewhere) {
  ASSERT_EQ(Create(dir_ + "/progA", "Payments").status, 201);
  ASSERT_EQ(Create(dir_ + "/progB", "Health").status, 201);
  fs::remove_all(dir_ + "/progA");
  Reply list = Call("GET", "/v1/programs");
  ASSERT_EQ(list.status, 200);
  json gone = list.body["programs"][0];
  EXPECT_EQ(gone["id"], "payments");
  EXPECT_EQ(gone["members"], 0);
  EXPECT_EQ(gone["memberSystems"], json::array());
  EXPECT_FALSE(gone.contains("state"));
  EXPECT_EQ(gone["problem"], dir_ + "/progA no longer holds program.yaml");
  EXPECT_EQ(list.body["programs"][1]["owner"]["login"], "ana");
  Reply other = Call("GET", "/v1/programs/health");
  ASSERT_EQ(other.status, 200);
  EXPECT_EQ(other.body["unreadable"][0]["id"], "payments");
}

TEST_F(ProgramRoutes, Lifecycle_OpenForgetAndRetire) {
  ASSERT_EQ(Create(dir_ + "/progA", "Payments").status, 201);
  EXPECT_EQ(Call("POST", "/v1/programs/open", json{{"folder", dir_ + "/progA"}}.dump()).status, 200);
  EXPECT_EQ(Call("POST", "/v1/programs/payments/retire").body["kind"], "not-active");
  EXPECT_EQ(Call("DELETE", "/v1/programs/payments", "", "remove=all").body["kind"], "invalid");
  EXPECT_EQ(Call("DELETE", "/v1/programs/payments", "", "remove=files&confirm=Payments").body["kind"], "confirm-needed");

  Reply forgot = Call("DELETE", "/v1/programs/payments");
  EXPECT_EQ(forgot.body, (json{{"forgotten", "payments"}}));
  EXPECT_EQ(*fsutil::ReadFile(dir_ + "/home/programs.json"), "{\n  \"programs\": []\n}\n");
  Reply opened = Call("POST", "/v1/programs/open", json{{"folder", dir_ + "/progA"}}.dump());
  EXPECT_EQ(opened.status, 201);

  ASSERT_EQ(Call("POST", "/v1/programs/payments/activate").status, 200);
  EXPECT_EQ(Call("POST", "/v1/programs/payments/activate").body["kind"], "not-setting-up");
  EXPECT_EQ(Call("DELETE", "/v1/programs/payments", "", "remove=files&confirm=payments").body["kind"], "not-setting-up");
  login_ = "mallory";
  EXPECT_EQ(Call("POST", "/v1/programs/payments/retire").status, 403);
  login_ = "ANA";
  Reply retired = Call("POST", "/v1/programs/payments/retire");
  ASSERT_EQ(retired.status, 200) << retired.body.dump();
  EXPECT_EQ(retired.body["state"], "retired");
  EXPECT_EQ(Call("POST", "/v1/programs/payments/activate").body["kind"], "retired");
}

TEST_F(ProgramRoutes, Forget_WithFilesRemovesOnlyWhatTheProgramWrote) {
  ASSERT_EQ(Create(dir_ + "/progA", "Payments").status, 201);
  std::ofstream(dir_ + "/progA/notes.md") << "keep";
  Reply gone = Call("DELETE", "/v1/programs/payments", "", "remove=files&confirm=payments");
  ASSERT_EQ(gone.status, 200) << gone.body.dump();
  EXPECT_EQ(gone.body["removed"], "files");
  EXPECT_FALSE(fs::exists(dir_ + "/progA/program.yaml"));
  EXPECT_FALSE(fs::exists(dir_ + "/progA/setup"));
  EXPECT_FALSE(fs::exists(dir_ + "/progA/.locks"));
  EXPECT_TRUE(fs::exists(dir_ + "/progA/notes.md"));
}

}  // namespace
}  // namespace vexa::companion::programs

namespace vexa::companion::programs {
namespace {

TEST_F(ProgramRoutes, ProgramOfSystem_MemberOnlyWhileCurrent) {
  EXPECT_FALSE(api_->ProgramOfSystem(Context::Background(), "s1").value_or(SystemProgram{}).has_value());
  ASSERT_EQ(Create(dir_ + "/progA", "Payments").status, 201);
  ASSERT_EQ(Call("POST", "/v1/programs/payments/members", json{{"system", "s1"}}.dump()).status, 201);
  auto held = api_->ProgramOfSystem(Context::Background(), "s1");
  ASSERT_TRUE(held.ok() && held->has_value());
  EXPECT_EQ((*held)->ID, "payments");
  EXPECT_EQ((*held)->Name, "Payments");
  EXPECT_EQ((*held)->Member, "shop");
  EXPECT_FALSE((*held)->Moved);
  EXPECT_FALSE(api_->ProgramOfSystem(Context::Background(), "nobody")->has_value());

  // A copy of the folder with the same id: the conflict names both folders.
  fs::copy(dir_ + "/shop", dir_ + "/copy", fs::copy_options::recursive);
  systems_.push_back({"s2", "Copy", dir_ + "/copy"});
  auto dup = api_->ProgramOfSystem(Context::Background(), "s1");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().message().find(dir_ + "/shop, " + dir_ + "/copy"), std::string::npos);
  systems_.pop_back();

  ASSERT_EQ(Call("POST", "/v1/programs/payments/members/shop/decommission").status, 200);
  EXPECT_FALSE(api_->ProgramOfSystem(Context::Background(), "s1")->has_value());
  ASSERT_EQ(Create(dir_ + "/progB", "Health").status, 201);
  fs::remove_all(dir_ + "/progB");
  auto unread = api_->ProgramOfSystem(Context::Background(), "s1");
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error().message(),
            "the system is in no program read here, and these program folders cannot be read: " + dir_ + "/progB");
}

}  // namespace
}  // namespace vexa::companion::programs

namespace vexa::companion::programs {
namespace {

TEST_F(ProgramRoutes, Move_OneOwnerOfBothMovesInOneRequest) {
  ASSERT_EQ(Create(dir_ + "/progA", "Payments").status, 201);
  ASSERT_EQ(Create(dir_ + "/progB", "Health").status, 201);
  ASSERT_EQ(Call("POST", "/v1/programs/payments/members", json{{"system", "s1"}}.dump()).status, 201);
  Reply moved = Call("POST", "/v1/programs/payments/members/shop/move", json{{"to", "health"}}.dump());
  ASSERT_EQ(moved.status, 200) << moved.body.dump();
  EXPECT_EQ(moved.body["move"], "moved");
  json out = moved.body["from"]["members"][0];
  json in = moved.body["to"]["members"][0];
  EXPECT_EQ(out["state"], "moved");
  EXPECT_EQ(out["history"].back()["event"], "moved-out");
  EXPECT_EQ(in["state"], "member");
  EXPECT_EQ(in["history"].back()["event"], "moved-in");
  EXPECT_EQ(in["history"].back()["program"]["id"], "payments");
  EXPECT_EQ(in["history"].back()["move"], out["history"].back()["move"]);
  auto held = api_->ProgramOfSystem(Context::Background(), "s1");
  ASSERT_TRUE(held.ok() && held->has_value());
  EXPECT_EQ((*held)->ID, "health");
  ASSERT_TRUE((*held)->Moved);
  EXPECT_EQ((*held)->Moved->FromID, "payments");

  EXPECT_EQ(Call("POST", "/v1/programs/payments/members/shop/move", json{{"to", "health"}}.dump()).body["kind"],
            "not-current-member");
  EXPECT_EQ(Call("DELETE", "/v1/programs/payments/members/shop/move").body["kind"], "not-released");
  EXPECT_EQ(Call("POST", "/v1/programs/health/members/shop/move", json{{"to", "health"}}.dump()).body["kind"],
            "invalid");
}

TEST_F(ProgramRoutes, Move_ReleasedByOneOwnerAcceptedByTheOtherOrWithdrawn) {
  ASSERT_EQ(Create(dir_ + "/progA", "Payments").status, 201);
  login_ = "bob";
  ASSERT_EQ(Create(dir_ + "/progB", "Health").status, 201);
  login_ = "ana";
  ASSERT_EQ(Call("POST", "/v1/programs/payments/members", json{{"system", "s1"}}.dump()).status, 201);
  Reply released = Call("POST", "/v1/programs/payments/members/shop/move", json{{"to", "health"}}.dump());
  ASSERT_EQ(released.status, 200) << released.body.dump();
  EXPECT_EQ(released.body["move"], "released");
  EXPECT_EQ(released.body["to"]["incoming"][0]["state"], "released");
  EXPECT_EQ(Call("POST", "/v1/programs/payments/members/shop/move", json{{"to", "health"}}.dump()).body["kind"],
            "move-pending");

  Reply withdrawn = Call("DELETE", "/v1/programs/payments/members/shop/move");
  ASSERT_EQ(withdrawn.status, 200) << withdrawn.body.dump();
  EXPECT_EQ(withdrawn.body["members"][0]["pendingMove"], nullptr);
  EXPECT_EQ(withdrawn.body["members"][0]["history"].back()["event"], "release-withdrawn");

  login_ = "bob";
  EXPECT_EQ(Call("POST", "/v1/programs/payments/members/shop/move", json{{"to", "health"}}.dump()).body["kind"],
            "not-released");
  login_ = "ana";
  ASSERT_EQ(Call("POST", "/v1/programs/payments/members/shop/move", json{{"to", "health"}}.dump()).status, 200);
  login_ = "bob";
  Reply accepted = Call("POST", "/v1/programs/payments/members/shop/move", json{{"to", "health"}}.dump());
  ASSERT_EQ(accepted.status, 200) << accepted.body.dump();
  EXPECT_EQ(accepted.body["move"], "moved");
  EXPECT_EQ(accepted.body["to"]["members"][0]["state"], "member");
}

TEST_F(ProgramRoutes, Move_TwoThreadsInOppositeDirectionsNeverDeadlock) {
  fs::create_directories(dir_ + "/other/vexa-context");
  systems_.push_back({"s2", "Other", dir_ + "/other"});
  ASSERT_EQ(Create(dir_ + "/progA", "Payments").status, 201);
  ASSERT_EQ(Create(dir_ + "/progB", "Health").status, 201);
  ASSERT_EQ(Call("POST", "/v1/programs/payments/members", json{{"system", "s1"}}.dump()).status, 201);
  ASSERT_EQ(Call("POST", "/v1/programs/health/members", json{{"system", "s2"}}.dump()).status, 201);
  int a = 0, b = 0;
  std::thread one([&] { a = Call("POST", "/v1/programs/payments/members/shop/move", json{{"to", "health"}}.dump()).status; });
  std::thread two([&] { b = Call("POST", "/v1/programs/health/members/other/move", json{{"to", "payments"}}.dump()).status; });
  one.join();
  two.join();
  EXPECT_EQ(a, 200);
  EXPECT_EQ(b, 200);
  EXPECT_EQ((*api_->ProgramOfSystem(Context::Background(), "s1"))->ID, "health");
  EXPECT_EQ((*api_->ProgramOfSystem(Context::Background(), "s2"))->ID, "payments");
}

}  // namespace
}  // namespace vexa::companion::programs

namespace vexa::companion::programs {
namespace {

// A move cut after each of its writes is left in a state that the same request finishes, and
// one cut after its first write only is rolled back by a withdrawal.
TEST_F(ProgramRoutes, Move_CutAfterEachWriteIsFinishedByRunningItAgain) {
  // 3: cut after the first write, and the recorded destination is not a folder of this machine.
  for (int cut = 1; cut <= 3; ++cut) {
    SCOPED_TRACE(cut);
    fs::remove_all(dir_ + "/home");
    fs::remove_all(dir_ + "/progA");
    fs::remove_all(dir_ + "/progB");
    fs::create_directories(dir_ + "/progA");
    fs::create_directories(dir_ + "/progB");
    ASSERT_EQ(Create(dir_ + "/progA", "Payments").status, 201);
    ASSERT_EQ(Create(dir_ + "/progB", "Health").status, 201);
    ASSERT_EQ(Call("POST", "/v1/programs/payments/members", json{{"system", "s1"}}.dump()).status, 201);
    int writes = 0;
    before_record_write = [&](const std::string&) -> Result<void> {
      if (++writes > (cut == 3 ? 1 : cut)) return Error("disk full");
      return Ok();
    };
    Reply cutShort = Call("POST", "/v1/programs/payments/members/shop/move", json{{"to", "health"}}.dump());
    before_record_write = nullptr;
    EXPECT_EQ(cutShort.status, 500);
    Reply source = Call("GET", "/v1/programs/payments");
    Reply dest = Call("GET", "/v1/programs/health");
    if (cut == 1) {
      EXPECT_EQ(source.body["members"][0]["state"], "moving");
      EXPECT_EQ(dest.body["incoming"][0]["state"], "moving");
      Reply back = Call("DELETE", "/v1/programs/payments/members/shop/move");
      ASSERT_EQ(back.status, 200) << back.body.dump();
      EXPECT_EQ(back.body["members"][0]["history"].back()["event"], "move-rolled-back");
      EXPECT_EQ(back.body["members"][0]["state"], "member");
    } else if (cut == 3) {
      std::string rec = *fsutil::ReadFile(dir_ + "/progA/members/shop.yaml");
      size_t at = rec.find("path: ");
      ASSERT_NE(at, std::string::npos);
      rec.replace(at, rec.find('\n', at) - at, "path: //srv/programs/health");
      std::ofstream(dir_ + "/progA/members/shop.yaml", std::ios::trunc) << rec;
      Reply refused = Call("DELETE", "/v1/programs/payments/members/shop/move");
      EXPECT_EQ(refused.body["kind"], "target-missing");
      EXPECT_EQ(refused.body["remedy"], "if the system never reached that program, roll back with confirm=shop");
      Reply back = Call("DELETE", "/v1/programs/payments/members/shop/move", "", "confirm=shop");
      ASSERT_EQ(back.status, 200) << back.body.dump();
      EXPECT_EQ(back.body["members"][0]["history"].back()["event"], "move-rolled-back-target-missing");
    } else {
      EXPECT_EQ(source.body["members"][0]["state"], "moved");  // settled: it has arrived
      EXPECT_EQ(dest.body["members"][0]["state"], "member");
      EXPECT_EQ(Call("DELETE", "/v1/programs/payments/members/shop/move").body["kind"], "moving");
      Reply done = Call("POST", "/v1/programs/payments/members/shop/move", json{{"to", "health"}}.dump());
      ASSERT_EQ(done.status, 200) << done.body.dump();
      EXPECT_EQ(done.body["to"]["members"][0]["history"].size(), 1u);  // not written again
      EXPECT_EQ(done.body["from"]["members"][0]["history"].back()["event"], "moved-out");
    }
  }
}

}  // namespace
}  // namespace vexa::companion::programs

namespace vexa::companion::programs {
namespace {

TEST(BeingImplemented, TheNewestIssuedBundleNotWithdrawnOrImplemented) {
  const Time t1 = Time(std::chrono::seconds(1700000000)), t2 = t1 + std::chrono::hours(1);
  auto issued = [](int64_t n, Time signedAt) {
    signing s;
    s.member = "shop";
    s.number = n;
    s.cycle = n + 10;
    s.system = "sys-1";
    s.fingerprint = "fp" + std::to_string(n);
    s.controls = 3;
    s.bundle = Stamp{"ana", signedAt};
    return s;
  };
  EXPECT_FALSE(beingImplemented({}));
  // Bundle 1 implemented, bundle 2 signed and not implemented: 2 is under way.
  std::vector<signing> records = {issued(1, t1), issued(2, t2)};
  records[0].implementation = Stamp{"ben", t2};
  auto under = beingImplemented(records);
  ASSERT_TRUE(under);
  EXPECT_EQ(under->Number, 2);
  EXPECT_EQ(under->Cycle, 12);
  EXPECT_EQ(under->Fingerprint, "fp2");
  EXPECT_EQ(under->System, "sys-1");
  EXPECT_EQ(under->Controls, 3);
  EXPECT_EQ(under->Signed, t2);
  EXPECT_EQ(under->Status, "being-implemented");
  EXPECT_TRUE(under->Rehearsal);
  // Bundle 2 withdrawn: nothing is being implemented.
  records[1].withdrawn = true;
  EXPECT_FALSE(beingImplemented(records));
  // Both open: the higher number wins.
  records[0].implementation.reset();
  records[1].withdrawn = false;
  EXPECT_EQ(beingImplemented(records)->Number, 2);
}

}  // namespace
}  // namespace vexa::companion::programs
