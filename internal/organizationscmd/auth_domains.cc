// `vexa organizations auth ...`: the organisation's authentication domains, e-mail domains whose
// users sign in through the organisation's own OpenID Connect provider.
#include <google/protobuf/field_mask.pb.h>

#include <algorithm>

#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "internal/localhttp/url.h"
#include "internal/names/names.h"
#include "internal/organizationscmd/common.h"
#include "pelmo/organizations/v1/organizations.pb.h"

namespace vexa::organizationscmd {

namespace auth_domains_detail {

namespace orgs = pelmo::organizations::v1;
using Method = orgs::OIDCAuthenticationProvider;

// The first domain of the organisation with this name, on any page.
Result<std::optional<orgs::AuthenticationDomain>> findDomain(client::Client& c, const std::string& organization,
                                                             const std::string& name) {
  return client::Client::findInPages<orgs::AuthenticationDomain>(
      [&](const std::string& token) { return c.ListOrganizationAuthDomains(organization, token, 0); },
      [&](const orgs::AuthenticationDomain& d) { return d.name() == name; });
}

struct organizationOpenIDAuthDomainOpts {
  bool update = false;
  std::string emailDomain;
  std::string issuer;
  std::string clientID;
  std::string groupsClaim;
  std::vector<std::string> scopes;
  std::vector<std::string> unsetScopes;
  std::string clientSecret;
  std::string authMethodString;
  Method::OIDCClientAuthenticationMethod authenticationMethod = Method::OIDC_CLIENT_AUTHENTICATION_METHOD_NONE;

  void addCommonOptions(cli::FlagSet& f) {
    f.String(&issuer, "issuer", "", "The OpenID issuer, this should be an https URL.");
    f.String(&clientID, "client-id", "",
             "The client id to use when communication with the OpenID Connect provider.");
    f.String(&groupsClaim, "groups-claim", "", "The groups claim. Optional.");
  }
  void addSecretAndMethod(cli::FlagSet& f) {
    // The secret never travels in the command line the platform sees.
    f.String(&clientSecret, "client-secret", "", "The client secret, if needed for the given auth method.").Secret();
    f.String(&authMethodString, "auth-method", "",
             "The authentication method to use, as defined in section 9 of the OpenID Connect Core. Must be one "
             "of none, basic, post, jwt, or private-key-jwt.");
  }
  void addCreateOptions(cli::FlagSet& f) {
    f.String(&emailDomain, "email-domain", "", "The domain name for email addresses used by this OIDC provider");
    addCommonOptions(f);
    f.StringSlice(&scopes, "scopes", {},
                  "Any custom scopes to be added to authentication requests, in addition to Vexa's default of "
                  "openid, profile and email.");
    addSecretAndMethod(f);
  }
  void addUpdateOptions(cli::FlagSet& f) {
    update = true;
    addCommonOptions(f);
    f.StringSlice(&scopes, "scopes-add", {},
                  "Any additional custom scopes to be added to authentication requests, in addition to Vexa's "
                  "default of openid, profile and email.");
    f.StringSlice(&unsetScopes, "scopes-remove", {}, "Any custom scopes to be removed from authentication requests.");
    addSecretAndMethod(f);
  }

