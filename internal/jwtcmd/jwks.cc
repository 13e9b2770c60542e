// `vexa services jwks`: the keysets with which a service validates tokens, each from an issuer's
// discovery document, a key set address or a (external) secret. Keysets are chosen by issuer or
// by their position in the listing; addresses are checked over HTTPS before they are stored.
#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/resource_opts.h"
#include "internal/jwtcmd/jwt_commands.h"
#include "internal/jwtcmd/parts.h"
#include "internal/keys/jwt.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/services_commands.h"

namespace vexa::jwtcmd {

namespace k = kinds::v1alpha1;
using client::region::ConfiguredK8sClient;

Result<void> validateAllowedAlgorithms(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    std::string trimmed(text::TrimSpace(entry));
    if (trimmed.empty()) continue;
    if (!keys::IsJwtAlgorithm(trimmed)) {
      return Errorf(
          "unknown algorithm '%s' in --allowed-algorithms; use 'vexa services jwks list-algorithms' to see supported "
          "algorithms",
          trimmed);
    }
  }
  return Ok();
}

Result<std::string> parseRefreshInterval(const std::string& text) {
  if (text.empty()) return std::string();
  auto d = ParseDuration(text);
  if (!d.ok()) return Errorf("invalid --refresh-interval '%s': %w", text, d.error());
  return FormatDuration(*d);
}

Result<void> keysetSelector::validate() const {
  if (issuer.empty() && index == 0) return Error("either --issuer or --index must be specified");
  if (!issuer.empty() && index != 0) return Error("only one of --issuer or --index may be specified");
  return Ok();
}

Result<std::size_t> keysetSelector::find(const std::vector<k::PelmoServiceJwtKeySet>& keySets) const {
  if (index != 0) {
    if (index < 1 || static_cast<std::size_t>(index) > keySets.size()) {
      return Errorf("index %d is out of range, service has %d keyset(s)", index, keySets.size());
    }
    return static_cast<std::size_t>(index - 1);
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < keySets.size(); ++i) {
    if (keySets[i].issuer != issuer) continue;
    if (found) {
      return Errorf("multiple keysets with issuer '%s' exist, use --index to identify the specific keyset", issuer);
    }
    found = i;
  }
  if (!found) return Errorf("no keyset with issuer '%s' found", issuer);
  return *found;
}

namespace {

constexpr const char* kAllowedHelpNote =
    "\n\nEach --allowed-algorithms names one algorithm; a value is not split at commas, so give the flag once per "
    "algorithm.";

const std::vector<k::PelmoServiceJwtKeySet>& keySetsOf(const k::PelmoService& svc) {
  static const std::vector<k::PelmoServiceJwtKeySet> none;
  return svc.spec.jwt ? svc.spec.jwt->key_sets : none;
}

void addSelectorFlags(cli::FlagSet& f, keysetSelector& sel) {
  f.String(&sel.issuer, "issuer", "", "Issuer of the keyset to select.");
  f.Int(&sel.index, "index", 0, "1-based index of the keyset to select (as shown by the list command).");
}

// Reads the service, checks its sync mode, lets `change` edit it and writes it back once; `done`
// is the note after the write.
Result<void> changeService(command::singleRegionResourceOpts& o, const std::string& service, const char* done,
                           const std::function<Result<void>(k::PelmoService&)>& change) {
  VEXA_TRY(auto print, o.env().Print());
  return o.withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
    VEXA_TRY(k::PelmoService svc, servicescmd::getNonDeletedService(k8s, service));
    VEXA_CHECK(o.validateAndUpdateResourceSync(&svc));
    VEXA_CHECK(change(svc));
    VEXA_CHECK(k8s.UpdatePelmoService(svc));
    print->Infof("%s", done);
    return Ok();
  });
}

