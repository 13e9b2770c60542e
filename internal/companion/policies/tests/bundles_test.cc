// Signing decided drafts into the chain, reading and verifying it, tampering, the cache,
// rolling forward, and the stage a project stands at.
#include <sys/stat.h>

#include "internal/base/base64.h"
#include "internal/companion/policies/tests/workbench_fixture.h"
#include "internal/govdoc/digest.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/keys/ed25519.h"

namespace vexa::companion::policies::testing {
namespace {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

class PoliciesBundles : public Workbench {
 protected:
  void SetUp() override {
    Workbench::SetUp();
    g_.id = "shop";
    savedSubject_ = signerSubject;
    signerSubject = [](const std::string&) { return std::string("ana@example.com"); };
  }
  void TearDown() override {
    signerSubject = savedSubject_;
    Workbench::TearDown();
  }
  std::string Stage() {
    auto s = stage(*api_, g_);
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? s->Get("stage").asString() : "";
  }
  // Started, both facts answered (two derived rows), and both rows approved.
  void Decided() {
    Start();
    ASSERT_TRUE(applyAnswers(*api_, g_, Pinned(), govdoc::obj("pii", true, "logging", true, "audience", "adults"),
                             std::nullopt, 0)
                    .ok());
    for (const Map& row : Rows()) {
      ASSERT_TRUE(signOff(*api_, g_, row.Get("row_id").asString(), json(R"({"decision":"approve"})"),
                          revisionOf(DocOf("controls.yaml")))
                      .ok());
    }
  }
  Map Sign() {
    clock_ += std::chrono::minutes(1);
    auto r = sign(*api_, g_, revisionOf(DocOf("controls.yaml")), "");
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Map();
  }
  std::vector<bundle> Chain() {
    auto c = readBundles(*api_, g_);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? **c : std::vector<bundle>{};
  }
  std::string Blob(const std::string& digest) { return root_ + "/governance/signed/blobs/sha256/" + digest.substr(7); }
  Map Index() { return json(ReadGov("signed/index.json")); }
  Map Manifest(const std::string& digest) { return json(slurp(Blob(digest))); }
  // Replaces the manifest of index entry `at` by `manifest`, as someone editing the layout would.
  void Relist(size_t at, const Map& manifest) {
    auto d = putJSON(g_, manifest, kMediaManifest);
    ASSERT_TRUE(d.ok());
    Map index = Index();
    Map entry = index.Get("manifests").asList().at(at).asMap();
    entry.Set("digest", d->digest);
    entry.Set("size", d->size);
    std::string bytes;
    ASSERT_TRUE(govdoc::appendCanonical(bytes, index).ok());
    PutGov("signed/index.json", bytes);
  }

