// `vexa services jwks generate` and `migrate`: key set documents written into project secrets of
// type "jwks" and keysets pointed at them. Secrets are created first and the service written once
// at the end; a failure names the secrets already made so that the user can remove them. Key
// material goes only into the secrets.
#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/uuid.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/resource_opts.h"
#include "internal/jwtcmd/parts.h"
#include "internal/keys/jwt.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/services_commands.h"

namespace vexa::jwtcmd {

namespace k = kinds::v1alpha1;
using client::region::ConfiguredK8sClient;

namespace {

constexpr const char* kJwksKey = "jwks.json";

// The document a service reads, wiped once sent.
struct WipedText {
  std::string text;
  ~WipedText() { keys::Cleanse(text); }
};

Result<void> generateJWKS(const std::string& algorithm, const std::string& keyID, WipedText& out) {
  std::vector<keys::JWK> set(1);
  keys::JWK& jwk = set[0];
  jwk.kid = keyID;
  jwk.alg = algorithm;
  if (algorithm == "RS256" || algorithm == "RS384" || algorithm == "RS512") {
    auto key = keys::GenerateRSAKey(2048);
    if (!key.ok()) return Errorf("error generating RSA key: %w", key.error());
    jwk.key = *key;
  } else if (algorithm == "ES256" || algorithm == "ES384" || algorithm == "ES512") {
    int bits = algorithm == "ES256" ? 256 : algorithm == "ES384" ? 384 : 521;
    auto key = keys::GenerateECDSAKey(bits);
    if (!key.ok()) return Errorf("error generating ECDSA key: %w", key.error());
    jwk.key = *key;
  } else if (algorithm == "EdDSA") {
    auto key = keys::GenerateEd25519Key();
    if (!key.ok()) return Errorf("error generating EdDSA key: %w", key.error());
    jwk.key = *key;
  } else if (algorithm == "HS256" || algorithm == "HS384" || algorithm == "HS512") {
    std::size_t n = algorithm == "HS256" ? 32 : algorithm == "HS384" ? 48 : 64;
    auto bytes = keys::RandomBytes(n);
    if (!bytes.ok()) return Errorf("error generating HMAC key: %w", bytes.error());
    jwk.symmetric = true;
    jwk.secret = std::move(*bytes);
  } else {
    return Errorf("unsupported algorithm for JWKS generation: %s", algorithm);
  }
  VEXA_TRY(out.text, keys::WriteJWKS(set));
  return Ok();
}

Result<void> createJwksSecret(ConfiguredK8sClient& k8s, const std::string& name, const std::string& document,
                              bool labelled) {
  k::PelmoSecret secret;
  secret.metadata.name = name;
  secret.metadata.namespace_ = k8s.Namespace();
  if (labelled) secret.metadata.labels[kGeneratedForLabel] = name;
  secret.spec.type = "jwks";
  secret.spec.data[kJwksKey] = document;
  auto created = k8s.CreatePelmoSecret(secret);
  keys::Cleanse(secret.spec.data[kJwksKey]);
  return created;
}

struct generateKeysetOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  std::string algorithm;
  std::string keyID;
  std::string secret;
  std::string issuer;
  std::vector<std::string> allowedAlgorithms;
  std::string refreshInterval;
  std::string refreshStored;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    // The pre-run's own "--algorithm is required" comes first; the mark is for help and
    // completion.
    f.String(&algorithm, "algorithm", "",
             "The algorithm for the generated key (HMD5, HS224, HS256, HS384, HS512, RS256, RS384, RS512, ES256, "
             "ES384, ES512, EdDSA).")
        .Required();
    f.String(&keyID, "key-id", "", "The key ID (kid) to embed in the generated JWK. Defaults to a random UUID.");
    f.String(&secret, "secret", "", "Name of the Vexa secret to create (defaults to the key ID).");
    f.String(&issuer, "issuer", "", "Issuer of tokens validated by this keyset.");
    f.StringArray(&allowedAlgorithms, "allowed-algorithms", {}, "List of algorithms to allow for this keyset.");
    f.String(&refreshInterval, "refresh-interval", "", "How often to refresh the keyset (e.g. 1h, 30m).");
  }

  Result<void> validate() {
    VEXA_CHECK(resolve());
    if (algorithm.empty()) return Error("--algorithm is required");
    if (!keys::IsJwtAlgorithm(algorithm)) return Errorf("algorithm '%s' is unknown", algorithm);
    VEXA_CHECK(validateAllowedAlgorithms(allowedAlgorithms));
    VEXA_TRY(refreshStored, parseRefreshInterval(refreshInterval));
    return Ok();
  }

