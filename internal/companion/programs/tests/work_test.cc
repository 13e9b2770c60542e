// The work of the Find, Author and Assemble phases: candidate lists and their tallies, custom
// controls across versions with their checks and confirmation, bundle drafts with their rows,
// adoption and paging, and the readiness each phase needs before its lock.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/companion/programs/cycles.h"
#include "internal/companion/programs/tests/cycles_fixture.h"

namespace vexa::companion::programs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

json Control(const std::string& system = "shop", const std::string& title = "Keep logs") {
  return json{{"title", title}, {"system", system}, {"owner", "owner"}, {"checks", {"attestation"}}};
}

json FindBody(const json& requirements, const json& reasons = json::array()) {
  return json{{"filtersOff", json::array()}, {"kept", json::array()}, {"reasons", reasons},
              {"requirements", requirements}};
}

class Work : public cycletest::CycleProgram {
 protected:
  Reply Sign(const std::string& phase, const std::string& login = "dave") {
    return As(login, "POST", "/v1/cycles/payments/1/phases/" + phase + "/sign");
  }
  // Cycle 1 of a program with the members shop and till, open at Find.
  void AtFind() {
    Program();
    AddTill();
    ASSERT_EQ(Call("POST", "/v1/cycles/payments", cycletest::StartBody().dump()).status, 201);
    ASSERT_EQ(Sign("assess").status, 200);
  }
  void AtAuthor() {
    AtFind();
    Reply r = Sign("find");
    ASSERT_EQ(r.status, 200) << r.body.dump();
  }
  // A new control with a technical form, confirmed; its id.
  std::string Confirmed(const json& body) {
    json b = body;
    b["technical"] = {{"rule", "log every call"}};
    Reply made = Call("POST", "/v1/cycles/payments/1/controls", b.dump());
    EXPECT_EQ(made.status, 201) << made.body.dump();
    std::string id = made.body["id"];
    Reply ok = Call("POST", "/v1/cycles/payments/1/controls/" + id + "/confirm");
    EXPECT_EQ(ok.status, 200) << ok.body.dump();
    return id;
  }
  // Author locked with one confirmed control for shop and one for till; Assemble open.
  void AtAssemble() {
    AtAuthor();
    shopControl_ = Confirmed(Control("shop", "Keep logs"));
    tillControl_ = Confirmed(Control("till", "Lock the till"));
    Reply r = Sign("author");
    ASSERT_EQ(r.status, 200) << r.body.dump();
    ASSERT_EQ(r.body["phases"][3]["state"], "open");
  }
  std::string shopControl_, tillControl_;
};

// ---- Find ----

TEST_F(Work, Find_TalliesAndHoldsTheLockForARequirementWithoutReason) {
  AtFind();
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/find/shop").body["answerSet"], 1);
  json reasons = json::array({{{"id", "later"}, {"kind", "later-date"}, {"text", ""}, {"from", "2027-01-31"}}});
  Reply put = Call("PUT", "/v1/cycles/payments/1/find/shop",
                   FindBody(json::array({{{"requirement", "art.5"}, {"control", "ctl-1"}},
                                         {{"requirement", "art.6"}, {"reason", "later"}},
                                         {{"requirement", "art.7"}}}),
                            reasons)
                       .dump());
  ASSERT_EQ(put.status, 200) << put.body.dump();
  EXPECT_EQ(put.body["tally"], (json{{"applying", 3}, {"covered", 1}, {"leftOut", 1}, {"noReason", 1}}));
  EXPECT_EQ(put.body["frozen"], false);
  Reply list = Call("GET", "/v1/cycles/payments/1/find");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body["members"][0]["member"], "shop");
  EXPECT_EQ(list.body["members"][0]["tally"]["noReason"], 1);
  EXPECT_EQ(list.body["members"][1]["member"], "till");

  Reply refused = Sign("find");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["kind"], "not-ready");
  EXPECT_EQ(refused.body["error"], "member 'shop' has 1 applying requirements with no covering control and no reason");
  EXPECT_EQ(refused.body["remedy"], "cover each requirement or give it a reason");

  ASSERT_EQ(Call("PUT", "/v1/cycles/payments/1/find/shop",
                 FindBody(json::array({{{"requirement", "art.7"}, {"control", "ctl-1"}}})).dump())
                .status,
            200);
  ASSERT_EQ(Sign("find").status, 200);
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/find/shop").body["frozen"], true);
}

