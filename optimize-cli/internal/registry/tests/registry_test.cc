#include "optimize-cli/internal/registry/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "internal/base/hash.h"
#include "optimize-cli/internal/accesscheck/accesscheck.h"
#include "test/support/net.h"
#include "test/support/scripted_server.h"

namespace vexa::optimize::registry {
namespace {

using testsupport::ScriptedServer;

Client NewClient(const std::string& base) {
  Client c;
  c.BaseURL = base;
  return c;
}

TEST(RegistryReference, ParsesAndWritesBack) {
  struct Case {
    const char* in;
    const char* ns;
    const char* name;
    const char* selector;
    const char* text;
    const char* version;
  };
  for (const Case& k : {
           Case{"Team/Model:Prod", "team", "model", "prod", "team/model:prod", "prod"},
           Case{"team/model@sha256:ABC", "team", "model", "sha256:abc", "team/model@sha256:abc",
                "sha256:abc"},
           Case{"team/model@prod", "team", "model", "prod", "team/model:prod", "prod"},
           Case{"team/model", "team", "model", "", "team/model", "latest"},
           Case{"team/model:x@y", "team", "model:x", "y", "team/model:x:y", "y"},
           Case{"team/model@x:y", "team", "model", "x:y", "team/model:x:y", "x:y"},
           Case{"team/model:", "team", "model:", "", "team/model:", "latest"},
           Case{"team/model@", "team", "model@", "", "team/model@", "latest"},
           Case{"team/a/b", "team", "a/b", "", "team/a/b", "latest"},
           Case{"team/my model", "team", "my model", "", "team/my model", "latest"},
       }) {
    auto r = ParseReference(k.in);
    ASSERT_TRUE(r.ok()) << k.in << ": " << r.error().message();
    EXPECT_EQ(r.value().Namespace, k.ns) << k.in;
    EXPECT_EQ(r.value().Name, k.name) << k.in;
    EXPECT_EQ(r.value().Selector, k.selector) << k.in;
    EXPECT_EQ(r.value().String(), k.text) << k.in;
    EXPECT_EQ(r.value().Version(), k.version) << k.in;
  }
  const std::string form =
      " is not a reference: write namespace/name, with an optional :version, :alias or "
      "@sha256:digest";
  for (const char* bad : {"team", "/model", "team/"}) {
    auto r = ParseReference(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "\"" + std::string(bad) + "\"" + form);
  }
  auto accented = ParseReference("Équipe/model");
  ASSERT_FALSE(accented.ok());
  EXPECT_EQ(accented.error().message(),
            "\"Équipe/model\" is not a reference: write it in ASCII letters, digits and '.', '_', "
            "'-', '/', ':' and '@'");
  EXPECT_EQ(ParseArtifact("Team/Model:prod").error().message(),
            "\"Team/Model:prod\" addresses a version: write team/model");
  EXPECT_EQ(ParseAlias("team/model").error().message(),
            "\"team/model\" states no alias: write team/model:ALIAS");
  EXPECT_EQ(ParseAlias("team/model@stable").value().Selector, "stable");
}

TEST(RegistryReference, DatasetVersionDigestHashesTheHeaderAndSortedLines) {
  const std::string object = Sha256Hex("{\"messages\":[]}\n");
  EXPECT_EQ(DatasetVersionDigest("chat-jsonl-v1", {{"examples.jsonl", object}}),
            "sha256:" + Sha256Hex("dataset-version:v1\nchat-jsonl-v1\nexamples.jsonl\t" + object +
                                  "\n"));
  std::map<std::string, std::string> forward, backward;
  forward.emplace("a/1.jsonl", "11");
  forward.emplace("b.jsonl", "22");
  backward.emplace("b.jsonl", "22");
  backward.emplace("a/1.jsonl", "11");
  EXPECT_EQ(DatasetVersionDigest("chat-jsonl-v2", forward),
            DatasetVersionDigest("chat-jsonl-v2", backward));
  EXPECT_EQ(DatasetVersionDigest("chat-jsonl-v2", forward),
            "sha256:" + Sha256Hex("dataset-version:v1\nchat-jsonl-v2\na/1.jsonl\t11\nb.jsonl\t22\n"));
  EXPECT_EQ(DatasetVersionDigest("x", {}), "sha256:" + Sha256Hex("dataset-version:v1\nx\n"));
}

TEST(RegistryPaths, SegmentsAreEscapedAndObjectPathsKeepSlashes) {
  ScriptedServer fake;
  Client c = NewClient(fake.Url());
  auto digest = ParseReference("team/model@sha256:ABC").value();
  fake.Then({200, R"({"reference":"team/model@sha256:abc"})"});
  ASSERT_TRUE(c.ModelVersion(digest).ok());
  EXPECT_EQ(fake.seen().back().target, "/v1/registry/models/team/model/versions/sha256:abc");

  ASSERT_TRUE(c.ModelVersion(ParseReference("team/model").value()).ok());
  EXPECT_EQ(fake.seen().back().target, "/v1/registry/models/team/model/versions/latest");

  Reference odd{"te am", "a/b", "v:1@x&y=z+$;,?"};
  fake.Then({200, "raw bytes"});
  auto obj = c.Object(odd, "dir/sub file.jsonl");
  ASSERT_TRUE(obj.ok()) << obj.error().message();
  EXPECT_EQ(obj.value(), "raw bytes");
  EXPECT_EQ(fake.seen().back().target,
            "/v1/registry/datasets/te%20am/a%2Fb/versions/v:1@x&y=z+$%3B%2C%3F/objects/dir/"
            "sub%20file.jsonl");

  // A segment of ".." goes out as written.
  ASSERT_TRUE(c.Namespace("..").ok());
  EXPECT_EQ(fake.seen().back().target, "/v1/registry/namespaces/..");

  ASSERT_TRUE(c.RegisterModelVersion(ParseReference("team/model").value(), json::Any::Object(), "")
                  .ok());
  EXPECT_EQ(fake.seen().back().target, "/v1/registry/models/team/model/versions");
}

TEST(RegistryErrors, MessageThenProblemsIndentedThenHint) {
  ScriptedServer fake;
  fake.Then({422, R"({"message":"the model document is invalid","problems":["name is empty","rank is negative"]})"});
  Client c = NewClient(fake.Url());
  auto r = c.ModelVersion(ParseReference("team/model:v1").value());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "the model document is invalid\n  name is empty\n  rank is negative");
  EXPECT_EQ(StatusCodeOf(r.error(), 0), 422);