  Result<void> run(const std::string& service) {
    VEXA_TRY(auto print, env().Print());
    return withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
      auto found = servicescmd::getNonDeletedService(k8s, service);
      if (!found.ok()) return Errorf("service '%s' not found", service);
      k::PelmoService& svc = *found;
      VEXA_CHECK(validateAndUpdateResourceSync(&svc));
      std::string kid = keyID.empty() ? NewUUIDv4() : keyID;
      WipedText document;
      VEXA_CHECK(generateJWKS(algorithm, kid, document));
      std::string secretName = secret.empty() ? kid : secret;
      auto created = createJwksSecret(k8s, secretName, document.text, true);
      if (!created.ok()) {
        if (IsAlreadyExists(created.error())) {
          return Errorf("a secret named '%s' already exists; delete it first with 'vexa secret delete %s' or specify "
                        "a different name with --secret",
                        secretName, secretName);
        }
        return created.error();
      }
      if (!svc.spec.jwt) svc.spec.jwt.emplace();
      k::PelmoServiceJwtKeySet set;
      set.issuer = issuer;
      set.secret = k::SecretKeySelector{secretName, kJwksKey, {}};
      set.allowed_algorithms = allowedAlgorithms;
      set.refresh_interval = refreshStored;
      svc.spec.jwt->key_sets.push_back(std::move(set));
      VEXA_CHECK(k8s.UpdatePelmoService(svc));
      print->Infof("Generated JWT keyset. The JWKS (including the private key) is stored in secret '%s'.", secretName);
      return Ok();
    });
  }
};

// The first PEM block of a secret's entry.
Result<keys::PEMBlock> firstBlock(const std::string& pem, const char* missing) {
  auto block = keys::DecodePEM(pem);
  if (!block) return Error(missing);
  return std::move(*block);
}

Result<keys::Key> parseJWKSPrivateKeyPEM(const std::string& pem) {
  VEXA_TRY(keys::PEMBlock block, firstBlock(pem, "failed to decode PEM block from private key"));
  auto pkcs8 = keys::ParsePKCS8PrivateKey(block.bytes);
  if (pkcs8.ok()) return pkcs8;
  auto pkcs1 = keys::ParsePKCS1PrivateKey(block.bytes);
  if (pkcs1.ok()) return pkcs1;
  return Errorf("failed to parse private key (tried PKCS8 and PKCS1): %v", pkcs8.error());
}

Result<keys::Key> parseJWKSPublicKeyPEM(const std::string& pem) {
  VEXA_TRY(keys::PEMBlock block, firstBlock(pem, "failed to decode PEM block from public key"));
  auto key = keys::ParsePKIXPublicKey(block.bytes);
  if (!key.ok()) return Errorf("failed to parse public key: %w", key.error());
  return key;
}

Result<void> jwtKeyToJWK(ConfiguredK8sClient& k8s, const k::PelmoServiceJwtKey& key, keys::JWK& jwk) {
  jwk.kid = key.key_id;
  jwk.alg = key.algorithm;
  if (!key.hmac_secret_literal.empty()) {
    std::string bytes;
    if (!DecodeBase64(key.hmac_secret_literal, &bytes)) {
      return Errorf("failed to decode HmacSecretLiteral for key '%s': %w", key.key_id,
                    Error("the text is not standard base64"));
    }
    jwk.symmetric = true;
    jwk.secret = std::move(bytes);
    return Ok();
  }
  std::string name = key.secret ? key.secret->name : std::string();
  if (name.empty()) return Errorf("key '%s' has no secret reference or HmacSecretLiteral", key.key_id);
  auto secret = k8s.GetPelmoSecret(name);
  if (!secret.ok()) return Errorf("failed to fetch secret '%s' for key '%s': %w", name, key.key_id, secret.error());
  auto& data = secret->spec.data;
  struct Wipe {
    std::map<std::string, std::string>& data;
    ~Wipe() {
      for (auto& [n, v] : data) keys::Cleanse(v);
    }
  } wipe{data};
  if (secret->spec.type == "symmetric") {
    auto it = data.find("secret.key");
    if (it == data.end()) return Errorf("symmetric secret '%s' missing 'secret.key'", name);
    jwk.symmetric = true;
    jwk.secret = it->second;
    return Ok();
  }
  if (secret->spec.type == "asymmetric") {
    if (auto it = data.find("private.key"); it != data.end()) {
      auto parsed = parseJWKSPrivateKeyPEM(it->second);
      if (!parsed.ok()) return Errorf("failed to parse private key from secret '%s': %w", name, parsed.error());
      jwk.key = *parsed;
      return Ok();
    }
    if (auto it = data.find("public.key"); it != data.end()) {
      auto parsed = parseJWKSPublicKeyPEM(it->second);
      if (!parsed.ok()) return Errorf("failed to parse public key from secret '%s': %w", name, parsed.error());
      jwk.key = *parsed;
      return Ok();
    }
    return Errorf("asymmetric secret '%s' has neither 'private.key' nor 'public.key'", name);
  }
  return Errorf("secret '%s' has unsupported type '%s' for migration", name, secret->spec.type);
}

struct issuerGroup {
  std::string issuer;
  std::vector<const k::PelmoServiceJwtKey*> keys;
};

