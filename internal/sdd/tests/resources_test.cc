// Downloads with their metadata, freshness checks against a fake document site, the
// constitution files and the company policy's path.
#include "internal/sdd/resources.h"

#include <re2/re2.h>

#include "internal/base/format.h"
#include "internal/config/config.h"
#include "internal/sdd/tests/workspace_fixture.h"

namespace vexa::sdd {
namespace {

using Doc = workspace_test::DocSite::Doc;

class Resources : public workspace_test::Scratch {
 protected:
  void TearDown() override {
    SetFetchPolicyOnly(nullptr);
    SetPolicyClient(nullptr);
    Scratch::TearDown();
  }
  // The metadata file with every download time replaced by "<time>".
  std::string MetadataText() const {
    std::string text = Get(".vexa/download-metadata.json");
    RE2::GlobalReplace(&text, R"("downloaded_at": "[^"]*")", R"("downloaded_at": "<time>")");
    return text;
  }
  std::string Target() const { return Path(".vexa/context.zip"); }

  workspace_test::DocSite site;
};

TEST_F(Resources, Download_404_WritesNothing) {
  auto r = DownloadResource(Target(), site.Url("/missing?token=s3cret"), project, "context");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), Sprintf("downloading from %s: 404 Not Found", site.Url("/missing")));
  EXPECT_FALSE(Exists(".vexa/context.zip"));
  EXPECT_FALSE(Exists(".vexa/download-metadata.json"));
}

// The token of a configured address is never stored, but the freshness check asks the
// configured address with it.
TEST_F(Resources, TokenInQuery_StoredWithout_AskedWith) {
  site.Set("/doc", Doc{"archive bytes", "\"v1\"", ""});
  const std::string address = site.Url("/doc?token=s3cret");
  auto r = DownloadResource(Target(), address, project, "context");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(workspace_test::ReadText(Target()), "archive bytes");
  EXPECT_EQ(MetadataText(), Sprintf("{\n"
                                    "  \"context\": {\n"
                                    "    \"etag\": \"\\\"v1\\\"\",\n"
                                    "    \"last_modified\": \"\",\n"
                                    "    \"downloaded_at\": \"<time>\",\n"
                                    "    \"source_url\": \"%s\"\n"
                                    "  }\n"
                                    "}",
                                    site.Url("/doc")));
  EXPECT_EQ(Get(".vexa/download-metadata.json").find("s3cret"), std::string::npos);

  config::SystemConfig settings = Settings("context-url: " + address + "\n");
  auto current = checkResourceFreshness(project, "context", settings);
  ASSERT_TRUE(current.ok()) << current.error().message();
  EXPECT_TRUE(*current);
  EXPECT_EQ(site.Heads(), std::vector<std::string>{"/doc?token=s3cret"});

  site.Set("/doc", Doc{"new archive", "\"v2\"", ""});
  current = checkResourceFreshness(project, "context", settings);
  ASSERT_TRUE(current.ok()) << current.error().message();
  EXPECT_FALSE(*current);

  // Another configured address: the stored one is asked, without any token.
  current = checkResourceFreshness(project, "context", Settings("context-url: https://elsewhere.example/x\n"));
  ASSERT_TRUE(current.ok()) << current.error().message();
  EXPECT_EQ(site.Heads().back(), "/doc");
}

TEST_F(Resources, Freshness_JudgedByTheValidators) {
  const std::string lm = "Wed, 16 Dec 2026 10:00:00 GMT";
  struct Case {
    std::string name;
    std::string stored_etag, stored_lm;
    Doc answer;
    std::string want;  // "current", "stale" or the error
  } cases[] = {
      {"same etag", "\"a\"", lm, Doc{"", "\"a\"", "other"}, "current"},
      {"other etag wins over same date", "\"a\"", lm, Doc{"", "\"b\"", lm}, "stale"},
      {"weak prefix differs", "\"a\"", "", Doc{"", "W/\"a\"", ""}, "stale"},
      {"no etag: last modified", "\"a\"", lm, Doc{"", "", lm}, "current"},
      {"last modified differs", "", lm, Doc{"", "", "Thu, 17 Dec 2026 10:00:00 GMT"}, "stale"},
      {"nothing to compare", "\"a\"", "", Doc{"", "", lm},
       "server returned no ETag or Last-Modified headers for context"},
      {"no validators at all", "", "", Doc{"", "", ""},
       "server returned no ETag or Last-Modified headers for context"},
  };
  config::SystemConfig settings = Settings("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::Header h;
    if (!c.stored_etag.empty()) h.Set("ETag", c.stored_etag);
    if (!c.stored_lm.empty()) h.Set("Last-Modified", c.stored_lm);
    SaveResourceMeta(project, "context", h, site.Url("/doc"));
    site.Set("/doc", c.answer);
    auto got = checkResourceFreshness(project, "context", settings);
    std::string said = got.ok() ? (*got ? "current" : "stale") : got.error().message();
    EXPECT_EQ(said, c.want);
  }
}

TEST_F(Resources, Freshness_Failures) {
  config::SystemConfig settings = Settings("");
  auto r = checkResourceFreshness(project, "context", settings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no metadata for context");

  SaveResourceMeta(project, "context", httpx::Header(), "ftp://not-shown/x");
  r = checkResourceFreshness(project, "context", settings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no source URL in metadata for context");

  // A closed port: the failure is shown without the address's query.
  int port = 0;
  {
    workspace_test::DocSite gone;
    port = std::stoi(gone.Url("").substr(std::string("http://127.0.0.1:").size()));
  }
  std::string address = Sprintf("http://127.0.0.1:%d/doc?token=s3cret", port);
  SaveResourceMeta(project, "context", httpx::Header(), address);
  r = checkResourceFreshness(project, "context", Settings("context-url: " + address + "\n"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind(Sprintf("HEAD request failed: Head \"http://127.0.0.1:%d/doc\": ", port), 0),
            0u)
      << r.error().message();
  EXPECT_EQ(r.error().message().find("s3cret"), std::string::npos);
}

TEST_F(Resources, Freshness_OfThePolicyGoesThroughThePolicyClient) {
  site.Set("/policy.yaml", Doc{"", "\"p1\"", ""});
  httpx::Header h;
  h.Set("ETag", "\"p1\"");
  SaveResourceMeta(project, "governance_policy", h, site.Url("/policy.yaml"));
  config::SystemConfig settings = Settings("governance-policy-url: " + site.Url("/policy.yaml") + "\n");
  auto r = checkResourceFreshness(project, "governance_policy", settings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "checking governance_policy: no policy fetch is linked into this program");
  EXPECT_TRUE(site.Heads().empty());

  std::vector<std::string> asked;
  SetPolicyClient([&](const std::string& address) -> Result<curlx::Request> {
    asked.push_back(address);
    if (address.find("refuse") != std::string::npos) return Error("not an address the policy may come from");
    return curlx::Request();
  });
  r = checkResourceFreshness(project, "governance_policy", settings);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(asked, std::vector<std::string>{site.Url("/policy.yaml")});
  EXPECT_EQ(site.Heads(), std::vector<std::string>{"/policy.yaml"});

  SaveResourceMeta(project, "governance_policy", h, "https://refuse.example/policy.yaml");
  r = checkResourceFreshness(project, "governance_policy", Settings(""));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "not an address the policy may come from");
}

TEST_F(Resources, Download_FollowsRedirectsUpToTen) {
  site.Set("/doc", Doc{"moved doc", "", "Wed, 16 Dec 2026 10:00:00 GMT"});
  auto r = DownloadResource(Target(), site.Url("/r/9"), project, "agents_md");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(workspace_test::ReadText(Target()), "moved doc");
  DownloadMetadata md = ReadDownloadMetadata(project);
  EXPECT_EQ(md["agents_md"].source_url, site.Url("/r/9"));
  EXPECT_EQ(md["agents_md"].last_modified, "Wed, 16 Dec 2026 10:00:00 GMT");

  r = DownloadResource(Path("other.md"), site.Url("/r/10?token=s3cret"), project, "claude_md");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), Sprintf("downloading from %s: Get \"%s\": stopped after 10 redirects",
                                         site.Url("/r/10"), site.Url("/r/0")));
  EXPECT_FALSE(Exists("other.md"));
}

TEST_F(Resources, Download_ReplacesAPlantedLinkAndRefusesOversizedBodies) {
  std::ofstream(home + "/precious") << "keep";
  std::filesystem::create_directories(Path(".vexa"));
  std::filesystem::create_symlink(home + "/precious", Target());
  site.Set("/doc", Doc{"fresh", "", ""});
  auto r = DownloadResource(Target(), site.Url("/doc"), "", "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(workspace_test::ReadText(home + "/precious"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(Target()));
  EXPECT_EQ(workspace_test::ReadText(Target()), "fresh");
  EXPECT_FALSE(Exists(".vexa/download-metadata.json"));  // no project given, nothing recorded

  site.Set("/doc", Doc{std::string(static_cast<size_t>(kMaxDownloadBytes) + 1, 'x'), "", ""});
  r = DownloadResource(Target(), site.Url("/doc"), project, "context");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            Sprintf("reading response from %s: the document is larger than 67108864 bytes", site.Url("/doc")));
  EXPECT_EQ(workspace_test::ReadText(Target()), "fresh");
}

TEST_F(Resources, Metadata_DamagedFileReadsEmpty_OldAddressesCutDown) {
  Put(".vexa/download-metadata.json", "{not json");
  EXPECT_TRUE(ReadDownloadMetadata(project).empty());
  EXPECT_EQ(Get(".vexa/download-metadata.json"), "{not json");  // left alone
  SaveResourceMeta(project, "constitution", httpx::Header(), "https://docs.example/c.md");
  DownloadMetadata md = ReadDownloadMetadata(project);
  ASSERT_EQ(md.size(), 1u);
  EXPECT_EQ(md["constitution"].source_url, "https://docs.example/c.md");

  Put(".vexa/download-metadata.json",
      R"({"context": {"etag": "e", "source_url": "https://u:p@docs.example/ctx.zip?token=t", "ref": "main"},
          "agents_md": {"source_url": "https://docs.example/AGENTS.md"}})");
  md = ReadDownloadMetadata(project);
  EXPECT_EQ(md["context"].source_url, "https://docs.example/ctx.zip");
  EXPECT_EQ(md["context"].ref, "main");
  EXPECT_EQ(MetadataText(),
            "{\n"
            "  \"agents_md\": {\n"
            "    \"etag\": \"\",\n"
            "    \"last_modified\": \"\",\n"
            "    \"downloaded_at\": \"<time>\",\n"
            "    \"source_url\": \"https://docs.example/AGENTS.md\"\n"
            "  },\n"
            "  \"context\": {\n"
            "    \"etag\": \"e\",\n"
            "    \"last_modified\": \"\",\n"
            "    \"downloaded_at\": \"<time>\",\n"
            "    \"source_url\": \"https://docs.example/ctx.zip\",\n"
            "    \"ref\": \"main\"\n"
            "  }\n"
            "}");
}

