// Evidence packs over in-memory requests: a pack of a past period holds only what stood at its
// end, its files and manifest hash as listed, a failed build leaves nothing, references of the
// member systems skip what they must, packs page by page, and removal with the program's files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/base/base64.h"
#include "internal/base/hash.h"
#include "internal/companion/programs/packs.h"
#include "internal/companion/programs/tests/holds_fixture.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::programs {
namespace {

namespace fs = std::filesystem;

const std::string kReportPDF("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n%%EOF\n");

std::string PackText(const std::string& path) { return *fsutil::ReadFile(path); }

class Packs : public HoldsFixture {
 protected:
  json Control(const std::string& system, const std::string& control = "AC-1") {
    return json{{"system", system}, {"control", control}};
  }
  std::string OpenFinding() {
    Reply r = As("bob", "POST", "/v1/findings/payments",
                 json{{"control", Control(shop_)}, {"what", "TLS 1.0 still enabled"}, {"source", {{"kind", "hand"}}},
                      {"owner", "security"}, {"due", "2026-04-30"}});
    EXPECT_EQ(r.status, 201) << r.raw;
    return r.body.value("id", "");
  }
  Reply Make(const json& body, const std::string& login = "bob") { return As(login, "POST", "/v1/packs/payments", body); }

  // The program's story around the period 2026-03-05 to 2026-03-10: some of it before, some
  // during and some after, so that a pack of the period shows what cutting back keeps.
  void Story() {
    ASSERT_EQ(As("ana", "POST", "/v1/programs/payments/members", json{{"system", "s2"}}).status, 201);
    till_ = *systemIDOf(dir_ + "/till");
    ASSERT_EQ(As("ana", "POST", "/v1/programs/payments/activate").status, 200);

    At("2026-03-02T09:00:00Z");
    ASSERT_EQ(As("hana", "PUT", "/v1/holds/payments/retention", json{{"system", shop_}, {"control", "AC-1"}, {"months", 24}}).status, 200);
    Reply hold = As("hana", "POST", "/v1/holds/payments",
                    json{{"scope", {{"system", shop_}}}, {"reason", "supplier dispute"}, {"reference", "LIT-7"}});
    ASSERT_EQ(hold.status, 201) << hold.raw;
    hold_ = hold.body["id"];
    closedBefore_ = OpenFinding();
    ASSERT_EQ(As("bob", "POST", "/v1/findings/payments/" + closedBefore_ + "/close",
                 json{{"evidence", {{"kind", "verdict"}, {"verdict", "vd-1"}, {"summary", "fixed"}}}})
                  .status,
              200);
    Reply att = As("bob", "POST", "/v1/attestations/payments",
                   json{{"vendor", "Acme Hosting"}, {"covers", "hosting"},
                        {"controls", json::array({Control(shop_), Control(till_)})}, {"expires", "2026-12-31"},
                        {"document", {{"name", "soc2.pdf"}, {"content", EncodeBase64(kReportPDF)}}}});
    ASSERT_EQ(att.status, 201) << att.raw;
    attestation_ = att.body["id"];

    At("2026-03-03T09:00:00Z");
    ASSERT_EQ(As("ana", "POST", "/v1/programs/payments/members/till/decommission").status, 200);

    At("2026-03-06T09:00:00Z");
    ASSERT_EQ(As("hana", "PUT", "/v1/holds/payments/retention", json{{"system", shop_}, {"control", "AC-1"}, {"months", 36}}).status, 200);
    closedDuring_ = OpenFinding();
    At("2026-03-07T09:00:00Z");
    Reply closed = As("bob", "POST", "/v1/findings/payments/" + closedDuring_ + "/close",
                      json{{"evidence", {{"kind", "document"},
                                         {"document", {{"name", "report.pdf"}, {"content", EncodeBase64(kReportPDF)}}}}}});
    ASSERT_EQ(closed.status, 200) << closed.raw;
    At("2026-03-08T09:00:00Z");
    open_ = OpenFinding();

    At("2026-03-12T09:00:00Z");
    ASSERT_EQ(As("hana", "POST", "/v1/holds/payments/" + hold_ + "/lift", json::object()).status, 200);
    ASSERT_EQ(As("hana", "PUT", "/v1/holds/payments/retention", json{{"system", shop_}, {"control", "AC-1"}, {"months", 48}}).status, 200);
    json roles{{"roles", json::array({Role("owner", "Program owner", "ana"),
                                      Role("head-of-compliance", "Head of compliance", "hana", "dora"),
                                      Role("security", "Security lead", "bob"), Role("audit", "Auditor", "ed")})}};
    roles["roles"][3]["from"] = "2026-03-12";
    Reply v2 = As("ana", "PUT", "/v1/roles/payments", roles);
    ASSERT_EQ(v2.status, 200) << v2.raw;
    ASSERT_TRUE(fs::exists(dir_ + "/prog/setup/2.yaml"));
    At("2026-03-15T10:00:00Z");
  }

