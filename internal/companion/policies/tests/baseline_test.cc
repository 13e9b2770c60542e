// Baselines through the workbench's routes, against a repository served on loopback: the state
// of a project without governance, adoption into a new and an existing folder, upgrades that
// keep people's answers and sign-offs, the refusals that write nothing, the verification of the
// project's copy, and the repository address's credentials kept out of answers and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/companion/baseline/baseline.h"
#include "internal/companion/policies/tests/console_fixture.h"
#include "internal/companion/policies/tests/repository_fixture.h"

namespace vexa::companion::policies {
namespace {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

const std::string kAdoptedPresets = "presets:\n- answers: {pii: true, logging: false}\n";

class Baselines : public testing::Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    auto digest = corpusDigest(corpus_);
    ASSERT_TRUE(digest.ok());
    corpusDigest_ = *digest;
    Serve("baselines/index.yaml", "baselines:\n- {id: corp, version: '1'}\n- {id: corp, version: '2'}\n");
    Serve("baselines/corp/1/presets.yaml", kAdoptedPresets);
    Serve("baselines/corp/1/baseline.yaml",
          Doc("1", "survey:\n  definition: corpus\n  presets: {file: presets.yaml, digest: " +
                       baseline::Digest(kAdoptedPresets) + "}\n"
                       "inherited:\n- {row_id: b1, name: Log, mechanism: gate, lifecycle: active}\n"
                       "- {row_id: b2, name: Review, mechanism: human, lifecycle: active}\n"
                       "required_facts: [pii]\n"));
    Serve("baselines/corp/2/baseline.yaml",
          Doc("2", "survey: {definition: corpus, presets: corpus}\n"
                   "inherited:\n- {row_id: b1, name: Log, mechanism: gate, lifecycle: active}\n"
                   "required_facts: [pii, logging]\n"));
    repo_.Start();
    Configure(repo_.Url("/repo"));
    auto added = api_->AddProject(root_);
    ASSERT_TRUE(added.ok()) << added.error().message();
    id_ = added->first.ID;
  }

  std::string Doc(const std::string& version, const std::string& rest, const std::string& corpusVersion = "2026.1") {
    return "schema_version: 1\nid: corp\nversion: '" + version + "'\ncorpus:\n  version: '" + corpusVersion +
           "'\n  digest: sha256:" + corpusDigest_ + "\n" + rest;
  }
  void Serve(const std::string& path, const std::string& text) { repo_.Serve(path, text); }
  // A new API with the repository address set, keeping the console fixture's hooks.
  void Configure(const std::string& url) {
    Options o = api_->options();
    o.BaselineURL = url;
    api_ = std::make_unique<API>(o);
    api_->now = [this] { return clock_; };
    g_ = openGovernance(*api_, root_);
    g_.id = id_;
  }
  testing::Answer Adopt(const std::string& version, int64_t base) {
    return Call("POST", "/policies/" + id_ + "/baseline/adopt",
                R"({"baseRevision":)" + std::to_string(base) + R"(,"id":" corp ","version":")" + version + R"("})");
  }
  bool GovExists() {
    struct stat st {};
    return ::stat((root_ + "/governance").c_str(), &st) == 0;
  }
  int64_t Revision(const std::string& file) { return revisionOf(DocOf(file)); }

  testing::FakeRepository repo_;
  std::string corpusDigest_, id_;
};

TEST_F(Baselines, StateOfAProjectWithoutGovernance) {
  auto a = Call("GET", "/policies/" + id_ + "/baseline");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"configured":true,"pinned":null,"available":[{"id":"corp","version":"1"},)"
                    R"({"id":"corp","version":"2"}],"upgrade":null})");
  EXPECT_FALSE(GovExists());
  Configure("");
  EXPECT_EQ(Call("GET", "/policies/" + id_ + "/baseline").body,
            R"({"configured":false,"pinned":null,"available":[],"upgrade":null})");
  EXPECT_EQ(Adopt("1", 0).status, 409);
}

