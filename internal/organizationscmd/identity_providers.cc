// `vexa organizations identity-providers ...`: the organisation's workload identity providers,
// trusted OpenID Connect issuers whose tokens let outside workloads act as principals.
#include "internal/names/names.h"
#include "internal/organizationscmd/common.h"
#include "pelmo/organizations/v1/organizations.pb.h"

namespace vexa::organizationscmd {

namespace identity_providers_detail {

namespace orgs = pelmo::organizations::v1;

Result<std::optional<orgs::WorkloadIdentityProvider>> findProvider(client::Client& c, const std::string& organization,
                                                                    const std::string& name) {
  return client::Client::findInPages<orgs::WorkloadIdentityProvider>(
      [&](const std::string& token) { return c.ListOrganizationIdentityProviders(organization, token, 0); },
      [&](const orgs::WorkloadIdentityProvider& p) { return p.name() == name; });
}

constexpr std::string_view kIssuerHelp =
    "The HTTPS URL of the OIDC token issuer, for example https://token.actions.githubusercontent.com.";
constexpr std::string_view kSubjectClaimHelp = "The JWT claim whose value is used as the workload identity subject, "
                                               "e.g. sub.";

struct organizationOAuthIdentityProviderOpts {
  bool update = false;
  std::string issuer;
  std::string subjectClaim;
  std::map<std::string, std::string> claimMappings;
  std::vector<std::string> removeClaimMappings;

  void addCreateOptions(cli::FlagSet& f) {
    f.String(&issuer, "issuer", "", kIssuerHelp);
    f.String(&subjectClaim, "subject-claim", "sub", kSubjectClaimHelp);
    f.StringToString(&claimMappings, "claim-mapping", {},
                     "Maps a JWT claim to a named attribute on the workload identity principal, in the form "
                     "attribute=claim. May be specified multiple times.");
  }
  void addUpdateOptions(cli::FlagSet& f) {
    update = true;
    f.String(&issuer, "issuer", "", kIssuerHelp);
    f.String(&subjectClaim, "subject-claim", "", kSubjectClaimHelp);
    f.StringToString(&claimMappings, "claim-mapping-add", {},
                     "Adds (or updates) a mapping from a JWT claim to a named attribute on the workload identity "
                     "principal, in the form attribute=claim. May be specified multiple times.");
    f.StringSlice(&removeClaimMappings, "claim-mapping-remove", {},
                  "Removes a claim mapping by its attribute name. May be specified multiple times.");
  }

  Result<void> validate() const {
    if (!update && issuer.empty()) return Error("--issuer is required");
    return Ok();
  }

  orgs::WorkloadIdentityProvider toIdentityProvider() const {
    orgs::WorkloadIdentityProvider p;
    orgs::OAuthWorkloadIdentityProvider* o = p.mutable_oauth();
    o->set_issuer(issuer);
    o->set_subject_claim(subjectClaim);
    for (const auto& [attribute, claim] : claimMappings) (*o->mutable_claim_mappings())[attribute] = claim;
    return p;
  }

  Result<void> add(const Deps& d, cli::Command& cmd, const std::string& providerId) const {
    VEXA_TRY(Handles h, Prepare(d, cmd));
    VEXA_CHECK(h.client->AddOrganizationIdentityProvider(h.organization, providerId, toIdentityProvider()));
    h.print->Infof("Workload identity provider with id %s created.", providerId);
    return Ok();
  }

