// Legal holds and retention over in-memory requests: who may place, lift and set them, the
// lifted and change-count refusals, the retention file's name, and damaged files in listings.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/base/hash.h"
#include "internal/companion/programs/evidence.h"
#include "internal/companion/programs/tests/holds_fixture.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::programs {
namespace {

class Holds : public HoldsFixture {
 protected:
  json Scope(const std::string& control = "") {
    json s{{"system", shop_}};
    if (!control.empty()) s["control"] = control;
    return s;
  }
  Reply Place(const std::string& login, const json& scope, const std::string& reference = "LIT-7") {
    return As(login, "POST", "/v1/holds/payments",
              json{{"scope", scope}, {"reason", "supplier dispute"}, {"reference", reference}});
  }
  Reply Retain(const std::string& login, int months, const std::string& control = "AC-1") {
    return As(login, "PUT", "/v1/holds/payments/retention", json{{"system", shop_}, {"control", control}, {"months", months}});
  }
};

TEST_F(Holds, PlacedByHolderLiftedByDelegate_ThenLiftingAgainTellsTheDay) {
  Reply placed = Place("hana", Scope());
  ASSERT_EQ(placed.status, 201) << placed.raw;
  const std::string id = placed.body["id"];
  EXPECT_TRUE(IsRecordID(kHolds, id));
  EXPECT_EQ(placed.body["state"], "held");
  EXPECT_EQ(placed.body["scope"], Scope());
  EXPECT_EQ(placed.body["lifted"], nullptr);
  EXPECT_EQ(placed.body["placed"],
            (json{{"by", "hana"}, {"at", "2026-03-01T10:00:00Z"}, {"role", "head-of-compliance"}, {"as", "holder"}}));

  Reply other = Place("bob", Scope("AC-1"));
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.body["kind"], "not-role-holder");
  EXPECT_EQ(other.body["error"], "bob is not the holder or delegate of the role head-of-compliance, so cannot place a legal hold");

  At("2026-03-04T08:00:00Z");
  Reply lifted = As("dora", "POST", "/v1/holds/payments/" + id + "/lift", json{{"note", "settled"}});
  ASSERT_EQ(lifted.status, 200) << lifted.raw;
  EXPECT_EQ(lifted.body["state"], "lifted");
  EXPECT_EQ(lifted.body["lifted"]["as"], "delegate");
  EXPECT_EQ(lifted.body["lifted"]["for"], (json{{"login", "hana"}, {"name", "hana"}}));
  EXPECT_EQ(lifted.body["history"][1]["note"], "settled");

  // Told even to someone who could not lift it.
  At("2026-03-09T08:00:00Z");
  Reply again = As("bob", "POST", "/v1/holds/payments/" + id + "/lift", json::object());
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["kind"], "lifted");
  EXPECT_EQ(again.body["error"], "hold '" + id + "' was lifted on 2026-03-04");
  EXPECT_EQ(again.body["remedy"], "place a new hold");

  Reply bad = As("hana", "POST", "/v1/holds/payments/hd-XYZ/lift", json::object());
  EXPECT_EQ(bad.status, 404);
  EXPECT_EQ(bad.body["error"], "no hold 'hd-XYZ'");
  Reply missing = As("hana", "POST", "/v1/holds/payments/hd-0123456789abcdef/lift", json::object());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["kind"], "no-hold");
  EXPECT_EQ(missing.body["error"], "no record 'hd-0123456789abcdef'");
}

TEST_F(Holds, PlacingChecksItsBody) {
  struct Case {
    json body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"scope", Scope()}, {"reason", "r"}, {"reference", "   "}}, 400, "a hold needs a reason and a reference"},
      {{{"scope", Scope()}, {"reason", ""}, {"reference", "x"}}, 400, "a hold needs a reason and a reference"},
      {{{"scope", Scope()}, {"reason", "r"}, {"reference", std::string(121, 'x')}}, 400,
       "reference is longer than 120 characters"},
      {{{"scope", Scope()}, {"reason", "r"}, {"reference", "a\nb"}}, 400, "reference holds a control character"},
      {{{"scope", {{"system", "sys-1"}}}, {"reason", "r"}, {"reference", "x"}}, 400, "scope.system is not a system id"},
      {{{"scope", {{"system", "sys-" + std::string(32, 'a')}}}, {"reason", "r"}, {"reference", "x"}}, 409,
       "system sys-" + std::string(32, 'a') + " is not a member of program 'payments'"},
  };
  for (const Case& c : cases) {
    Reply r = As("hana", "POST", "/v1/holds/payments", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.body.dump();
  }
  EXPECT_EQ(Call("GET", "/v1/holds/payments").body["holds"], json::array());
}

