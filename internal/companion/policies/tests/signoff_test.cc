// Sign-offs and signing keys over a temp console home, and the OCI layout's blobs and index.
#include <sys/stat.h>

#include "internal/companion/policies/tests/workbench_fixture.h"
#include "internal/govdoc/digest.h"
#include "internal/keys/ed25519.h"

namespace vexa::companion::policies::testing {
namespace {

using govdoc::Map;

class PoliciesSignoff : public Workbench {
 protected:
  void SetUp() override {
    Workbench::SetUp();
    home_ = tmp_ + "/home";
    payload_ = R"({"rows":[]})";
    layer_ = descriptor{kBundleLayers[0].mediaType, "", govdoc::DigestOf(payload_), 11, Map::Null()};
    facts_ = {govdoc::DigestOf("config"), govdoc::DigestOf("derivation"), 1797500000, true};
  }
  std::string Sign(const std::string& subject, const std::string& section = "matrix") {
    auto key = signingKey(home_, subject);
    EXPECT_TRUE(key.ok());
    auto doc = signSection(subject, *key, section, layer_, payload_, facts_);
    EXPECT_TRUE(doc.ok());
    return *doc;
  }
  std::vector<std::string> Verify(const std::string& doc, const std::string& section = "matrix",
                                  const std::string& payload = "") {
    return verifySection(section, doc, payload.empty() ? payload_ : payload, trustedKeys(home_ + "/keys"), layer_,
                         facts_)
        .problems;
  }

