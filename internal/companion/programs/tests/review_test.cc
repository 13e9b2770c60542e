// The Review phase and the bundles a cycle would issue: evidence destinations with their open
// items, review exceptions decided by a second person, the readiness of the Review lock, the
// bundle files with their fingerprints, and the Sign phase's view of each member's bundle.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/hash.h"
#include "internal/companion/programs/cycles.h"
#include "internal/companion/programs/tests/cycles_fixture.h"

namespace vexa::companion::programs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json Dest(const std::string& kind, const std::string& status, const std::string& note = "") {
  return json{{"kind", kind}, {"status", status}, {"note", note}};
}

class Review : public cycletest::CycleProgram {
 protected:
  Reply Sign(const std::string& phase, const std::string& login = "dave") {
    return As(login, "POST", "/v1/cycles/payments/1/phases/" + phase + "/sign");
  }
  // Cycle 1 with the members shop (draft rows ctl-a and ctl-b) and till (no rows), open at Review.
  void AtReview() {
    Program();
    AddTill();
    ASSERT_EQ(Call("POST", "/v1/cycles/payments", cycletest::StartBody().dump()).status, 201);
    for (const char* phase : {"assess", "find", "author"}) {
      Reply r = Sign(phase);
      ASSERT_EQ(r.status, 200) << phase << r.body.dump();
    }
    Reply put = Call("PUT", "/v1/cycles/payments/1/drafts/shop",
                     json{{"rows", {{{"control", "ctl-a"}, {"source", "survey"}, {"title", "A"}},
                                    {{"control", "ctl-b"}, {"source", "corpus"}, {"title", "B"}}}}}
                         .dump());
    ASSERT_EQ(put.status, 200) << put.body.dump();
    Reply r = Sign("assemble");
    ASSERT_EQ(r.status, 200) << r.body.dump();
  }
  Reply Place(const json& controls, const std::string& member = "shop") {
    return Call("PUT", "/v1/cycles/payments/1/destinations/" + member, json{{"controls", controls}}.dump());
  }
  // ctl-a waits on its test; ctl-b's gateway is done.
  void OneOpenItem() {
    Reply r = Place({{{"control", "ctl-a"}, {"destinations", {Dest("test", "waiting", "no suite yet")}}},
                     {{"control", "ctl-b"}, {"destinations", {Dest("gateway", "done")}}}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
  }
  Reply Propose(const std::string& login, const std::string& expires = "2026-03-10",
                const std::string& control = "ctl-a", const std::string& compensating = "") {
    return As(login, "POST", "/v1/cycles/payments/1/exceptions",
              json{{"member", "shop"}, {"control", control}, {"reason", "suite comes next month"},
                   {"expires", expires}, {"compensating", compensating}}
                  .dump());
  }
  Reply Decide(const std::string& login, const std::string& id, const std::string& how) {
    return As(login, "POST", "/v1/cycles/payments/1/exceptions/" + id + "/" + how);
  }
};

TEST_F(Review, Destinations_ViewShowsEvidencePathsAndOpenItems) {
  AtReview();
  Reply empty = Call("GET", "/v1/cycles/payments/1/destinations/shop");
  ASSERT_EQ(empty.status, 200) << empty.body.dump();
  EXPECT_EQ(empty.body["controls"].size(), 2u);
  EXPECT_EQ(empty.body["controls"][0]["destinations"], json::array());
  EXPECT_EQ(empty.body["controls"][0]["ready"], false);
  EXPECT_EQ(empty.body["draft"], 1);

  OneOpenItem();
  Reply v = Call("GET", "/v1/cycles/payments/1/destinations/shop");
  EXPECT_EQ(v.body["open"], json::parse(R"([{"control":"ctl-a","destination":"test","status":"waiting","note":"no suite yet"}])"));
  EXPECT_EQ(v.body["noEvidenceSource"], json::array({"ctl-b"}));
  EXPECT_EQ(v.body["controls"][0]["evidence"], json::parse(R"([{"destination":"test","source":"test-results"}])"));
  EXPECT_EQ(v.body["controls"][1]["evidence"], json::parse(R"([{"destination":"gateway","source":""}])"));
  EXPECT_EQ(v.body["controls"][1]["ready"], true);
  EXPECT_EQ(v.body["controls"][1]["noEvidenceSource"], true);

  Reply page = Call("GET", "/v1/cycles/payments/1/destinations", "{}", "limit=1");
  ASSERT_EQ(page.status, 200) << page.body.dump();
  EXPECT_EQ(page.body["destinations"][0]["member"], "shop");
  EXPECT_EQ(page.body["next"], "shop");
}

TEST_F(Review, Destinations_BodyChecks) {
  AtReview();
  const std::string long4000(4000, 'x');
  struct Case {
    std::string body, error;
  } cases[] = {
      {R"({})", "controls is required: the destinations are replaced whole"},
      {R"({"controls":null})", "controls is required: the destinations are replaced whole"},
      {R"({"controls":[{"control":"nope","destinations":[]}]})",
       R"(controls[0] names "nope", which is not a control of the draft or is named twice)"},
      {R"({"controls":[{"control":"ctl-a","destinations":[]},{"control":"ctl-a","destinations":[]}]})",
       R"(controls[1] names "ctl-a", which is not a control of the draft or is named twice)"},
      {json{{"controls", {{{"control", "ctl-a"}, {"destinations", {Dest("mail", "done")}}}}}}.dump(),
       "controls[0].destinations[0].kind is one of specify, test, gateway, legal, third-party"},
      {json{{"controls", {{{"control", "ctl-a"}, {"destinations", {Dest("test", "done"), Dest("test", "done")}}}}}}.dump(),
       "controls[0].destinations[1] names destination test a second time"},
      {json{{"controls", {{{"control", "ctl-a"}, {"destinations", {Dest("test", "closed")}}}}}}.dump(),
       "controls[0].destinations[0].status is one of waiting, in-progress, done, changes-asked"},
      {json{{"controls", {{{"control", "ctl-a"}, {"destinations", {Dest("test", "done", long4000 + "é")}}}}}}.dump(),
       "controls[0].destinations[0].note is longer than 4000 characters"},
      {json{{"controls", {{{"control", "ctl-a"}, {"destinations", {Dest("test", "done", "a\x01")}}}}}}.dump(),
       "controls[0].destinations[0].note holds a control character"},
  };
  for (const Case& c : cases) {
    Reply r = Call("PUT", "/v1/cycles/payments/1/destinations/shop", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body["error"], c.error) << c.body;
  }
  std::string note = std::string(3999, 'x') + "é";
  Reply ok = Place({{{"control", "ctl-a"},
                     {"destinations", {Dest("specify", "done", note), Dest("test", "changes-asked", "line\n\ttab")}}}});
  ASSERT_EQ(ok.status, 200) << ok.body.dump();
  EXPECT_EQ(ok.body["open"][0]["status"], "changes-asked");
}

TEST_F(Review, Lock_NeedsADestinationForEachControlThenClosedOrExceptedItems) {
  AtReview();
  ASSERT_EQ(Place({{{"control", "ctl-a"}, {"destinations", {Dest("test", "waiting")}}}}).status, 200);
  Reply none = Sign("review");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body["error"], "control ctl-b of member 'shop' has no destination");

  OneOpenItem();
  Reply open = Sign("review");
  EXPECT_EQ(open.body["kind"], "not-ready");
  EXPECT_EQ(open.body["error"], "member 'shop' has open items on ctl-a");
  EXPECT_EQ(open.body["remedy"], "close each open item, or have an exception accepted for it");

  Reply made = Propose("ana");
  ASSERT_EQ(made.status, 201) << made.body.dump();
  std::string id = made.body["id"];
  EXPECT_EQ(made.body["compensating"], "");
  EXPECT_EQ(made.body["accepted"], nullptr);
  EXPECT_EQ(made.body["covers"], json::array());
  EXPECT_EQ(Propose("ana").body["kind"], "exception-exists");

  Reply self = Decide("ana", id, "accept");
  EXPECT_EQ(self.status, 403);
  EXPECT_EQ(self.body["kind"], "author-signs");
  Reply ok = Decide("dave", id, "accept");
  ASSERT_EQ(ok.status, 200) << ok.body.dump();
  EXPECT_EQ(ok.body["covers"], json::array({"test"}));
  EXPECT_EQ(Decide("hana", id, "decline").body["kind"], "exception-decided");
  std::string stored;
  {
    std::ifstream in(dir_ + "/prog/cycles/1/exceptions/" + id + ".yaml");
    std::stringstream s;
    s << in.rdbuf();
    stored = s.str();
  }
  EXPECT_EQ(stored.find("compensating"), std::string::npos) << stored;

  // From the expiry date on, the exception no longer covers its control.
  now_ = *ParseRFC3339("2026-03-10T00:00:00Z");
  EXPECT_EQ(Sign("review").body["error"], "member 'shop' has open items on ctl-a");
  now_ = *ParseRFC3339("2026-03-09T23:59:59Z");
  Reply locked = Sign("review");
  ASSERT_EQ(locked.status, 200) << locked.body.dump();
  EXPECT_EQ(locked.body["phases"][5]["state"], "open");
}

TEST_F(Review, Exceptions_ASecondPersonDecidesAndNotOnTheExpiryDay) {
  AtReview();
  OneOpenItem();
  // hana proposes: her delegate dave acts for her and may not decide.
  Reply byHolder = Propose("hana");
  ASSERT_EQ(byHolder.status, 201) << byHolder.body.dump();
  std::string id = byHolder.body["id"];
  for (const char* how : {"accept", "decline"}) {
    Reply r = Decide("dave", id, how);
    EXPECT_EQ(r.status, 403) << how;
    EXPECT_EQ(r.body["error"], "dave proposed exception " + id + ", or acts for or is acted for by who proposed it");
  }
  // The proposer herself is refused as well.
  EXPECT_EQ(Decide("hana", id, "decline").body["kind"], "author-signs");

  // dave proposes as hana's delegate: hana, whom he acted for, may not decide either.
  Reply byDelegate = Propose("dave", "2026-03-10", "ctl-b");
  ASSERT_EQ(byDelegate.status, 201) << byDelegate.body.dump();
  std::string other = byDelegate.body["id"];
  Reply r = Decide("hana", other, "accept");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body["remedy"], "a second person accepts or declines it");
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/exceptions").body["exceptions"].size(), 2u);
}

