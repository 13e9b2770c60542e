// The code inventory imported into the risk survey: typing the code's values, the states of an
// answer across imports, and the import route with its dry run.
#include <sys/stat.h>

#include "internal/companion/policies/tests/inventory_fixture.h"

namespace vexa::companion::policies::testing {
namespace {

bomFact factOf(std::vector<std::tuple<std::string, std::string, double, std::vector<bomLoc>>> values) {
  bomFact f;
  for (auto& [value, status, confidence, at] : values) {
    f.values[value] = status;
    f.confidence[value] = confidence;
    f.at[value] = at;
  }
  return f;
}

TEST(TypedValue, ByTypeAndStatus) {
  struct Case {
    std::string name;
    bomFact fact;
    std::string type;
    std::string value;   // JSON of the answer; empty: an error
    std::string source;  // JSON of the answer source, or the error
  } cases[] = {
      {"int medium", factOf({{"3", "suggested", 0.7, {{"A.java", 4}}}}), "int", "3",
       R"({"source":"code-inventory","status":"suggested","complete":true,"confidence":"medium","evidence":[{"file":"A.java","line":4}]})"},
      {"int high", factOf({{"3", "observed", 1, {}}}), "int", "3",
       R"({"source":"code-inventory","status":"observed","complete":true,"confidence":"high","evidence":[]})"},
      {"int low", factOf({{"-3", "observed", 0, {}}}), "int", "-3",
       R"({"source":"code-inventory","status":"observed","complete":true,"confidence":"low","evidence":[]})"},
      {"not a number", factOf({{"many", "observed", 0.9, {}}}), "int", "",
       "the code gives \"many\", which is not a whole number"},
      {"beyond 64 bits", factOf({{"9223372036854775808", "observed", 0.9, {}}}), "int", "",
       "the code gives \"9223372036854775808\", which is not a whole number"},
      // Suggestions give way to an observation; the text is the first value in byte order, and the
      // evidence holds the locations of every value of the chosen status.
      {"observed wins", factOf({{"a", "suggested", 1, {}}, {"b", "observed", 0.4, {{"B.java", 1}}}}), "string",
       "\"b\"",
       R"({"source":"code-inventory","status":"observed","complete":true,"confidence":"low","evidence":[{"file":"B.java","line":1}]})"},
      {"two suggestions", factOf({{"y", "suggested", 0.2, {{"Y.java", 2}}}, {"x", "suggested", 0.8, {{"X.java", 1}}}}),
       "text", "\"x\"",
       R"({"source":"code-inventory","status":"suggested","complete":true,"confidence":"medium","evidence":[{"file":"X.java","line":1},{"file":"Y.java","line":2}]})"},
      {"list", factOf({{"s3", "observed", 1, {}}, {"kafka", "observed", 1, {}}, {"x", "suggested", 1, {}}}), "list",
       R"(["kafka","s3"])",
       R"({"source":"code-inventory","status":"observed","complete":false,"confidence":"high","evidence":[]})"},
      {"bool", factOf({{"false", "suggested", 0, {}}, {"true", "suggested", 0, {}}}), "bool", "true",
       R"({"source":"code-inventory","status":"suggested","complete":true,"confidence":"low","evidence":[]})"},
      // Evidence without an observed or suggested value.
      {"bool unstated", factOf({{"true", "", 0, {}}}), "bool", "false",
       R"({"source":"code-inventory","status":"suggested","complete":true,"confidence":"low","evidence":[]})"},
      {"list unstated", factOf({{"a", "declared", 0, {}}}), "list", "[]",
       R"({"source":"code-inventory","status":"suggested","complete":false,"confidence":"low","evidence":[]})"},
      {"int unstated", factOf({{"3", "", 0, {}}}), "int", "", "the code gives no observed or suggested value"},
      {"text unstated", factOf({{"x", "", 0, {}}}), "text", "", "the code gives no observed or suggested value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = typedValue(c.fact, c.type);
    if (c.value.empty()) {
      ASSERT_FALSE(t.ok());
      EXPECT_EQ(t.error().message(), c.source);
      continue;
    }
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(govdoc::toJSON(t->value), c.value);
    EXPECT_EQ(govdoc::toJSON(t->source), c.source);
  }
}

TEST(Locations, SortedOnce) {
  EXPECT_EQ(govdoc::toJSON(locations({{"b", 2}, {"a", 9}, {"b", 2}, {"a", 10}, {"", 0}, {"a", 9}})),
            R"([{"file":"","line":0},{"file":"a","line":9},{"file":"a","line":10},{"file":"b","line":2}])");
}

TEST(ConfirmedSinceUnseen, Times) {
  auto src = [](govdoc::Value unseen, govdoc::Value at) {
    govdoc::Map m = govdoc::obj("confirmed_by", govdoc::obj("user", "ana", "at", at));
    if (!unseen.isNull()) m.Set("unseen_since", unseen);
    return m;
  };
  EXPECT_TRUE(confirmedSinceUnseen(src("2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z")));
  EXPECT_TRUE(confirmedSinceUnseen(src("2026-01-01T00:00:00Z", "2026-01-01T01:00:00+01:00")));
  EXPECT_FALSE(confirmedSinceUnseen(src("2026-01-01T00:00:01Z", "2026-01-01T00:00:00Z")));
  EXPECT_FALSE(confirmedSinceUnseen(src(nullptr, "2026-01-01T00:00:00Z")));
  EXPECT_FALSE(confirmedSinceUnseen(src("yesterday", "2026-01-01T00:00:00Z")));
  EXPECT_FALSE(confirmedSinceUnseen(govdoc::obj("unseen_since", "2026-01-01T00:00:00Z")));
}

// ---- the import through the workbench ----

class BomImport : public Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    Put(corpus_ + "/survey/survey-definition.yaml",
        "fact_types:\n  pii: bool\n  logging: bool\n  users: int\n  region: string\n  stores: list\n"
        "  audience: string\n");
    ASSERT_EQ(Call("POST", "/projects", "{\"path\":" + govdoc::jsonQuote(root_) + "}").status, 201);
    g_.id = "project";
    ASSERT_EQ(Call("POST", "/policies/project/start").status, 201);
  }
  int64_t SurveyRevision() { return revisionOf(DocOf("survey.yaml")); }
  Answer RunImport(bool dryRun = false) {
    return Call("POST", "/policies/project/survey/import-bom",
                "{\"baseRevision\":" + std::to_string(SurveyRevision()) + (dryRun ? ",\"dryRun\":true}" : "}"));
  }
  Answer PutAnswers(const std::string& answers) {
    return Call("PUT", "/policies/project/survey",
                "{\"answers\":" + answers + ",\"baseRevision\":" + std::to_string(SurveyRevision()) + "}");
  }
  static std::string List(const Answer& a, const char* name) { return govdoc::toJSON(M(a).Get(name)); }
  govdoc::Map Sources() { return mapOr(DocOf("survey.yaml").Get("answer_sources")); }
  std::string Source(const std::string& fact, const char* member) {
    return govdoc::toJSON(mapOr(Sources().Get(fact)).Get(member));
  }
  std::string Answers() { return govdoc::toJSON(DocOf("survey.yaml").Get("answers")); }
};

TEST_F(BomImport, WithoutDocsBOMIsRefused) {
  auto a = RunImport();
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(Err(a), "This system has no docs/bom/. The Vexa SDK writes it in the service's build.");
  auto status = Call("GET", "/policies/project/survey/bom");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(status.body,
            R"({"present":false,"locked":null,"current":null,"generatedAt":null,"stale":false,"reconfirm":[],)"
            R"("message":"This system has no docs/bom/. The Vexa SDK writes it in the service's build."})");
}

TEST_F(BomImport, DryRunAnswersAndWritesNothing) {
  const std::string digest = writeBOM(
      root_, inventoryJSON({ev("pii", "value=true status=observed confidence=1 at=Shop.java:3"),
                            ev("users", "value=many status=observed"),
                            ev("stores", "value=s3 status=observed at=S.java:1"),
                            ev("stores", "value=kafka status=observed at=K.java:1")},
                           {}));
  const std::string survey = ReadGov("survey.yaml"), controls = ReadGov("controls.yaml");
  auto dry = RunImport(true);
  ASSERT_EQ(dry.status, 200) << dry.body;
  EXPECT_TRUE(M(dry).Get("dry_run").asBool());
  EXPECT_EQ(ReadGov("survey.yaml"), survey);
  EXPECT_EQ(ReadGov("controls.yaml"), controls);
  auto real = RunImport();
  ASSERT_EQ(real.status, 200) << real.body;
  EXPECT_FALSE(M(real).Has("dry_run"));
  for (const char* name : {"survey_revision", "controls_revision", "filled", "kept", "cleared", "reconfirm",
                           "conflicts", "notes", "bound", "bom_lock"}) {
    EXPECT_EQ(List(dry, name), List(real, name)) << name;
  }
  EXPECT_EQ(List(real, "filled"), R"(["pii","stores"])");
  EXPECT_EQ(List(real, "notes"), R"(["users is left as it is: the code gives \"many\", which is not a whole number"])");
  EXPECT_EQ(M(real).Get("survey_revision").asInt64(), 1);
  EXPECT_EQ(SurveyRevision(), 1);
  EXPECT_EQ(Answers(), R"({"pii":true,"stores":["kafka","s3"]})");
  EXPECT_EQ(Source("stores", "complete"), "false");
  EXPECT_EQ(govdoc::toJSON(DocOf("survey.yaml").Get("bom_lock")),
            R"({"digest":")" + digest + R"(","index_digest":")" +
                fileDigest(slurp(root_ + "/docs/bom/index.json")) +
                R"(","producer":{"name":"vexa-sdk","version":"1.4.0"}})");
  EXPECT_NE(M(real).Get("rows").asList().size(), 0u);
  // The dry run reports no write; the import reports both files.
  std::vector<std::string> labels;
  for (const auto& r : Reports()) labels.push_back(r.label + " " + govdoc::jstr(govdoc::Value(r.paths)));
  EXPECT_EQ(labels.back(), "Risk survey answers read from code [governance/survey.yaml, governance/controls.yaml]");
  EXPECT_EQ(std::count(labels.begin(), labels.end(), labels.back()), 1);
  // A stale base revision is refused before anything is written.
  auto stale = Call("POST", "/policies/project/survey/import-bom", R"({"baseRevision":0})");
  EXPECT_EQ(stale.status, 409);
}