  Result<void> validate() {
    if (!update) {
      if (emailDomain.empty()) return Error("--email-domain is required");
      if (issuer.empty()) return Error("--issuer is required");
      if (clientID.empty()) return Error("--client-id is required");
      if (authMethodString.empty()) return Error("--auth-method is required");
    }
    if (authMethodString.empty()) return Ok();
    struct Known {
      std::string_view word;
      Method::OIDCClientAuthenticationMethod method;
      bool secretAllowed;
    };
    static constexpr Known kKnown[] = {
        {"none", Method::OIDC_CLIENT_AUTHENTICATION_METHOD_NONE, false},
        {"basic", Method::OIDC_CLIENT_AUTHENTICATION_METHOD_BASIC, true},
        {"post", Method::OIDC_CLIENT_AUTHENTICATION_METHOD_POST, true},
        {"jwt", Method::OIDC_CLIENT_AUTHENTICATION_METHOD_JWT, true},
        {"private-key-jwt", Method::OIDC_CLIENT_AUTHENTICATION_METHOD_PRIVATE_KEY_JWT, false},
    };
    for (const Known& k : kKnown) {
      if (k.word != authMethodString) continue;
      authenticationMethod = k.method;
      if (!k.secretAllowed && !clientSecret.empty()) {
        return Errorf("--client-secret is not allowed when using auth method %s", k.word);
      }
      if (k.secretAllowed && clientSecret.empty() && !update) {
        return Errorf("--client-secret is required when using auth method %s", k.word);
      }
      return Ok();
    }
    return Errorf(
        "unknown authentication method: %s. Valid authentication methods are none, basic, post, jwt and "
        "private-key-jwt",
        authMethodString);
  }

  orgs::AuthenticationDomain toAuthenticationDomain() const {
    orgs::AuthenticationDomain d;
    d.set_email_domain(emailDomain);
    orgs::OIDCAuthenticationProvider* p = d.mutable_oidc();
    p->set_issuer(issuer);
    p->set_client_id(clientID);
    p->set_groups_claim(groupsClaim);
    for (const auto& s : scopes) p->add_scopes(s);
    p->set_client_secret(clientSecret);
    p->set_authentication_method(authenticationMethod);
    return d;
  }

  Result<void> add(const Deps& d, cli::Command& cmd) const {
    VEXA_TRY(Handles h, Prepare(d, cmd));
    VEXA_TRY(auto created, h.client->AddOrganizationAuthDomain(h.organization, toAuthenticationDomain()));
    std::vector<std::string> parts = text::Split(created.name(), "/");
    if (parts.size() < 4) return Errorf("unable to determine the domain id from %s", created.name());
    h.print->Infof("Organization domain with id %s created.", parts[3]);
    h.print->Infof("");
    h.print->Infof("Before the authentication domain can be used, it must be verified.");
    h.print->Infof("This must be done by creating a TXT record at the following domain with the following data:");
    h.print->Infof("");
    h.print->Infof("Domain name: _vexa-domain-challenge.%s", created.email_domain());
    h.print->Infof("Record data: %s", created.domain_verification_data());
    return Ok();
  }

