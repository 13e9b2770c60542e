// The framework corpus over a fixture folder: inventory, pinning with its digest, the pinned
// corpus of a project and the versions a project keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "internal/companion/policies/internal.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::policies {
namespace {

class PoliciesCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/policies-corpus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    src_ = tmp_ + "/corpus";
    project_ = tmp_ + "/project";
    Put(src_ + "/manifest.yaml", "version: 2025-06\nreconciled_at: '2025-06-14'\n");
    Put(src_ + "/regulations/eu-ai-act/controls.yaml", Controls("EU-1", "EU-2"));
    Put(src_ + "/regulations/eu-ai-act/controls-annex.yaml", Controls("EU-3"));
    Put(src_ + "/regulations/eu-ai-act/controls.yml", Controls("NOT-1"));
    Put(src_ + "/regulations/eu-ai-act/my-controls.yaml", Controls("NOT-2"));
    Put(src_ + "/regulations/gdpr/controls.yaml", Controls("GDPR-1"));
    Put(src_ + "/regulations/_drafts/controls.yaml", Controls("DRAFT-1"));
    Put(src_ + "/regulations/empty/readme.md", "nothing here\n");
    Put(src_ + "/registries/frameworks.yaml", "frameworks:\n  eu-ai-act: {name: EU AI Act}\n");
    Put(src_ + "/registries/roles.yaml", "roles: []\n");
    Put(src_ + "/survey/survey-definition.yaml", "facts: []\n");
    Put(src_ + "/survey/survey-presets.yaml", "presets: []\n");
    ASSERT_EQ(std::system(("mkdir -p '" + project_ + "/governance'").c_str()), 0);
    ASSERT_EQ(symlink((src_ + "/regulations/gdpr/controls.yaml").c_str(),
                      (src_ + "/regulations/empty/controls.yaml").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + tmp_ + "'").c_str()); }

  static std::string Controls(const std::string& a, const std::string& b = "") {
    std::string out = "controls:\n- id: " + a + "\n  title: " + a + " title\n";
    if (!b.empty()) out += "- id: " + b + "\n";
    return out + "- not a control\n";
  }
  void Put(const std::string& path, const std::string& text) {
    std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
    std::ofstream(path, std::ios::binary) << text;
  }
  pinTarget Target(const governance& g) {
    return [g](const std::vector<std::string>& parts) {
      std::vector<std::string> all{"corpus"};
      all.insert(all.end(), parts.begin(), parts.end());
      return g.resolve(all);
    };
  }

  std::string tmp_, src_, project_;
  API api_{Options{}};
};

TEST_F(PoliciesCorpus, Inventory) {
  auto inv = inventoryOf(src_);
  ASSERT_TRUE(inv.ok());
  EXPECT_EQ(inv->regulations, (std::vector<std::string>{"empty", "eu-ai-act", "gdpr"}));
  EXPECT_EQ(inv->controlFiles, (std::vector<std::string>{src_ + "/regulations/eu-ai-act/controls-annex.yaml",
                                                         src_ + "/regulations/eu-ai-act/controls.yaml",
                                                         src_ + "/regulations/gdpr/controls.yaml"}));
  EXPECT_EQ(inv->registriesDir, src_ + "/registries");
  auto c = api_.corpora().load(src_);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->controls.size(), 4u);
  EXPECT_EQ(c->regulationCount, 3);
  EXPECT_EQ(govdoc::toJSON(govdoc::Value(c->frameworks)), R"({"eu-ai-act":{"name":"EU AI Act"}})");
}