TEST_F(Work, Find_ListsComeInMemberOrderWhateverTheOutputOrder) {
  AtFind();
  cycleFile c = cycles(Folder())->at(0);
  std::swap(c.phases[1].outputs[0], c.phases[1].outputs[1]);
  ASSERT_TRUE(writeCycle(Folder(), c).ok());
  json members = Call("GET", "/v1/cycles/payments/1/find").body["members"];
  EXPECT_EQ(members[0]["member"], "shop");
  EXPECT_EQ(members[1]["member"], "till");
}

TEST_F(Work, Find_BodyChecks) {
  json many = json::array();
  for (int i = 0; i < 1501; ++i) many.push_back({{"requirement", "r" + std::to_string(i)}});
  json fewer = many;
  fewer.erase(fewer.end() - 1);
  json reasons = json::array();
  for (int i = 0; i < 201; ++i) reasons.push_back({{"id", "r" + std::to_string(i)}, {"kind", "other"}, {"text", "x"}});
  json two_hundred = reasons;
  two_hundred.erase(two_hundred.end() - 1);
  auto reason = [](const json& r) { return FindBody(json::array(), json::array({r})); };
  struct Case {
    json body;
    std::string error;  // empty: accepted
  } cases[] = {
      {json{{"filtersOff", json::array()}, {"reasons", json::array()}, {"requirements", json::array()}},
       "filtersOff, kept, reasons and requirements are required: the candidate list is replaced whole"},
      {json{{"filtersOff", json::array()}, {"kept", nullptr}, {"reasons", json::array()}, {"requirements", json::array()}},
       "filtersOff, kept, reasons and requirements are required: the candidate list is replaced whole"},
      {FindBody(json::array()), ""},
      {FindBody(many), "requirements and kept hold at most 1500 requirements"},
      {FindBody(fewer), ""},
      {FindBody(json::array(), reasons), "reasons holds more than 200 reasons"},
      {FindBody(json::array(), two_hundred), ""},
      {reason({{"id", "Later"}, {"kind", "other"}, {"text", "x"}}),
       "reasons[0] id \"Later\" is not a new id of lower-case letters, digits and hyphens"},
      {reason({{"id", "a"}, {"kind", "soon"}}),
       "reasons[0] kind is one of does-not-apply, covered-elsewhere, later-date, accepted-risk, other"},
      {reason({{"id", "a"}, {"kind", "other"}, {"text", "   "}}), "reasons[0] is another reason, so it says what the reason is"},
      {reason({{"id", "a"}, {"kind", "does-not-apply"}, {"text", ""}}), ""},
      {reason({{"id", "a"}, {"kind", "later-date"}}),
       "reasons[0] names the date it applies from when, and only when, its kind is later-date"},
      {reason({{"id", "a"}, {"kind", "accepted-risk"}, {"from", "2027-01-01"}}),
       "reasons[0] names the date it applies from when, and only when, its kind is later-date"},
      {reason({{"id", "a"}, {"kind", "later-date"}, {"from", "2027-02-30"}}), "reasons[0].from is a date, YYYY-MM-DD"},
      {FindBody(json::array({{{"requirement", "a"}, {"control", "c"}, {"reason", "x"}}})),
       "requirements[0] is covered by a control and left out with a reason; it is one or the other"},
      {FindBody(json::array({{{"requirement", "a"}, {"reason", "x"}}})),
       "requirements[0] names reason \"x\", which reasons does not hold"},
      {FindBody(json::array({{{"requirement", "a"}}, {{"requirement", "a"}}})),
       "requirements[1] names \"a\", which is not a requirement id or is named twice"},
      {json{{"filtersOff", json::array()}, {"kept", {"b"}}, {"reasons", json::array()},
            {"requirements", json::array({{{"requirement", "a"}}})}},
       "kept[0] names \"b\", which is not an applying requirement or is kept twice"},
  };
  AtFind();
  for (const Case& c : cases) {
    Reply r = Call("PUT", "/v1/cycles/payments/1/find/shop", c.body.dump());
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200) << r.body.dump().substr(0, 300);
    } else {
      EXPECT_EQ(r.status, 400) << c.error;
      EXPECT_EQ(r.body["error"], c.error);
    }
  }
}