TEST_F(Baselines, AdoptingCreatesTheFolderAndInheritsTheRows) {
  auto a = Adopt("1", 0);
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string digest = baseline::Digest(repo_.File("baselines/corp/1/baseline.yaml"));
  EXPECT_EQ(govdoc::toJSON(M(a).Get("pinned")), R"({"id":"corp","version":"1","digest":")" + digest + R"("})");
  EXPECT_EQ(govdoc::toJSON(M(a).Get("upgrade")),
            R"({"version":"2","changes":{"inherited_added":[],"inherited_removed":["Review"],)"
            R"("required_facts_added":["logging"],"required_facts_removed":[],"survey_changed":true,"corpus":null,)"
            R"("reopens":{"inherited_added":null,"inherited_removed":"plan","required_facts_added":"describe",)"
            R"("required_facts_removed":null,"survey_changed":"describe","corpus":null}}})");
  EXPECT_EQ(govdoc::toJSON(DocOf("corpus.lock")), R"({"version":"2026.1","sha256":")" + corpusDigest_ + R"("})");
  EXPECT_EQ(ReadGov("baseline/corp/1/presets.yaml"), kAdoptedPresets);
  EXPECT_EQ(ReadGov("baseline/corp/1/baseline.yaml"), repo_.File("baselines/corp/1/baseline.yaml"));
  // Both documents stand one revision above the folder's start.
  EXPECT_EQ(Revision("survey.yaml"), 1);
  EXPECT_EQ(Revision("controls.yaml"), 1);
  Map survey = DocOf("survey.yaml");
  EXPECT_EQ(govdoc::toJSON(survey.Get("baseline_lock")),
            R"({"id":"corp","version":"1","source":")" + repo_.Url("/repo/baselines/corp/1/baseline.yaml") +
                R"(","digest":")" + digest + R"("})");
  EXPECT_EQ(govdoc::toJSON(survey.Get("answers")), R"({"pii":true,"logging":false})");
  EXPECT_EQ(govdoc::toJSON(mapOr(survey.Get("answer_sources")).Get("pii")),
            R"({"source":"baseline","status":"suggested"})");
  std::vector<std::string> inherited;
  for (const Map& row : Rows()) {
    if (kindOf(row) == "inherited") inherited.push_back(govdoc::jstr(row.Get("row_id")));
  }
  EXPECT_EQ(inherited, (std::vector<std::string>{"b1", "b2"}));
  auto reports = Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().label, "Baseline adopted");
  // The baseline brings no survey definition of its own: the corpus's applies.
  auto def = Call("GET", "/policies/" + id_ + "/survey-definition");
  EXPECT_EQ(def.status, 200);
  EXPECT_TRUE(M(def).Get("fact_types").isMap());
}

TEST_F(Baselines, ReadoptingANewerVersionKeepsWhatPeopleDid) {
  ASSERT_EQ(Adopt("1", 0).status, 200);
  // A person confirms the suggested pii answer and signs both inherited rows off.
  Map survey = DocOf("survey.yaml");
  mapOr(survey.Get("answer_sources")).Set("pii", govdoc::obj("source", "baseline", "status", "confirmed"));
  ASSERT_TRUE(writeYAML(root_ + "/governance/survey.yaml", survey, ReadGov("survey.yaml")).ok());
  Map controls = DocOf("controls.yaml");
  const List rows = controls.Get("rows").asList();
  for (const Value& v : rows) {
    if (kindOf(v.asMap()) == "inherited") v.asMap().Set("sign_off", govdoc::obj("by", "ana"));
  }
  ASSERT_TRUE(writeYAML(root_ + "/governance/controls.yaml", controls, ReadGov("controls.yaml")).ok());

  auto a = Adopt("2", 1);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(govdoc::jstr(M(a).Get("pinned").asMap().Get("version")), "2");
  EXPECT_TRUE(M(a).Get("upgrade").isNull());
  survey = DocOf("survey.yaml");
  EXPECT_EQ(Revision("survey.yaml"), 2);
  // The confirmed answer stays; the suggestion nobody confirmed goes with version 1's presets.
  EXPECT_EQ(govdoc::toJSON(survey.Get("answers")), R"({"pii":true})");
  EXPECT_EQ(govdoc::jstr(mapOr(mapOr(survey.Get("answer_sources")).Get("pii")).Get("status")), "confirmed");
  std::map<std::string, Map> byRow;
  for (const Map& row : Rows()) byRow[govdoc::jstr(row.Get("row_id"))] = row;
  EXPECT_EQ(govdoc::toJSON(byRow["b1"].Get("sign_off")), R"({"by":"ana"})");
  EXPECT_EQ(govdoc::toJSON(byRow["b1"].Get("provenance")),
            R"({"kind":"inherited","inherited_from":{"baseline":"corp","version":"2"}})");
  EXPECT_EQ(govdoc::jstr(byRow["b2"].Get("provenance").asMap().Get("kind")), "retired");
  EXPECT_EQ(govdoc::jstr(byRow["b2"].Get("provenance").asMap().Get("retired").asMap().Get("reason")),
            "baseline corp 2 does not include it");
  // Both versions' files stay side by side.
  EXPECT_EQ(ReadGov("baseline/corp/1/presets.yaml"), kAdoptedPresets);
}