TEST_F(Review, Exceptions_ExpiryDayRefusesAcceptButNotDecline) {
  AtReview();
  OneOpenItem();
  Reply one = Propose("ana", "2026-03-02");
  ASSERT_EQ(one.status, 201) << one.body.dump();
  std::string id = one.body["id"];
  for (const char* bad : {"2026-03-01", "2026-02-30", "2026-3-05", "soon"}) {
    EXPECT_EQ(Propose("bob", bad).body["error"], "expires is a date after today, YYYY-MM-DD") << bad;
  }
  now_ = *ParseRFC3339("2026-03-02T08:00:00Z");
  Reply late = Decide("dave", id, "accept");
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.body["error"], "exception " + id + " expired on 2026-03-02");
  Reply declined = Decide("dave", id, "decline");
  ASSERT_EQ(declined.status, 200) << declined.body.dump();
  EXPECT_NE(declined.body["declined"], nullptr);
}

TEST_F(Review, Exceptions_ProposalChecksAndLapse) {
  AtReview();
  OneOpenItem();
  EXPECT_EQ(Propose("ana", "2026-03-10", "ctl-z").body["error"], R"(control "ctl-z" is not in member 'shop''s draft)");
  EXPECT_EQ(Propose("ana", "2026-03-10", "ctl-a", "ctl-a").body["error"],
            "compensating names another control of the draft, or is left empty for none");
  Reply blank = As("ana", "POST", "/v1/cycles/payments/1/exceptions",
                   json{{"member", "shop"}, {"control", "ctl-a"}, {"reason", "  \t"}, {"expires", "2026-03-10"}}.dump());
  EXPECT_EQ(blank.body["error"], "reason says why the open item is accepted");
  Reply stranger = As("ana", "POST", "/v1/cycles/payments/1/exceptions",
                      json{{"member", "mall"}, {"control", "ctl-a"}, {"reason", "r"}, {"expires", "2026-03-10"}}.dump());
  EXPECT_EQ(stranger.body["error"], "cycle 1 issues no bundle for member 'mall'");

  std::string id = Propose("ana", "2026-03-10", "ctl-a", "ctl-b").body["id"];
  ASSERT_EQ(Decide("dave", id, "accept").status, 200);
  // A destination the exception does not cover opens: it lapses, and holds again once done.
  ASSERT_EQ(Place({{{"control", "ctl-a"}, {"destinations", {Dest("test", "waiting"), Dest("specify", "waiting")}}},
                   {{"control", "ctl-b"}, {"destinations", {Dest("gateway", "done")}}}})
                .status,
            200);
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/exceptions").body["exceptions"][0]["lapsed"], "destination-opened");
  EXPECT_EQ(Sign("review").body["kind"], "not-ready");
  OneOpenItem();
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/exceptions").body["exceptions"][0]["lapsed"], "");
  EXPECT_EQ(Call("POST", "/v1/cycles/payments/1/exceptions/ex-0000000000000000/accept").body["error"],
            "cycle 1 has no exception 'ex-0000000000000000'");
  EXPECT_EQ(Call("POST", "/v1/cycles/payments/1/exceptions/EX-1/accept").body["error"], "no exception 'EX-1'");
}