  std::string till_, hold_, closedBefore_, closedDuring_, open_, attestation_;
};

TEST_F(Packs, PastPeriod_HoldsWhatStoodAtItsEnd_AndEveryHashRecomputes) {
  Story();
  Reply made = Make({{"from", "2026-03-05"}, {"to", "2026-03-10"}});
  ASSERT_EQ(made.status, 201) << made.raw;
  const std::string id = made.body["id"];
  EXPECT_TRUE(IsPackID(id));
  EXPECT_EQ(id.substr(0, 19), "pk-20260315-100000-");
  EXPECT_EQ(made.body["asOf"], "2026-03-10T23:59:59Z");
  EXPECT_EQ(made.body["made"], (json{{"by", "bob"}, {"at", "2026-03-15T10:00:00Z"}}));
  EXPECT_EQ(made.body["program"], (json{{"id", "payments"}, {"name", "Payments"}}));
  EXPECT_EQ(made.body["subject"], (json{{"system", nullptr}, {"name", "Payments"}}));
  EXPECT_EQ(made.body["rehearsal"], true);

  std::map<std::string, std::string> states;
  for (const json& r : made.body["records"]) states[r["path"]] = r["state"];
  const std::map<std::string, std::string> want = {
      {"program/program.yaml", "active"},
      {"members/shop.yaml", "member"},
      {"members/till.yaml", "decommissioned"},
      {"findings/" + closedDuring_ + ".yaml", "closed"},
      {"findings/" + open_ + ".yaml", "open"},
      {"attestations/" + attestation_ + ".yaml", "in-date"},
      {"holds/" + hold_ + ".yaml", "held"},
      {"retention/" + retentionID(shop_, "AC-1") + ".yaml", "36 months"},
  };
  EXPECT_EQ(states, want);

  const std::string pack = dir_ + "/prog/packs/" + id;
  std::vector<std::string> paths;
  for (const json& f : made.body["files"]) {
    paths.push_back(f["path"]);
    std::string bytes = PackText(pack + "/" + f["path"].get<std::string>());
    EXPECT_EQ(f["bytes"], bytes.size()) << f["path"];
    EXPECT_EQ(f["sha256"], Sha256Hex(bytes)) << f["path"];
  }
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_NE(std::find(paths.begin(), paths.end(), "setup/1.yaml"), paths.end());
  EXPECT_EQ(std::find(paths.begin(), paths.end(), "setup/2.yaml"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "findings/" + closedDuring_ + ".pdf"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "attestations/" + attestation_ + ".pdf"), paths.end());
  EXPECT_EQ(std::find(paths.begin(), paths.end(), "manifest.json"), paths.end());

  const std::string hold = PackText(pack + "/holds/" + hold_ + ".yaml");
  EXPECT_EQ(hold.find("lifted"), std::string::npos) << hold;
  const std::string retention = PackText(pack + "/retention/" + retentionID(shop_, "AC-1") + ".yaml");
  EXPECT_NE(retention.find("months: 24"), std::string::npos) << retention;
  EXPECT_NE(retention.find("months: 36"), std::string::npos) << retention;
  EXPECT_EQ(retention.find("months: 48"), std::string::npos) << retention;
  EXPECT_EQ(PackText(pack + "/program/program.yaml").find("retired"), std::string::npos);

  // The fingerprint is the digest of the manifest's exact bytes, as any tool computes it.
  FILE* p = ::popen(("sha256sum " + pack + "/manifest.json").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[200] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  ::pclose(p);
  EXPECT_EQ(made.body["fingerprint"], "sha256:" + std::string(line, 64));
  const std::string manifest = PackText(pack + "/manifest.json");
  EXPECT_EQ(manifest.substr(0, 18), "{\n  \"format\": 1,\n ");
  EXPECT_EQ(manifest.back(), '\n');

  // References: the member of the period, not the system that left before it began.
  ASSERT_EQ(made.body["references"].size(), 2u);
  EXPECT_EQ(made.body["references"][0]["system"], shop_);
  EXPECT_EQ(made.body["references"][0]["kind"], "bundles");
  EXPECT_EQ(made.body["references"][0]["location"], dir_ + "/shop");
  EXPECT_EQ(made.body["references"][1]["path"], ".vexa/verdicts/");

  Reply read = Call("GET", "/v1/packs/payments/" + id);
  ASSERT_EQ(read.status, 200) << read.raw;
  EXPECT_EQ(read.body, made.body);
}

TEST_F(Packs, ADamagedFindingRefusesThePackAndLeavesNothing) {
  Story();
  std::ofstream(dir_ + "/prog/findings/" + open_ + ".yaml") << "id: [unclosed\n";
  Reply made = Make({{"from", "2026-03-05"}, {"to", "2026-03-10"}});
  EXPECT_EQ(made.status, 409) << made.raw;
  EXPECT_EQ(made.body["kind"], "damaged");
  EXPECT_EQ(made.body["error"], "the findings " + open_ + " cannot be read, so the pack would leave them out");
  EXPECT_EQ(made.body["remedy"], "repair or restore them from the folder's git history");
  ASSERT_TRUE(fs::exists(dir_ + "/prog/packs"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/prog/packs"));
}

TEST_F(Packs, PeriodAndWhoAsks) {
  At("2026-03-03T12:00:00Z");
  struct Case {
    json body;
    std::string login;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"asOf", "2026-03-02"}, {"from", "2026-03-01"}}, "bob", 400, "a pack is for a period, from and to, or a date, asOf; not both"},
      {{{"from", "2026-03-01"}}, "bob", 400, "a pack needs a period, from and to, or a date, asOf"},
      {{{"from", "2026-03-02"}, {"to", "2026-03-01"}, {"system", "x"}}, "bob", 400, "from 2026-03-02 is after to 2026-03-01"},
      {{{"from", "2026-03-01"}, {"to", "2026-03-02"}, {"system", "x"}}, "bob", 400, "system is not a system id"},
      {{{"from", "2026-3-01"}, {"to", "2026-03-02"}}, "bob", 400, "from is not a date written YYYY-MM-DD"},
      {{{"asOf", "2026-03-04"}}, "zed", 403,
       "zed holds none of the program's roles and is no delegate of one, so cannot make an evidence pack"},
      {{{"asOf", "2026-03-04"}}, "bob", 400, "to 2026-03-04 is after today"},
      {{{"asOf", "2026-02-28"}}, "bob", 400, "the program was started on 2026-03-01, after 2026-02-28"},
  };
  for (const Case& c : cases) {
    Reply r = Make(c.body, c.login);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.body.dump();
  }
  Reply today = Make({{"asOf", "2026-03-03"}, {"system", shop_}});
  ASSERT_EQ(today.status, 201) << today.raw;
  EXPECT_EQ(today.body["from"], "2026-03-03");
  EXPECT_EQ(today.body["to"], "2026-03-03");
  EXPECT_EQ(today.body["asOf"], "2026-03-03T12:00:00Z");
  EXPECT_EQ(today.body["subject"]["system"], shop_);
}

TEST_F(Packs, ReferencesSkipLinksPipesLargeFilesAndLongPaths_AndStopAtTwoThousandFiles) {
  const std::string signedDir = dir_ + "/shop/governance/signed";
  fs::create_directories(signedDir + "/2026");
  std::ofstream(signedDir + "/2026/b1.json") << "{\"n\":1}";
  std::ofstream(signedDir + "/b2.json") << "{\"n\":2}";
  fs::create_symlink(signedDir + "/b2.json", signedDir + "/link.json");
  ASSERT_EQ(::mkfifo((signedDir + "/pipe").c_str(), 0644), 0);
  std::ofstream(signedDir + "/big.bin").put('x');
  ASSERT_EQ(::truncate((signedDir + "/big.bin").c_str(), 9 * 1024 * 1024), 0);  // sparse
  std::string deep = signedDir;
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(90, 'd');
  fs::create_directories(deep);
  std::ofstream(deep + "/far.json") << "{}";
  const std::string verdicts = dir_ + "/shop/.vexa/verdicts";
  fs::create_directories(verdicts);
  for (int i = 0; i < 2001; ++i) std::ofstream(verdicts + "/" + std::to_string(10000 + i) + ".json") << i;

  Reply made = Make({{"asOf", "2026-03-01"}});
  ASSERT_EQ(made.status, 201) << made.raw;
  const json& refs = made.body["references"];
  ASSERT_EQ(refs.size(), 2u);
  const json& bundles = refs[0];
  ASSERT_EQ(bundles["files"].size(), 2u) << bundles.dump();
  EXPECT_EQ(bundles["files"][0]["path"], "2026/b1.json");
  EXPECT_EQ(bundles["files"][0]["sha256"], Sha256Hex("{\"n\":1}"));
  EXPECT_EQ(bundles["files"][1]["path"], "b2.json");
  // The link, the pipe, the 9 MiB file and the file whose path is too long.
  EXPECT_EQ(bundles["omitted"], 4);
  EXPECT_FALSE(bundles.contains("problem"));
  // Two thousand files a pack, whichever folder they are in.
  EXPECT_EQ(refs[1]["files"].size(), 1998u);
  EXPECT_EQ(refs[1]["omitted"], 3);
}

TEST_F(Packs, AFolderThatIsALinkIsNamedAndNotFollowed_AndALateListingStops) {
  const std::string sys = "sys-" + std::string(32, 'b');
  fs::create_directories(dir_ + "/elsewhere/verdicts");
  std::ofstream(dir_ + "/elsewhere/verdicts/v.json") << "{}";
  fs::create_symlink(dir_ + "/elsewhere", dir_ + "/till/.vexa");
  fs::create_directories(dir_ + "/till/governance/signed");
  std::ofstream(dir_ + "/till/governance/signed/b.json") << "{}";
  std::vector<located> systems(1);
  systems[0].system = {"s2", "Till", dir_ + "/till"};
  systems[0].systemID = sys;

  referenceLister lister(1 << 20, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  Result<std::vector<PackReference>> refs = lister.references({{sys, "Till"}}, systems);
  ASSERT_TRUE(refs.ok()) << refs.error().message();
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[0].files.size(), 1u);
  EXPECT_EQ((*refs)[1].problem, ".vexa is a link or not a folder, so it is not followed");
  EXPECT_TRUE((*refs)[1].files.empty());

  referenceLister late(1 << 20, std::chrono::steady_clock::now() - std::chrono::seconds(1));
  refs = late.references({{sys, "Till"}, {"sys-" + std::string(32, 'c'), "Unknown"}}, systems);
  ASSERT_TRUE(refs.ok());
  ASSERT_EQ(refs->size(), 4u);
  EXPECT_EQ((*refs)[0].problem, "the listing stopped at its time limit");
  EXPECT_TRUE((*refs)[0].files.empty());
  EXPECT_FALSE((*refs)[2].location.has_value());
  EXPECT_EQ((*refs)[2].problem, "");
}

TEST_F(Packs, TwentyFivePacksListAsTwentyThenFive) {
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) {
    Reply r = Make({{"asOf", "2026-03-01"}});
    ASSERT_EQ(r.status, 201) << r.raw;
    ids.push_back(r.body["id"]);
  }
  std::sort(ids.begin(), ids.end(), std::greater<>());
  Reply first = Call("GET", "/v1/packs/payments");
  ASSERT_EQ(first.status, 200) << first.raw;
  ASSERT_EQ(first.body["packs"].size(), 20u);
  EXPECT_EQ(first.body["packs"][0]["id"], ids[0]);
  EXPECT_EQ(first.body["next"], ids[19]);
  EXPECT_EQ(first.body["packs"][0]["subject"], (json{{"system", nullptr}, {"name", "Payments"}}));
  EXPECT_GT(first.body["packs"][0]["files"].get<int>(), 2);
  Reply second = Call("GET", "/v1/packs/payments", "", "before=" + ids[19]);
  ASSERT_EQ(second.body["packs"].size(), 5u);
  EXPECT_EQ(second.body["packs"][4]["id"], ids[24]);
  EXPECT_EQ(second.body["next"], "");
  EXPECT_EQ(Call("GET", "/v1/packs/payments", "", "limit=0").body["error"],
            "limit must be a whole number from 1 to 100, not \"0\"");
  EXPECT_EQ(Call("GET", "/v1/packs/payments", "", "before=pk-1").body["error"], "before is not a pack id");