TEST_F(Baselines, RefusalsBeforeWriting) {
  // A stale base revision.
  auto stale = Adopt("1", 3);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(Err(stale), "survey.yaml changed elsewhere: it is at revision 0, this change was based on 3");
  EXPECT_FALSE(GovExists());
  // A corpus the framework corpus is not.
  Serve("baselines/corp/1/baseline.yaml",
        "schema_version: 1\nid: corp\nversion: '1'\ncorpus: {version: '2026.1', digest: sha256:" +
            std::string(64, 'b') + "}\n");
  auto other = Adopt("1", 0);
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(Err(other), "the framework corpus at " + corpus_ + " is not the baseline's corpus 2026.1: its digest is "
                        "sha256:" + corpusDigest_ + ", the baseline pins sha256:" + std::string(64, 'b'));
  EXPECT_FALSE(GovExists());
  // Body and name checks.
  auto noBase = Call("POST", "/policies/" + id_ + "/baseline/adopt", R"({"id":"corp","version":"1"})");
  EXPECT_EQ(noBase.status, 400);
  EXPECT_EQ(Err(noBase), "baseRevision is required: the revision this change was based on");
  auto badName = Adopt("../1", 0);
  EXPECT_EQ(badName.status, 400);
  auto missing = Adopt("9", 0);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Err(missing), "baseline corp version 9 is not published: fetching " +
                              repo_.Url("/repo/baselines/corp/9/baseline.yaml") + ": not published");
  EXPECT_FALSE(GovExists());
}

TEST_F(Baselines, AFailureAfterTheFolderWasMadeRemovesIt) {
  // The digest matches, but the corpus pins under another version than the baseline names.
  Serve("baselines/corp/1/baseline.yaml", Doc("1", "", "2025.9"));
  auto a = Adopt("1", 0);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(Err(a), "the framework corpus pins as version 2026.1, the baseline names 2025.9");
  EXPECT_FALSE(GovExists());
}

TEST_F(Baselines, AFolderPinningTheCorpusKeepsIt) {
  Start();
  const std::string lock = "# pinned by hand\n" + ReadGov("corpus.lock");
  PutGov("corpus.lock", lock);
  Serve("baselines/corp/1/baseline.yaml", Doc("1", "survey: {definition: corpus, presets: corpus}\n"));
  ASSERT_EQ(Adopt("1", 0).status, 200);
  EXPECT_EQ(ReadGov("corpus.lock"), lock);
  // Only baseline.yaml is stored when the survey parts are the corpus's.
  struct stat st {};
  EXPECT_NE(::stat((root_ + "/governance/baseline/corp/1/presets.yaml").c_str(), &st), 0);
  EXPECT_EQ(::stat((root_ + "/governance/baseline/corp/1/baseline.yaml").c_str(), &st), 0);
}