TEST_F(Review, Exceptions_ListReportsAFileThatSaysAnotherId) {
  AtReview();
  OneOpenItem();
  std::string id = Propose("ana").body["id"];
  const std::string dir = dir_ + "/prog/cycles/1/exceptions/";
  fs::copy_file(dir + id + ".yaml", dir + "ex-00000000000000aa.yaml");
  std::ofstream(dir + "ex-ABC.yaml") << "junk";
  std::ofstream(dir + "notes.txt") << "junk";
  Reply r = Call("GET", "/v1/cycles/payments/1/exceptions");
  EXPECT_EQ(r.body["kind"], "damaged");
  EXPECT_NE(r.body["error"].get<std::string>().find("it says id \"" + id + "\""), std::string::npos);
  fs::remove(dir + "ex-00000000000000aa.yaml");
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/exceptions").body["exceptions"].size(), 1u);
}

TEST_F(Review, Exceptions_BoundsOfTheCycleAndOfABundlesLateExceptions) {
  AtReview();
  OneOpenItem();
  std::string id = Propose("ana").body["id"];
  const std::string dir = dir_ + "/prog/cycles/1/exceptions/";
  std::string text;
  {
    std::ifstream in(dir + id + ".yaml");
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  // 500 records: a proposal is refused; 501 make the folder damaged for every read.
  for (int i = 1; i < 500; ++i) {
    char other[32];
    std::snprintf(other, sizeof other, "ex-%016x", i);
    std::string body = text;
    body.replace(body.find(id), id.size(), other);
    std::ofstream(dir + other + ".yaml") << body;
  }
  EXPECT_EQ(Propose("bob", "2026-03-10", "ctl-b").body["kind"], "too-large");
  std::ofstream(dir + "ex-ffffffffffffffff.yaml") << text;
  Reply r = Call("GET", "/v1/cycles/payments/1/exceptions");
  EXPECT_NE(r.body["error"].get<std::string>().find("it holds more than 500 exceptions"), std::string::npos);

  // A bundle's late exceptions name their member as well as their id.
  const std::string late = dir_ + "/prog/bundles/shop/1/exceptions/";
  fs::create_directories(late);
  std::string tillsOwn = text;
  tillsOwn.replace(tillsOwn.find("member: shop"), 12, "member: till");
  std::ofstream(late + id + ".yaml") << tillsOwn;
  auto got = lateExceptions(Folder(), "shop", 1);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().message().find("it says id \"" + id + "\" of member \"till\""), std::string::npos);
  std::ofstream(late + id + ".yaml", std::ios::trunc) << text;
  auto one = lateExceptions(Folder(), "shop", 1);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->size(), 1u);
}