TEST_F(PoliciesCorpus, PinTwiceGivesOneDigestWhateverTheLineEnds) {
  governance g = openGovernance(api_, project_);
  auto first = api_.corpora().pinCorpus(src_, Target(g));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->version, "2025-06");
  EXPECT_EQ(first->digest.size(), 64u);
  EXPECT_EQ(first->regulationCount, 2);  // the folder without control files is not copied
  EXPECT_EQ(first->controlCount, 4);
  auto manifest = govdoc::readYAML(project_ + "/governance/corpus/2025-06/manifest.yaml");
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(govdoc::toJSON(govdoc::Value(manifest->doc)),
            R"({"version":"2025-06","reconciled_at":"2025-06-14","regulation_count":2,"control_count":4,)"
            R"("note":"Pinned corpus copy (see corpus.lock)."})");
  struct stat st {};
  EXPECT_EQ(stat((project_ + "/governance/corpus/2025-06/registries/roles.yaml").c_str(), &st), 0);
  EXPECT_EQ(stat((project_ + "/governance/corpus/2025-06/survey/survey-presets.yaml").c_str(), &st), 0);

  // The same controls saved with CRLF line ends: the same digest.
  Put(src_ + "/regulations/gdpr/controls.yaml", "controls:\r\n- id: GDPR-1\r\n  title: GDPR-1 title\r\n- not a control\r\n");
  auto second = api_.corpora().pinCorpus(src_, Target(g));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->digest, first->digest);
  // The project pins it: its controls come from the copy.
  Put(project_ + "/governance/corpus.lock", "version: 2025-06\nsha256: " + first->digest + "\n");
  auto p = api_.corpora().pinnedCorpus(g);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->version, "2025-06");
  EXPECT_EQ(p->corpus.controls.size(), 4u);

  auto history = corpusHistory(g, "2025-06");
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(govdoc::toJSON(govdoc::Value((*history)[0])),
            R"({"version":"2025-06","reconciled_at":"2025-06-14","regulation_count":2,"control_count":4,"is_current":true})");
  // A control file at another path: another digest (the old copy stays in the pinned folder).
  std::rename((src_ + "/regulations/gdpr/controls.yaml").c_str(), (src_ + "/regulations/gdpr/controls-x.yaml").c_str());
  EXPECT_NE(api_.corpora().pinCorpus(src_, Target(g))->digest, first->digest);

}

TEST_F(PoliciesCorpus, VersionThatCannotNameAFolderIsRefusedBeforeWriting) {
  Put(src_ + "/manifest.yaml", "version: ../x\n");
  governance g = openGovernance(api_, project_);
  auto r = api_.corpora().pinCorpus(src_, Target(g));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(jsonhttp::StatusOf(r.error()), 409);
  EXPECT_EQ(r.error().message(), "corpus version \"../x\" cannot name a folder");
  struct stat st {};
  EXPECT_NE(stat((project_ + "/governance/corpus").c_str(), &st), 0);
  EXPECT_NE(stat((project_ + "/governance/x").c_str(), &st), 0);
  for (const char* v : {"", ".", "..", "a/b", "a\\b"}) EXPECT_FALSE(versionNamesFolder(v)) << v;
  EXPECT_TRUE(versionNamesFolder("2025-06"));
}

TEST_F(PoliciesCorpus, PinnedCorpusOfLocks) {
  governance g = openGovernance(api_, project_);
  auto none = api_.corpora().pinnedCorpus(g);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->version, "");
  EXPECT_TRUE(none->corpus.controls.empty());
  Put(project_ + "/governance/corpus.lock", "version: 2024-11\nsha256: x\n");
  auto gone = api_.corpora().pinnedCorpus(g);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->version, "2024-11");
  EXPECT_TRUE(gone->corpus.controls.empty());
  Put(project_ + "/governance/corpus.lock", "version: ../signed\n");
  auto climbing = api_.corpora().pinnedCorpus(g);
  ASSERT_TRUE(climbing.ok());
  EXPECT_TRUE(climbing->corpus.controls.empty());
  Put(project_ + "/governance/corpus/2024-11/regulations/a/controls.yaml", "controls: []\n");
  Put(project_ + "/governance/corpus/2025-06/manifest.yaml", "version: 2025-06\nregulation_count: 1\n");
  auto history = corpusHistory(g, "2024-11");
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ(govdoc::toJSON(govdoc::Value((*history)[0])),
            R"({"version":"2025-06","reconciled_at":null,"regulation_count":1,"control_count":null,"is_current":false})");
  EXPECT_EQ(govdoc::toJSON(govdoc::Value((*history)[1])),
            R"({"version":"2024-11","reconciled_at":null,"regulation_count":null,"control_count":null,"is_current":true})");
}

TEST_F(PoliciesCorpus, SourceVersionFromTheCatalogue) {
  Put(src_ + "/manifest.yaml", "note: no version\n");
  Put(src_ + "/catalog.md", "# Catalogue\n\nlast reconciled 2025-06-14\n");
  auto inv = inventoryOf(src_);
  ASSERT_TRUE(inv.ok());
  auto v = sourceVersion(src_, *inv);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->version, "2025-06");
  EXPECT_EQ(govdoc::jstr(v->reconciled), "2025-06-14");
  Put(src_ + "/catalog.md", "# Catalogue\n\nLast reconciled 2025-06-14\n");
  EXPECT_TRUE(sourceVersion(src_, *inv)->reconciled.isNull());
  Put(src_ + "/catalog.md", std::string(10, '\n') + "last reconciled 2025-06-14\n");
  EXPECT_TRUE(sourceVersion(src_, *inv)->reconciled.isNull());
  EXPECT_EQ(stamp(src_ + "/missing"), "-");
}

