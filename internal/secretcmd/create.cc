// `vexa secrets create`: the five secret types, the certificate and key file checks, the offers
// to convert keys into the encodings the platform's proxy loads, and the create-or-update of the
// secret. Every check runs before the one write; file contents are wiped once sent.
#include "internal/base/format.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/getenv.h"
#include "internal/command/prompt.h"
#include "internal/command/resource_opts.h"
#include "internal/keys/keys.h"
#include "internal/printer/printer.h"
#include "internal/secretcmd/parts.h"

namespace vexa::secretcmd {

namespace k = kinds::v1alpha1;
using client::region::ConfiguredK8sClient;
using Data = std::map<std::string, std::string>;

namespace {

// Key material leaves memory zeroed, whatever path the command took.
struct WipedData {
  Data data;
  ~WipedData() {
    for (auto& [key, value] : data) keys::Cleanse(value);
  }
};

Result<void> createOrUpdateSecret(command::singleRegionResourceOpts& o, const std::string& name,
                                  const std::string& type, const Data& data) {
  VEXA_TRY(auto print, o.env().Print());
  return o.withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
    auto existing = k8s.GetPelmoSecret(name);
    if (!existing.ok()) {
      if (!client::region::IsNotFound(existing.error())) {
        return Errorf("error checking for existing secret: %w", existing.error());
      }
      k::PelmoSecret secret;
      secret.metadata.name = name;
      secret.metadata.namespace_ = k8s.Namespace();
      secret.spec.type = type;
      secret.spec.data = data;
      o.initResourceSync(&secret);
      auto created = k8s.CreatePelmoSecret(secret);
      for (auto& [key, value] : secret.spec.data) keys::Cleanse(value);
      if (!created.ok()) return Errorf("error creating secret: %w", created.error());
      print->Infof("Secret '%s' created.", name);
      return Ok();
    }
    k::PelmoSecret& secret = *existing;
    for (auto& [key, value] : secret.spec.data) keys::Cleanse(value);
    secret.spec.type = type;
    secret.spec.data = data;
    VEXA_CHECK(o.validateAndUpdateResourceSync(&secret));
    auto updated = k8s.UpdatePelmoSecret(secret);
    for (auto& [key, value] : secret.spec.data) keys::Cleanse(value);
    if (!updated.ok()) return Errorf("error updating secret: %w", updated.error());
    print->Infof("Secret '%s' updated.", name);
    return Ok();
  });
}

// A conversion question: "Yes" or "No", the first preselected. With prompts off nothing is
// converted.
Result<bool> offerConversion(const char* label) {
  if (command::PromptsDisabled()) return false;
  VEXA_TRY(int chosen, command::Select(label, {"Yes", "No"}));
  return chosen == 0;
}

Result<std::string> loadAndValidateCertFile(const std::string& path) {
  VEXA_TRY(std::string bytes, readWholeFile(path, "unable to load cert file %s: %w", "unable to load cert file %s: %w"));
  auto valid = keys::ValidateCertPEM(bytes);
  if (!valid.ok()) return Errorf("file %s: %w", path, valid.error());
  return bytes;
}

struct LoadedPrivateKey {
  std::string bytes;
  keys::Key key;
};