  // A changed manifest changes the fingerprint; one that is not this pack's is listed as damaged.
  const std::string manifest = dir_ + "/prog/packs/" + ids[0] + "/manifest.json";
  std::ofstream(manifest, std::ios::app) << " ";
  EXPECT_NE(Call("GET", "/v1/packs/payments/" + ids[0]).body["fingerprint"], first.body["packs"][0]["fingerprint"]);
  std::ofstream(manifest) << "{\"id\":\"" << ids[1] << "\"}";
  Reply damagedList = Call("GET", "/v1/packs/payments", "", "limit=2");
  ASSERT_EQ(damagedList.status, 200);
  EXPECT_EQ(damagedList.body["packs"].size(), 1u);
  EXPECT_EQ(damagedList.body["damaged"][0]["id"], ids[0]);
  EXPECT_EQ(Call("GET", "/v1/packs/payments/" + ids[0]).body["kind"], "damaged");
  EXPECT_EQ(Call("GET", "/v1/packs/payments/pk-1").body["error"], "no pack 'pk-1'");
}

TEST_F(Packs, ForgettingWithFilesRemovesPacksFileByFile_AndABadManifestStopsItFirst) {
  Reply a = Make({{"asOf", "2026-03-01"}});
  Reply b = Make({{"asOf", "2026-03-01"}});
  ASSERT_EQ(a.status, 201);
  ASSERT_EQ(b.status, 201);
  const std::string packs = dir_ + "/prog/packs/";
  const std::string aID = a.body["id"], bID = b.body["id"];
  fs::create_directories(packs + aID + "/notes");
  std::ofstream(packs + aID + "/notes/extra.txt") << "kept";
  fs::create_directories(packs + ".pk-20260301-000000-00000000.partial/x");
  fs::create_symlink(dir_ + "/shop", packs + ".pk-20260301-000000-00000000.partial/x/out");

  // A manifest listing a path out of its pack stops the removal before anything goes.
  const std::string bManifest = packs + bID + "/manifest.json";
  const std::string original = PackText(bManifest);
  json m = json::parse(original);
  m["files"].push_back({{"path", "../x"}, {"bytes", 1}, {"sha256", std::string(64, '0')}});
  std::ofstream(bManifest) << m.dump();
  login_ = "ana";
  Reply refused = Call("DELETE", "/v1/programs/payments", "", "remove=files&confirm=payments");
  EXPECT_EQ(refused.status, 409) << refused.raw;
  EXPECT_EQ(refused.body["kind"], "damaged");
  EXPECT_NE(refused.body["error"].get<std::string>().find("it lists \"../x\", which is not a path in the pack"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(packs + aID + "/setup/1.yaml"));
  EXPECT_TRUE(fs::exists(packs + bID + "/program/program.yaml"));

  std::ofstream(bManifest) << original;
  Reply removed = Call("DELETE", "/v1/programs/payments", "", "remove=files&confirm=payments");
  ASSERT_EQ(removed.status, 200) << removed.raw;
  EXPECT_FALSE(fs::exists(packs + bID));
  EXPECT_FALSE(fs::exists(packs + ".pk-20260301-000000-00000000.partial"));
  EXPECT_TRUE(fs::exists(dir_ + "/shop/pom.xml"));
  EXPECT_EQ(PackText(packs + aID + "/notes/extra.txt"), "kept");
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(packs + aID)) left.push_back(e.path().filename());
  EXPECT_EQ(left.size(), 2u);
  EXPECT_FALSE(fs::exists(dir_ + "/prog/program.yaml"));
}

