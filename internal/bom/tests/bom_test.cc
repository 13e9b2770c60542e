// Evidence folders and fact evidence.
#include "internal/bom/bom.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/base/format.h"

namespace vexa::bom {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/bom-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  void Index(const std::string& file, const std::string& digest, bool crlf = false) const {
    std::string nl = crlf ? "\r\n" : "\n";
    Write("index.json", "{" + nl + "\"service\": \"shop\"," + nl +
                            "\"producer\": {\"name\": \"p\", \"version\": \"1\"}," + nl +
                            "\"boms\": [{\"kind\": \"inventory\", \"file\": " +
                            Quote(file) + ", \"status\": \"ok\", \"digest\": \"" + digest + "\"}]" +
                            nl + "}" + nl);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

TEST(Read, VerifiesDigestsAcrossLineEnds) {
  const std::string lf = "{\n  \"components\": []\n}\n";
  const std::string crlf = "{\r\n  \"components\": []\r\n}\r\n";
  EXPECT_EQ(Digest(lf), Digest(crlf));
  for (bool index_crlf : {false, true}) {
    Folder f;
    f.Write("inventory-bom.cdx.json", crlf);
    f.Index("inventory-bom.cdx.json", Digest(lf), index_crlf);
    auto got = Read(f.dir());
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->Index.service, "shop");
    EXPECT_EQ(got->Index.producer.name, "p");
    ASSERT_EQ(got->Index.boms.size(), 1u);
    EXPECT_EQ(got->Files.at("inventory-bom.cdx.json"), lf);
    EXPECT_EQ(got->Files.count("index.json"), 1u);
    EXPECT_EQ(got->Files.at("index.json").find('\r'), std::string::npos);
  }
}

TEST(Read, Refusals) {
  const std::string content = "{}";
  std::string upper = Digest(content);
  for (size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(toupper(upper[i]));
  struct Case {
    std::string file, digest, want;
  };
  const Case cases[] = {
      {"../x.json", Digest(content), "index.json names \"../x.json\", which is not a file in "},
      {"sub/x.json", Digest(content), "index.json names \"sub/x.json\", which is not a file in "},
      {"/etc/passwd", Digest(content), "index.json names \"/etc/passwd\", which is not a file in "},
      {"", Digest(content), "index.json names \"\", which is not a file in "},
      {"NUL.json", Digest(content), "index.json names \"NUL.json\", which is not a file in "},
      {"missing.json", Digest(content), "index.json names missing.json, which cannot be read: "},
      {"x.json", upper, "x.json has digest " + Digest(content) + ", but index.json records " + upper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Folder f;
    f.Write("x.json", content);
    f.Index(c.file, c.digest);
    auto got = Read(f.dir());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message().rfind(c.want, 0), 0u) << got.error().message();
  }
  auto missing = Read("/nonexistent/docs/bom");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  Folder bad;
  bad.Write("index.json", "{\"boms\": 3}");
  auto undecodable = Read(bad.dir());
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().message().rfind(bad.dir() + "/index.json: ", 0), 0u);
}

// A cloned repository may put a link, a pipe or a huge file where the index names a file: each
// reads as a file that cannot be read, at once and without following the link.
TEST(Read, OnlyRegularFilesWithinTheBound) {
  const std::string content = "{}";
  Folder outside;
  outside.Write("secret.json", content);
  struct Case {
    std::string name;
    std::function<void(const Folder&)> make;
    std::string want;
  };
  const Case cases[] = {
      {"link", [&](const Folder& f) { ASSERT_EQ(symlink((outside.dir() + "/secret.json").c_str(),
                                                         (f.dir() + "/x.json").c_str()), 0); },
       "index.json names x.json, which cannot be read: "},
      {"fifo", [](const Folder& f) { ASSERT_EQ(mkfifo((f.dir() + "/x.json").c_str(), 0644), 0); },
       "index.json names x.json, which cannot be read: "},
      {"folder", [](const Folder& f) { ASSERT_EQ(mkdir((f.dir() + "/x.json").c_str(), 0755), 0); },
       "index.json names x.json, which cannot be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    c.make(f);
    f.Index("x.json", Digest(content));
    auto got = Read(f.dir());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message().rfind(c.want, 0), 0u) << got.error().message();
    EXPECT_FALSE(IsNotExist(got.error()));
  }
  // index.json itself as a link is not followed either, and is not a missing folder.
  Folder linked;
  outside.Index("secret.json", Digest(content));
  ASSERT_EQ(symlink((outside.dir() + "/index.json").c_str(), (linked.dir() + "/index.json").c_str()), 0);
  auto got = Read(linked.dir());
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(IsNotExist(got.error()));

  // A file of exactly the bound reads; one byte more does not.
  for (size_t extra : {size_t{0}, size_t{1}}) {
    Folder f;
    std::string big(kMaxFileBytes + extra, ' ');
    big.front() = '{';
    big.back() = '}';
    f.Write("x.json", big);
    f.Index("x.json", Digest(big));
    auto r = Read(f.dir());
    EXPECT_EQ(r.ok(), extra == 0);
    if (!r.ok()) {
      EXPECT_NE(r.error().message().find("is larger than 67108864 bytes"), std::string::npos)
          << r.error().message();
    }
  }
}

TEST(ParseEvidence, Forms) {
  struct Case {
    std::string in, value, status;
    double confidence;
    std::string file;
    int64_t line;
  };
  const Case cases[] = {
      {"value=kafka status=observed confidence=0.9 at=pom.xml:42", "kafka", "observed", 0.9,
       "pom.xml", 42},
      {"plain", "plain", "", 0, "", 0},
      {"x at=file", "x", "", 0, "", 0},
      {"x status=seen at=a:b", "x", "seen", 0, "a", 0},
      {"x at=:5", "x", "", 0, "", 0},
      {"a status=b status=c", "a status=b", "c", 0, "", 0},
      {"v status=s confidence=high", "v", "s", 0, "", 0},
      {"value=", "", "", 0, "", 0},
      {"at=x at=C:/dir/f.java:7", "at=x", "", 0, "C:/dir/f.java", 7},
      {"v at=Big.java:3000000000", "v", "", 0, "Big.java", 3000000000},
      {"v at=Big.java:9223372036854775808", "v", "", 0, "Big.java", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Evidence e = ParseEvidence(c.in);
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.status, c.status);
    EXPECT_DOUBLE_EQ(e.confidence, c.confidence);
    EXPECT_EQ(e.file, c.file);
    EXPECT_EQ(e.line, c.line);
  }
}

TEST(FactStatuses, ObservedWins) {
  auto observed_first = FactStatuses({{"vexa:broker.evidence", "kafka status=observed"},
                                      {"vexa:broker.evidence", "kafka status=missing"},
                                      {"vexa:db.evidence", "pg status=declared"},
                                      {"vexa:db.evidence", "pg status=missing"},
                                      {"other:x.evidence", "y status=observed"},
                                      {"vexa:note", "z status=observed"}});
  EXPECT_EQ(observed_first["broker"]["kafka"], "observed");
  EXPECT_EQ(observed_first["db"]["pg"], "missing");
  EXPECT_EQ(observed_first.size(), 2u);
  auto observed_last = FactStatuses({{"vexa:broker.evidence", "kafka status=missing"},
                                     {"vexa:broker.evidence", "kafka status=observed"}});
  EXPECT_EQ(observed_last["broker"]["kafka"], "observed");
}

TEST(ParseDocument, ReadsFactCarriers) {
  auto doc = ParseDocument(R"({"metadata":{"properties":[{"name":"a","value":"b"}]},
    "components":[{"bom-ref":"r1","name":"c","properties":[{"name":"n","value":"v"}]}],
    "services":[{"name":"s"}]})");
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->metadata_properties.size(), 1u);
  ASSERT_EQ(doc->components.size(), 1u);
  EXPECT_EQ(doc->components[0].bom_ref, "r1");
  EXPECT_EQ(doc->components[0].properties[0].value, "v");
  EXPECT_EQ(doc->services[0].name, "s");
}

TEST(ParseDocument, RefusesMembersOfAnotherShape) {
  for (const char* text : {R"({"components":"x"})", R"({"services":[3]})",
                           R"({"metadata":{"properties":{}}})", R"({"metadata":[]})",
                           R"({"components":[{"name":5}]})",
                           R"({"components":[{"properties":[{"name":"a","value":1}]}]})", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseDocument(text).ok());
  }
  auto nulls = ParseDocument(R"({"metadata":null,"components":null,"services":[{"bom-ref":"s"}]})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(nulls->services.size(), 1u);
}

}  // namespace
}  // namespace vexa::bom
