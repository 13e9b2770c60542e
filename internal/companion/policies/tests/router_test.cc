// The workbench routes driven as the console's page drives them, the write reports they make,
// and the chain as other areas read it: records, tenures, refusals, row ids and program bundles.
#include "internal/companion/policies/tests/console_fixture.h"

namespace vexa::companion::policies::testing {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using clock_point = std::chrono::system_clock::time_point;

class PoliciesRouter : public Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    ASSERT_EQ(Call("POST", "/projects", "{\"path\":" + govdoc::jsonQuote(root_) + "}").status, 201);
    g_.id = "project";
  }
  std::string Stage() { return govdoc::jstr(M(Call("GET", "/policies/project/stage")).Get("stage")); }
  int64_t ControlsRevision() { return revisionOf(DocOf("controls.yaml")); }
  // From adopt to signed through the routes.
  void SignThroughRoutes() {
    EXPECT_EQ(Stage(), "adopt");
    auto started = Call("POST", "/policies/project/start");
    ASSERT_EQ(started.status, 201) << started.body;
    auto put = Call("PUT", "/policies/project/survey",
                    R"({"answers":{"pii":true,"logging":true,"audience":"adults"},"baseRevision":0})");
    ASSERT_EQ(put.status, 200) << put.body;
    for (const auto& row : Rows()) {
      auto a = Call("POST", "/policies/project/controls/" + row.Get("row_id").asString() + "/sign-off",
                    R"({"decision":"approve","baseRevision":)" + std::to_string(ControlsRevision()) + "}");
      ASSERT_EQ(a.status, 200) << a.body;
    }
    clock_ += minutes(1);
    auto signedNow = Call("POST", "/policies/project/sign", "{\"revision\":" + std::to_string(ControlsRevision()) + "}");
    ASSERT_EQ(signedNow.status, 200) << signedNow.body;
  }
};

TEST_F(PoliciesRouter, FromAdoptToSignedWithTheWriteReports) {
  SignThroughRoutes();
  EXPECT_EQ(Stage(), "signed");
  auto bundles = Call("GET", "/policies/project/bundles");
  ASSERT_EQ(bundles.status, 200);
  const auto list = M(bundles).Get("bundles").asList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].asMap().Get("inForce").asBool());
  // A refused request (the folder exists already) reports nothing.
  EXPECT_EQ(Call("POST", "/policies/project/start").status, 409);
  std::vector<std::string> labels;
  for (const auto& r : Reports()) {
    EXPECT_EQ(r.id, "project");
    labels.push_back(r.label + " " + govdoc::jstr(govdoc::Value(r.paths)));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "Risk survey started [governance/]",
                        "Risk survey answers [governance/survey.yaml, governance/controls.yaml]",
                        "Control decision [governance/controls.yaml]",
                        "Control decision [governance/controls.yaml]",
                        "Signed bundle [governance/signed/]",
                    }));
  auto projects = Call("GET", "/projects");
  EXPECT_EQ(projects.json.asList().at(0).asMap().Get("governance").asString(), "signed");
}