  std::function<std::string(const std::string&)> savedSubject_;
};

TEST_F(PoliciesBundles, StageFromAdoptToSigned) {
  EXPECT_EQ(Stage(), "adopt");
  Start();
  EXPECT_EQ(Stage(), "describe");
  ASSERT_TRUE(applyAnswers(*api_, g_, Pinned(), govdoc::obj("pii", true, "logging", true, "audience", "adults"),
                           std::nullopt, 0)
                  .ok());
  EXPECT_EQ(Stage(), "plan");
  const std::vector<Map> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(signOff(*api_, g_, rows[0].Get("row_id").asString(), json(R"({"decision":"approve"})"), 1).ok());
  EXPECT_EQ(Stage(), "decide");
  ASSERT_TRUE(signOff(*api_, g_, rows[1].Get("row_id").asString(), json(R"({"decision":"approve"})"), 2).ok());
  EXPECT_EQ(Stage(), "sign");
  Sign();
  EXPECT_EQ(Stage(), "signed");
  // Only the responses change: the rows are as signed, but the survey record is not.
  ASSERT_TRUE(applyAnswers(*api_, g_, Pinned(), govdoc::obj("pii", true, "logging", true, "audience", "adults"),
                           govdoc::obj("q1", "more detail"), 1)
                  .ok());
  EXPECT_EQ(Stage(), "sign");
}

TEST_F(PoliciesBundles, SigningTwiceMakesAVerifiedChain) {
  Decided();
  const Map v1 = Sign();
  EXPECT_EQ(v1.Get("name").asString(), "v1");
  EXPECT_EQ(ReadGov("signed/oci-layout"), R"({"imageLayoutVersion":"1.0.0"})");
  EXPECT_EQ(Index().Get("manifests").asList().size(), 1u);
  const Map v2 = Sign();
  EXPECT_EQ(v2.Get("name").asString(), "v2");
  const List entries = Index().Get("manifests").asList();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].asMap().Get("artifactType").asString(), kArtifactContract);
  EXPECT_EQ(entries[2].asMap().Get("artifactType").asString(), kArtifactSupersedes);
  EXPECT_EQ(govdoc::toJSON(entries[1].asMap().Get("annotations")),
            R"({"io.vexa.zvk.gov-version":"2","io.vexa.zvk.system-id":"shop",)"
            R"("org.opencontainers.image.created":"2026-12-17T09:35:20Z","org.opencontainers.image.ref.name":"v2"})");
  const Map referrer = Manifest(entries[2].asMap().Get("digest").asString());
  EXPECT_EQ(referrer.Get("subject").asMap().Get("digest").asString(), v2.Get("digest").asString());
  EXPECT_EQ(referrer.Get("annotations").asMap().Get("io.vexa.zvk.supersedes").asString(), v1.Get("digest").asString());
  EXPECT_EQ(ReadGov("signed/index.json").back(), '}');  // canonical, no final line feed

  // Every blob is named by the digest of its bytes.
  int blobs = 0;
  for (const std::string& line : {v1.Get("digest").asString(), v2.Get("digest").asString()}) {
    const Map manifest = Manifest(line);
    List parts{manifest.Get("config")};
    const Value layers = manifest.Get("layers");
    for (const Value& l : layers.asList()) parts.push_back(l);
    for (const Value& p : parts) {
      const std::string digest = p.asMap().Get("digest").asString();
      EXPECT_EQ(govdoc::DigestOf(slurp(Blob(digest))), digest);
      ++blobs;
    }
  }
  EXPECT_EQ(blobs, 12);

  const std::vector<bundle> chain = Chain();
  ASSERT_EQ(chain.size(), 2u);
  for (const bundle& b : chain) {
    EXPECT_TRUE(b.verifies()) << b.name() << ": " << (b.problems.empty() ? b.chain.front() : b.problems.front());
    EXPECT_EQ(b.signedBy, std::vector<std::string>{"ana@example.com"});
  }
  EXPECT_EQ(chain[1].config.Get("supersedes").asString(), chain[0].digest);
  EXPECT_TRUE(v2.Get("verification").asMap().Get("ok").asBool());
  EXPECT_EQ(govdoc::toJSON(v2.Get("changes")), R"({"added":0,"removed":0,"changed":0})");
  auto draft = draftSummary(*api_, g_, chain);
  ASSERT_TRUE(draft.ok());
  EXPECT_TRUE(draft->Get("canSign").asBool());
  EXPECT_EQ(bundleSummaries(chain).front().Get("inForce").asBool(), true);

  EXPECT_EQ(findBundle(chain, "version", "+2").value(), 1u);
  for (const char* bad : {"0", "-1", "abc", "", " 2"}) {
    EXPECT_EQ(jsonhttp::StatusOf(findBundle(chain, "version", bad).error()), 400) << bad;
  }
  EXPECT_EQ(findBundle(chain, "version", "9").error().message(), "no bundle v9");
}