  Result<void> update_(const Deps& d, cli::Command& cmd, const std::string& providerId) const {
    VEXA_TRY(Handles h, Prepare(d, cmd));
    std::string name = names::OrganizationName(h.organization).IdentityProvider(providerId).String();
    if (issuer.empty() && subjectClaim.empty() && claimMappings.empty() && removeClaimMappings.empty()) {
      return Error("must specify at least one part of the workload identity provider to update");
    }
    VEXA_TRY(auto stored, findProvider(*h.client, h.organization, name));
    if (!stored) return Errorf("organization workload identity provider not found: %s", name);
    if (!stored->has_oauth()) {
      return Errorf("organization workload identity provider '%s' is not an OAuth/OIDC provider", name);
    }
    const orgs::OAuthWorkloadIdentityProvider& old = stored->oauth();
    orgs::WorkloadIdentityProvider p;
    p.set_name(name);
    orgs::OAuthWorkloadIdentityProvider* o = p.mutable_oauth();
    *o->mutable_claim_mappings() = old.claim_mappings();
    for (const auto& attribute : removeClaimMappings) o->mutable_claim_mappings()->erase(attribute);
    for (const auto& [attribute, claim] : claimMappings) (*o->mutable_claim_mappings())[attribute] = claim;
    o->set_issuer(issuer.empty() ? old.issuer() : issuer);
    o->set_subject_claim(subjectClaim.empty() ? old.subject_claim() : subjectClaim);
    VEXA_CHECK(h.client->UpdateOrganizationIdentityProvider(p));
    h.print->Infof("Organization workload identity provider updated.");
    return Ok();
  }
};

cli::Command listOrganizationIdentityProvidersCommand(const Shared& d) {
  cli::Command c({
      .use = "list",
      .short_help = "List the workload identity providers for the current (or specified) organization",
      .long_help = "The `vexa organizations identity-providers list` command lists the workload identity "
                   "providers for the current (or specified) organization in Vexa.",
      .run = [d](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        return PrintPaged<orgs::WorkloadIdentityProvider>(*h.print, [&h](const std::string& token, int32_t size) {
          return h.client->ListOrganizationIdentityProviders(h.organization, token, size);
        });
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command addOrganizationOAuthIdentityProviderCommand(const Shared& d) {
  auto o = std::make_shared<organizationOAuthIdentityProviderOpts>();
  cli::Command c({
      .use = "oauth PROVIDER-ID",
      .short_help = "Add an OAuth/OIDC workload identity provider to the current (or specified) organization",
      .long_help = "Add a workload identity provider backed by a standards-compliant OIDC token issuer.\n"
                   "On creation, Vexa performs OpenID discovery against the issuer and verifies that a valid "
                   "JWKS keyset is reachable, returning an error if discovery fails or the keyset cannot be "
                   "fetched.",
      .args = cli::ExactArgs(1),
      .pre_run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
        VEXA_CHECK(o->validate());
        return checkSegment("PROVIDER-ID", args[0]);
      },
      .run = [d, o](cli::Command& cmd, const cli::Args& args) -> Result<void> { return o->add(*d, cmd, args[0]); },
  });
  o->addCreateOptions(c.Flags());
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command updateOrganizationOAuthIdentityProviderCommand(const Shared& d) {
  auto o = std::make_shared<organizationOAuthIdentityProviderOpts>();
  cli::Command c({
      .use = "oauth PROVIDER-ID",
      .short_help = "Update an OAuth/OIDC workload identity provider for the current (or specified) organization",
      .long_help = "Update a workload identity provider.\n"
                   "As with creation, Vexa performs OpenID discovery and JWKS keyset validation against the "
                   "issuer before it persists the update.",
      .args = cli::ExactArgs(1),
      .pre_run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
        VEXA_CHECK(o->validate());
        return checkSegment("PROVIDER-ID", args[0]);
      },
      .run = [d, o](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        return o->update_(*d, cmd, args[0]);
      },
  });
  o->addUpdateOptions(c.Flags());
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command removeOrganizationIdentityProviderCommand(const Shared& d) {
  cli::Command c({
      .use = "remove PROVIDER-ID",
      .short_help = "Remove the given workload identity provider from the current (or specified) organization",
      .long_help = "The `vexa organizations identity-providers remove` command removes a workload identity "
                   "provider from the given organization in Vexa.",
      .args = cli::ExactArgs(1),
      .pre_run = [](cli::Command&, const cli::Args& args) { return checkSegment("PROVIDER-ID", args[0]); },
      .run = [d](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_CHECK(h.client->RemoveOrganizationIdentityProvider(
            names::OrganizationName(h.organization).IdentityProvider(args[0]).String()));
        h.print->Infof("Organization workload identity provider removed.");
        return Ok();
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command showOrganizationIdentityProviderCommand(const Shared& d) {
  cli::Command c({
      .use = "show PROVIDER-ID",
      .short_help = "Display information about the given workload identity provider for the current (or "
                    "specified) organization",
      .long_help = "The `vexa organizations identity-providers show _provider-id_` command shows detailed "
                   "information about the given workload identity provider of the current (or specified) "
                   "organization.",
      .args = cli::ExactArgs(1),
      .pre_run = [](cli::Command&, const cli::Args& args) { return checkSegment("PROVIDER-ID", args[0]); },
      .run = [d](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        std::string name = names::OrganizationName(h.organization).IdentityProvider(args[0]).String();
        VEXA_TRY(auto found, findProvider(*h.client, h.organization, name));
        if (!found) return Errorf("organization workload identity provider not found: %s", name);
        return h.print->Object(printer::Output::Message(*found));
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

}  // namespace identity_providers_detail

cli::Command organizationIdentityProviderCommands(const Shared& d) {
  namespace detail = identity_providers_detail;
  cli::Command group({
      .use = "identity-providers",
      .aliases = {"identity-provider", "idp"},
      .short_help = "Manage workload identity providers for your organization on Vexa",
      .long_help = "The `vexa organizations identity-providers` commands manage the workload identity providers "
                   "of an organization.\nWorkload identity providers enable third party cloud services to "
                   "authenticate as Vexa principals without needing to synchronise credentials, by validating "
                   "inbound JWTs issued by a trusted OIDC issuer.\n\n"
                   "For more information on adding a role binding for a workload identity, see " +
                   d->docsSite + "/operations/organizations/workload-identity.html",
  });
  group.keep_children_order = true;
  group.AddCommand(detail::listOrganizationIdentityProvidersCommand(d));
  cli::Command add({
      .use = "add",
      .short_help = "Add a workload identity provider to your organization on Vexa",
      .long_help = "The `vexa organizations identity-providers add` commands allow adding a workload identity "
                   "provider for organizations in Vexa.",
  });
  add.keep_children_order = true;
  add.AddCommand(detail::addOrganizationOAuthIdentityProviderCommand(d));
  group.AddCommand(std::move(add));
  cli::Command update({
      .use = "update",
      .short_help = "Update a workload identity provider for your organization on Vexa",
      .long_help = "The `vexa organizations identity-providers update` commands allow updating a workload "
                   "identity provider for organizations in Vexa.",
  });
  update.keep_children_order = true;
  update.AddCommand(detail::updateOrganizationOAuthIdentityProviderCommand(d));
  group.AddCommand(std::move(update));
  group.AddCommand(detail::removeOrganizationIdentityProviderCommand(d));
  group.AddCommand(detail::showOrganizationIdentityProviderCommand(d));
  return group;
}

}  // namespace vexa::organizationscmd