TEST_F(PoliciesRouter, PathsIDsAndMethods) {
  struct Case {
    std::string method, path;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/policies/Demo/survey", 400, "project id must match /^[a-z0-9][a-z0-9-]{0,63}$/"},
      {"GET", "/policies/project", 404, "not found"},
      {"PATCH", "/policies/project/survey", 404, "not found"},
      {"GET", "/policies/project/board/x", 404, "not found"},
      {"GET", "/policies/project/%zz", 400, "malformed URL"},
      {"GET", "/policies/nobody/stage", 404, "no project 'nobody'"},
      {"GET", "/policies/project/survey", 404,
       "project 'project' has no governance/ folder; start a risk survey first"},
      {"GET", "/projects/x/y", 404, "not found"},
  };
  for (const auto& c : cases) {
    auto a = Call(c.method, c.path);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(Err(a), c.error) << c.method << " " << c.path;
    EXPECT_EQ(a.nosniff, "nosniff");
  }
  auto stage = Call("GET", "//policies//project/stage/");
  EXPECT_EQ(stage.status, 200) << stage.body;
  EXPECT_EQ(govdoc::jstr(M(stage).Get("stage")), "adopt");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PoliciesRouter, ValidationBeforeTheLockReportsNothing) {
  ASSERT_EQ(Call("POST", "/policies/project/start").status, 201);
  const size_t before = Reports().size();
  auto a = Call("PUT", "/policies/project/survey", R"({"answers":{},"responses":"x","baseRevision":0})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Err(a), "responses must be an object");
  auto d = Call("DELETE", "/policies/project/controls/r1");
  EXPECT_EQ(d.status, 400);
  auto s = Call("POST", "/policies/project/sign", "{}");
  EXPECT_EQ(Err(s), "revision is required: the controls.yaml revision being signed");
  EXPECT_EQ(Reports().size(), before);
  auto controls = Call("GET", "/policies/project/controls");
  EXPECT_EQ(M(controls).Get("revision").asInt64(), 0);
}

TEST_F(PoliciesRouter, TheChainAsOtherAreasReadIt) {
  SignThroughRoutes();
  clock_ += minutes(1);
  ASSERT_EQ(Call("POST", "/policies/project/sign", "{\"revision\":" + std::to_string(ControlsRevision()) + "}").status,
            200);
  auto chain = api_->Chain("project");
  ASSERT_TRUE(chain.ok()) << chain.error().message();
  ASSERT_TRUE(chain->second);
  const auto& bundles = chain->first;
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_FALSE(bundles[0].InForce);
  EXPECT_TRUE(bundles[1].InForce);
  EXPECT_EQ(bundles[0].Added.size(), 2u);
  EXPECT_EQ(bundles[1].Carried, 2);
  EXPECT_EQ(bundles[1].Origin, "signed");
  EXPECT_EQ(bundles[1].Refusal(), "");
  EXPECT_EQ(bundles[0].Rows.at(0).Decision, "accepted");

  auto inForce = api_->InForceOf(*api_->Project("project"));
  ASSERT_TRUE(inForce.ok());
  EXPECT_EQ((*inForce)->Version, 2);
  auto answers = api_->SurveyAnswers(*api_->Project("project"));
  ASSERT_TRUE(answers.ok() && answers->has_value());
  EXPECT_EQ(govdoc::jstr((*answers)->at("audience")), "adults");
  auto ids = api_->ControlIDs("project");
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(ids->first.size(), 2u);
  EXPECT_FALSE(api_->Chain("nobody")->second);

  // Version 3 asked of a chain whose newest bundle is v2 is written; v3 again is refused.
  ProgramBundle pb;
  pb.Version = 2;
  pb.Signer = "../x";
  pb.Matrix = R"([{"row_id":"P-1","name":"Program row","decision":{"kind":"accepted"}}])";
  pb.Enterprise = "[]";
  pb.Record = R"({"bundle":{"program":{"name":"Prog"},"number":1,"cycle":2}})";
  pb.Program = "prog";
  pb.Cycle = 2;
  clock_ += minutes(1);
  auto moved = api_->IssueProgramBundle("project", pb);
  ASSERT_FALSE(moved.ok());
  const auto* refusal = As<IssueRefusal>(moved.error());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->Kind, "line-moved");
  EXPECT_EQ(refusal->Msg, "the system's chain takes v3 next, not v2");
  pb.Version = 3;
  const size_t before = Reports().size();
  auto issued = api_->IssueProgramBundle("project", pb);
  ASSERT_TRUE(issued.ok()) << issued.error().message();
  EXPECT_EQ(issued->Version, 3);
  EXPECT_TRUE(issued->Problems.empty()) << govdoc::jstr(govdoc::Value(issued->Problems));
  EXPECT_EQ(Reports().size(), before + 1);
  EXPECT_EQ(Reports().back().label, "Signed bundle");
  // The signer's key stays inside the keys folder.
  EXPECT_TRUE(isRealFile(home_ + "/console/keys/.._x.jwk"));
  const std::string signedBefore = ReadGov("signed/index.json");
  auto again = api_->IssueProgramBundle("project", pb);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "the system's chain takes v4 next, not v3");
  EXPECT_EQ(As<IssueRefusal>(again.error())->Kind, "line-moved");
  EXPECT_EQ(ReadGov("signed/index.json"), signedBefore);
  EXPECT_EQ(Reports().size(), before + 1);
  auto after = api_->Chain("project");
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->first.size(), 3u);
  EXPECT_EQ(after->first[2].Origin, "program");
  ASSERT_TRUE(after->first[2].Program.has_value());
  EXPECT_EQ(after->first[2].Program->Name, "Prog");
  EXPECT_EQ(after->first[2].Removed.size(), 2u);
  EXPECT_EQ(after->first[2].Added, (std::vector<std::string>{"P-1"}));
}

TEST_F(PoliciesRouter, ProgramBundleRefusalsBeforeAnyWrite) {
  ProgramBundle pb;
  pb.Version = 1;
  pb.Matrix = "[]";
  pb.Enterprise = "[]";
  pb.Record = "{}";
  EXPECT_EQ(api_->IssueProgramBundle("nobody", pb).error().message(), "no system nobody");
  EXPECT_EQ(api_->IssueProgramBundle("project", pb).error().message(), "a program bundle names its signer");
  pb.Signer = "ana";
  struct Case {
    std::string matrix, record, error;
  } cases[] = {
      {"{}", "{}", "a program bundle's controls are a list of rows"},
      {R"([{"name":"x"}])", "{}", "row 0 of a program bundle has no row_id"},
      {"[]", "[]", "the program's record is not a JSON object"},
  };
  for (const auto& c : cases) {
    pb.Matrix = c.matrix;
    pb.Record = c.record;
    EXPECT_EQ(api_->IssueProgramBundle("project", pb).error().message(), c.error);
  }
  pb.Matrix = "nope";
  EXPECT_EQ(api_->IssueProgramBundle("project", pb).error().message().rfind("layer contract/matrix.json: ", 0), 0u);
  EXPECT_FALSE(existsAt(root_ + "/governance"));
}