TEST_F(PoliciesBundles, EachTamperingIsNamedAndTheRestStillChecked) {
  Decided();
  Sign();
  const Map v2 = Sign();
  const std::string original = ReadGov("signed/index.json");
  const Map manifest = Manifest(v2.Get("digest").asString());
  auto problemsOfV2 = [&] {
    std::vector<std::string> all;
    const std::vector<bundle> chain = Chain();
    for (const bundle& b : chain) {
      if (b.version != 2) continue;
      all = b.problems;
      all.insert(all.end(), b.chain.begin(), b.chain.end());
    }
    return all;
  };
  auto has = [](const std::vector<std::string>& all, const std::string& want) {
    return std::find(all.begin(), all.end(), want) != all.end();
  };
  const List layers = manifest.Get("layers").asList();
  const std::string matrixDigest = layers[0].asMap().Get("digest").asString();

  {  // A changed payload byte.
    const std::string path = Blob(matrixDigest);
    const std::string bytes = slurp(path);
    std::string changed = bytes;
    changed[changed.size() - 2] = ' ';
    Put(path, changed);
    const auto all = problemsOfV2();
    EXPECT_TRUE(has(all, "the layer contract/matrix.json does not match its digest " + matrixDigest)) << all.front();
    EXPECT_TRUE(Chain().front().problems.size() > 0);  // v1 shares the layer
    Put(path, bytes);
  }
  {  // The two sign-off layers swapped.
    Map m = json(manifest.MarshalJSON());
    List l = m.Get("layers").asList();
    Map four = l[3].asMap(), five = l[4].asMap();
    const Value d4 = four.Get("digest"), s4 = four.Get("size");
    four.Set("digest", five.Get("digest"));
    four.Set("size", five.Get("size"));
    five.Set("digest", d4);
    five.Set("size", s4);
    Relist(1, m);
    const auto all = problemsOfV2();
    EXPECT_TRUE(has(all, R"(the matrix sign-off signs the section "enterprise")"));
    EXPECT_TRUE(has(all, "the matrix sign-off's signature does not verify"));
    EXPECT_TRUE(has(all, R"(the enterprise sign-off signs the section "matrix")"));
    PutGov("signed/index.json", original);
  }
  {  // A replaced config.
    Map config = json(slurp(Blob(manifest.Get("config").asMap().Get("digest").asString())));
    config.Set("note", "edited");
    auto d = putJSON(g_, config, kMediaConfig);
    Map m = json(manifest.MarshalJSON());
    m.Set("config", d->toMap());
    Relist(1, m);
    const auto all = problemsOfV2();
    EXPECT_TRUE(has(all, "the matrix sign-off covers the config " + manifest.Get("config").asMap().Get("digest").asString() +
                             ", not the bundle's " + d->digest));
    EXPECT_FALSE(has(all, "the matrix sign-off's signature does not verify"));
    PutGov("signed/index.json", original);
  }
  {  // Four layers.
    Map m = json(manifest.MarshalJSON());
    List l = m.Get("layers").asList();
    l.pop_back();
    m.Set("layers", l);
    Relist(1, m);
    const auto all = problemsOfV2();
    EXPECT_TRUE(has(all, "the manifest has 4 layers, not 5"));
    EXPECT_TRUE(has(all, "layer 5 of the manifest is not signoffs/enterprise.jws (application/jose+json)"));
    PutGov("signed/index.json", original);
  }
  {  // A matrix sign-off made by someone declaring the control owner's role.
    auto key = signingKey(tmp_ + "/home", "ana@example.com");
    Map header = json(R"({"alg":"EdDSA","typ":"application/vnd.vexa.zvk.signoff+jws"})");
    const std::string pub = keys::Ed25519Public(*key);
    header.Set("kid", keys::Thumbprint(pub));
    header.Set("jwk", json(keys::PublicJWK(pub)));
    const std::string original0 = slurp(Blob(layers[3].asMap().Get("digest").asString()));
    const Map signedHeader = json(std::string([&] {
      std::string out;
      DecodeBase64URL(json(original0).Get("protected").asString(), &out);
      return out;
    }()));
    for (const std::string& k : signedHeader.Keys()) {
      if (k.rfind("io.vexa.zvk.", 0) == 0 || k == "iat") header.Set(k, signedHeader.Get(k));
    }
    header.Get("io.vexa.zvk.signer").asMap().Set("role", "control-owner");
    std::string canonical;
    ASSERT_TRUE(govdoc::appendCanonical(canonical, header).ok());
    const std::string prot = EncodeBase64URL(canonical);
    const std::string payload = slurp(Blob(matrixDigest));
    auto sig = keys::Ed25519Sign(*key, prot + "." + EncodeBase64URL(payload));
    std::string doc;
    ASSERT_TRUE(govdoc::appendCanonical(doc, govdoc::obj("protected", prot, "signature", EncodeBase64URL(*sig))).ok());
    auto d = putBlob(g_, doc, kMediaJOSE);
    Map m = json(manifest.MarshalJSON());
    Map l4 = m.Get("layers").asList()[3].asMap();
    l4.Set("digest", d->digest);
    l4.Set("size", d->size);
    Relist(1, m);
    EXPECT_TRUE(has(problemsOfV2(), R"(the matrix sign-off is signed as "control-owner", not risk-team)"));
    PutGov("signed/index.json", original);
  }
  {  // Signed on another machine, whose key is not in keys/.
    Options o = api_->options();
    o.ConsoleHome = tmp_ + "/other-machine";
    API other(o);
    other.now = [this] { return clock_; };
    governance g2 = openGovernance(other, root_);
    g2.id = "shop";
    // The other machine trusts ana's key, so it can sign on top of her bundles.
    auto ana = signingKey(tmp_ + "/home", "ana@example.com");
    Put(o.ConsoleHome + "/keys/ana.jwk", keys::PublicJWK(keys::Ed25519Public(*ana)));
    clock_ += std::chrono::minutes(1);
    ASSERT_TRUE(sign(other, g2, revisionOf(DocOf("controls.yaml")), "").ok());
    const std::vector<bundle> chain = Chain();
    ASSERT_EQ(chain.size(), 3u);
    ASSERT_FALSE(chain[2].problems.empty());
    EXPECT_EQ(chain[2].problems[0].rfind("the matrix sign-off is signed with a key this machine does not trust", 0), 0u);
    // The chain that does not verify refuses any further signing.
    clock_ += std::chrono::minutes(1);
    auto refused = sign(*api_, g_, revisionOf(DocOf("controls.yaml")), "");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "controls.yaml has 1 problem");
    EXPECT_EQ(govdoc::toJSON(httpExtraOf(refused.error())),
              R"({"errors":["v3 does not verify, so no bundle can be signed on top of it; if another person signed it, add the other signer's public key to keys/"]})");
    PutGov("signed/index.json", original);
  }
  {  // A newer manifest that index.json does not list.
    Map m = json(manifest.MarshalJSON());
    m.Get("annotations").asMap().Set("io.vexa.zvk.gov-version", "7");
    ASSERT_TRUE(putJSON(g_, m, kMediaManifest).ok());
    const std::vector<bundle> chain = Chain();
    ASSERT_EQ(chain.size(), 4u);  // v1, v2, the other machine's v3, and the unlisted one
    EXPECT_TRUE(has(chain[3].problems,
                    "index.json does not list it, though it is newer than every bundle index.json lists"));
  }
}