Result<LoadedPrivateKey> loadAndValidatePrivateKeyFile(printer::Printer& print, const std::string& path, bool jwt) {
  LoadedPrivateKey out;
  VEXA_TRY(out.bytes, readWholeFile(path, "unable to load private key file %s: %w",
                                    "unable to load private key file %s: %w"));
  auto key = keys::ValidatePrivateKeyPEM(out.bytes);
  if (!key.ok()) {
    keys::Cleanse(out.bytes);
    return Errorf("file %s: %w", path, key.error());
  }
  out.key = *key;
  if (!jwt) return out;
  if (!out.key.CanSign()) {
    keys::Cleanse(out.bytes);
    return Errorf("unsupported private key type %s: a JWT key must be RSA, ECDSA or Ed25519", out.key.TypeName());
  }
  if (out.key.kind() == keys::Key::Kind::kECDSA) {
    print.Infof(
        "Warning: private key file %s contains a PEM encoded EC PRIVATE KEY in SEC 1 format.\nIf this is being used "
        "for Vexa JWT support, the proxy will not be able to load it.\n",
        path);
    VEXA_TRY(bool convert, offerConversion("Would you like it converted to PKCS8"));
    if (convert) {
      auto pkcs8 = keys::MarshalPKCS8PrivateKeyPEM(out.key);
      if (!pkcs8.ok()) return Errorf("error marshaling private key: %w", pkcs8.error());
      keys::Cleanse(out.bytes);
      out.bytes = std::move(*pkcs8);
      print.Infof("Private key successfully converted to PEM PKCS8 format");
    } else {
      print.Infof("Saving secret as is");
    }
  }
  return out;
}

// Options shared by every create command: the single-region options and the secret's name.
struct createOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
};

struct genericSecretOptions : createOpts {
  using createOpts::createOpts;
  std::vector<std::string> rawStringData;
  std::vector<std::string> rawFileData;
  Data stringData;
  Data fileData;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    f.StringArray(&rawStringData, "literal", {},
                  "A key=value pair. Can be passed multiple times, for example --literal MY_VAR1=value1 --literal "
                  "MY_VAR2=\"value2 with spaces\".")
        .Secret(true);
    f.StringArray(&rawFileData, "from-file", {},
                  "A key=filename pair. The secret value will be read from the passed in file name. Can be passed "
                  "multiple times.");
  }
  Result<void> validate() {
    VEXA_CHECK(resolve());
    stringData.clear();
    fileData.clear();
    return parseGenericEntries(rawStringData, rawFileData, &stringData, &fileData);
  }
  Result<void> run(const std::string& name) {
    WipedData d;
    for (const auto& [key, value] : stringData) d.data[key] = value;
    for (const auto& [key, path] : fileData) {
      VEXA_TRY(d.data[key], readWholeFile(path, "error reading secret file %s: %w",
                                          "error reading secret from file %s: %w"));
    }
    return createOrUpdateSecret(*this, name, "generic", d.data);
  }
};

struct tlsCaSecretOptions : createOpts {
  using createOpts::createOpts;
  std::string caCert;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    f.String(&caCert, "cert", "", "A path to the PEM certificate chain for the certificate authority.");
  }
  Result<void> validate() {
    VEXA_CHECK(resolve());
    if (caCert.empty()) return Error("--cert is required");
    return Ok();
  }
  Result<void> run(const std::string& name) {
    WipedData d;
    VEXA_TRY(d.data["ca.crt"], loadAndValidateCertFile(caCert));
    return createOrUpdateSecret(*this, name, "tls-ca", d.data);
  }
};

struct tlsSecretOptions : createOpts {
  using createOpts::createOpts;
  std::string key;
  std::string cert;
  std::string ca;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    f.String(&cert, "cert", "", "A path to the PEM certificate chain for the certificate.");
    f.String(&key, "key", "", "A path to the PEM encoded private key for the certificate.");
    f.String(&ca, "ca", "", "An optional path to the PEM encoded CA that issued the certificate.");
  }
  Result<void> validate() {
    VEXA_CHECK(resolve());
    if (cert.empty()) return Error("--cert is required");
    if (key.empty()) return Error("--key is required");
    return Ok();
  }
  Result<void> run(const std::string& name) {
    VEXA_TRY(auto print, env().Print());
    WipedData d;
    VEXA_TRY(d.data["tls.crt"], loadAndValidateCertFile(cert));
    VEXA_TRY(LoadedPrivateKey loaded, loadAndValidatePrivateKeyFile(*print, key, false));
    d.data["tls.key"] = std::move(loaded.bytes);
    if (!ca.empty()) {
      VEXA_TRY(d.data["ca.crt"], loadAndValidateCertFile(ca));
    }
    return createOrUpdateSecret(*this, name, "tls", d.data);
  }
};

