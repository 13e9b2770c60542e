// Sign-offs of a bundle's two sections: detached JSON Web Signatures made with a signer's
// Ed25519 key, which is made on first use in the console's keys folder. A sign-off verifies
// only against a key that folder holds; what it proves is that this machine trusts the key,
// not who the declared signer is.
#include <dirent.h>
#include <sys/stat.h>

#include <mutex>

#include "internal/base/base64.h"
#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/json.h"
#include "internal/keys/ed25519.h"
#include "internal/process/git.h"

namespace vexa::companion::policies {

using govdoc::Map;
using govdoc::Value;

namespace {

constexpr const char* kSignoffType = "application/vnd.vexa.zvk.signoff+jws";

std::mutex& keysMu() {
  static std::mutex mu;
  return mu;
}

// The subject with every character outside [A-Za-z0-9._@+-] as one "_", however many bytes it
// takes: no subject can name a path.
std::string safeFileName(const std::string& subject) {
  std::string out;
  for (size_t i = 0; i < subject.size();) {
    const auto c = static_cast<unsigned char>(subject[i]);
    const size_t n = utf8Width(c);
    const bool safe = n == 1 && (std::isalnum(c) != 0 || c == '.' || c == '_' || c == '@' || c == '+' || c == '-');
    out += safe ? static_cast<char>(c) : '_';
    i += n;
  }
  return out.empty() ? "_" : out;
}

std::string headerText(const Map& m, const char* name) { return govdoc::str(m.Get(name)); }

}  // namespace

std::string sectionRole(const std::string& section) { return section == "matrix" ? "risk-team" : "control-owner"; }

std::string unixISO(int64_t seconds) {
  return FormatRFC3339(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

Result<std::string> signSection(const std::string& subject, const std::string& priv, const std::string& section,
                                const descriptor& layer, std::string_view payload, const bundleFacts& facts) {
  const std::string pub = keys::Ed25519Public(priv);
  auto jwk = govdoc::decodeJSON(keys::PublicJWK(pub));
  Map header = govdoc::obj(
      "alg", "EdDSA", "kid", keys::Thumbprint(pub), "jwk", jwk.ok() ? *jwk : Value(), "typ", kSignoffType,
      "io.vexa.zvk.section", section, "io.vexa.zvk.section-digest", layer.digest, "io.vexa.zvk.config-digest",
      facts.configDigest, "io.vexa.zvk.derivation-digest", facts.derivationDigest, "io.vexa.zvk.signer",
      govdoc::obj("subject", subject, "role", sectionRole(section), "trust", "local"), "iat", facts.createdAt);
  std::string canonical;
  VEXA_CHECK(govdoc::appendCanonical(canonical, header));
  const std::string protectedText = EncodeBase64URL(canonical);
  VEXA_TRY(std::string sig, keys::Ed25519Sign(priv, protectedText + "." + EncodeBase64URL(payload)));
  std::string doc;
  VEXA_CHECK(govdoc::appendCanonical(doc, govdoc::obj("protected", protectedText, "signature", EncodeBase64URL(sig))));
  return doc;
}

verified verifySection(const std::string& section, std::string_view document, std::string_view payload,
                       const std::set<std::string>& trusted, const descriptor& layer, const bundleFacts& facts) {
  verified out;
  const std::string label = "the " + section + " sign-off";
  auto doc = parseJSONObject(document);
  if (!doc || !doc->Get("protected").isString() || doc->Get("protected").asString().empty()) {
    out.problems.push_back(label + " is not a JWS in JSON serialization");
    return out;
  }
  const std::string protectedText = doc->Get("protected").asString();
  std::string headerBytes;
  std::optional<Map> header;
  if (DecodeBase64URL(protectedText, &headerBytes)) header = parseJSONObject(headerBytes);
  if (!header) {
    out.problems.push_back(label + "'s protected header cannot be read");
    return out;
  }
  out.header = *header;
  const Map jwk = mapOr(header->Get("jwk"));
  auto isText = [](const Value& v, const char* want) { return v.isString() && v.asString() == want; };
  std::string x;
  if (!isText(header->Get("alg"), "EdDSA") || !isText(jwk.Get("kty"), "OKP") || !isText(jwk.Get("crv"), "Ed25519") ||
      !DecodeBase64URL(govdoc::str(jwk.Get("x")), &x) || x.size() != 32) {
    out.problems.push_back(label + " is not signed with an Ed25519 key (alg EdDSA)");
    return out;
  }
  const std::string thumb = keys::Thumbprint(x);
  if (!header->Get("kid").isString() || header->Get("kid").asString() != thumb) {
    out.problems.push_back(label + "'s kid is not the thumbprint of its key");
  }
  if (trusted.count(thumb) == 0) {
    out.problems.push_back(label + " is signed with a key this machine does not trust: a sign-off verifies only "
                                   "against a key in the console's keys folder, a signing key made here or another "
                                   "signer's public key");
  }
  if (const std::string found = headerText(*header, "io.vexa.zvk.section"); found != section) {
    out.problems.push_back(Sprintf("%s signs the section %q", label, found));
  }
  if (const std::string found = headerText(*header, "io.vexa.zvk.section-digest"); found != layer.digest) {
    out.problems.push_back(Sprintf("%s names the digest %s, not the layer's %s", label, found, layer.digest));
  }
  if (const std::string found = headerText(*header, "io.vexa.zvk.config-digest"); found != facts.configDigest) {
    out.problems.push_back(Sprintf("%s covers the config %s, not the bundle's %s", label, found, facts.configDigest));
  }
  if (const std::string found = headerText(*header, "io.vexa.zvk.derivation-digest"); found != facts.derivationDigest) {
    out.problems.push_back(
        Sprintf("%s covers the derivation %s, not the bundle's %s", label, found, facts.derivationDigest));
  }
  int64_t iat = 0;
  if (!govdoc::asInt(header->Get("iat"), &iat)) {
    out.problems.push_back(label + " has no iat");
  } else if (facts.createdKnown && iat != facts.createdAt) {
    out.problems.push_back(Sprintf("%s was signed at %s (iat), not when its bundle was created, %s", label,
                                   unixISO(iat), unixISO(facts.createdAt)));
  }
  // The input is the protected text exactly as written: never a header encoded again.
  std::string sig;
  if (!DecodeBase64URL(govdoc::str(doc->Get("signature")), &sig) ||
      !keys::Ed25519Verify(x, protectedText + "." + EncodeBase64URL(payload), sig)) {
    out.problems.push_back(label + "'s signature does not verify");
  }
  return out;
}

std::string keyFile(const std::string& consoleHome, const std::string& subject) {
  return fsutil::CleanPath(consoleHome + "/keys/" + safeFileName(subject) + ".jwk");
}

Result<void> writePrivateFile(const std::string& path, std::string_view bytes) {
  const std::string dir = path.substr(0, path.find_last_of('/'));
  VEXA_CHECK(fsutil::MkdirAll(dir, 0700));
  struct stat st {};
  // The keys folder is the console's own: a folder others can enter is closed before a private
  // key goes into it.
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return Errorf("cannot close the keys folder %s to other users", dir);
  }
  return fsutil::WriteAtomic(path, bytes, 0600);
}

Result<std::string> signingKey(const std::string& consoleHome, const std::string& subject) {
  std::lock_guard<std::mutex> hold(keysMu());
  const std::string path = keyFile(consoleHome, subject);
  if (!existsAt(path)) {
    VEXA_TRY(std::string key, keys::NewEd25519());
    VEXA_CHECK(writePrivateFile(path, keys::PrivateJWK(key)));
    return key;
  }
  VEXA_TRY(std::string bytes, govdoc::readRegularFile(path));
  auto key = keys::KeyFromJWK(bytes);
  if (!key) return Errorf("the signing key %s is not an Ed25519 private JWK", path);
  return *key;
}

std::set<std::string> trustedKeys(const std::string& keysDir) {
  std::set<std::string> out;
  if (keysDir.empty()) return out;
  DIR* d = ::opendir(keysDir.c_str());
  if (d == nullptr) return out;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot) != ".jwk") continue;
    const std::string path = keysDir + "/" + name;
    if (isRealDir(path)) continue;
    auto bytes = govdoc::readRegularFile(path);
    if (!bytes.ok()) continue;
    if (auto priv = keys::KeyFromJWK(*bytes)) {
      out.insert(keys::Thumbprint(keys::Ed25519Public(*priv)));
    } else if (auto pub = keys::PublicKeyFromJWK(*bytes)) {
      out.insert(keys::Thumbprint(*pub));
    }
  }
  return out;
}

std::function<std::string(const std::string& project)> signerSubject = [](const std::string& project) {
  // Through the safe runner only: a project may be someone else's clone, whose own git
  // configuration must never get to run a program here.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
  auto out = process::Git(ctx, project, {"config", "--get", "user.email"});
  cancel();
  if (out.ok()) {
    std::string email(text::TrimSpace(*out));
    if (!email.empty()) return email;
  }
  return LocalUser();
};

}  // namespace vexa::companion::policies