TEST_F(Resources, Instructions_FollowTheVersion) {
  auto r = CheckInstructionsFreshness(project);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no instructions metadata found");

  Put(".vexa/download-metadata.json", R"({"marketplace": {"source_url": "https://m.example/x"}})");
  saveInstructionsMeta(project);
  std::string text = Get(".vexa/download-metadata.json");
  EXPECT_NE(text.find("\"source_url\": \"embedded\""), std::string::npos) << text;
  EXPECT_NE(text.find(Sprintf("\"version\": \"%s\"", config::CommandVersion)), std::string::npos) << text;
  EXPECT_EQ(text.find("marketplace"), std::string::npos) << text;

  // The next read empties the marker; the version still decides.
  EXPECT_EQ(ReadDownloadMetadata(project)["instructions"].source_url, "");
  r = CheckInstructionsFreshness(project);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(*r);
}

TEST_F(Resources, CheckAll_ExpectedAndRecordedResources) {
  site.Set("/ctx", Doc{"", "\"c\"", ""});
  httpx::Header h;
  h.Set("ETag", "\"c\"");
  SaveResourceMeta(project, "context", h, site.Url("/ctx"));
  SaveResourceMeta(project, "extra", h, site.Url("/gone"));
  saveInstructionsMeta(project);
  config::SystemConfig settings = Settings("");

  std::map<std::string, bool> all = CheckAllFreshness(project, "claude-code", settings);
  EXPECT_EQ(all, (std::map<std::string, bool>{{"agents_md", false},
                                              {"claude_md", false},
                                              {"constitution", false},
                                              {"context", true},
                                              {"extra", false},
                                              {"instructions", true}}));
  EXPECT_FALSE(AllFresh(all));
  EXPECT_TRUE(AllFresh({}));
  EXPECT_TRUE(AllFresh({{"context", true}}));

  EXPECT_EQ(expectedResourcesFor("claude-code"),
            (std::vector<std::string>{"context", "constitution", "instructions", "agents_md", "claude_md"}));
  EXPECT_EQ(expectedResourcesFor("cursor"),
            (std::vector<std::string>{"context", "constitution", "instructions", "agents_md"}));
  EXPECT_EQ(expectedResourcesFor("warp"),
            (std::vector<std::string>{"context", "constitution", "instructions", "agents_md"}));
  EXPECT_EQ(expectedResourcesFor("no-such"), (std::vector<std::string>{"context", "constitution", "instructions"}));
}

TEST_F(Resources, Constitution_ComposedAndNoteAppendedOnce) {
  auto composed = ComposedConstitution(project);
  ASSERT_FALSE(composed.ok());
  EXPECT_EQ(composed.error().message().rfind(
                Sprintf("Vexa SDK constitution not found at %s \u2014 run 'vexa specify init .' to download it: ",
                        Path(".vexa/constitution/vexa-sdk-constitution.md")),
                0),
            0u)
      << composed.error().message();

  ASSERT_TRUE(WriteVexaSDKConstitution(project, "# SDK\nrules\n").ok());
  composed = ComposedConstitution(project);
  ASSERT_TRUE(composed.ok()) << composed.error().message();
  EXPECT_EQ(*composed, "# SDK\nrules\n");
  auto additional = AdditionalConstitution(project);
  ASSERT_TRUE(additional.ok());
  EXPECT_EQ(*additional, "");

  Put(".vexa/constitution/additional-constitution.md", "org rules\n");
  composed = ComposedConstitution(project);
  ASSERT_TRUE(composed.ok()) << composed.error().message();
  EXPECT_EQ(*composed,
            "# Vexa SDK Constitution\n\n# SDK\nrules\n\n\n---\n\n# Additional Constitution\n\norg rules\n");

  ASSERT_TRUE(AppendAdditionalConstitutionNote(project).ok());
  ASSERT_TRUE(AppendAdditionalConstitutionNote(project).ok());
  EXPECT_EQ(Get(".vexa/constitution/vexa-sdk-constitution.md"),
            "# SDK\nrules\n\n\n---\n\n> **Note:** Additional constitution guidelines are available in "
            "`additional-constitution.md` in this directory.\n");
}

TEST_F(Resources, Constitution_DownloadedWithItsMetadata) {
  site.Set("/extra.md", Doc{"extra rules", "\"x\"", ""});
  ASSERT_TRUE(DownloadAdditionalConstitution(project, site.Url("/extra.md")).ok());
  EXPECT_EQ(Get(".vexa/constitution/additional-constitution.md"), "extra rules");
  EXPECT_EQ(ReadDownloadMetadata(project)["additional_constitution"].etag, "\"x\"");
  auto r = AppendAdditionalConstitutionNote(project);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("reading Vexa SDK constitution: ", 0), 0u) << r.error().message();
}