// ---- Author ----

TEST_F(Work, Author_ControlChecks) {
  auto with = [](std::function<void(json&)> change) {
    json b = Control();
    change(b);
    return b;
  };
  json measure = {{"question", "q"},
                  {"judge", {{"kind", "rule"}, {"rubric", json::array()}, {"passWhen", "always"}}},
                  {"when", {{{"kind", "sample"}, {"detail", "1%"}}}},
                  {"over", {{"kind", "each"}, {"detail", ""}}},
                  {"breach", {{"production", ""}, {"release", ""}, {"responses", {"ticket"}}}}};
  json rubric63 = json::array(), rubric64 = json::array();
  for (int i = 0; i < 64; ++i) {
    if (i < 63) rubric63.push_back("r");
    rubric64.push_back("r");
  }
  const std::string measureText =
      "measure is set when, and only when, a pre-production test or production monitoring checks the control";
  struct Case {
    json body;
    std::string error;
  } cases[] = {
      {with([&](json& b) { b["measure"] = measure; }), measureText},
      {with([&](json& b) { b["checks"] = {"attestation", "pre-production-test"}; }), measureText},
      {with([&](json& b) {
         b["checks"] = {"production-monitoring"};
         b["measure"] = measure;
       }),
       ""},
      {with([&](json& b) { b["checks"] = {"attestation", "attestation"}; }),
       "checks holds \"attestation\"; it names each of pre-production-test, production-monitoring, attestation at most once"},
      {with([&](json& b) { b["checks"] = {"a", "b", "c", "d"}; }), "checks names a value twice"},
      {with([&](json& b) {
         b["checks"] = {"production-monitoring"};
         b["measure"] = measure;
         b["measure"]["judge"]["rubric"] = rubric64;
       }),
       "measure.judge.rubric holds more than 64 entries"},
      {with([&](json& b) {
         b["checks"] = {"production-monitoring"};
         b["measure"] = measure;
         b["measure"]["judge"]["rubric"] = rubric63;
       }),
       ""},
      {with([&](json& b) { b["system"] = "elsewhere"; }), "system is a member the cycle issues a bundle for"},
      {with([&](json& b) { b["owner"] = "nobody"; }), "owner names a role of the program's setup"},
      {with([&](json& b) { b["title"] = "  "; }), "title is empty"},
      {with([&](json& b) { b["governs"] = {{"tools", {{{"tool", "  "}, {"rule", "never"}, {"limit", ""}}}}}; }),
       "governs.tools[0] names no tool"},
      {with([&](json& b) {
         b["governs"] = {{"tools", {{{"tool", "shell"}, {"rule", "never"}, {"limit", std::string(201, 'x')}}}}};
       }),
       "governs.tools[0][1] is longer than 200 characters"},
      {with([&](json& b) { b["id"] = "custom-000000000000"; }), "invalid JSON body: "},
  };
  AtAuthor();
  for (const Case& c : cases) {
    Reply r = Call("POST", "/v1/cycles/payments/1/controls", c.body.dump());
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 201) << r.body.dump();
    } else {
      EXPECT_EQ(r.status, 400) << c.error;
      EXPECT_EQ(r.body["error"].get<std::string>().substr(0, c.error.size()), c.error);
    }
  }
}