  // Without problems the whole JSON text is the message, which the message rules then read.
  fake.Then({409, R"({"error":"conflict","message":"alias moved meanwhile"})"});
  auto coded = c.Alias(kModels, ParseReference("team/model:prod").value());
  ASSERT_FALSE(coded.ok());
  EXPECT_EQ(As<APIError>(coded.error())->Message,
            R"({"error":"conflict","message":"alias moved meanwhile"})");
  EXPECT_EQ(coded.error().message(), "alias moved meanwhile");

  fake.Then({503, ""});
  auto empty = c.Namespace("ns");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(),
            "request failed with status 503 (at " + fake.Url("/v1/registry/namespaces/ns") + ")");
}

TEST(RegistryAttempts, RefusalsAreFinalTransportFailuresRepeatOnlyPOST) {
  ScriptedServer fake;
  fake.Then({500, "boom", "text/plain"});
  Client c = NewClient(fake.Url());
  auto r = c.ArchiveNamespace("ns");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(fake.seen().size(), 1u);

  // Every exchange meets a connection refused.
  std::atomic<int> sent{0};
  Client closed = NewClient("http://127.0.0.1:" + std::to_string(testsupport::FreePort()));
  closed.Http.send = [&](const Context& ctx, const curlx::Request& req) {
    ++sent;
    return curlx::Do(ctx, req);
  };
  struct Told : client::Recorder {
    int n = 0;
    void Record(std::string_view, std::string_view) override { ++n; }
  };
  auto told = std::make_shared<Told>();
  closed.Recorder = told;
  auto finish = closed.FinishUploadSession("u1");
  ASSERT_FALSE(finish.ok());
  EXPECT_EQ(sent.load(), 3);
  EXPECT_EQ(told->n, 1);
  EXPECT_EQ(finish.error().message().rfind("POST " + closed.BaseURL +
                                               "/v1/registry/dataset-uploads/u1/finish: ",
                                           0),
            0u)
      << finish.error().message();
  auto get = closed.NamedModels({});
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(sent.load(), 4);
}