TEST_F(BomImport, OwnAnswersAreNeverOverwritten) {
  ASSERT_EQ(PutAnswers(R"({"region":"eu","pii":false,"audience":"adults"})").status, 200);
  writeBOM(root_, inventoryJSON({ev("region", "value=eu status=observed"), ev("pii", "value=true status=observed"),
                                 ev("logging", "value=true status=suggested")},
                                {}));
  auto a = RunImport();
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(List(a, "kept"), R"(["pii","region"])");
  EXPECT_EQ(List(a, "filled"), R"(["logging"])");
  EXPECT_EQ(List(a, "conflicts"), R"([{"fact":"pii","answer":false,"code":true}])");
  EXPECT_EQ(Answers(), R"({"region":"eu","pii":false,"audience":"adults","logging":true})");
  EXPECT_EQ(Source("region", "source"), "null");
  // The status asks to reconfirm the conflict; nothing else.
  auto status = Call("GET", "/policies/project/survey/bom");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(List(status, "reconfirm"), R"(["pii"])");
  EXPECT_FALSE(M(status).Get("stale").asBool());
}

TEST_F(BomImport, AnswerStatesAcrossImports) {
  writeBOM(root_, inventoryJSON({ev("region", "value=eu status=observed at=R.java:2"),
                                 ev("region", "value=eu status=observed at=R.java:2"),
                                 ev("region", "value=eu status=observed at=A.java:7"),
                                 ev("logging", "value=true status=observed"), ev("users", "value=3 status=observed")},
                                {}));
  ASSERT_EQ(RunImport().status, 200);
  EXPECT_EQ(Source("region", "evidence"), R"([{"file":"A.java","line":7},{"file":"R.java","line":2}])");
  auto confirm = Call("POST", "/policies/project/survey/confirm",
                      R"({"facts":["region","logging"],"baseRevision":)" + std::to_string(SurveyRevision()) + "}");
  ASSERT_EQ(confirm.status, 200) << confirm.body;

  // region and users are gone from the code; logging now reads false.
  clock_ += std::chrono::hours(1);
  const std::string firstImport = api_->nowISO();
  writeBOM(root_, inventoryJSON({ev("logging", "value=false status=observed")}, {}));
  auto second = RunImport();
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(List(second, "kept"), R"(["region"])");
  EXPECT_EQ(List(second, "cleared"), R"(["users"])");
  EXPECT_EQ(List(second, "filled"), R"(["logging"])");
  EXPECT_EQ(List(second, "reconfirm"), R"(["logging","region"])");
  EXPECT_EQ(Answers(), R"({"logging":false,"region":"eu"})");
  EXPECT_EQ(Source("region", "evidence"), "[]");
  EXPECT_EQ(Source("region", "unseen_since"), "\"" + firstImport + "\"");
  EXPECT_EQ(Source("region", "status"), R"("confirmed")");
  EXPECT_EQ(Source("logging", "status"), R"("suggested")");
  EXPECT_FALSE(mapOr(Sources().Get("users")).Len() > 0);

  // A later import keeps the first unseen_since.
  clock_ += std::chrono::hours(1);
  auto third = RunImport();
  ASSERT_EQ(third.status, 200);
  EXPECT_EQ(Source("region", "unseen_since"), "\"" + firstImport + "\"");
  EXPECT_EQ(List(third, "reconfirm"), R"(["region"])");

  // Confirmed again after it went unseen: no longer asked for.
  ASSERT_EQ(Call("POST", "/policies/project/survey/confirm",
                 R"({"facts":["region"],"baseRevision":)" + std::to_string(SurveyRevision()) + "}")
                .status,
            200);
  auto fourth = RunImport();
  ASSERT_EQ(fourth.status, 200);
  EXPECT_EQ(List(fourth, "kept"), R"(["region"])");
  EXPECT_EQ(List(fourth, "reconfirm"), "[]");

  // The code gives the confirmed value again: new evidence, no unseen_since, still confirmed.
  writeBOM(root_, inventoryJSON({ev("region", "value=eu status=suggested at=New.java:1")}, {}));
  auto fifth = RunImport();
  ASSERT_EQ(fifth.status, 200);
  EXPECT_EQ(List(fifth, "kept"), R"(["region"])");
  EXPECT_EQ(Source("region", "status"), R"("confirmed")");
  EXPECT_EQ(Source("region", "evidence"), R"([{"file":"New.java","line":1}])");
  EXPECT_EQ(Source("region", "unseen_since"), "null");
  EXPECT_NE(Source("region", "confirmed_by"), "null");
}