TEST_F(Holds, RetentionKeepsTwentyFourChangesInOneFileNamedBySystemAndControl) {
  EXPECT_EQ(Retain("hana", 5).body["error"], "months is from 6 to 1200");
  EXPECT_EQ(Retain("hana", 1201).body["error"], "months is from 6 to 1200");
  EXPECT_EQ(Retain("hana", 6).status, 200);
  for (int i = 2; i <= 23; ++i) ASSERT_EQ(Retain("hana", 100 + i).status, 200) << i;
  Reply last = Retain("dora", 1200);
  ASSERT_EQ(last.status, 200) << last.raw;
  EXPECT_EQ(last.body["history"].size(), 24u);
  Reply refused = Retain("hana", 60);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["kind"], "too-many-steps");
  EXPECT_EQ(refused.body["error"], "the retention of AC-1 has been changed 24 times, the most kept");
  ASSERT_EQ(Retain("hana", 12, "AC-2").status, 200);

  // The name is the first 8 bytes of the SHA-256 of the system, a line feed and the control.
  const std::string name = "rt-" + Sha256Hex(shop_ + "\nAC-1").substr(0, 16);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/prog/retention/" + name + ".yaml"));
  EXPECT_EQ(retentionID(shop_, "AC-1"), name);

  Reply listed = Call("GET", "/v1/holds/payments");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body["advisory"], true);
  ASSERT_EQ(listed.body["retention"].size(), 2u);
  EXPECT_EQ(listed.body["retention"][0]["control"], "AC-1");
  EXPECT_EQ(listed.body["retention"][0]["months"], 1200);
  EXPECT_EQ(listed.body["retention"][0]["set"]["as"], "delegate");
  EXPECT_EQ(listed.body["retention"][1]["months"], 12);

  Reply other = Retain("bob", 12);
  EXPECT_EQ(other.status, 403);
  EXPECT_NE(other.body["error"].get<std::string>().find("so cannot set a control's retention"), std::string::npos);
}

TEST_F(Holds, WithoutTheRoleNoOneActs_AndARetiredProgramGetsNoRemedy) {
  json roles{{"roles", json::array({Role("owner", "Program owner", "ana")})}};
  ASSERT_EQ(As("ana", "PUT", "/v1/roles/payments", roles).status, 200);
  Reply r = Place("ana", Scope());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["kind"], "no-role");
  EXPECT_EQ(r.body["error"], "program 'payments' has no head-of-compliance role, so no one can place a legal hold");
  EXPECT_EQ(r.body["remedy"], "the program's owner adds a head-of-compliance role on the Roles screen");

  ASSERT_EQ(As("ana", "POST", "/v1/programs/payments/members/shop/decommission").status, 200);
  ASSERT_EQ(As("ana", "POST", "/v1/programs/payments/activate").status, 200);
  ASSERT_EQ(As("ana", "POST", "/v1/programs/payments/retire").status, 200);
  Reply retired = Retain("ana", 12);
  EXPECT_EQ(retired.status, 409);
  EXPECT_EQ(retired.body["kind"], "no-role");
  EXPECT_FALSE(retired.body.contains("remedy"));
}

TEST_F(Holds, ListingReportsDamagedFilesAndSortsByPlacing) {
  Reply first = Place("hana", Scope("AC-2"));
  At("2026-03-02T09:00:00Z");
  Reply second = Place("hana", Scope("AC-1"));
  ASSERT_EQ(second.status, 201);
  ASSERT_EQ(Retain("hana", 24).status, 200);
  // A hold whose second step is not a lifting, and a retention file under another's name.
  const std::string bad = "hd-00000000000000aa";
  std::ofstream(dir_ + "/prog/holds/" + bad + ".yaml")
      << "id: " << bad << "\nscope:\n  system: " << shop_
      << "\nreason: r\nreference: x\nhistory:\n  - event: placed\n    by: hana\n    at: \"2026-03-01T10:00:00Z\"\n"
         "    role: head-of-compliance\n  - event: placed\n    by: hana\n    at: \"2026-03-01T10:00:00Z\"\n"
         "    role: head-of-compliance\n";
  const std::string good = retentionID(shop_, "AC-1");
  const std::string wrong = retentionID(shop_, "AC-9");
  std::filesystem::copy_file(dir_ + "/prog/retention/" + good + ".yaml", dir_ + "/prog/retention/" + wrong + ".yaml");

  Reply listed = Call("GET", "/v1/holds/payments");
  ASSERT_EQ(listed.status, 200) << listed.raw;
  ASSERT_EQ(listed.body["holds"].size(), 2u);
  EXPECT_EQ(listed.body["holds"][0]["id"], first.body["id"]);
  EXPECT_EQ(listed.body["holds"][1]["id"], second.body["id"]);
  ASSERT_EQ(listed.body["damaged"].size(), 2u);
  EXPECT_EQ(listed.body["damaged"][0]["id"], bad);
  EXPECT_NE(listed.body["damaged"][0]["problem"].get<std::string>().find("its history is not placed, then at most lifted"),
            std::string::npos);
  EXPECT_EQ(listed.body["damaged"][1]["id"], wrong);
  EXPECT_EQ(listed.body["retention"].size(), 1u);
  EXPECT_EQ(Call("DELETE", "/v1/holds/payments").body["error"], "not found");
}

}  // namespace
}  // namespace vexa::companion::programs