struct symmetricSecretOptions : createOpts {
  using createOpts::createOpts;
  std::string secretKey;
  std::string secretKeyLiteral;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    f.String(&secretKey, "secret-key", "", "A path to a file containing the secret key.");
    // The whole value is masked: a key often holds "=" (base64 padding), so a kept "key" part
    // would show nearly all of it.
    f.String(&secretKeyLiteral, "secret-key-literal", "", "The secret key as a literal string.").Secret();
  }
  Result<void> validate() {
    VEXA_CHECK(resolve());
    if (secretKey.empty() && secretKeyLiteral.empty()) {
      return Error("one of --secret-key or --secret-key-literal is needed");
    }
    if (!secretKey.empty() && !secretKeyLiteral.empty()) {
      return Error("one of, but not both --secret-key or --secret-key-literal is needed");
    }
    return Ok();
  }
  Result<void> run(const std::string& name) {
    WipedData d;
    if (!secretKey.empty()) {
      VEXA_TRY(d.data["secret.key"], readWholeFile(secretKey, "unable to load secret key file %s: %w",
                                                   "unable to load secret key file %s: %w"));
    } else {
      d.data["secret.key"] = secretKeyLiteral;
    }
    return createOrUpdateSecret(*this, name, "symmetric", d.data);
  }
};

struct asymmetricSecretOptions : createOpts {
  using createOpts::createOpts;
  std::string publicKey;
  std::string privateKey;
  bool extractPublicKey = false;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    f.String(&publicKey, "public-key", "", "A path to a PEM encoded public key.");
    f.Bool(&extractPublicKey, "extract-public-key", false, "Extract the public key from the private key.");
    f.String(&privateKey, "private-key", "", "A path to a PEM encoded private key.");
  }
  Result<void> validate() {
    VEXA_CHECK(resolve());
    if (publicKey.empty() && privateKey.empty()) {
      return Error("at least one of --public-key or --private-key is required");
    }
    if (extractPublicKey && !publicKey.empty()) {
      return Error("only one of --extract-public-key and --public-key may be specified");
    }
    return Ok();
  }

  Result<void> readKeys(printer::Printer& print, Data& data) {
    keys::Key pub;
    if (!publicKey.empty()) {
      VEXA_TRY(std::string bytes, readWholeFile(publicKey, "unable to load public key file %s: %w",
                                                "unable to load public key file %s: %w"));
      auto parsed = keys::ValidatePublicKeyPEM(bytes);
      if (!parsed.ok()) return Errorf("file %s: %w", publicKey, parsed.error());
      pub = *parsed;
      std::string type = keys::DecodePEM(bytes)->type;
      const char* label = nullptr;
      const char* done = nullptr;
      if (type == "CERTIFICATE") {
        print.Infof(
            "Warning: public key file %s contains a PEM encoded X.509 certificate.\nIf this is being used for Vexa "
            "JWT support, the proxy will not be able to load it unless the public key is extracted and stored in "
            "PKIX format.\n",
            publicKey);
        label = "Would you like to extract the public key and store in PKIX format";
        done = "Public key successfully extracted";
      } else if (type == "RSA PUBLIC KEY") {
        print.Infof(
            "Warning: public key file %s contains a PEM encoded RSA PUBLIC KEY in PKCS1 format.\nIf this is being "
            "used for Vexa JWT support, the proxy will not be able to load it unless it is converted to PKIX "
            "format.\n",
            publicKey);
        label = "Would you like it converted to PKIX";
        done = "Public key successfully converted to PEM PKIX format";
      }
      if (label != nullptr) {
        VEXA_TRY(bool convert, offerConversion(label));
        if (convert) {
          auto pkix = keys::MarshalPKIXPublicKeyPEM(pub);
          if (!pkix.ok()) return Errorf("error marshaling public key: %w", pkix.error());
          bytes = std::move(*pkix);
          print.Infof("%s", done);
        } else {
          print.Infof("Saving public key as is");
        }
      }
      data["public.key"] = std::move(bytes);
    }
    if (!privateKey.empty()) {
      VEXA_TRY(LoadedPrivateKey loaded, loadAndValidatePrivateKeyFile(print, privateKey, true));
      data["private.key"] = std::move(loaded.bytes);
      if (pub.valid()) VEXA_CHECK(keys::ValidateKeyPairMatch(pub, loaded.key));
      if (extractPublicKey) {
        auto pkix = keys::MarshalPKIXPublicKeyPEM(loaded.key);
        if (!pkix.ok()) return Errorf("error marshaling public key: %w", pkix.error());
        data["public.key"] = std::move(*pkix);
        print.Infof("Public key successfully extracted from private key.");
      }
    }
    return Ok();
  }

  Result<void> run(const std::string& name) {
    VEXA_TRY(auto print, env().Print());
    WipedData d;
    VEXA_CHECK(readKeys(*print, d.data));
    return createOrUpdateSecret(*this, name, "asymmetric", d.data);
  }
};