  std::string home_, payload_;
  descriptor layer_;
  bundleFacts facts_;
};

TEST_F(PoliciesSignoff, KeysAreMadeOnceOwnerOnlyAndNeverReplaced) {
  ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home_ + "/keys").c_str(), 0755), 0);  // too open: closed before a key goes in
  auto a = signingKey(home_, "ana@example.com");
  auto b = signingKey(home_, "ana@example.com");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  struct stat st {};
  ASSERT_EQ(stat((home_ + "/keys/ana@example.com.jwk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home_ + "/keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(slurp(home_ + "/keys/ana@example.com.jwk"), keys::PrivateJWK(*a));

  EXPECT_EQ(keyFile(home_, "../x"), home_ + "/keys/.._x.jwk");
  EXPECT_EQ(keyFile(home_, "a/b c\xC3\xA9"), home_ + "/keys/a_b_c_.jwk");
  EXPECT_EQ(keyFile(home_, ""), home_ + "/keys/_.jwk");

  Put(home_ + "/keys/bad.jwk", R"({"kty":"OKP","crv":"Ed25519","d":"short"})");
  auto bad = signingKey(home_, "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "the signing key " + home_ + "/keys/bad.jwk is not an Ed25519 private JWK");
  EXPECT_EQ(slurp(home_ + "/keys/bad.jwk"), R"({"kty":"OKP","crv":"Ed25519","d":"short"})");
}

TEST_F(PoliciesSignoff, ASignOffVerifiesAndEachTamperingIsNamed) {
  const std::string doc = Sign("ana@example.com");
  auto v = verifySection("matrix", "\n " + doc + " \n", payload_, trustedKeys(home_ + "/keys"), layer_, facts_);
  EXPECT_TRUE(v.problems.empty()) << v.problems.front();
  EXPECT_EQ(govdoc::toJSON(v.header.Get("io.vexa.zvk.signer")),
            R"({"role":"risk-team","subject":"ana@example.com","trust":"local"})");

  // A changed payload byte, the layer descriptor unchanged: only the signature fails.
  EXPECT_EQ(Verify(doc, "matrix", R"({"rows":[1]})"),
            std::vector<std::string>{"the matrix sign-off's signature does not verify"});
  // A matrix sign-off in the enterprise place.
  descriptor other = layer_;
  other.digest = govdoc::DigestOf("other");
  auto swapped = verifySection("enterprise", doc, "other", trustedKeys(home_ + "/keys"), other, facts_).problems;
  EXPECT_EQ(swapped, (std::vector<std::string>{
                         R"(the enterprise sign-off signs the section "matrix")",
                         "the enterprise sign-off names the digest " + layer_.digest + ", not the layer's " + other.digest,
                         "the enterprise sign-off's signature does not verify"}));
  // Another config: the signature itself still holds.
  bundleFacts replaced = facts_;
  replaced.configDigest = govdoc::DigestOf("another config");
  replaced.createdAt += 60;
  EXPECT_EQ(verifySection("matrix", doc, payload_, trustedKeys(home_ + "/keys"), layer_, replaced).problems,
            (std::vector<std::string>{"the matrix sign-off covers the config " + facts_.configDigest +
                                          ", not the bundle's " + replaced.configDigest,
                                      "the matrix sign-off was signed at 2026-12-17T09:33:20Z (iat), not when its "
                                      "bundle was created, 2026-12-17T09:34:20Z"}));

  // A key made on another machine is not trusted until its public half is placed here.
  const std::string homeB = tmp_ + "/elsewhere";
  auto keyB = signingKey(homeB, "bo@example.com");
  ASSERT_TRUE(keyB.ok());
  auto docB = signSection("bo@example.com", *keyB, "matrix", layer_, payload_, facts_);
  const auto foreign = Verify(*docB);
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0].rfind("the matrix sign-off is signed with a key this machine does not trust", 0), 0u);
  Put(home_ + "/keys/bo.jwk", keys::PublicJWK(keys::Ed25519Public(*keyB)));
  EXPECT_TRUE(Verify(*docB).empty());

  for (const auto& [bad, problem] : std::vector<std::pair<std::string, std::string>>{
           {"[]", "the matrix sign-off is not a JWS in JSON serialization"},
           {R"({"protected":""})", "the matrix sign-off is not a JWS in JSON serialization"},
           {R"({"protected":"e30="})", "the matrix sign-off's protected header cannot be read"},
           {R"({"protected":"eyJhbGciOiJSUzI1NiJ9"})", "the matrix sign-off is not signed with an Ed25519 key (alg EdDSA)"},
       }) {
    EXPECT_EQ(Verify(bad), std::vector<std::string>{problem}) << bad;
  }
}

TEST_F(PoliciesSignoff, TrustedKeysReadOnlyJWKFiles) {
  ASSERT_TRUE(signingKey(home_, "ana").ok());
  Put(home_ + "/keys/notes.txt", "x");
  Put(home_ + "/keys/UPPER.JWK", keys::PublicJWK(std::string(32, 'a')));
  ASSERT_EQ(mkdir((home_ + "/keys/dir.jwk").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((home_ + "/keys/pipe.jwk").c_str(), 0600), 0);  // must not hang the read
  EXPECT_EQ(trustedKeys(home_ + "/keys").size(), 1u);
  EXPECT_TRUE(trustedKeys("").empty());
  EXPECT_TRUE(trustedKeys(tmp_ + "/none").empty());
}

TEST_F(PoliciesSignoff, SignerSubjectIsGitsUserEmailElseTheLocalUser) {
  EXPECT_EQ(signerSubject(tmp_), LocalUser());  // not a repository
  ASSERT_EQ(std::system(("git init -q '" + root_ + "' && git -C '" + root_ +
                         "' config user.email ana@example.com").c_str()),
            0);
  EXPECT_EQ(signerSubject(root_), "ana@example.com");
  const char* path = std::getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  setenv("PATH", (tmp_ + "/no-git").c_str(), 1);
  EXPECT_EQ(signerSubject(root_), LocalUser());
  setenv("PATH", saved.c_str(), 1);
}

TEST_F(PoliciesSignoff, LayoutBlobsAndIndex) {
  ASSERT_EQ(mkdir((root_ + "/governance").c_str(), 0755), 0);
  auto d = putBlob(g_, "{}", kMediaEmpty);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->digest, govdoc::DigestOf("{}"));
  const std::string path = root_ + "/governance/signed/blobs/sha256/" + d->digest.substr(7);
  EXPECT_EQ(slurp(path), "{}");
  auto j = putJSON(g_, govdoc::obj("b", 1, "a", 2), kMediaConfig);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(readBlob(g_, *j, "the config").bytes, R"({"a":2,"b":1})");
  ASSERT_TRUE(appendIndex(g_, {*d}).ok());
  ASSERT_TRUE(appendIndex(g_, {*j}).ok());
  EXPECT_EQ(slurp(root_ + "/governance/signed/oci-layout"), R"({"imageLayoutVersion":"1.0.0"})");
  EXPECT_EQ(slurp(root_ + "/governance/signed/index.json"),
            R"({"manifests":[{"digest":")" + d->digest +
                R"(","mediaType":"application/vnd.oci.empty.v1+json","size":2},{"digest":")" + j->digest +
                R"(","mediaType":"application/vnd.vexa.zvk.manifest.v1+json","size":13}],)"
                R"("mediaType":"application/vnd.oci.image.index.v1+json","schemaVersion":2})");
  EXPECT_EQ(manifests(g_)->size(), 2u);

  descriptor longer = *d;
  longer.size = 1;
  descriptor upper = *d;
  upper.digest = "sha256:" + std::string(64, 'A');
  descriptor missing = *d;
  missing.digest = govdoc::DigestOf("nothing");
  EXPECT_EQ(readBlob(g_, longer, "the config").problem, "the config is 2 bytes, not the 1 its descriptor says");
  EXPECT_EQ(readBlob(g_, upper, "the manifest").problem,
            "the manifest names \"" + upper.digest + "\", which is not a sha256 digest");
  EXPECT_EQ(readBlob(g_, missing, "the manifest").problem, "the manifest is missing (" + missing.digest + ")");
  Put(path, "{ }");
  EXPECT_EQ(readBlob(g_, *d, "the layer x").problem, "the layer x does not match its digest " + d->digest);
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_NE(readBlob(g_, *d, "the layer x").problem.find("is not a regular file"), std::string::npos);

  for (const char* index : {"[]", R"({"manifests":null})"}) {
    PutGov("signed/index.json", index);
    EXPECT_EQ(manifests(g_).error().message(),
              "governance/signed/index.json is not an OCI image index: it has no manifests list");
  }
  PutGov("signed/index.json", R"({"manifests":[1,{"digest":"d"},{"digest":"d","size":1.5},{"digest":"d","size":3}]})");
  EXPECT_EQ(manifests(g_)->size(), 1u);
}

}  // namespace
}  // namespace vexa::companion::policies::testing