// ---- bundle files and the Sign phase's view ----

policies::SignedBundle Entry(int64_t version, bool inForce, std::vector<std::string> problems = {}) {
  policies::SignedBundle b;
  b.Version = version;
  b.InForce = inForce;
  b.Problems = std::move(problems);
  return b;
}

class Bundles : public Review {
 protected:
  // Review locked with shop's open item closed; Sign open.
  void AtSign() {
    AtReview();
    ASSERT_EQ(Place({{{"control", "ctl-a"}, {"destinations", {Dest("test", "done")}}},
                     {{"control", "ctl-b"}, {"destinations", {Dest("legal", "done")}}}})
                  .status,
              200);
    Reply r = Sign("review");
    ASSERT_EQ(r.status, 200) << r.body.dump();
    Chain({});
  }
  void Chain(std::vector<policies::SignedBundle> chain, bool found = true) {
    api_->impl().opts.Chain = [chain, found](const Context&, const std::string&)
        -> Result<std::pair<std::vector<policies::SignedBundle>, bool>> { return std::make_pair(chain, found); };
  }
  json IssueOf(const json& view, const std::string& member) {
    for (const json& i : view["bundles"]) {
      if (i["member"] == member) return i;
    }
    return nullptr;
  }
  // Writes an issued bundle `n` of `member` from `content` and marks the cycle's Sign phase
  // locked with it, as the bundle signature would.
  void Issued(BundleContent content, const std::string& member, int64_t n, bool implemented) {
    folder f = Folder();
    content.number = n;
    auto form = canonical(content);
    ASSERT_TRUE(form.ok());
    signingFile s;
    s.member = member;
    s.number = n;
    s.cycle = 1;
    s.fingerprint = form->fingerprint;
    s.bundle.signedBy = Stamp{"dave", now_};
    if (implemented) s.implementation.signedBy = Stamp{"dave", now_};
    written once;
    ASSERT_TRUE(once.addOnce(form->bytes, {"bundles", member, std::to_string(n), "bundle.json"}).ok());
    staged st;
    ASSERT_TRUE(addSigning(st, s).ok());
    ASSERT_TRUE(writeAll(f, once, st).ok());
  }
  void LockSign(const std::string& member, int64_t n) {
    folder f = Folder();
    auto all = cycles(f);
    ASSERT_TRUE(all.ok());
    cycleFile c = (*all)[0];
    Phase* p = c.phaseNamed("sign");
    p->state = "locked";
    p->outputs = {Output{"bundles", member, n, true}};
    ASSERT_TRUE(writeCycle(f, c).ok());
  }
};