TEST_F(PoliciesRouter, ControlIDsWithoutControlsAndWithARowWithoutID) {
  Put(root_ + "/governance/README.md", "x");
  auto none = api_->ControlIDs("project");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->first.empty());
  EXPECT_TRUE(none->second);
  PutGov("controls.yaml", "revision: 1\nrows:\n- row_id: b\n- name: no id\n- row_id: a\n");
  auto some = api_->ControlIDs("project");
  ASSERT_TRUE(some.ok()) << some.error().message();
  EXPECT_EQ(some->first, (std::vector<std::string>{"a", "b", "null"}));
  EXPECT_FALSE(api_->ControlIDs("nobody")->second);
}

SignedBundle At(clock_point t, bool inForce = false) {
  SignedBundle b;
  b.CreatedAt = t;
  b.InForce = inForce;
  return b;
}

TEST(PoliciesTenures, TheCasesOfTheChain) {
  const clock_point nine{hours(9)}, ten{hours(10)}, noon{hours(12)};
  // One bundle: open from its signing; before it nothing holds.
  auto one = Tenures({At(ten, true)}, noon);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].From, ten);
  EXPECT_EQ(one[0].Until, clock_point{});
  EXPECT_EQ(InForceAt(one, nine), -1);
  EXPECT_EQ(InForceAt(one, noon), 0);
  // Signed after now: in force from now.
  auto ahead = Tenures({At(noon, true)}, ten);
  EXPECT_EQ(ahead[0].From, ten);
  EXPECT_TRUE(ahead[0].Holds(ten + minutes(1)));
  // v1 at 10:00, v2 at 09:00: v1 holds only at 09:00 itself.
  std::vector<SignedBundle> chain = {At(ten), At(nine, true)};
  auto t = Tenures(chain, noon);
  EXPECT_EQ(t[0].From, nine);
  EXPECT_EQ(t[0].Until, nine);
  EXPECT_TRUE(t[0].Holds(nine));
  EXPECT_TRUE(t[1].Holds(nine));
  EXPECT_FALSE(t[0].Holds(nine + minutes(1)));
  auto span = RefusedSpan(t[0], chain[0]);
  EXPECT_EQ(span.From, nine);
  EXPECT_EQ(span.Until, ten);
  EXPECT_EQ(RefusedSpan(t[1], chain[1]).Until, clock_point{});
}

TEST(PoliciesTenures, Refusals) {
  SignedBundle b;
  b.Version = 4;
  b.Simulated = true;
  EXPECT_EQ(b.Refusal(), "v4 was signed at a chosen time, so it is not evidence");
  b.Problems = {"a", "b"};
  EXPECT_EQ(b.Refusal(), "v4 does not verify: a; b");
}

TEST(PoliciesProgramRecord, ExceptionsAndTypes) {
  auto r = ReadProgramRecord("p1", R"({
    "Bundle": {"program": {"NAME": "Prog"}, "number": 3, "cycle": 2, "noEvidenceSource": ["x"],
               "exceptions": [
                 {"id": "e1", "control": "c1", "accepted": {"by": "ann", "at": "2026-01-02T03:04:05Z"}},
                 {"id": "e2", "accepted": {"by": "bob", "at": "2026-01-02T03:04:05Z"}, "declined": {"by": "x"}},
                 {"id": "e3", "accepted": null}]},
    "excepted": [{"id": "e4", "accepted": {"by": "cy", "at": "2026-01-02T03:04:05Z"}, "declined": null}]})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->ID, "p1");
  EXPECT_EQ(r->Name, "Prog");
  EXPECT_EQ(r->Number, 3);
  ASSERT_EQ(r->Exceptions.size(), 2u);
  EXPECT_EQ(r->Exceptions[0].ID, "e1");
  EXPECT_EQ(r->Exceptions[0].SignedWith, "bundle");
  EXPECT_EQ(r->Exceptions[1].ID, "e4");
  EXPECT_EQ(r->Exceptions[1].SignedWith, "implementation");
  EXPECT_FALSE(ReadProgramRecord("p", R"({"bundle":{"number":"three"}})").ok());
  EXPECT_FALSE(ReadProgramRecord("p", R"({"excepted":[{"accepted":{"at":"yesterday"}}]})").ok());
}

}  // namespace
}  // namespace vexa::companion::policies::testing