TEST_F(PoliciesCorpus, ChangedControlFileIsParsedAgain) {
  auto before = api_.corpora().load(src_);
  ASSERT_TRUE(before.ok());
  Put(src_ + "/regulations/gdpr/controls.yaml", Controls("GDPR-1", "GDPR-2"));
  auto after = api_.corpora().load(src_);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->controls.size(), before->controls.size() + 1);
  Put(src_ + "/manifest.yaml", "version: 2026-01\n");
  EXPECT_EQ(govdoc::jstr(api_.corpora().load(src_)->manifest.Get("version")), "2026-01");
}

TEST_F(PoliciesCorpus, RegistriesFolderChoice) {
  governance g = openGovernance(api_, project_);
  // Both folders: only registries/ counts.
  Put(src_ + "/schema/registries/frameworks.yaml", "frameworks:\n  other: {name: Other}\n");
  auto both = api_.corpora().load(src_);
  ASSERT_TRUE(both.ok());
  EXPECT_TRUE(both->frameworks.Has("eu-ai-act"));
  EXPECT_FALSE(both->frameworks.Has("other"));
  // Only schema/registries: it is used, and its files land under registries/ in the copy.
  ASSERT_EQ(std::system(("rm -rf '" + src_ + "/registries'").c_str()), 0);
  auto schema = api_.corpora().load(src_);
  ASSERT_TRUE(schema.ok());
  EXPECT_TRUE(schema->frameworks.Has("other"));
  ASSERT_TRUE(api_.corpora().pinCorpus(src_, Target(g)).ok());
  struct stat st {};
  EXPECT_EQ(stat((project_ + "/governance/corpus/2025-06/registries/frameworks.yaml").c_str(), &st), 0);
  EXPECT_NE(stat((project_ + "/governance/corpus/2025-06/schema").c_str(), &st), 0);
}

TEST_F(PoliciesCorpus, FrameworksFileComingAndGoing) {
  // No registries folder at all: no frameworks.
  ASSERT_EQ(std::system(("rm -rf '" + src_ + "/registries'").c_str()), 0);
  auto none = api_.corpora().load(src_);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->frameworks.Len(), 0u);
  // A registries folder without frameworks.yaml: still none, and the file appearing later is
  // read at the next load.
  Put(src_ + "/registries/roles.yaml", "roles: []\n");
  auto empty = api_.corpora().load(src_);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->frameworks.Len(), 0u);
  Put(src_ + "/registries/frameworks.yaml", "frameworks:\n  gdpr: {name: GDPR}\n");
  auto later = api_.corpora().load(src_);
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(later->frameworks.Has("gdpr"));
}

TEST_F(PoliciesCorpus, TouchedControlFileIsParsedAgain) {
  ASSERT_TRUE(api_.corpora().load(src_).ok());
  // Same size, new content, a later modification time.
  const std::string path = src_ + "/regulations/gdpr/controls.yaml";
  Put(path, Controls("GDPR-9"));
  struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto after = api_.corpora().load(src_);
  ASSERT_TRUE(after.ok());
  bool seen = false;
  for (const auto& c : after->controls) seen = seen || govdoc::jstr(c.Get("id")) == "GDPR-9";
  EXPECT_TRUE(seen);
}

TEST_F(PoliciesCorpus, CapitalisedCatalogueGivesTodaysVersion) {
  Put(src_ + "/manifest.yaml", "note: no version\n");
  Put(src_ + "/catalog.md", "# Catalogue\n\nLast reconciled 2025-06-14\n");
  auto inv = inventoryOf(src_);
  ASSERT_TRUE(inv.ok());
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char want[16];
  std::strftime(want, sizeof want, "%Y-%m", &utc);
  EXPECT_EQ(sourceVersion(src_, *inv)->version, want);
}

TEST_F(PoliciesCorpus, HistoryWithoutCorpusFolderIsEmpty) {
  governance g = openGovernance(api_, project_);
  auto history = corpusHistory(g, "");
  ASSERT_TRUE(history.ok());
  EXPECT_TRUE(history->empty());
}

}  // namespace
}  // namespace vexa::companion::policies