TEST_F(Bundles, SigningViewShowsNumberReplacesFingerprintAndCounts) {
  AtSign();
  Chain({Entry(1, false), Entry(3, true)});
  Reply v = Call("GET", "/v1/bundles/payments/cycles/1");
  ASSERT_EQ(v.status, 200) << v.body.dump();
  EXPECT_EQ(v.body["state"], "open");
  EXPECT_EQ(v.body["left"], json::array());
  json shop = IssueOf(v.body, "shop");
  EXPECT_EQ(shop["number"], 1);
  EXPECT_EQ(shop["replaces"], 3);
  EXPECT_EQ(shop["issued"], false);
  EXPECT_EQ(shop["problem"], nullptr);
  EXPECT_EQ(shop["counts"]["controls"], json::parse(R"({"corporate":0,"survey":1,"corpus":1,"custom":0})"));
  EXPECT_EQ(shop["counts"]["exceptions"], 0);
  std::string fp = shop["fingerprint"];
  EXPECT_EQ(fp.rfind("sha256:", 0), 0u);
  EXPECT_EQ(fp.size(), 71u);
  EXPECT_EQ(IssueOf(v.body, "till")["counts"]["controls"], json::parse(R"({"corporate":0,"survey":0,"corpus":0,"custom":0})"));
  EXPECT_EQ(v.body["preparedBy"], json::array({"ana"}));

  Reply one = Call("GET", "/v1/bundles/payments/cycles/1/members/shop");
  ASSERT_EQ(one.status, 200) << one.body.dump();
  EXPECT_EQ(one.body["fingerprint"], fp);
  EXPECT_EQ(one.body["bundle"]["controls"][1]["destinations"][0]["source"], "documents");
  EXPECT_EQ(one.body["bundle"]["rehearsal"], true);
  EXPECT_EQ(one.body["bundle"]["builtFrom"]["destinations"], 1);
  EXPECT_EQ(Call("GET", "/v1/bundles/payments/cycles/1/members/mall").body["kind"], "no-member");
}