  Result<void> update_(const Deps& d, cli::Command& cmd, const std::string& domainId) const {
    VEXA_TRY(Handles h, Prepare(d, cmd));
    std::vector<std::string> paths;
    if (!issuer.empty()) paths.push_back("oidc.issuer");
    if (!clientID.empty()) paths.push_back("oidc.client_id");
    if (!clientSecret.empty()) paths.push_back("oidc.client_secret");
    if (!groupsClaim.empty()) paths.push_back("oidc.groups_claim");
    bool scopesChanged = cmd.FlagChanged("scopes-add") || cmd.FlagChanged("scopes-remove");
    if (scopesChanged) paths.push_back("oidc.scopes");
    if (!authMethodString.empty()) paths.push_back("oidc.authentication_method");
    if (paths.empty()) return Error("must specify at least one part of the authentication domain to update");
    std::string name = names::OrganizationName(h.organization).AuthDomain(domainId).String();
    orgs::AuthenticationDomain domain = toAuthenticationDomain();
    domain.set_name(name);
    domain.clear_email_domain();
    if (scopesChanged) {
      VEXA_TRY(auto stored, findDomain(*h.client, h.organization, name));
      if (!stored) return Errorf("organization authentication domain not found: %s", name);
      if (!stored->has_oidc()) return Errorf("organization authentication domain '%s' is not an OIDC domain", name);
      std::vector<std::string> result(stored->oidc().scopes().begin(), stored->oidc().scopes().end());
      for (const auto& s : unsetScopes) {
        auto it = std::find(result.begin(), result.end(), s);
        if (it != result.end()) result.erase(it);
      }
      for (const auto& s : scopes) {
        if (std::find(result.begin(), result.end(), s) == result.end()) result.push_back(s);
      }
      domain.mutable_oidc()->clear_scopes();
      for (const auto& s : result) domain.mutable_oidc()->add_scopes(s);
    }
    google::protobuf::FieldMask mask;
    for (const auto& p : paths) mask.add_paths(p);
    VEXA_CHECK(h.client->UpdateOrganizationAuthDomain(domain, mask));
    h.print->Infof("Organization authentication domain updated.");
    return Ok();
  }
};

cli::Command listOrganizationAuthDomainsCommand(const Shared& d) {
  cli::Command c({
      .use = "list",
      .short_help = "List the authentication domains for the current (or specified) organization",
      .long_help = "The `vexa organizations auth list` command lists the authentication domains for the current "
                   "(or specified) organization in Vexa.",
      .run = [d](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        return PrintPaged<orgs::AuthenticationDomain>(*h.print, [&h](const std::string& token, int32_t size) {
          return h.client->ListOrganizationAuthDomains(h.organization, token, size);
        });
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command addOrganizationOpenIDAuthDomainCommand(const Shared& d) {
  auto o = std::make_shared<organizationOpenIDAuthDomainOpts>();
  cli::Command c({
      .use = "openid",
      .short_help = "Add an OpenID authentication domain to the current (or specified) organization",
      .long_help = "The `vexa organizations auth openid add` command adds an OpenID authentication domain to the "
                   "given organization in Vexa.",
      .args = cli::NoArgs(),
      .pre_run = [o](cli::Command&, const cli::Args&) -> Result<void> { return o->validate(); },
      .run = [d, o](cli::Command& cmd, const cli::Args&) -> Result<void> { return o->add(*d, cmd); },
  });
  o->addCreateOptions(c.Flags());
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command updateOrganizationOpenIDAuthDomainCommand(const Shared& d) {
  auto o = std::make_shared<organizationOpenIDAuthDomainOpts>();
  cli::Command c({
      .use = "openid DOMAIN-ID",
      .short_help = "Update an OpenID authentication domain for the current (or specified) organization",
      .long_help = "The `vexa organizations auth openid update` command updates an OpenID authentication domain "
                   "for the given organization in Vexa.",
      .args = cli::ExactArgs(1),
      .pre_run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
        VEXA_CHECK(o->validate());
        return checkSegment("DOMAIN-ID", args[0]);
      },
      .run = [d, o](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        return o->update_(*d, cmd, args[0]);
      },
  });
  o->addUpdateOptions(c.Flags());
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command removeOrganizationAuthDomainCommand(const Shared& d) {
  cli::Command c({
      .use = "remove DOMAIN-ID",
      .short_help = "Remove the given authentication domain from the current (or specified) organization",
      .long_help = "The `vexa organizations auth remove` command removes an authentication domain from the given "
                   "organization in Vexa.",
      .args = cli::ExactArgs(1),
      .pre_run = [](cli::Command&, const cli::Args& args) { return checkSegment("DOMAIN-ID", args[0]); },
      .run = [d](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_CHECK(h.client->RemoveOrganizationAuthDomain(
            names::OrganizationName(h.organization).AuthDomain(args[0]).String()));
        h.print->Infof("Organization authentication domain removed.");
        return Ok();
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command showOrganizationAuthDomainCommand(const Shared& d) {
  cli::Command c({
      .use = "show DOMAIN-ID",
      .short_help = "Display information about the given authentication domain for the current (or specified) "
                    "organization",
      .long_help = "The `vexa organizations auth show _domain-id_` command shows detailed information about the "
                   "given authentication domain of the current (or specified) organization.",
      .args = cli::ExactArgs(1),
      .pre_run = [](cli::Command&, const cli::Args& args) { return checkSegment("DOMAIN-ID", args[0]); },
      .run = [d](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        std::string name = names::OrganizationName(h.organization).AuthDomain(args[0]).String();
        VEXA_TRY(auto found, findDomain(*h.client, h.organization, name));
        if (!found) return Errorf("organization authentication domain not found: %s", name);
        return h.print->Object(printer::Output::Message(*found));
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

// The login test page of the platform's user interface, with what it needs to start the
// provider's sign-in in its query.
Result<std::string> testLink(const orgs::AuthenticationDomainTestChallenge& challenge) {
  const orgs::OIDCCodeTestChallenge& oidc = challenge.oidc_code();
  VEXA_TRY(localhttp::URL u, localhttp::ParseURL(challenge.ui_base_url()));
  u.path = "/login/oidc/test";
  u.raw_path.clear();
  url::Values query = url::ParseQueryLenient(u.raw_query);
  query.emplace("authorizationEndpoint", oidc.authorization_endpoint());
  query.emplace("clientId", oidc.client_id());
  for (const auto& s : oidc.scopes()) query.emplace("scopes", s);
  query.emplace("nonce", oidc.nonce());
  query.emplace("token", oidc.token());
  u.raw_query = url::EncodeQuery(query);
  return u.String();
}

cli::Command testOrganizationAuthDomainCommand(const Shared& d) {
  cli::Command c({
      .use = "test DOMAIN-ID",
      .short_help = "Create a link for testing a given authentication domain",
      .long_help = "The `vexa organizations auth test _domain-id_` command creates a link for testing an "
                   "authentication domain.",
      .args = cli::ExactArgs(1),
      .pre_run = [](cli::Command&, const cli::Args& args) { return checkSegment("DOMAIN-ID", args[0]); },
      .run = [d](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_TRY(auto challenge, h.client->GetOrganizationAuthDomainTestChallenge(
                                     names::OrganizationName(h.organization).AuthDomain(args[0]).String()));
        if (!challenge.has_oidc_code()) return Error("unknown authentication domain type");
        VEXA_TRY(std::string link, testLink(challenge));
        h.print->Infof("The following URL can be used by any user to test OpenID Connect login:\n\n%s", link);
        return Ok();
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

}  // namespace auth_domains_detail

cli::Command organizationAuthCommands(const Shared& d) {
  namespace detail = auth_domains_detail;
  cli::Command group({
      .use = "auth",
      .short_help = "Manage authentication for your organization on Vexa",
      .long_help = "The `vexa organizations auth` commands manage authentication for organizations, for example "
                   "configuring the organization to use OpenID Connect (OIDC).\n\n"
                   "For more information on setting up OIDC, see " +
                   d->docsSite + "/operations/organizations/oidc.html",
  });
  group.keep_children_order = true;
  group.AddCommand(detail::listOrganizationAuthDomainsCommand(d));
  cli::Command add({
      .use = "add",
      .short_help = "Add an authentication domain to your organization on Vexa",
      .long_help = "The `vexa organizations add` commands allow adding authentication for organizations in Vexa.",
  });
  add.keep_children_order = true;
  add.AddCommand(detail::addOrganizationOpenIDAuthDomainCommand(d));
  group.AddCommand(std::move(add));
  cli::Command update({
      .use = "update",
      .short_help = "Update an authentication domain for your organization on Vexa",
      .long_help = "The `vexa organizations update` commands allow updating authentication for organizations in "
                   "Vexa.",
  });
  update.keep_children_order = true;
  update.AddCommand(detail::updateOrganizationOpenIDAuthDomainCommand(d));
  group.AddCommand(std::move(update));
  group.AddCommand(detail::removeOrganizationAuthDomainCommand(d));
  group.AddCommand(detail::showOrganizationAuthDomainCommand(d));
  group.AddCommand(detail::testOrganizationAuthDomainCommand(d));
  return group;
}

}  // namespace vexa::organizationscmd
