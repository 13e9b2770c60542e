// `vexa services jwts`: the single JWT keys of a service, each naming an algorithm, an optional
// issuer and a project secret with the key material, and `generate`, which makes that material.
// The service is read, changed in memory and written back once, after every check.
#include "internal/base/format.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/resource_opts.h"
#include "internal/jwtcmd/jwt_commands.h"
#include "internal/jwtcmd/parts.h"
#include "internal/keys/jwt.h"
#include "internal/printer/printer.h"
#include "internal/printer/resources.h"
#include "internal/servicescmd/services_commands.h"

namespace vexa::jwtcmd {

namespace k = kinds::v1alpha1;
using client::region::ConfiguredK8sClient;

bool IsAlreadyExists(const Error& err) {
  const auto* status = As<client::region::StatusErrorDetail>(err);
  return status != nullptr && (status->reason == "AlreadyExists" || status->code == 409);
}

cli::Command listAlgorithmsCommand(command::Env& env) {
  return cli::Command({
      .use = "list-algorithms",
      .short_help = "List all the supported JWT algorithms.",
      .long_help = "List all the supported JWT algorithms.",
      .args = cli::NoArgs(),
      .run = [&env](cli::Command&, const cli::Args&) -> Result<void> {
        VEXA_TRY(auto print, env.Print());
        std::vector<printer::JwtAlgorithmName> names;
        for (std::string_view a : keys::allJwtAlgorithms) names.push_back({std::string(a)});
        return print->Object(printer::Output::Records(names));
      },
  });
}

namespace {

enum class Verb { kAdd, kRemove, kList, kUpdate, kGenerate };

struct jwtOptions : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  std::string keyID;
  std::string issuer;
  std::string algorithm;
  std::string secret;

  void addFlags(cli::FlagSet& f, Verb verb) {
    singleRegionResourceOpts::addFlags(f);
    if (verb == Verb::kList) return;
    f.String(&keyID, "key-id", "", "A unique key id.");
    if (verb == Verb::kRemove) return;
    f.String(&issuer, "issuer", "", "The name of the issuer to validate/sign messages for.");
    f.String(&algorithm, "algorithm", "",
             "The JWT algorithm to use, use vexa service jwt list-algorithms to list supported algorithms.");
    cli::Flag& s = f.String(&secret, "secret", "",
                            verb == Verb::kGenerate ? "Name given to the generated secret."
                                                    : "A symmetric or asymmetric secret reference.");
    // The pre-run's own "--secret is required" comes first; the mark keeps help and completion
    // telling the truth.
    if (verb == Verb::kAdd) s.Required();
  }