bundle handMade(int64_t version, const std::string& system, const std::string& previous, int64_t minute,
                const std::string& supersedes) {
  bundle b;
  b.version = version;
  b.digest = "sha256:" + std::string(63, '0') + std::to_string(version % 10);
  auto two = [](int64_t n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  b.config = govdoc::obj("system_id", system, "created_at",
                         "2026-01-01T" + two(minute / 60) + ":" + two(minute % 60) + ":00Z");
  if (!previous.empty()) b.config.Set("previous_system_id", previous);
  if (!supersedes.empty()) b.config.Set("supersedes", supersedes);
  return b;
}

TEST(PoliciesChain, CheckChainCases) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600 + 3600));  // 01:00
  auto digest = [](int64_t v) { return "sha256:" + std::string(63, '0') + std::to_string(v % 10); };
  auto linked = [&](std::vector<bundle> bs) {
    referrerTable refs;
    for (const bundle& b : bs) {
      if (b.version > 1) refs[b.digest].push_back({digest(b.version - 1), "", {}});
    }
    checkChain(bs, refs, now);
    std::vector<std::string> all;
    for (const bundle& b : bs) all.insert(all.end(), b.chain.begin(), b.chain.end());
    return all;
  };
  const struct {
    const char* name;
    std::vector<bundle> bundles;
    std::vector<std::string> want;
  } cases[] = {
      {"a sound chain that changes its system once",
       {handMade(1, "A", "", 1, ""), handMade(2, "A", "", 2, digest(1)), handMade(3, "B", "A", 3, digest(2))},
       {}},
      {"starts at v2",
       {handMade(2, "A", "", 1, digest(1))},
       {"the chain starts at v2, not v1", "the supersedes referrer of v2 names " + digest(1) + ", not v1"}},
      {"versions 1, 2, 4",
       {handMade(1, "A", "", 1, ""), handMade(2, "A", "", 2, digest(1)), handMade(4, "A", "", 3, digest(2))},
       {"v4 follows v2: a version is missing", "the supersedes referrer of v4 names " + digest(3) + ", not v3"}},
      {"equal signing times",
       {handMade(1, "A", "", 1, ""), handMade(2, "A", "", 1, digest(1))},
       {"v2 is signed at 2026-01-01T00:01:00Z, not after v1, signed at 2026-01-01T00:01:00Z"}},
      {"in the future", {handMade(1, "A", "", 61, "")},
       {"v1 is signed at 2026-01-01T01:01:00Z, which is in the future"}},
      {"v1 that supersedes something", {handMade(1, "A", "", 1, digest(7))},
       {"v1 was signed to supersede " + digest(7) + ", but it is the first bundle"}},
      {"a second change of system",
       {handMade(1, "A", "", 1, ""), handMade(2, "B", "A", 2, digest(1)), handMade(3, "C", "B", 3, digest(2))},
       {"v3 changes the system again, from B to C; the chain changed it at v2"}},
      {"a change of system that is not declared",
       {handMade(1, "A", "", 1, ""), handMade(2, "C", "", 2, digest(1))}, {"v2 is for the system C, not A"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got = linked(c.bundles);
    EXPECT_EQ(got, c.want) << c.name;
  }
  std::vector<bundle> changed{handMade(1, "A", "", 1, ""), handMade(2, "B", "A", 2, digest(1))};
  ASSERT_NE(changedAt(changed), nullptr);
  EXPECT_EQ(changedAt(changed)->version, 2);
  std::vector<bundle> zero{handMade(1, "A", "", 1, ""), handMade(0, "A", "", 2, "")};
  checkChain(zero, {}, now);
  EXPECT_EQ(zero[1].chain.front(), "index.json lists it without a version, so it is the newest and is refused");
}

TEST_F(PoliciesBundles, TheCacheReadsOnlyWhatChanged) {
  Decided();
  clock_ += std::chrono::hours(1);
  Sign();  // signed an hour ahead of the clock the reads below use
  clock_ -= std::chrono::hours(1);
  Put(tmp_ + "/home/keys/bo.jwk", keys::PublicJWK(std::string(32, 'b')));  // a changed key folder
  const std::vector<bundle> first = Chain();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].chain.size(), 1u);
  EXPECT_NE(first[0].chain[0].find("which is in the future"), std::string::npos);
  const int64_t decoded = bundleDecodes();
  Chain();
  EXPECT_EQ(bundleDecodes(), decoded);
  Put(tmp_ + "/home/keys/cy.jwk", keys::PublicJWK(std::string(32, 'c')));
  Chain();
  EXPECT_EQ(bundleDecodes(), decoded + 1);
  clock_ += std::chrono::minutes(30);
  Chain();
  EXPECT_EQ(bundleDecodes(), decoded + 1);
  clock_ += std::chrono::minutes(32);
  EXPECT_TRUE(Chain()[0].verifies());
  EXPECT_EQ(bundleDecodes(), decoded + 2);
}