struct migrateJwksOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  std::string secretPrefix;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    f.String(&secretPrefix, "secret-prefix", "", "Prefix for generated JWKS secret names (defaults to service name).");
  }
  Result<void> validate() { return resolve(); }

  Result<void> run(const std::string& service) {
    VEXA_TRY(auto print, env().Print());
    return withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
      VEXA_TRY(k::PelmoService svc, servicescmd::getNonDeletedService(k8s, service));
      VEXA_CHECK(validateAndUpdateResourceSync(&svc));
      if (!svc.spec.jwt || svc.spec.jwt->keys.empty()) {
        print->Infof("No JWT keys to migrate for service '%s'.", service);
        return Ok();
      }
      if (!svc.spec.jwt->key_sets.empty()) {
        return Errorf("service '%s' already has JWKS keysets configured; remove them before migrating", service);
      }
      std::string prefix = secretPrefix.empty() ? service : secretPrefix;
      std::vector<issuerGroup> groups;
      for (const auto& key : svc.spec.jwt->keys) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const issuerGroup& g) { return g.issuer == key.issuer; });
        if (it == groups.end()) {
          groups.push_back({key.issuer, {}});
          it = groups.end() - 1;
        }
        it->keys.push_back(&key);
      }
      std::vector<std::string> created;
      std::vector<k::PelmoServiceJwtKeySet> keySets;
      for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<keys::JWK> set(groups[g].keys.size());
        for (std::size_t i = 0; i < set.size(); ++i) {
          auto converted = jwtKeyToJWK(k8s, *groups[g].keys[i], set[i]);
          if (!converted.ok()) {
            return Errorf("failed to convert key '%s': %w", groups[g].keys[i]->key_id, converted.error());
          }
        }
        WipedText document;
        auto written = keys::WriteJWKS(set);
        if (!written.ok()) return Errorf("failed to marshal JWKS: %w", written.error());
        document.text = std::move(*written);
        std::string name = groups.size() == 1 ? prefix + "-jwks" : Sprintf("%s-jwks-%d", prefix, g + 1);
        auto made = createJwksSecret(k8s, name, document.text, false);
        if (!made.ok()) {
          std::string sofar = text::Join(created, ", ");
          if (IsAlreadyExists(made.error())) {
            std::string msg = Sprintf(
                "secret '%s' already exists; delete it or use --secret-prefix to choose a different name prefix", name);
            if (!created.empty()) msg += Sprintf(" (created so far: %s)", sofar);
            return Error(msg);
          }
          if (!created.empty()) {
            return Errorf("failed to create secret '%s' (created so far: %s): %w", name, sofar, made.error());
          }
          return Errorf("failed to create secret '%s': %w", name, made.error());
        }
        created.push_back(name);
        k::PelmoServiceJwtKeySet keySet;
        keySet.issuer = groups[g].issuer;
        keySet.secret = k::SecretKeySelector{name, kJwksKey, {}};
        keySets.push_back(std::move(keySet));
      }
      std::size_t migratedKeys = svc.spec.jwt->keys.size();
      svc.spec.jwt->keys.clear();
      svc.spec.jwt->key_sets = std::move(keySets);
      auto updated = k8s.UpdatePelmoService(svc);
      if (!updated.ok()) {
        return Errorf("failed to update service (created secrets that need cleanup: %s): %w", text::Join(created, ", "),
                      updated.error());
      }
      print->Infof("Migrated %d JWT key(s) into %d JWKS keyset(s). Created secrets: %s.", migratedKeys,
                   svc.spec.jwt->key_sets.size(), text::Join(created, ", "));
      return Ok();
    });
  }
};

}  // namespace

cli::Command generateKeysetCommand(command::Env& env) {
  return serviceCommand<generateKeysetOpts>(
      env, {.use = "generate [SERVICE]",
            .short_help = "Generate a JWKS key and add it as a keyset to a service.",
            .long_help = "The `vexa service jwks generate` command generates a key set holding one new key, stores "
                         "it as a JWKS secret of the project and configures the service to validate JWTs with that "
                         "keyset.\n\nThe secret holds the full key pair; the service uses the public key for "
                         "validation. A service that issues tokens signed by the generated private key can refer "
                         "to the same secret.",
            .example = "vexa services jwks generate my-service --algorithm RS256 --key-id my-key --issuer "
                       "https://auth.example.org\n"
                       "vexa services jwks generate my-service --algorithm ES256 --key-id signing-key --secret "
                       "my-jwks"});
}

cli::Command migrateJwksCommand(command::Env& env) {
  return serviceCommand<migrateJwksOpts>(
      env, {.use = "migrate [SERVICE]",
            .short_help = "Migrate JWT keys to JWKS keysets.",
            .long_help = "The `vexa service jwks migrate` command migrates the deprecated JWT keys of a service to "
                         "JWKS keysets.\n\nKeys are grouped by issuer: the keys of each issuer are combined into "
                         "one JWKS secret and a matching keyset is added; keys without an issuer form one keyset "
                         "without issuer. The old keys are removed once the migration completes.",
            .example = "vexa services jwks migrate my-service\n"
                       "vexa services jwks migrate my-service --secret-prefix my-prefix"});
}

}  // namespace vexa::jwtcmd