  Result<void> validate(Verb verb) {
    VEXA_CHECK(resolve());
    if (verb == Verb::kList) return Ok();
    if (keyID.empty()) return Error("--key-id is required");
    if (!algorithm.empty() && !keys::IsJwtAlgorithm(algorithm)) return Errorf("algorithm '%s' is unknown", algorithm);
    if (algorithm.empty() && (verb == Verb::kAdd || verb == Verb::kGenerate)) return Error("--algorithm is required");
    if (secret.empty() && verb == Verb::kAdd) return Error("--secret is required");
    if (verb == Verb::kUpdate && algorithm.empty() && issuer.empty() && secret.empty()) {
      return Error("at least one of --algorithm, --issuer or --secret must be specified to update");
    }
    return Ok();
  }
};

Result<void> validateJwtSecretMatchesAlgorithm(ConfiguredK8sClient& k8s, const std::string& name,
                                               const std::string& algorithm) {
  auto secret = k8s.GetPelmoSecret(name);
  if (!secret.ok()) {
    if (client::region::IsNotFound(secret.error())) return Errorf("secret %s not found", name);
    return secret.error();
  }
  const std::string& type = secret->spec.type;
  if (keys::IsSymmetricJwtAlgorithm(algorithm)) {
    if (type != "symmetric") {
      return Errorf("a symmetric secret is needed with algorithm %s, but secret %s has type %s", algorithm, name, type);
    }
  } else if (type != "asymmetric") {
    return Errorf("an asymmetric secret is needed with algorithm %s, but secret %s has type %s", algorithm, name, type);
  }
  return Ok();
}

// The position of the last key with this id.
std::optional<std::size_t> findKey(const k::PelmoService& svc, const std::string& keyID) {
  std::optional<std::size_t> at;
  if (!svc.spec.jwt) return at;
  for (std::size_t i = 0; i < svc.spec.jwt->keys.size(); ++i) {
    if (svc.spec.jwt->keys[i].key_id == keyID) at = i;
  }
  return at;
}

bool hasKey(const k::PelmoService& svc, const std::string& keyID) {
  if (!svc.spec.jwt) return false;
  for (const auto& key : svc.spec.jwt->keys) {
    if (key.key_id == keyID) return true;
  }
  return false;
}

k::PelmoServiceJwtKey newKey(const jwtOptions& o, const std::string& secretName) {
  k::PelmoServiceJwtKey key;
  key.key_id = o.keyID;
  key.algorithm = o.algorithm;
  key.issuer = o.issuer;
  key.secret = k::LocalObjectReference{secretName, {}};
  return key;
}

struct GeneratedSecret {
  std::string type;
  std::map<std::string, std::string> data;
  ~GeneratedSecret() {
    for (auto& [name, value] : data) keys::Cleanse(value);
  }
};

std::size_t hmacBytes(const std::string& algorithm) {
  if (algorithm == "HMD5") return 16;
  if (algorithm == "HS224") return 28;
  if (algorithm == "HS384") return 48;
  if (algorithm == "HS512") return 64;
  return 32;
}

Result<void> generateJwtAsymmetricSecret(const std::string& algorithm, GeneratedSecret& out) {
  keys::Key key;
  if (algorithm.starts_with("RS")) {
    auto made = keys::GenerateRSAKey(2048);
    if (!made.ok()) return Errorf("error generating RSA key: %w", made.error());
    key = *made;
  } else if (algorithm.starts_with("ES")) {
    int bits = algorithm == "ES256" ? 256 : algorithm == "ES384" ? 384 : 521;
    auto made = keys::GenerateECDSAKey(bits);
    if (!made.ok()) return Errorf("error generating ECDSA key: %w", made.error());
    key = *made;
  } else {
    auto made = keys::GenerateEd25519Key();
    if (!made.ok()) return Errorf("error generating EdDSA (Ed25519) key: %w", made.error());
    key = *made;
  }
  auto priv = keys::MarshalPKCS8PrivateKeyPEM(key);
  if (!priv.ok()) return Errorf("error marshaling private key as PKCS8: %w", priv.error());
  out.data["private.key"] = std::move(*priv);
  auto pub = keys::MarshalPKIXPublicKeyPEM(key);
  if (!pub.ok()) return Errorf("error marshaling public key as PKIX: %w", pub.error());
  out.data["public.key"] = std::move(*pub);
  out.type = "asymmetric";
  return Ok();
}

Result<void> generateJwtHmacSecret(const std::string& algorithm, GeneratedSecret& out) {
  VEXA_TRY(out.data["secret.key"], keys::RandomBytes(hmacBytes(algorithm)));
  out.type = "symmetric";
  return Ok();
}

Result<void> addJwt(jwtOptions& o, ConfiguredK8sClient& k8s, const std::string& service, printer::Printer& print) {
  VEXA_TRY(k::PelmoService svc, servicescmd::getNonDeletedService(k8s, service));
  if (svc.spec.jwt && !svc.spec.jwt->key_sets.empty()) {
    return Error("service already has JWT keysets configured, cannot configure both keys and keysets");
  }
  VEXA_CHECK(o.validateAndUpdateResourceSync(&svc));
  if (!svc.spec.jwt) svc.spec.jwt.emplace();
  if (hasKey(svc, o.keyID)) return Errorf("jwt key with id '%s' already exists on service '%s'", o.keyID, service);
  VEXA_CHECK(validateJwtSecretMatchesAlgorithm(k8s, o.secret, o.algorithm));
  svc.spec.jwt->keys.push_back(newKey(o, o.secret));
  VEXA_CHECK(k8s.UpdatePelmoService(svc));
  print.Infof("Added JWT key.");
  return Ok();
}

Result<void> removeJwt(jwtOptions& o, ConfiguredK8sClient& k8s, const std::string& service, printer::Printer& print) {
  VEXA_TRY(k::PelmoService svc, servicescmd::getNonDeletedService(k8s, service));
  VEXA_CHECK(o.validateAndUpdateResourceSync(&svc));
  auto at = findKey(svc, o.keyID);
  if (!at) return Errorf("no jwt key with id '%s' on service '%s'", o.keyID, service);
  svc.spec.jwt->keys.erase(svc.spec.jwt->keys.begin() + static_cast<std::ptrdiff_t>(*at));
  VEXA_CHECK(k8s.UpdatePelmoService(svc));
  print.Infof("Removed JWT key.");
  return Ok();
}

Result<void> updateJwt(jwtOptions& o, ConfiguredK8sClient& k8s, const std::string& service, printer::Printer& print) {
  VEXA_TRY(k::PelmoService svc, servicescmd::getNonDeletedService(k8s, service));
  VEXA_CHECK(o.validateAndUpdateResourceSync(&svc));
  auto at = findKey(svc, o.keyID);
  if (!at) return Errorf("no jwt key with id '%s' on service '%s'", o.keyID, service);
  k::PelmoServiceJwtKey& key = svc.spec.jwt->keys[*at];
  if (!o.algorithm.empty()) key.algorithm = o.algorithm;
  if (!o.issuer.empty()) key.issuer = o.issuer;
  if (!o.secret.empty()) key.secret = k::LocalObjectReference{o.secret, {}};
  if (!o.secret.empty() || !o.algorithm.empty()) {
    VEXA_CHECK(validateJwtSecretMatchesAlgorithm(k8s, key.secret ? key.secret->name : std::string(), key.algorithm));
  }
  VEXA_CHECK(k8s.UpdatePelmoService(svc));
  print.Infof("Updated JWT key.");
  return Ok();
}

Result<void> generateJwt(jwtOptions& o, ConfiguredK8sClient& k8s, const std::string& service,
                         printer::Printer& print) {
  auto found = servicescmd::getNonDeletedService(k8s, service);
  if (!found.ok()) return Errorf("service '%s' not found", service);
  k::PelmoService& svc = *found;
  VEXA_CHECK(o.validateAndUpdateResourceSync(&svc));
  if (!svc.spec.jwt) svc.spec.jwt.emplace();
  if (hasKey(svc, o.keyID)) return Errorf("jwt key with id '%s' already exists on service '%s'", o.keyID, service);
  std::string secretName = o.secret.empty() ? o.keyID : o.secret;
  GeneratedSecret material;
  if (keys::IsSymmetricJwtAlgorithm(o.algorithm)) {
    VEXA_CHECK(generateJwtHmacSecret(o.algorithm, material));
  } else {
    VEXA_CHECK(generateJwtAsymmetricSecret(o.algorithm, material));
  }
  k::PelmoSecret secret;
  secret.metadata.name = secretName;
  secret.metadata.namespace_ = k8s.Namespace();
  secret.metadata.labels[kGeneratedForLabel] = secretName;
  secret.spec.type = material.type;
  secret.spec.data = material.data;
  auto created = k8s.CreatePelmoSecret(secret);
  for (auto& [name, value] : secret.spec.data) keys::Cleanse(value);
  if (!created.ok()) {
    if (IsAlreadyExists(created.error())) {
      return Errorf("A secret named '%s' already exists. To generate a new JWT key, please delete the existing secret "
                    "using the 'vexa secret' command. Before deleting the secret, ensure it is not being used by any "
                    "other services",
                    secretName);
    }
    return created.error();
  }
  svc.spec.jwt->keys.push_back(newKey(o, secretName));
  VEXA_CHECK(k8s.UpdatePelmoService(svc));
  print.Infof("Generated JWT key.");
  return Ok();
}

using Step = Result<void> (*)(jwtOptions&, ConfiguredK8sClient&, const std::string&, printer::Printer&);

cli::Command jwtChild(command::Env& env, cli::CommandSpec spec, Verb verb, Step step) {
  auto o = std::make_shared<jwtOptions>(env);
  spec.args = cli::ExactArgs(1);
  spec.pre_run = [o, verb](cli::Command&, const cli::Args&) { return o->validate(verb); };
  spec.run = [o, step](cli::Command&, const cli::Args& args) -> Result<void> {
    VEXA_TRY(auto print, o->env().Print());
    return o->withK8sClient([&](ConfiguredK8sClient& k8s) { return step(*o, k8s, args[0], *print); });
  };
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags(), verb);
  return cmd;
}