struct addKeysetOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  bool oidcDiscovery = false;
  std::string jwksURL;
  std::string secret;
  std::string externalSecret;
  std::string secretKey;
  std::string issuer;
  std::vector<std::string> allowedAlgorithms;
  std::string refreshInterval;
  bool skipValidation = false;
  std::string refreshStored;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    f.Bool(&oidcDiscovery, "oidc-discovery", false,
           "Use OpenID Connect discovery to obtain the JWKS URL from the issuer.");
    f.String(&jwksURL, "jwks-url", "", "HTTPS URL of a JWKS endpoint to load keys from.");
    f.String(&secret, "secret", "", "Name of an Vexa secret containing a JWKS document.");
    f.String(&externalSecret, "external-secret", "", "Name of an external secret containing a JWKS document.");
    f.String(&secretKey, "secret-key", "jwks.json", "Key within the secret that contains the JWKS document.");
    f.String(&issuer, "issuer", "", "Issuer of tokens validated by this keyset.");
    f.StringArray(&allowedAlgorithms, "allowed-algorithms", {},
                  "List of algorithms allowed for this keyset (e.g. RS256,ES256).");
    f.String(&refreshInterval, "refresh-interval", "",
             "How often to refresh the keyset (e.g. 1h, 30m). Defaults to 1h.");
    f.Bool(&skipValidation, "skip-validation", false, "Skip validation of the JWKS endpoint or OIDC discovery URL.");
  }

  Result<void> validate() {
    VEXA_CHECK(resolve());
    int sources = (oidcDiscovery ? 1 : 0) + (jwksURL.empty() ? 0 : 1) + (secret.empty() ? 0 : 1) +
                  (externalSecret.empty() ? 0 : 1);
    if (sources == 0) {
      return Error("one of --oidc-discovery, --jwks-url, --secret, or --external-secret must be specified");
    }
    if (sources > 1) {
      return Error("only one of --oidc-discovery, --jwks-url, --secret, or --external-secret may be specified");
    }
    if (oidcDiscovery && issuer.empty()) return Error("--issuer is required when using --oidc-discovery");
    if (!jwksURL.empty() && !jwksURL.starts_with("https://")) return Error("--jwks-url must be an HTTPS URL");
    VEXA_CHECK(validateAllowedAlgorithms(allowedAlgorithms));
    VEXA_TRY(refreshStored, parseRefreshInterval(refreshInterval));
    return Ok();
  }

  Result<void> run(const std::string& service) {
    // The checks over HTTPS come before the service is read, so a failing endpoint costs no call.
    if (!skipValidation) {
      if (oidcDiscovery) {
        auto checked = validateOIDCDiscovery(issuer);
        if (!checked.ok()) {
          return Errorf("validation for OIDC discovery failed: %w\nUse --skip-validation to add the keyset without "
                        "validating",
                        checked.error());
        }
      } else if (!jwksURL.empty()) {
        auto checked = fetchAndParseJWKS(jwksURL);
        if (!checked.ok()) {
          return Errorf("validation for JWKS URL failed: %w\nUse --skip-validation to add the keyset without validating",
                        checked.error());
        }
      }
    }
    return changeService(*this, service, "Added JWT keyset.", [&](k::PelmoService& svc) -> Result<void> {
      if (!svc.spec.jwt) svc.spec.jwt.emplace();
      if (!svc.spec.jwt->keys.empty()) {
        return Error("service already has JWT keys configured, cannot configure both keys and keysets");
      }
      k::PelmoServiceJwtKeySet set;
      set.issuer = issuer;
      set.use_oidc_discovery = oidcDiscovery;
      set.jwks_url = jwksURL;
      if (!secret.empty()) set.secret = k::SecretKeySelector{secret, secretKey, {}};
      if (!externalSecret.empty()) set.external_secret = k::SecretKeySelector{externalSecret, secretKey, {}};
      set.allowed_algorithms = allowedAlgorithms;
      set.refresh_interval = refreshStored;
      svc.spec.jwt->key_sets.push_back(std::move(set));
      return Ok();
    });
  }
};