TEST_F(Baselines, UpgradeFollowsTheRepositoryOrder) {
  ASSERT_EQ(Adopt("1", 0).status, 200);
  Serve("baselines/index.yaml", "baselines:\n- {id: corp, version: '2'}\n- {id: corp, version: '1'}\n");
  EXPECT_TRUE(M(Call("GET", "/policies/" + id_ + "/baseline")).Get("upgrade").isNull());
  Serve("baselines/index.yaml", "baselines:\n- {id: corp, version: '1'}\n- {id: corp, version: '2'}\n");
  EXPECT_EQ(govdoc::jstr(M(Call("GET", "/policies/" + id_ + "/baseline")).Get("upgrade").asMap().Get("version")), "2");
  Configure("http://127.0.0.1:1/unreachable");
  auto down = Call("GET", "/policies/" + id_ + "/baseline");
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(Err(down).rfind("cannot read the baseline repository: fetching http://127.0.0.1:1/unreachable/", 0), 0u);
}

TEST_F(Baselines, TheProjectsCopyIsVerified) {
  ASSERT_EQ(Adopt("1", 0).status, 200);
  const std::string path = "baseline/corp/1/baseline.yaml";
  const std::string original = ReadGov(path);
  // Line ends alone do not count.
  std::string crlf;
  for (char ch : original) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  PutGov(path, crlf);
  EXPECT_EQ(Call("GET", "/policies/" + id_ + "/baseline").status, 200);
  PutGov(path, original + " ");
  auto a = Call("GET", "/policies/" + id_ + "/baseline");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(Err(a), "governance/baseline/corp/1/baseline.yaml has digest " + baseline::Digest(original + " ") +
                        ", survey.yaml pins " + baseline::Digest(original));
}

TEST_F(Baselines, SurveyFilesOfTheCopyAreCheckedAgain) {
  Start();
  auto pin = [&](const std::string& doc) {
    PutGov("baseline/corp/1/baseline.yaml", doc);
    Map survey = DocOf("survey.yaml");
    survey.Set("baseline_lock", govdoc::obj("id", "corp", "version", "1", "digest", baseline::Digest(doc)));
    ASSERT_TRUE(writeYAML(root_ + "/governance/survey.yaml", survey, ReadGov("survey.yaml")).ok());
  };
  pin("survey:\n  definition: {file: defs/survey.yaml}\n");
  PutGov("baseline/corp/1/defs/survey.yaml", "fact_types: {own: text}\n");
  auto def = Call("GET", "/policies/" + id_ + "/survey-definition");
  ASSERT_EQ(def.status, 200) << def.body;
  EXPECT_EQ(def.body, R"({"fact_types":{"own":"text"}})");
  pin("survey:\n  definition: {file: ../../../corpus.lock}\n");
  auto climbing = baselineSurveyFile(g_, "survey-definition.yaml");
  ASSERT_FALSE(climbing.ok());
  EXPECT_EQ(climbing.error().message(),
            "governance/baseline/corp/1/baseline.yaml names \"../../../corpus.lock\", which is not a file beside it");
  auto other = baselineSurveyFile(g_, "other.yaml");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->has_value());
}

TEST_F(Baselines, CredentialsNeverShow) {
  const std::string port = std::to_string(repo_.server.port());
  Configure("https://u:p@127.0.0.1:" + port + "/x?t=secret#f");
  std::vector<std::string> answers;
  answers.push_back(Call("GET", "/policies/" + id_ + "/baseline").body);
  answers.push_back(Adopt("1", 0).body);
  // Plain http to this machine works, with the credentials in the address.
  Configure("http://u:p@127.0.0.1:" + port + "/repo");
  auto a = Adopt("1", 0);
  ASSERT_EQ(a.status, 200) << a.body;
  answers.push_back(a.body);
  answers.push_back(ReadGov("survey.yaml"));
  answers.push_back(ReadGov("controls.yaml"));
  for (const auto& r : Reports()) answers.push_back(r.label);
  for (const std::string& text : answers) {
    EXPECT_EQ(text.find("u:p"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
  EXPECT_NE(answers[3].find("source: http://127.0.0.1:" + port + "/repo/baselines/corp/1/baseline.yaml"),
            std::string::npos);
}

}  // namespace
}  // namespace vexa::companion::policies