TEST_F(Work, Author_TechnicalFormBounds) {
  auto nested = [](int levels) {
    json v = 1;
    for (int i = 0; i < levels; ++i) v = json{{"a", v}};
    return v.dump();
  };
  auto wide = [](int values) {
    json v = json::object();
    for (int i = 1; i < values; ++i) v["k" + std::to_string(i)] = 0;
    return v.dump();
  };
  EXPECT_TRUE(validDocument("technical", nested(8)).ok());
  auto deep = validDocument("technical", nested(9));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(),
            "technical.a.a.a.a.a.a.a.a.a is larger than 2000 values or deeper than 8 levels");
  EXPECT_TRUE(validDocument("technical", wide(2000)).ok());
  auto large = validDocument("technical", wide(2001));
  ASSERT_FALSE(large.ok());
  EXPECT_NE(large.error().message().find(" is larger than 2000 values or deeper than 8 levels"), std::string::npos);
  EXPECT_EQ(validDocument("technical", R"({"a":{"b":[1,"x\u0001"]}})").error().message(),
            "technical.a.b[1] holds a control character");

  AtAuthor();
  json b = Control();
  b["technical"] = json::parse(nested(9));
  EXPECT_EQ(Call("POST", "/v1/cycles/payments/1/controls", b.dump()).status, 400);
  b["technical"] = json::parse(wide(2001));
  EXPECT_EQ(Call("POST", "/v1/cycles/payments/1/controls", b.dump()).status, 400);
  b["technical"] = json::parse(wide(2000));
  EXPECT_EQ(Call("POST", "/v1/cycles/payments/1/controls", b.dump()).status, 201);
}

TEST_F(Work, Author_PutNeedsANewConfirmationBeforeTheLock) {
  AtAuthor();
  Reply bare = Call("POST", "/v1/cycles/payments/1/controls", Control().dump());
  ASSERT_EQ(bare.status, 201);
  EXPECT_EQ(bare.body["technical"], nullptr);
  EXPECT_EQ(bare.body["confirmed"], nullptr);
  EXPECT_EQ(bare.body["answers"], json::array());
  const std::string id = bare.body["id"];
  Reply none = Call("POST", "/v1/cycles/payments/1/controls/" + id + "/confirm");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body["error"], "control " + id + " has no technical form to confirm");
  EXPECT_EQ(none.body["remedy"], "have Vexa Specify draft its technical form first");

  json withForm = Control();
  withForm["technical"] = {{"rule", "x"}};
  ASSERT_EQ(Call("PUT", "/v1/cycles/payments/1/controls/" + id, withForm.dump()).status, 200);
  Reply confirmed = Call("POST", "/v1/cycles/payments/1/controls/" + id + "/confirm");
  ASSERT_EQ(confirmed.status, 200);
  EXPECT_EQ(confirmed.body["confirmed"]["by"], "ana");
  ASSERT_EQ(Call("PUT", "/v1/cycles/payments/1/controls/" + id, withForm.dump()).status, 200);
  Reply refused = Sign("author");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["error"], "custom control " + id + " (Keep logs) is not confirmed");
  EXPECT_EQ(refused.body["remedy"], "confirm each control's technical form");
  ASSERT_EQ(Call("POST", "/v1/cycles/payments/1/controls/" + id + "/confirm").status, 200);
  EXPECT_EQ(Sign("author").status, 200);

  EXPECT_EQ(Call("PUT", "/v1/cycles/payments/1/controls/CUSTOM-000000000000", withForm.dump()).body["error"],
            "no custom control 'CUSTOM-000000000000'");
  Reply unknown = Call("POST", "/v1/cycles/payments/1/controls/custom-00000000000f/confirm");
  EXPECT_EQ(unknown.status, 409);  // Author is locked now
}