TEST(RegistryAttempts, AccessCheckWaitIsFreeAndOnlyOnce) {
  std::vector<std::chrono::nanoseconds> waits;
  auto saved = accesscheck::Wait;
  accesscheck::Wait = [&](std::chrono::nanoseconds d) { waits.push_back(d); };
  ScriptedServer fake;
  const std::string unchecked = "could not check access; Retry after 2 seconds";
  fake.Then({503, unchecked, "text/plain"});
  fake.Then({503, unchecked, "text/plain"});
  Client c = NewClient(fake.Url());
  auto r = c.Namespace("ns");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(waits.size(), 1u);
  EXPECT_EQ(fake.seen().size(), 2u);
  fake.Then({503, unchecked, "text/plain"});
  ASSERT_TRUE(c.Namespace("ns").ok());
  EXPECT_EQ(waits.size(), 2u);
  accesscheck::Wait = saved;
}

TEST(RegistryOperations, MissingContentIsAskedTwentyFiveAtATime) {
  ScriptedServer fake;
  std::vector<std::string> digests;
  for (int i = 0; i < 26; ++i) digests.push_back("d" + std::to_string(i));
  fake.Then({200, R"({"missing":["d3","d7"]})"});
  fake.Then({200, R"({"missing":["d25"]})"});
  Client c = NewClient(fake.Url());
  auto r = c.MissingBundleArchives(digests);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), (std::vector<std::string>{"d3", "d7", "d25"}));
  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 2u);
  std::string first = "present=false&sha256=d0";
  for (int i = 1; i < 25; ++i) first += "%2Cd" + std::to_string(i);
  EXPECT_EQ(seen[0].path, "/v1/registry/bundle-archives");
  EXPECT_EQ(seen[0].query, first);
  EXPECT_EQ(seen[1].query, "present=false&sha256=d25");

  auto none = c.MissingImages({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
  EXPECT_EQ(fake.seen().size(), 2u);
}

TEST(RegistryOperations, EmptyContentReferencesAndRewoundStreams) {
  ScriptedServer fake;
  Client c = NewClient(fake.Url());
  BytesStream body("{\"messages\":[]}\n");
  char sink[64];
  ASSERT_TRUE(body.Read(sink, sizeof sink).ok());  // the stream now stands at its end
  fake.Then({200, "{}"});
  auto up = c.UploadDataset(body, "application/jsonl", "chat-jsonl-v1");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().message(), "dataset upload returned no validated content reference");
  EXPECT_EQ(fake.seen().back().body, "{\"messages\":[]}\n");
  EXPECT_EQ(fake.seen().back().target, "/v1/registry/datasets/uploads?format=chat-jsonl-v1");
  EXPECT_EQ(fake.seen().back().Header("Content-Type"), "application/jsonl");

  fake.Then({200, "{}"});
  EXPECT_EQ(c.FinishUploadSession("u1").error().message(),
            "finishing the upload session returned no content reference");

  fake.Then({200, R"({"sha256":"","mediaType":"image/png","alreadyHeld":true})"});
  ASSERT_TRUE(c.PushImage("", "image/png", "PNG").ok());
  EXPECT_EQ(fake.seen().back().target, "/v1/registry/images?sha256=");

  // An archive push answered with nothing fails with the decoder's own error.
  BytesStream zip("PK");
  fake.Then({200, ""});
  auto pushed = c.PushBundleArchive("abc", zip);
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error().message().find("decoding response"), std::string::npos);

  fake.Then({204, "whatever"});
  EXPECT_TRUE(c.RemoveAlias(kModels, ParseReference("team/model:prod").value()).ok());
  EXPECT_EQ(fake.seen().back().method, "DELETE");
  EXPECT_EQ(fake.seen().back().target, "/v1/registry/models/team/model/aliases/prod");
}