struct updateKeysetOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  keysetSelector sel;
  std::string newIssuer;
  std::vector<std::string> allowedAlgorithms;
  bool clearAlgorithms = false;
  std::string refreshInterval;
  bool clearRefresh = false;
  std::string jwksURL;
  bool skipValidation = false;
  std::string refreshStored;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    addSelectorFlags(f, sel);
    f.String(&newIssuer, "new-issuer", "", "New issuer value for the keyset.");
    f.StringArray(&allowedAlgorithms, "allowed-algorithms", {},
                  "List of algorithms to allow (replaces existing list).");
    f.Bool(&clearAlgorithms, "clear-allowed-algorithms", false, "Remove all algorithm restrictions from the keyset.");
    f.String(&refreshInterval, "refresh-interval", "", "New refresh interval (e.g. 1h, 30m).");
    f.Bool(&clearRefresh, "clear-refresh-interval", false, "Reset the refresh interval to the default (1h).");
    f.String(&jwksURL, "jwks-url", "", "New JWKS URL (only valid for URL-backed keysets).");
    f.Bool(&skipValidation, "skip-validation", false, "Skip validation of the new JWKS URL.");
  }

  Result<void> validate() {
    VEXA_CHECK(resolve());
    VEXA_CHECK(sel.validate());
    if (newIssuer.empty() && allowedAlgorithms.empty() && !clearAlgorithms && refreshInterval.empty() &&
        !clearRefresh && jwksURL.empty()) {
      return Error("at least one update flag must be specified");
    }
    if (clearAlgorithms && !allowedAlgorithms.empty()) {
      return Error("--clear-allowed-algorithms and --allowed-algorithms are mutually exclusive");
    }
    if (clearRefresh && !refreshInterval.empty()) {
      return Error("--clear-refresh-interval and --refresh-interval are mutually exclusive");
    }
    VEXA_CHECK(validateAllowedAlgorithms(allowedAlgorithms));
    VEXA_TRY(refreshStored, parseRefreshInterval(refreshInterval));
    if (!jwksURL.empty() && !jwksURL.starts_with("https://")) return Error("--jwks-url must be an HTTPS URL");
    return Ok();
  }

  Result<void> run(const std::string& service) {
    return changeService(*this, service, "Updated JWT keyset.", [&](k::PelmoService& svc) -> Result<void> {
      VEXA_TRY(std::size_t at, sel.find(keySetsOf(svc)));
      k::PelmoServiceJwtKeySet& set = svc.spec.jwt->key_sets[at];
      if (!jwksURL.empty()) {
        if (set.jwks_url.empty()) {
          return Errorf("keyset at index %d does not use a JWKS URL; use --index or --issuer to select a URL-backed "
                        "keyset",
                        at + 1);
        }
        if (!skipValidation) {
          auto checked = fetchAndParseJWKS(jwksURL);
          if (!checked.ok()) {
            return Errorf("Validation for JWKS URL failed: %w\nUse --skip-validation to update without validating",
                          checked.error());
          }
        }
        set.jwks_url = jwksURL;
      }
      if (!newIssuer.empty()) set.issuer = newIssuer;
      if (clearAlgorithms) {
        set.allowed_algorithms.clear();
      } else if (!allowedAlgorithms.empty()) {
        set.allowed_algorithms = allowedAlgorithms;
      }
      if (clearRefresh) {
        set.refresh_interval.clear();
      } else if (!refreshStored.empty()) {
        set.refresh_interval = refreshStored;
      }
      return Ok();
    });
  }
};

struct removeKeysetOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  keysetSelector sel;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    addSelectorFlags(f, sel);
  }
  Result<void> validate() {
    VEXA_CHECK(resolve());
    return sel.validate();
  }
  Result<void> run(const std::string& service) {
    return changeService(*this, service, "Removed JWT keyset.", [&](k::PelmoService& svc) -> Result<void> {
      VEXA_TRY(std::size_t at, sel.find(keySetsOf(svc)));
      svc.spec.jwt->key_sets.erase(svc.spec.jwt->key_sets.begin() + static_cast<std::ptrdiff_t>(at));
      return Ok();
    });
  }
};

struct listKeysetOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  void addFlags(cli::FlagSet& f) { singleRegionResourceOpts::addFlags(f); }
  Result<void> validate() { return resolve(); }
  Result<void> run(const std::string& service) {
    VEXA_TRY(auto print, env().Print());
    return withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
      VEXA_TRY(k::PelmoService svc, k8s.GetPelmoService(service));
      VEXA_CHECK(validateAndUpdateResourceSync(&svc));
      if (!svc.spec.jwt || svc.spec.jwt->key_sets.empty()) {
        print->Infof("No JWT keysets configured for service '%s'.", service);
        return Ok();
      }
      return print->Object(printer::Output::Records(svc.spec.jwt->key_sets));
    });
  }
};

}  // namespace