TEST_F(Work, Author_FrozenControlTakesTheNextVersionUnfrozenRewritesInPlace) {
  AtAuthor();
  const std::string id = Confirmed(Control());
  const std::string dir = dir_ + "/prog/controls/" + id;
  ASSERT_EQ(Sign("author").status, 200);
  const std::string frozen = Slurp(dir + "/1.yaml");
  ASSERT_EQ(Call("POST", "/v1/cycles/payments/1/phases/author/reopen").status, 200);

  Reply put = Call("PUT", "/v1/cycles/payments/1/controls/" + id, Control("shop", "Keep all logs").dump());
  ASSERT_EQ(put.status, 200) << put.body.dump();
  EXPECT_EQ(put.body["version"], 2);
  EXPECT_EQ(put.body["frozen"], false);
  EXPECT_EQ(Slurp(dir + "/1.yaml"), frozen);
  ASSERT_EQ(Call("PUT", "/v1/cycles/payments/1/controls/" + id, Control("shop", "Keep every log").dump()).status, 200);
  EXPECT_FALSE(fs::exists(dir + "/3.yaml"));
  EXPECT_NE(Slurp(dir + "/2.yaml").find("title: Keep every log"), std::string::npos);
  json list = Call("GET", "/v1/cycles/payments/1/controls").body["controls"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["version"], 2);
}

TEST_F(Work, Author_ADrawnIdThatExistsIsDrawnAgain) {
  AtAuthor();
  std::vector<std::string> draws = {std::string("\x01\x02\x03\x04\x05\x06", 6), std::string("\x01\x02\x03\x04\x05\x06", 6),
                                    std::string("\xaa\xbb\xcc\xdd\xee\xff", 6)};
  size_t next = 0;
  api_->impl().randomBytes = [&](size_t n) -> Result<std::string> {
    EXPECT_EQ(n, 6u);
    return draws[std::min(next++, draws.size() - 1)];
  };
  Reply first = Call("POST", "/v1/cycles/payments/1/controls", Control().dump());
  ASSERT_EQ(first.status, 201);
  EXPECT_EQ(first.body["id"], "custom-010203040506");
  const std::string kept = Slurp(dir_ + "/prog/controls/custom-010203040506/1.yaml");
  Reply second = Call("POST", "/v1/cycles/payments/1/controls", Control("shop", "Other").dump());
  ASSERT_EQ(second.status, 201) << second.body.dump();
  EXPECT_EQ(second.body["id"], "custom-aabbccddeeff");
  EXPECT_EQ(Slurp(dir_ + "/prog/controls/custom-010203040506/1.yaml"), kept);

  // A source that only repeats a taken id gives up, and writes nothing.
  api_->impl().randomBytes = [](size_t) -> Result<std::string> { return std::string("\x01\x02\x03\x04\x05\x06", 6); };
  Reply stuck = Call("POST", "/v1/cycles/payments/1/controls", Control("shop", "Third").dump());
  EXPECT_EQ(stuck.status, 500);
  EXPECT_EQ(Slurp(dir_ + "/prog/controls/custom-010203040506/1.yaml"), kept);
  EXPECT_EQ(Call("GET", "/v1/cycles/payments/1/controls").body["controls"].size(), 2u);
}

// ---- Assemble ----

TEST_F(Work, Assemble_CustomRowsTakeTheFrozenTitleAndMustApplyToTheMember) {
  AtAssemble();
  Reply put = Call("PUT", "/v1/cycles/payments/1/drafts/shop",
                   json{{"rows", {{{"control", shopControl_}, {"source", "custom"}, {"title", "stale"}},
                                  {{"control", "log-1"}, {"source", "survey"}, {"title", "Logs"}}}}}
                       .dump());
  ASSERT_EQ(put.status, 200) << put.body.dump();
  EXPECT_EQ(put.body["rows"][0]["title"], "Keep logs");
  EXPECT_EQ(put.body["required"], nullptr);
  EXPECT_EQ(put.body["corporateSet"], nullptr);

  Reply other = Call("PUT", "/v1/cycles/payments/1/drafts/shop",
                     json{{"rows", {{{"control", tillControl_}, {"source", "custom"}, {"title", "x"}}}}}.dump());
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.body["error"], "custom control " + tillControl_ + " applies to member 'till', not 'shop'");
  Reply twice = Call("PUT", "/v1/cycles/payments/1/drafts/shop",
                     json{{"rows", {{{"control", "a"}, {"source", "survey"}, {"title", "x"}},
                                    {{"control", "a"}, {"source", "corpus"}, {"title", "x"}}}}}
                         .dump());
  EXPECT_EQ(twice.body["kind"], "duplicate-control");
  EXPECT_EQ(Call("PUT", "/v1/cycles/payments/1/drafts/shop", R"({"rows":null})").body["error"],
            "rows is required: they are replaced whole");
  EXPECT_EQ(Call("PUT", "/v1/cycles/payments/1/drafts/shop",
                 json{{"rows", {{{"control", "a"}, {"source", "corporate"}, {"title", "x"}}}}}.dump())
                .body["error"],
            "rows[0]: corporate controls are mandated, and come only from adopting the corporate set");

  // The drafts are ready: the shop draft names its control by the frozen title; the review
  // phase that opens next holds no destination yet, so it does not lock.
  ASSERT_EQ(Sign("assemble").status, 200);
  EXPECT_EQ(Sign("review").body["kind"], "not-ready");
}