TEST_F(Packs, LimitsRefuseThePack_AndTheProgramIsCheckedAgainUnderTheLock) {
  api_->impl().packLimit = 100;
  Reply large = Make({{"asOf", "2026-03-01"}});
  EXPECT_EQ(large.status, 409) << large.raw;
  EXPECT_EQ(large.body["kind"], "pack-too-large");
  EXPECT_EQ(large.body["error"], "the pack is larger than 100 bytes");
  EXPECT_EQ(large.body["remedy"], "make a pack for one system or a shorter period");
  api_->impl().packLimit = 0;
  api_->impl().manifestLimit = 200;
  Reply manifest = Make({{"asOf", "2026-03-01"}});
  EXPECT_EQ(manifest.status, 409);
  EXPECT_NE(manifest.body["error"].get<std::string>().find("more than the 200 a read admits"), std::string::npos);
  api_->impl().manifestLimit = 0;
  EXPECT_TRUE(fs::is_empty(dir_ + "/prog/packs"));

  // Between the listing of references and the lock, bob loses his role.
  api_->impl().beforePackLock = [this] {
    json roles{{"roles", json::array({Role("owner", "Program owner", "ana")})}};
    ASSERT_EQ(As("ana", "PUT", "/v1/roles/payments", roles).status, 200);
    login_ = "bob";
  };
  Reply changed = Make({{"asOf", "2026-03-01"}});
  EXPECT_EQ(changed.status, 403) << changed.raw;
  api_->impl().beforePackLock = nullptr;

  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    fs::create_directories(dir_ + "/prog/packs/pk-20260101-000000-" + std::string(8 - n.size(), '0') + n);
  }
  Reply full = Make({{"asOf", "2026-03-01"}}, "ana");
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(full.body["error"], "program 'payments' holds 200 packs, the most kept");
  EXPECT_EQ(full.body["remedy"], "move older packs out of the program folder");
}