cli::Command jwksCommand(command::Env& env) {
  cli::Command group({
      .use = "jwks",
      .short_help = "Manage JWT keysets of a service.",
      .long_help = "The `vexa service jwks` commands manage the JWT keysets of a service.",
  });
  group.keep_children_order = true;
  group.AddCommand(serviceCommand<listKeysetOpts>(
      env, {.use = "list [SERVICE]",
            .short_help = "List all JWT keysets for a service.",
            .long_help = "The `vexa service jwks list` command lists all JWT keysets for a service.",
            .example = "vexa services jwks list my-service\n"
                       "ISSUER                          SOURCE\n"
                       "https://accounts.example.com    oidc-discovery\n"
                       "https://auth.example.org        https://auth.example.org/.well-known/jwks.json\n"
                       "my-issuer                       secret: my-jwks-secret"}));
  group.AddCommand(serviceCommand<addKeysetOpts>(
      env,
      {.use = "add [SERVICE]",
       .short_help = "Add a JWT keyset to a service.",
       .long_help =
           std::string("The `vexa service jwks add` command adds a JWT keyset to a service.\n\n"
                       "Exactly one source must be given:\n"
                       "  --oidc-discovery        discover the JWKS URL from the issuer's OpenID Connect discovery "
                       "document (requires --issuer)\n"
                       "  --jwks-url URL          load keys from an HTTPS JWKS endpoint directly\n"
                       "  --secret NAME           load keys from a secret of the project holding a JWKS document "
                       "(key: jwks.json)\n"
                       "  --external-secret NAME  load keys from an external secret holding a JWKS document\n\n"
                       "By default the JWKS endpoint or the discovery URL is fetched and validated; --skip-validation "
                       "skips that check, for example when the endpoint is not yet publicly reachable.") +
           kAllowedHelpNote,
       .example = "vexa services jwks add my-service --oidc-discovery --issuer https://accounts.example.com\n"
                  "vexa services jwks add my-service --jwks-url https://auth.example.org/.well-known/jwks.json "
                  "--issuer https://auth.example.org\n"
                  "vexa services jwks add my-service --secret my-jwks-secret --issuer my-issuer\n"
                  "vexa services jwks add my-service --external-secret my-ext-secret --secret-key keys.json"}));
  group.AddCommand(serviceCommand<removeKeysetOpts>(
      env, {.use = "remove [SERVICE]",
            .short_help = "Remove a JWT keyset from a service.",
            .long_help = "The `vexa service jwks remove` command removes a JWT keyset from a service, chosen by "
                         "--issuer or by --index.",
            .example = "vexa services jwks remove my-service --issuer https://accounts.example.com\n"
                       "vexa services jwks remove my-service --index 2"}));
  group.AddCommand(serviceCommand<updateKeysetOpts>(
      env,
      {.use = "update [SERVICE]",
       .short_help = "Update a JWT keyset on a service.",
       .long_help = std::string("The `vexa service jwks update` command updates a JWT keyset on a service.\n\n"
                                "The keyset is identified by --issuer (matched against its issuer field) or by "
                                "--index (its 1-based position in the list command's output). To change the "
                                "source type of a keyset, remove it and add a new one.") +
                    kAllowedHelpNote,
       .example = "vexa services jwks update my-service --issuer https://accounts.example.com --refresh-interval 30m\n"
                  "vexa services jwks update my-service --index 2 --allowed-algorithms RS256 --allowed-algorithms "
                  "ES256\n"
                  "vexa services jwks update my-service --index 1 --jwks-url "
                  "https://auth.example.org/.well-known/new-jwks.json"}));
  group.AddCommand(generateKeysetCommand(env));
  group.AddCommand(migrateJwksCommand(env));
  group.AddCommand(listAlgorithmsCommand(env));
  return group;
}

}  // namespace vexa::jwtcmd