TEST_F(Work, Assemble_AdoptionAgainstTheSetup) {
  AtAssemble();
  json adopt{{"set", {{"name", "corp"}, {"version", "2"}}},
             {"rows", {{{"control", "c-1"}, {"source", "corporate"}, {"title", "One"}},
                       {{"control", "c-2"}, {"source", "corporate"}, {"title", "Two"}}}}};
  Reply nil = Call("POST", "/v1/cycles/payments/1/drafts/shop/corporate", adopt.dump());
  EXPECT_EQ(nil.status, 400);
  EXPECT_EQ(nil.body["error"], "the program adopts corporate set <nil> in its setup; a draft adopts that set");

  json setup = Call("GET", "/v1/programs/payments").body["setup"];
  json body{{"name", setup["name"]}, {"purpose", setup["purpose"]}, {"context", setup["context"]},
            {"signerRules", setup["signerRules"]}, {"corporateSet", {{"name", "corp"}, {"version", "3"}}}};
  ASSERT_EQ(Call("PUT", "/v1/programs/payments/setup", body.dump()).status, 200);
  Reply other = Call("POST", "/v1/cycles/payments/1/drafts/shop/corporate", adopt.dump());
  EXPECT_EQ(other.body["error"], "the program adopts corporate set &{corp 3} in its setup; a draft adopts that set");

  Reply unready = Sign("assemble");
  EXPECT_EQ(unready.body["error"],
            "member 'shop''s draft has not adopted corporate set corp 3, which the program requires");

  adopt["set"]["version"] = "3";
  ASSERT_EQ(Call("PUT", "/v1/cycles/payments/1/drafts/shop",
                 json{{"rows", {{{"control", "s-1"}, {"source", "survey"}, {"title", "S"}}}}}.dump())
                .status,
            200);
  Reply adopted = Call("POST", "/v1/cycles/payments/1/drafts/shop/corporate", adopt.dump());
  ASSERT_EQ(adopted.status, 200) << adopted.body.dump();
  EXPECT_EQ(adopted.body["required"], (json{{"name", "corp"}, {"version", "3"}}));
  std::vector<std::string> order;
  for (const json& r : adopted.body["rows"]) order.push_back(r["control"]);
  EXPECT_EQ(order, (std::vector<std::string>{"c-1", "c-2", "s-1"}));

  json fewer = adopt;
  fewer["rows"].erase(1);
  Reply changed = Call("POST", "/v1/cycles/payments/1/drafts/shop/corporate", fewer.dump());
  EXPECT_EQ(changed.status, 409);
  EXPECT_EQ(changed.body["kind"], "set-changed");
  EXPECT_EQ(changed.body["error"], "corporate set corp 3 brought c-2, which this adoption leaves out");

  // A put keeps the corporate rows first.
  Reply put = Call("PUT", "/v1/cycles/payments/1/drafts/shop",
                   json{{"rows", {{{"control", "k-1"}, {"source", "corpus"}, {"title", "K"}}}}}.dump());
  order.clear();
  for (const json& r : put.body["rows"]) order.push_back(r["control"]);
  EXPECT_EQ(order, (std::vector<std::string>{"c-1", "c-2", "k-1"}));
  EXPECT_EQ(Call("PUT", "/v1/cycles/payments/1/drafts/shop",
                 json{{"rows", {{{"control", "c-1"}, {"source", "survey"}, {"title", "K"}}}}}.dump())
                .body["kind"],
            "duplicate-control");
}