TEST_F(Resources, EffectiveGovernancePolicyPath) {
  const std::string given = "/given/policy.yaml";
  int fetches = 0;
  auto fetch_ok = [&](const std::string& dir, const std::string& address) -> Result<void> {
    ++fetches;
    EXPECT_EQ(address, "https://policy.example/p.yaml?token=t");
    std::filesystem::create_directories(dir + "/.vexa/governance");
    std::ofstream(dir + "/.vexa/governance/policy.yaml") << "policy";
    return Ok();
  };
  const std::string configured = "governance-policy-url: https://policy.example/p.yaml?token=t\n";

  // Not configured, or switched off: the caller's path, even when the project has a policy.
  for (std::string yaml : {"", "governance-policy-url: none\n"}) {
    SCOPED_TRACE(yaml);
    auto r = EffectiveGovernancePolicyPath(project, given, Settings(yaml));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->path, given);
    EXPECT_FALSE(r->company);
  }

  // Configured, no policy yet, no fetch linked.
  auto r = EffectiveGovernancePolicyPath(project, given, Settings(configured));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "fetching org governance policy: no fetch is linked into this program");

  SetFetchPolicyOnly([&](const std::string&, const std::string&) -> Result<void> {
    ++fetches;
    return Error("the server said no");
  });
  r = EffectiveGovernancePolicyPath(project, given, Settings(configured));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "fetching org governance policy: the server said no");

  SetFetchPolicyOnly(fetch_ok);
  r = EffectiveGovernancePolicyPath(project, given, Settings(configured));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->path, Path(".vexa/governance/policy.yaml"));
  EXPECT_TRUE(r->company);
  EXPECT_EQ(fetches, 2);

  // Present: used as it is, without fetching; "none" still gives the caller's path.
  r = EffectiveGovernancePolicyPath(project, given, Settings(configured));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->path, GovernancePolicyPath(project));
  EXPECT_EQ(fetches, 2);
  r = EffectiveGovernancePolicyPath(project, given, Settings("governance-policy-url: none\n"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->path, given);
  EXPECT_TRUE(GovernancePolicyExists(project));
}

}  // namespace
}  // namespace vexa::sdd