TEST_F(PoliciesBundles, RollingForward) {
  Decided();
  const Map v1 = Sign();
  // Retire nothing, but change the draft: waive one row instead.
  const std::string id = Rows().at(0).Get("row_id").asString();
  ASSERT_TRUE(signOff(*api_, g_, id, json(R"({"decision":"waive","rationale":"later"})"),
                      revisionOf(DocOf("controls.yaml")))
                  .ok());
  Sign();
  auto newestRefused = rollForward(*api_, g_, 2, "back", std::nullopt);
  EXPECT_EQ(newestRefused.error().message(), "v2 is the newest bundle; only an older bundle can be rolled forward to");
  EXPECT_EQ(jsonhttp::StatusOf(newestRefused.error()), 409);

  const int64_t revision = revisionOf(DocOf("controls.yaml"));
  clock_ += std::chrono::minutes(1);
  auto v3 = rollForward(*api_, g_, 1, "back to the approved set", revision);
  ASSERT_TRUE(v3.ok()) << v3.error().message();
  EXPECT_EQ(v3->Get("name").asString(), "v3");
  EXPECT_EQ(v3->Get("controls_revision").asInt64(), revision + 1);
  const Map m1 = Manifest(v1.Get("digest").asString()), m3 = Manifest(v3->Get("digest").asString());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m1.Get("layers").asList()[i].asMap().Get("digest").asString(),
              m3.Get("layers").asList()[i].asMap().Get("digest").asString());
  }
  EXPECT_TRUE(v3->Get("verification").asMap().Get("ok").asBool());
  const Map row = Rows().at(0);
  EXPECT_EQ(row.Get("sign_off").asMap().Get("decision").asString(), "approve");
  EXPECT_FALSE(row.Has("decision"));
  EXPECT_EQ(revisionOf(DocOf("controls.yaml")), revision + 1);
}

