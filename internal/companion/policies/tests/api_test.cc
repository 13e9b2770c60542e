// The workbench API: request bodies, base revisions, the revision conflict, errors that carry
// their own answer, and the governance folder's resolver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "internal/companion/policies/internal.h"
#include "internal/govdoc/json.h"
#include "internal/httpx/http.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::policies {
namespace {

Result<govdoc::Map> bodyOf(std::string text) {
  httpx::Request req;
  req.body = std::make_shared<httpx::StringBody>(std::move(text));
  return readBody(req);
}

TEST(PoliciesAPI, ReadBody) {
  std::string exact = "{\"a\":\"" + std::string(kMaxBody - 8, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kMaxBody);
  EXPECT_TRUE(bodyOf(exact).ok());
  auto big = bodyOf(exact + " ");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(jsonhttp::StatusOf(big.error()), 413);
  EXPECT_EQ(big.error().message(), "the request body is larger than 16777216 bytes");

  struct Case {
    const char* in;
    int status;
    const char* msg;
  } cases[] = {
      {" \n\t ", 0, ""},
      {"null", 400, "the request body must be a JSON object"},
      {"[1]", 400, "the request body must be a JSON object"},
      {"{", 400, "the request body is not valid JSON"},
      {"{\"b\":1,\"a\":2}", 0, ""},
  };
  for (const auto& c : cases) {
    auto r = bodyOf(c.in);
    if (c.status == 0) {
      EXPECT_TRUE(r.ok()) << c.in;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(jsonhttp::StatusOf(r.error()), c.status) << c.in;
    EXPECT_EQ(r.error().message(), c.msg) << c.in;
  }
  EXPECT_EQ(bodyOf("{\"b\":1,\"a\":2}")->Keys(), (std::vector<std::string>{"b", "a"}));
}

TEST(PoliciesAPI, BaseRevision) {
  struct Case {
    govdoc::Value v;
    int64_t want;  // -1: refused
  } cases[] = {
      {govdoc::Value("12"), 12}, {govdoc::Value(12.0), 12}, {govdoc::Value(12), 12},
      {govdoc::Value("-1"), -1}, {govdoc::Value(-1), -1},   {govdoc::Value(12.5), -1},
      {govdoc::Value("12a"), -1}, {govdoc::Value(), -1},    {govdoc::Value(""), -1},
      {govdoc::Value("99999999999999999999"), -1},          {govdoc::Value(true), -1},
  };
  for (const auto& c : cases) {
    auto r = baseRevisionOf(c.v);
    if (c.want >= 0) {
      ASSERT_TRUE(r.ok()) << govdoc::jstr(c.v);
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok()) << govdoc::jstr(c.v);
      EXPECT_EQ(jsonhttp::StatusOf(r.error()), 400);
      EXPECT_EQ(r.error().message(), "baseRevision is required: the revision this change was based on");
    }
  }
}

TEST(PoliciesAPI, RevisionConflictCarriesTheRevision) {
  EXPECT_TRUE(expectRevision("survey.yaml", 4, 4).ok());
  auto r = expectRevision("survey.yaml", 5, 4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(jsonhttp::StatusOf(r.error()), 409);
  EXPECT_EQ(r.error().message(), "survey.yaml changed elsewhere: it is at revision 5, this change was based on 4");
  EXPECT_EQ(govdoc::toJSON(govdoc::Value(httpExtraOf(r.error()))), R"({"revision":5})");
  // Marked as met after writing, the status and the extra members are still found.
  Error after = afterWriting(r.error());
  EXPECT_TRUE(Is(after, kErrAfterWriting));
  EXPECT_EQ(after.message(), r.error().message());
  EXPECT_EQ(jsonhttp::StatusOf(after), 409);
  EXPECT_EQ(httpExtraOf(after).Len(), 1u);
}

TEST(PoliciesAPI, LocksAreStableAndPerProject) {
  API api(Options{});
  EXPECT_EQ(&api.lockFor("a"), &api.lockFor("a"));
  EXPECT_NE(&api.lockFor("a"), &api.lockFor("b"));
  int counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) api.locked("a", [&] { return ++counter; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
  api.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797500000)); };
  EXPECT_EQ(api.nowISO(), "2026-12-17T09:33:20Z");
  EXPECT_FALSE(frameworkDir(api).ok());
}

class PoliciesGovernance : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/policies-gov-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    ASSERT_EQ(mkdir((tmp_ + "/Shop").c_str(), 0755), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + tmp_ + "'").c_str()); }
  std::string tmp_;
};