TEST_F(Bundles, ChainProblemsAndMissingSystemsAreTheMembersProblem) {
  AtSign();
  Chain({Entry(1, true, {"bad signature", "unknown key"})});
  json shop = IssueOf(Call("GET", "/v1/bundles/payments/cycles/1").body, "shop");
  EXPECT_EQ(shop["problem"]["kind"], "chain-refused");
  EXPECT_EQ(shop["problem"]["error"], "member 'shop''s bundle v1 does not verify: bad signature; unknown key");
  EXPECT_EQ(shop["counts"]["controls"], nullptr);

  Chain({}, false);
  EXPECT_EQ(IssueOf(Call("GET", "/v1/bundles/payments/cycles/1").body, "shop")["problem"]["kind"], "system-not-here");
  api_->impl().opts.Chain = nullptr;
  EXPECT_EQ(IssueOf(Call("GET", "/v1/bundles/payments/cycles/1").body, "shop")["problem"]["error"],
            "this companion reads no system's signed bundles");
  Chain({});
  systems_.push_back({"s3", "Shop copy", dir_ + "/shop"});
  EXPECT_EQ(IssueOf(Call("GET", "/v1/bundles/payments/cycles/1").body, "shop")["problem"]["error"].get<std::string>().rfind(
                "system id ", 0),
            0u);
  systems_.clear();
  json gone = IssueOf(Call("GET", "/v1/bundles/payments/cycles/1").body, "till");
  EXPECT_EQ(gone["problem"]["remedy"], "open the system in the console on this machine");
}