TEST_F(Work, Assemble_ReadinessRefusesAStaleCustomTitle) {
  AtAssemble();
  ASSERT_EQ(Call("PUT", "/v1/cycles/payments/1/drafts/shop",
                 json{{"rows", {{{"control", shopControl_}, {"source", "custom"}, {"title", "x"}}}}}.dump())
                .status,
            200);
  // The control's title changes in a later frozen version, as a reopened Author writes it.
  folder f = Folder();
  cycleFile c = cycles(f)->at(0);
  Output& entry = c.phases[2].outputs[0];
  ASSERT_EQ(entry.key, shopControl_);
  const std::string dir = dir_ + "/prog/controls/" + shopControl_;
  std::string text = Slurp(dir + "/1.yaml");
  text.replace(text.find("version: 1"), 10, "version: 2");
  text.replace(text.find("title: Keep logs"), 16, "title: Keep all logs");
  std::ofstream(dir + "/2.yaml") << text;
  entry.version = 2;
  ASSERT_TRUE(writeCycle(f, c).ok());
  Reply refused = Sign("assemble");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["error"], "member 'shop''s draft names custom control " + shopControl_ +
                                       " \"Keep logs\", and the control is now titled \"Keep all logs\"");
  EXPECT_EQ(refused.body["remedy"], "put the draft again to take the control's title");
}

TEST_F(Work, Assemble_MemberPages) {
  AtFind();
  folder f = Folder();
  cycleFile c = cycles(f)->at(0);
  c.members = {"a", "b", "c"};
  Phase& assemble = c.phases[3];
  assemble.state = "open";
  for (const std::string m : {"c", "a", "b"}) {
    ASSERT_TRUE(draftDraft(f, c, m, 0, 1).ok());
    assemble.outputs.push_back({"drafts", m, 1, false});
  }
  ASSERT_TRUE(writeCycle(f, c).ok());
  auto page = [&](const std::string& query) {
    Reply r = Call("GET", "/v1/cycles/payments/1/drafts", "", query);
    std::vector<std::string> members;
    for (const json& d : r.body["drafts"]) members.push_back(d["member"]);
    return std::make_tuple(r.status, members, r.body["next"]);
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(page("limit=2"), std::make_tuple(200, V{"a", "b"}, json("b")));
  EXPECT_EQ(page("limit=2&after=b"), std::make_tuple(200, V{"c"}, json("")));
  EXPECT_EQ(page("limit=2&after=c"), std::make_tuple(200, V{}, json("")));
  EXPECT_EQ(page("limit=3"), std::make_tuple(200, V{"a", "b", "c"}, json("")));
  EXPECT_EQ(page(""), std::make_tuple(200, V{"a", "b", "c"}, json("")));
  for (const char* bad : {"limit=0", "limit=101", "limit=x"}) {
    Reply r = Call("GET", "/v1/cycles/payments/1/drafts", "", bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body["error"], "limit is a whole number from 1 to 100") << bad;
  }
  Reply one = Call("GET", "/v1/cycles/payments/1/drafts/b");
  EXPECT_EQ(one.body["member"], "b");
  EXPECT_EQ(one.body["rows"], json::array());
  EXPECT_EQ(memberDraft(f, c, "z").error().message(), "cycle 1 holds no bundle draft for member 'z'");
}

TEST_F(Work, Assemble_WaitingPhaseIsNotRead) {
  AtFind();
  Reply r = Call("GET", "/v1/cycles/payments/1/drafts");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["kind"], "phase-not-open");
}

}  // namespace
}  // namespace vexa::companion::programs