TEST_F(PoliciesBundles, SigningInTheSameSecondWaitsForTheNext) {
  Decided();
  api_->now = [] { return std::chrono::system_clock::now(); };
  auto a = sign(*api_, g_, revisionOf(DocOf("controls.yaml")), "");
  auto b = sign(*api_, g_, revisionOf(DocOf("controls.yaml")), "");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_LT(a->Get("createdAt").asString(), b->Get("createdAt").asString());
  EXPECT_TRUE(b->Get("verification").asMap().Get("ok").asBool());
}

TEST(PoliciesSigning, SmallServices) {
  const std::vector<Map> rows{json(R"({"row_id":"a","mechanism":"policy","decision":{"kind":"accepted","by":"ana","at":"t"}})"),
                              json(R"({"row_id":"b","mechanism":"gate","provenance":{"kind":"officer"},
                                       "definition":{"vexa_runtime":{"x":1},"name":"from definition"},
                                       "decision":{"kind":"removed","note":"n"}})")};
  EXPECT_EQ(govdoc::toJSON(Value(rowsAsTyped(rows))),
            R"([{"row_id":"a","mechanism":"gate","decision":{"kind":"accepted","by":"ana","at":"t"},"signed_mechanism":"policy"},)"
            R"({"row_id":"b","mechanism":"gate","provenance":{"kind":"officer"},"definition":{"vexa_runtime":{"x":1},"name":"from definition"},"decision":{"kind":"removed","note":"n"}}])");
  EXPECT_EQ(govdoc::toJSON(Value(rowList(draftRows(rows)))),
            R"([{"row_id":"a","mechanism":"policy","sign_off":{"decision":"approve","reviewer":"ana","at":"t"}},)"
            R"({"row_id":"b","mechanism":"gate","provenance":{"kind":"officer"},"vexa_runtime":{"x":1},"name":"from definition",)"
            R"("sign_off":{"decision":"","reviewer":null,"at":null,"rationale":"n"}}])");
  EXPECT_EQ(refuseSigningTime(json(R"({"simulated":false})")).error().message(),
            "signedAt and simulated are not accepted: a bundle is signed now");
  EXPECT_TRUE(refuseSigningTime(json(R"({"note":"x"})")).ok());
}