TEST_F(BomImport, BaselineSuggestionsGiveWayAndSourcesAreNeverChangedInPlace) {
  inventoryBOM inv;
  inv.facts["region"] = factOf({{"us", "observed", 1, {}}});
  const govdoc::Map baselineSource = govdoc::obj("source", "baseline", "status", "suggested");
  const govdoc::Map confirmedSource =
      govdoc::obj("source", "code-inventory", "status", "confirmed", "evidence", govdoc::List{govdoc::obj("file", "x")});
  govdoc::Map survey = govdoc::obj(
      "answers", govdoc::obj("region", "eu", "audience", "adults", "logging", true), "answer_sources",
      govdoc::obj("region", baselineSource, "audience", govdoc::obj("source", "baseline", "status", "confirmed"),
                  "logging", confirmedSource));
  const std::string before = survey.MarshalJSON();
  const govdoc::Map types = yamlMap("region: string\naudience: string\nlogging: bool\n");
  govdoc::Map copy = survey.Clone();
  imported r;
  fillFacts(copy, inv, types, "2026-12-01T00:00:00Z", r);
  EXPECT_EQ(survey.MarshalJSON(), before);
  EXPECT_EQ(baselineSource.MarshalJSON(), R"({"source":"baseline","status":"suggested"})");
  EXPECT_FALSE(confirmedSource.Has("unseen_since"));
  EXPECT_EQ(r.filled, std::vector<std::string>{"region"});
  EXPECT_EQ(r.kept, std::vector<std::string>{"logging"});
  EXPECT_EQ(govdoc::toJSON(copy.Get("answers")), R"({"region":"us","audience":"adults","logging":true})");
  EXPECT_EQ(toReconfirm(survey, inv, types), std::vector<std::string>{"logging"});
  EXPECT_EQ(survey.MarshalJSON(), before);
}