TEST_F(PoliciesGovernance, Resolve) {
  API api(Options{.ConsoleHome = tmp_ + "/console"});
  governance g = openGovernance(api, tmp_ + "/Shop");
  // A folder that does not exist yet: paths inside it resolve.
  auto p = g.resolve({"signed", "index.json"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(*p, tmp_ + "/Shop/governance/signed/index.json");
  for (std::vector<std::string> parts : std::vector<std::vector<std::string>>{
           {"..", "x"}, {"/etc/passwd"}, {"\\x"}, {"a", "../../b"}}) {
    auto r = g.resolve(parts);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(jsonhttp::StatusOf(r.error()), 400);
    EXPECT_EQ(r.error().message(),
              "refused: " + parts[0] + (parts.size() > 1 ? "/" + parts[1] : "") +
                  " is outside the project's governance/ folder");
  }
  // A link inside the folder that leads out of it, and a governance folder that is a link.
  ASSERT_EQ(mkdir((tmp_ + "/Shop/governance").c_str(), 0755), 0);
  ASSERT_EQ(symlink(tmp_.c_str(), (tmp_ + "/Shop/governance/out").c_str()), 0);
  EXPECT_FALSE(g.resolve({"out", "x"}).ok());
  EXPECT_TRUE(g.resolve({"survey.yaml"}).ok());
  ASSERT_EQ(mkdir((tmp_ + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ + "/Other").c_str(), 0755), 0);
  ASSERT_EQ(symlink((tmp_ + "/elsewhere").c_str(), (tmp_ + "/Other/governance").c_str()), 0);
  EXPECT_FALSE(openGovernance(api, tmp_ + "/Other").resolve({"survey.yaml"}).ok());
  // Keys keep the case: two folders that differ in case are two projects.
  ASSERT_EQ(mkdir((tmp_ + "/shop").c_str(), 0755), 0);
  EXPECT_NE(KeyOf(tmp_ + "/Shop"), KeyOf(tmp_ + "/shop"));
  EXPECT_EQ(KeyOf(tmp_ + "/Shop/missing/x"), KeyOf(tmp_ + "/Shop") + "/missing/x");
  EXPECT_TRUE(isRealDir(tmp_ + "/Shop"));
  EXPECT_FALSE(isRealDir(tmp_ + "/Other/governance"));
  EXPECT_FALSE(isRealFile(tmp_ + "/Shop"));
}

TEST_F(PoliciesGovernance, ProjectRecognition) {
  const std::string dir = tmp_ + "/Shop";
  ASSERT_EQ(mkdir((dir + "/.vexa").c_str(), 0755), 0);
  auto put = [&](const std::string& text) { std::ofstream(dir + "/.vexa/project.yaml", std::ios::binary) << text; };
  // Exactly 64 KiB can be an idea-stage project; one byte more never is.
  std::string text = "stage: 'idea' \r\n";
  put(text + std::string(65536 - text.size(), '#'));
  EXPECT_TRUE(IsIdeaStage(dir));
  EXPECT_TRUE(hasVexaContext(dir));
  put(text + std::string(65537 - text.size(), '#'));
  EXPECT_FALSE(IsIdeaStage(dir));
  put("stage: ideas\n");
  EXPECT_FALSE(IsIdeaStage(dir));
  ASSERT_EQ(std::remove((dir + "/.vexa/project.yaml").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/.vexa/project.yaml").c_str(), 0600), 0);
  EXPECT_FALSE(IsIdeaStage(dir));
  EXPECT_FALSE(IsVexaProject(dir));
  ASSERT_EQ(mkdir((dir + "/vexa-context").c_str(), 0755), 0);
  std::ofstream(dir + "/pom.xml") << "<project/>";
  EXPECT_TRUE(IsVexaProject(dir));
  ASSERT_EQ(mkdir((dir + "/src").c_str(), 0755), 0);
  EXPECT_EQ(EnclosingProject(dir + "/src/deeper", IsVexaProject).value_or(""), dir);
  EXPECT_FALSE(EnclosingProject(tmp_, IsVexaProject).has_value());
}

TEST_F(PoliciesGovernance, LoadProfiles) {
  API api(Options{.ProfilesPath = tmp_ + "/profiles.json"});
  auto missing = loadProfiles(api);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->Len(), 0u);
  std::ofstream(tmp_ + "/profiles.json") << R"({"projects":{"roots":["/src"]},"a":1})";
  auto good = loadProfiles(api);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->Keys(), (std::vector<std::string>{"projects", "a"}));
  std::ofstream(tmp_ + "/profiles.json") << "[1]";
  EXPECT_EQ(loadProfiles(api)->Len(), 0u);
  std::ofstream(tmp_ + "/profiles.json") << "{";
  auto bad = loadProfiles(api);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("cannot read " + tmp_ + "/profiles.json: ", 0), 0u);
}

}  // namespace
}  // namespace vexa::companion::policies