TEST_F(Bundles, BeingImplementedIsTheMembersProblemAndOthersArePrepared) {
  AtSign();
  BundleContent c;
  c.member = "shop";
  Issued(c, "shop", 1, false);
  // Bundle files that no cycle names do not count.
  Reply before = Call("GET", "/v1/bundles/payments/cycles/1");
  EXPECT_EQ(IssueOf(before.body, "shop")["problem"], nullptr);
  EXPECT_EQ(IssueOf(before.body, "shop")["number"], 1);

  // Cycle 1's Sign phase names it: treat cycle 1's record as the one that issued it, then view
  // a second cycle's preparation through the same readers.
  folder f = Folder();
  LockSign("shop", 1);
  auto got = bundle(f, "shop", 1);
  ASSERT_TRUE(got.ok()) << got.error().message();
  auto numbered = issuedSignings(f, "shop");
  ASSERT_TRUE(numbered.ok());
  EXPECT_EQ(numbered->size(), 1u);
  auto held = api_->ProgramOfSystem(Context::Background(), "s1");
  ASSERT_TRUE(held.ok() && held->has_value());
  ASSERT_TRUE((*held)->BeingImplemented.has_value());
  EXPECT_EQ((*held)->BeingImplemented->Number, 1);
  EXPECT_EQ((*held)->BeingImplemented->Member, "shop");
  auto all = cycles(f);
  cycleFile c1 = (*all)[0];
  c1.phaseNamed("sign")->state = "open";
  auto l = load(dir_ + "/prog", "payments");
  ASSERT_TRUE(l.ok());
  auto prep = prepare(api_->impl(), Context::Background(), now_, *l, c1);
  ASSERT_TRUE(prep.ok()) << prep.error().message();
  ASSERT_EQ(prep->bundles.size(), 2u);
  ASSERT_TRUE(prep->bundles[0].problem.has_value());
  EXPECT_EQ(prep->bundles[0].problem->Kind, "being-implemented");
  EXPECT_EQ(prep->bundles[0].problem->Msg, "member 'shop' has bundle 1 being implemented");
  EXPECT_FALSE(prep->bundles[1].problem.has_value());
  EXPECT_EQ(prep->bundles[1].member, "till");
  EXPECT_EQ(prep->bundles[1].number, 1);

  Issued(c, "shop", 1, true);
  prep = prepare(api_->impl(), Context::Background(), now_, *l, c1);
  ASSERT_TRUE(prep.ok());
  EXPECT_FALSE(prep->bundles[0].problem.has_value());
  EXPECT_EQ(prep->bundles[0].number, 2);
}

TEST_F(Bundles, ARawByteChangeIsDamageAndMemberOrderDoesNotMatter) {
  AtSign();
  BundleContent c;
  c.member = "shop";
  c.notAnswered = {"q1"};
  c.number = 1;
  Issued(c, "shop", 1, true);
  LockSign("shop", 1);
  folder f = Folder();
  ASSERT_TRUE(bundle(f, "shop", 1).ok());
  const std::string path = dir_ + "/prog/bundles/shop/1/bundle.json";
  std::string bytes;
  {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    bytes = s.str();
  }
  // The same members written in another order give the same canonical bytes.
  json reordered = json::parse(bytes);
  std::string reversed = "{";
  std::vector<std::string> keys;
  for (auto it = reordered.begin(); it != reordered.end(); ++it) keys.push_back(it.key());
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
    reversed += (reversed.size() > 1 ? "," : "") + json(*k).dump() + ":" + reordered[*k].dump();
  }
  reversed += "}";
  ASSERT_NE(reversed, bytes);
  auto again = canonical(c);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->bytes, bytes);

  for (const std::string& changed : {bytes + "\n", reordered.dump(2), reversed}) {
    std::ofstream(path, std::ios::trunc) << changed;
    auto got = bundle(f, "shop", 1);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("it is missing or does not match its fingerprint"), std::string::npos);
  }
  auto alice = namedBundle(api_->impl(), "payments", "Alice", "1");
  EXPECT_EQ(alice.error().message(), "no bundle 'Alice/1'");
  EXPECT_EQ(namedBundle(api_->impl(), "payments", "shop", "01").error().message(), "no bundle 'shop/01'");
}

TEST_F(Bundles, WriteOnceAndSigningBounds) {
  written once;
  EXPECT_TRUE(once.addOnce(std::string(1048576, 'x'), {"a"}).ok());
  auto over = once.addOnce(std::string(1048577, 'x'), {"bundles", "shop", "1", "bundle.json"});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "bundles/shop/1/bundle.json would be 1048577 bytes, more than 1048576");
  signingFile s;
  s.member = "shop";
  s.number = 1;
  s.bundle.signatures.push_back({"dave", now_, "head-of-compliance", "holder", {"x", std::string(120000, 'n')}});
  staged st;
  auto big = addSigning(st, s);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(RefusalOf(big.error())->Kind, "too-large");
}

}  // namespace
}  // namespace vexa::companion::programs