TEST_F(PoliciesBundles, OverviewAndDerivedDocuments) {
  ASSERT_EQ(mkdir((root_ + "/governance").c_str(), 0755), 0);
  auto empty = buildOverview(*api_, g_, pinned{});
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(govdoc::toJSON(*empty),
            R"({"project":{"root":")" + root_ + R"(","matrix_id":"shop","system_id":"shop","controls_revision":0,)"
            R"("survey_revision":0,"signed_bundles":0},"corpus":{"version":null,"sha256":null,"reconciled":null,)"
            R"("regulation_count":0,"control_count":0},"local":{"derived":0,"chosen":0,"inherited":0,"authored":0,)"
            R"("retired":0,"live_total":0,"signed_off":0},"corpus_history":[],"signed_bundles_detail":[],)"
            R"("survey_system":{"name":null,"purpose":null,"mode":null,"answers_count":0}})");
  std::system(("rm -rf '" + root_ + "/governance'").c_str());

  Decided();
  Sign();
  Sign();
  PutGov("controls.yaml",
         "revision: 3.9\nrows:\n"
         "- {row_id: d1, provenance: {kind: derived}, sign_off: {decision: approve}}\n"
         "- {row_id: d2, provenance: {kind: derived}, sign_off: {decision: waive}}\n"
         "- {row_id: x, provenance: {kind: officer}, sign_off: null}\n"
         "- {row_id: y, provenance: {kind: retired}, sign_off: {decision: approve}}\n");
  auto o = buildOverview(*api_, g_, Pinned());
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(govdoc::toJSON(o->Get("local")),
            R"({"derived":2,"chosen":0,"inherited":0,"authored":1,"retired":1,"live_total":3,"signed_off":2})");
  const List detail = o->Get("signed_bundles_detail").asList();
  ASSERT_EQ(detail.size(), 2u);
  EXPECT_EQ(detail[0].asMap().Get("name").asString(), "v2");
  EXPECT_EQ(o->Get("project").asMap().Get("controls_revision").asInt64(), 3);

  pinned p;
  p.corpus.controls = {json(R"({"id":"C1","title":null,"summary":"s","article":"5"})")};
  p.baselineFacts = {"a", "c"};
  const Map d = buildDerived(p,
                             {json(R"({"corpus_ref":"C1","name":"Named","mechanism":"gate","row_id":"r1"})"),
                              json(R"({"corpus_ref":"C9","name":"Other","rationale":"why","row_id":"r2"})")},
                             {}, {"b", "a"});
  EXPECT_EQ(govdoc::toJSON(d),
            R"({"corpus_version":null,"corpus_control_count":1,"rows":[)"
            R"({"id":"C1","title":null,"summary":"s","framework":"","article":"5","mechanism":"gate","row_id":"r1"},)"
            R"({"id":"C9","title":"Other","summary":"why","framework":"","article":null,"mechanism":null,"row_id":"r2"}],)"
            R"("needed_facts":[],"required_facts":["a","b","c"],"baseline_required_facts":["a","c"]})");
}

TEST_F(PoliciesBundles, TheSystemChangesOnceAndTheClockMustMoveOn) {
  Decided();
  Sign();
  g_.id = "shop-2";
  Sign();
  const std::vector<bundle> chain = Chain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[1].previousSystem(), "shop");
  EXPECT_TRUE(chain[1].verifies());

  g_.id = "shop-3";
  clock_ += std::chrono::minutes(1);
  auto again = sign(*api_, g_, revisionOf(DocOf("controls.yaml")), "");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "controls.yaml has 1 problem");
  EXPECT_EQ(govdoc::toJSON(httpExtraOf(again.error())),
            R"({"errors":["the draft is for the system shop-3, but the signed bundles are for shop-2, and the chain )"
            R"(already changed its system at v2"]})");

  g_.id = "shop-2";
  clock_ -= std::chrono::hours(1);
  auto early = sign(*api_, g_, revisionOf(DocOf("controls.yaml")), "");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(jsonhttp::StatusOf(early.error()), 409);
  EXPECT_EQ(early.error().message(),
            "the clock reads 2026-12-17T08:36:20Z, not after v2's signing time 2026-12-17T09:35:20Z");
  EXPECT_EQ(Chain().size(), 2u);
}

}  // namespace
}  // namespace vexa::companion::policies::testing