Result<void> listJwts(jwtOptions& o, ConfiguredK8sClient& k8s, const std::string& service, printer::Printer& print) {
  VEXA_TRY(k::PelmoService svc, k8s.GetPelmoService(service));
  VEXA_CHECK(o.validateAndUpdateResourceSync(&svc));
  std::vector<k::PelmoServiceJwtKey> keys;
  if (svc.spec.jwt) keys = svc.spec.jwt->keys;
  return print.Object(printer::Output::Records(keys));
}

}  // namespace

cli::Command jwtCommand(command::Env& env) {
  cli::Command group({
      .use = "jwts",
      .aliases = {"jwt"},
      .short_help = "Manage JWT keys of a service.",
      .long_help = "The `vexa service jwt` commands manage the JWT keys of a service.",
  });
  group.keep_children_order = true;
  group.AddCommand(jwtChild(
      env,
      {.use = "add [SERVICE]",
       .short_help = "Add a JWT key to a service.",
       .long_help = "The `vexa service jwt add` command adds a JWT key to a service.",
       .example = "vexa services jwt add my-service --key-id my-key --issuer my-issuer-name --algorithm HS256 "
                  "--secret my-secret"},
      Verb::kAdd, addJwt));
  group.AddCommand(jwtChild(env,
                            {.use = "remove [SERVICE]",
                             .short_help = "Remove a JWT key from a service.",
                             .long_help = "The `vexa service jwt remove` command removes a JWT key from a service.",
                             .example = "vexa services jwt remove my-service --key-id my-key"},
                            Verb::kRemove, removeJwt));
  group.AddCommand(jwtChild(env,
                            {.use = "list [SERVICE]",
                             .short_help = "List all JWT keys for a service.",
                             .long_help = "The `vexa service jwt list` command lists all JWT keys for a service.",
                             .example = "vexa services jwt list my-service\n"
                                        "KEY ID   ALGORITHM   ISSUER\n"
                                        "my-key   HS256       my-issuer-name"},
                            Verb::kList, listJwts));
  group.AddCommand(jwtChild(env,
                            {.use = "update [SERVICE]",
                             .short_help = "Update a JWT key in a service.",
                             .long_help = "The `vexa service jwt update` command updates a JWT key in a service.",
                             .example = "vexa services jwt update my-service --key-id my-key --secret my-new-secret"},
                            Verb::kUpdate, updateJwt));
  group.AddCommand(jwtChild(
      env,
      {.use = "generate [SERVICE]",
       .short_help = "Generate a JWT key for a service.",
       .long_help = "The `vexa service jwt generate` command generates a JWT key and adds it to a service.",
       .example = "vexa services jwt generate my-service --key-id my-key --issuer my-issuer-name --algorithm HS256"},
      Verb::kGenerate, generateJwt));
  group.AddCommand(listAlgorithmsCommand(env));
  return group;
}

}  // namespace vexa::jwtcmd