// The done-when of the folder checks: a wrong digest, a linked file and a FIFO each answer 422
// at once; the FIFO is never opened for a blocking read.
TEST_F(BomImport, UnreadableFoldersAnswer422) {
  const std::string doc = inventoryJSON({}, {});
  Put(tmp_ + "/elsewhere/inventory-bom.cdx.json", doc);
  struct Case {
    std::string name;
    std::function<void()> make;
  } cases[] = {
      {"wrong digest",
       [&] {
         Put(root_ + "/docs/bom/inventory-bom.cdx.json", doc);
         Put(root_ + "/docs/bom/index.json",
             indexJSON({{"inventory-bom", "inventory-bom.cdx.json", fileDigest(doc + "x")}}));
       }},
      {"link",
       [&] {
         ASSERT_EQ(symlink((tmp_ + "/elsewhere/inventory-bom.cdx.json").c_str(),
                           (root_ + "/docs/bom/inventory-bom.cdx.json").c_str()),
                   0);
         Put(root_ + "/docs/bom/index.json", indexJSON({{"inventory-bom", "inventory-bom.cdx.json", fileDigest(doc)}}));
       }},
      {"fifo",
       [&] {
         ASSERT_EQ(mkfifo((root_ + "/docs/bom/inventory-bom.cdx.json").c_str(), 0644), 0);
         Put(root_ + "/docs/bom/index.json", indexJSON({{"inventory-bom", "inventory-bom.cdx.json", fileDigest(doc)}}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -rf '" + root_ + "/docs' && mkdir -p '" + root_ + "/docs/bom'").c_str());
    c.make();
    for (const auto& [method, path] : {std::pair<std::string, std::string>{"GET", "survey/bom"},
                                       {"POST", "survey/import-bom"}}) {
      auto a = Call(method, "/policies/project/" + path, R"({"baseRevision":0})");
      EXPECT_EQ(a.status, 422) << path << " " << a.body;
      EXPECT_EQ(Err(a).rfind("docs/bom/ cannot be read: ", 0), 0u) << Err(a);
    }
  }
  EXPECT_EQ(SurveyRevision(), 0);
}

}  // namespace
}  // namespace vexa::companion::policies::testing