TEST_F(Packs, ALaterSetupVersionWithoutALockIsDamaged) {
  ASSERT_EQ(As("ana", "POST", "/v1/programs/payments/activate").status, 200);
  std::string v1 = PackText(dir_ + "/prog/setup/1.yaml");
  const size_t at = v1.find("version: 1\n");
  ASSERT_NE(at, std::string::npos) << v1;
  v1.replace(at, 11, "version: 2\n");
  std::ofstream(dir_ + "/prog/setup/2.yaml") << v1;
  Reply made = Make({{"asOf", "2026-03-01"}});
  EXPECT_EQ(made.status, 409) << made.raw;
  EXPECT_EQ(made.body["error"], dir_ + "/prog/setup/2.yaml cannot be read: a version after the first has no lock");
  EXPECT_TRUE(fs::is_empty(dir_ + "/prog/packs"));
}

TEST_F(Packs, AnIdWhoseFolderExistsIsDrawnAgain) {
  std::vector<std::string> draws = {std::string("\0\0\0\x01", 4), std::string("\0\0\0\x01", 4),
                                    std::string("\0\0\0\x02", 4)};
  size_t next = 0;
  api_->impl().randomBytes = [&](size_t) -> Result<std::string> { return draws.at(next++); };
  Reply a = Make({{"asOf", "2026-03-01"}});
  Reply b = Make({{"asOf", "2026-03-01"}});
  api_->impl().randomBytes = nullptr;
  EXPECT_EQ(a.body["id"], "pk-20260301-100000-00000001");
  EXPECT_EQ(b.body["id"], "pk-20260301-100000-00000002");
  EXPECT_EQ(Call("GET", "/v1/packs/payments/pk-20260301-100000-00000001").body["fingerprint"], a.body["fingerprint"]);
}

TEST(PackPaths, OnlyPlainRelativePartsArePathsInAPack) {
  for (const char* good : {"findings/fd-0123456789abcdef.yaml", "setup/1.yaml", "a/b/c"}) EXPECT_TRUE(packPath(good)) << good;
  for (const char* bad : {"", "/a", "a/", "a//b", ".", "a/./b", "../x", "a\\b", "c:x"}) EXPECT_FALSE(packPath(bad)) << bad;
  EXPECT_TRUE(IsPackID("pk-20260301-101500-0a1b2c3d"));
  for (const char* bad : {"pk-20260301-101500-0A1B2C3D", "pk-2026031-101500-0a1b2c3d", ".pk-20260301-101500-0a1b2c3d.partial"}) {
    EXPECT_FALSE(IsPackID(bad)) << bad;
  }
}

}  // namespace
}  // namespace vexa::companion::programs