TEST(RegistryOperations, RefusedUploadGivesBackEveryCountedByte) {
  struct Tally : upload::Progress {
    std::mutex mu;
    int64_t now = 0, most = 0;
    void Sent(int64_t n) override {
      std::lock_guard<std::mutex> l(mu);
      now += n;
      most = std::max(most, now);
    }
  };
  auto tally = std::make_shared<Tally>();
  ScriptedServer fake;
  fake.Then({500, "disk full", "text/plain"});
  Client c = NewClient(fake.Url());
  c.Progress = tally;
  BytesStream body(std::string(50000, 'x'));
  auto r = c.UploadDataset(body, "application/jsonl", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(fake.seen().size(), 1u);
  EXPECT_EQ(fake.seen()[0].body.size(), 50000u);
  EXPECT_EQ(tally->most, 50000);
  EXPECT_EQ(tally->now, 0);
}

TEST(RegistryOperations, ArchiveDownloadStreamsAndRefusalLeavesWriterAlone) {
  ScriptedServer fake;
  Client c = NewClient(fake.Url());
  auto ref = ParseReference("team/bundle:v2").value();
  fake.Then({200, std::string(100000, 'z'), "application/zip", {}, 4096});
  std::ostringstream out;
  ASSERT_TRUE(c.DownloadBundleArchive(ref, out).ok());
  EXPECT_EQ(out.str(), std::string(100000, 'z'));
  fake.Then({404, R"({"message":"no such version","problems":["v2"]})"});
  std::ostringstream none;
  auto r = c.DownloadBundleArchive(ref, none);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(none.str().empty());
  EXPECT_EQ(As<APIError>(r.error())->URL, fake.Url("/v1/registry/bundles/team/bundle/versions/v2/archive"));
}

TEST(RegistryRecords, ReadWithAnExtraMemberAndWrittenBackThroughTheOneTable) {
  const std::string fixture = R"({
    "lifecycle": "active", "unknownMember": {"x": [1, 2]},
    "servingModel": {"variant": "lora", "ref": "r", "baseModel": "b", "revision": "main",
                     "targetModules": ["q_proj"], "provider": "", "targetParameters": []},
    "reference": "team/model:v1", "version": "v1", "digest": "sha256:ab",
    "baseRepository": null, "lineage": {"derivedFrom": [{"ref": "team/base:v0", "role": "base"}]},
    "description": "<tuned & ready>", "registeredAt": "2026-01-02T03:04:05Z", "aliases": ["prod"],
    "retired": null
  })";
  ModelVersionResponse v;
  ASSERT_TRUE(json::DecodeRecord(fixture, v).ok());
  json::Writer w;
  json::WriteRecord(w, v);
  EXPECT_EQ(w.Finish().value(),
            R"({"reference":"team/model:v1","version":"v1","digest":"sha256:ab",)"
            R"("servingModel":{"variant":"lora","ref":"r","baseModel":"b","revision":"main",)"
            R"("targetModules":["q_proj"]},"lineage":{"derivedFrom":[{"ref":"team/base:v0",)"
            R"("role":"base"}]},"description":"\u003ctuned \u0026 ready\u003e",)"
            R"("registeredAt":"2026-01-02T03:04:05Z","aliases":["prod"],"lifecycle":"active"})");

  NamespaceListing page;
  ScriptedServer fake;
  fake.Then({200, R"(  {"namespaces":[{"namespace":"team","models":["m"]}],"total":1,"hasMore":false}  )"});
  Client c = NewClient(fake.Url());
  auto listed = c.Namespaces({{"limit", {"5"}}});
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  EXPECT_TRUE(listed.value().Page.Answered);
  EXPECT_EQ(listed.value().Namespaces[0].Models, std::vector<std::string>{"m"});
  EXPECT_EQ(listed.value().Raw,
            R"({"namespaces":[{"namespace":"team","models":["m"]}],"total":1,"hasMore":false})");
  EXPECT_EQ(fake.seen().back().target, "/v1/registry/namespaces?limit=5");
}

}  // namespace
}  // namespace vexa::optimize::registry