template <class Opts>
cli::Command createChild(command::Env& env, cli::CommandSpec spec) {
  auto o = std::make_shared<Opts>(env);
  spec.args = [](cli::Command&, const cli::Args& args) { return validateSecretNameArg(args); };
  spec.pre_run = [o](cli::Command&, const cli::Args&) { return o->validate(); };
  spec.run = [o](cli::Command&, const cli::Args& args) { return o->run(args[0]); };
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  return cmd;
}

}  // namespace

cli::Command createCommand(command::Env& env) {
  cli::Command group({
      .use = "create SECRET_TYPE SECRET_NAME",
      .aliases = {"update"},
      .short_help = "Create or update a secret in the current project.",
      .long_help = "Creates or updates a secret for the currently configured project.",
  });
  group.keep_children_order = true;
  group.AddCommand(createChild<genericSecretOptions>(
      env, {
               .use = "generic SECRET_NAME",
               .short_help = "Create or update a generic secret.",
               .long_help = "Creates or updates a generic secret in the current project.",
               .example = "> vexa secrets create generic db-secret --literal username=admin --literal "
                          "password=1234",
           }));
  group.AddCommand(createChild<tlsCaSecretOptions>(
      env, {
               .use = "tls-ca SECRET_NAME",
               .short_help = "Create or update a TLS CA secret.",
               .long_help = "Creates or updates a TLS Certificate Authority secret, for use when validating TLS "
                            "certificates.",
               .example = "> vexa secrets create tls-ca my-ca --cert /path/to/cacert.pem",
           }));
  group.AddCommand(createChild<symmetricSecretOptions>(
      env, {
               .use = "symmetric SECRET_NAME",
               .short_help = "Create or update a symmetric key secret.",
               .long_help = "Creates or updates a symmetric key secret, for use with symmetric JWT algorithms.",
               .example = "> vexa secrets create symmetric my-key --secret-key /path/to/secret.key",
           }));
  group.AddCommand(createChild<asymmetricSecretOptions>(
      env, {
               .use = "asymmetric SECRET_NAME",
               .short_help = "Create or update an asymmetric key secret.",
               .long_help = "Creates or updates an asymmetric key secret, for use with asymmetric JWT algorithms.",
               .example = "> vexa secrets create asymmetric my-key --public-key /path/to/public.key --private-key "
                          "/path/to/private.key",
           }));
  group.AddCommand(createChild<tlsSecretOptions>(
      env, {
               .use = "tls SECRET_NAME",
               .short_help = "Create or update a TLS secret.",
               .long_help = "Creates or updates a TLS Certificate secret, for use when providing client or server "
                            "certificates.",
               .example = "> vexa secrets create tls my-certificate --key /path/to/key.pem --cert /path/to/cert.pem",
           }));
  return group;
}

}  // namespace vexa::secretcmd
