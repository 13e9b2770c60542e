// Text views of organisations: the organisation itself, its lists (organisations, role
// bindings, invitations, custom roles, authentication domains) and its identity providers.
#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/names/names.h"
#include "internal/printer/formatting.h"
#include "internal/printer/resources.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"
#include "pelmo/organizations/v1/organizations.pb.h"

namespace vexa::printer {

namespace views_organizations_detail {

namespace orgs = pelmo::organizations::v1;


// The rows of a list view, sorted stably by `key` so that output does not depend on the
// service's order.
template <class M, class K>
std::vector<const M*> Sorted(const Output& v, K key) {
  std::vector<const M*> rows;
  for (const auto* m : v.messages()) rows.push_back(static_cast<const M*>(m));
  std::stable_sort(rows.begin(), rows.end(), [&key](const M* a, const M* b) { return key(*a) < key(*b); });
  return rows;
}

std::string OneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

Result<void> OrganizationView(const TextPrinter& tp, const Output& v) {
  const auto& o = static_cast<const orgs::Organization&>(v.message());
  int w = o.auth_domains_size() > 0 ? 16 : 10;
  tp.PadRight(w, "Name: ").Printf("%v\n", o.friendly_name());
  tp.PadRight(w, "ID: ").Printf("%v\n", nameSegment(o.name(), 1));
  tp.PadRight(w, "Security:\n").Indent(w).Printf("Enforce MFA: %v\n", o.security_settings().enforce_mfa());
  if (o.regions_size() > 0) {
    std::set<std::string> regions;
    for (const auto& r : o.regions()) regions.insert(r.name());
    tp.PadRight(w, "Regions: ").Printf("%v\n", text::Join({regions.begin(), regions.end()}, ", "));
  }
  if (o.auth_domains_size() > 0) {
    tp.PadRight(w, "Authentication:\n");
    for (const auto& d : o.auth_domains()) {
      tp.Indent(w).Printf("ID:           %v\n", nameSegment(d.name(), 3));
      tp.Indent(w).Printf("Email Domain: %v\n", d.email_domain());
      tp.Write("\n");
    }
    tp.Write("\n");
  }
  return Ok();
}

Result<void> OrganizationsTable(const TextPrinter& tp, const Output& v) {
  auto rows = Sorted<orgs::Organization>(v, [](const orgs::Organization& o) { return o.friendly_name(); });
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("NAME\tID\tENFORCE_MFA\tBILLING_ID\tCONTRACT#\t\n"));
  for (const auto* o : rows) {
    VEXA_CHECK(tw.Printf("%s\t%s\t%t\t%s\t%s\t\n", o->friendly_name(), nameSegment(o->name(), 1),
                         o->security_settings().enforce_mfa(), o->billing_identifier().payload(),
                         o->contract_number()));
  }
  return tw.Flush();
}

// The binding's MFA flag is kept for older services that do not send the MFA status.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool MfaEnabled(const orgs::RoleBinding& b) { return b.mfa_enabled(); }
#pragma GCC diagnostic pop

Result<void> RoleBindingsTable(const TextPrinter& tp, const Output& v) {
  auto rows = Sorted<orgs::RoleBinding>(v, [](const orgs::RoleBinding& b) { return b.user_email(); });
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ROLE BINDING ID\tROLE\tPRINCIPAL\tMFA ENABLED\t\n"));
  for (const auto* b : rows) {
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%t\t\n", names::OrganizationRoleBinding(b->name()).ID(),
                         names::OrganizationRoleBindingRole(b->role_name(), b->name()),
                         formatRoleBindingPrincipal(b->principal(), b->principal_friendly_name(),
                                                    b->user_full_name(), b->user_email()),
                         MfaEnabled(*b)));
  }
  return tw.Flush();
}

Result<void> InvitationsTable(const TextPrinter& tp, const Output& v) {
  auto rows = Sorted<orgs::Invitation>(v, [](const orgs::Invitation& i) { return i.email(); });
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("EMAIL\tROLE\tINVITED AT\t\n"));
  for (const auto* i : rows) {
    auto created = std::chrono::system_clock::time_point(std::chrono::seconds(i->created_at().seconds()));
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t\n", i->email(), i->role(), formatLocalTime(created)));
  }
  return tw.Flush();
}

Result<void> CustomRolesTable(const TextPrinter& tp, const Output& v) {
  auto rows = Sorted<orgs::CustomRole>(v, [](const orgs::CustomRole& r) { return r.name(); });
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ID\tRULES\tDESCRIPTION\t\n"));
  for (const auto* r : rows) {
    VEXA_CHECK(tw.Printf("%s\t%d\t%s\t\n", names::OrganizationRole(r->name()).Role(), r->rules_size(),
                         truncateText(OneLine(r->description()), 60)));
  }
  return tw.Flush();
}

void RuleGroup(const TextPrinter& tp, std::string_view label, const std::vector<std::string>& items) {
  if (items.empty()) return;
  tp.Indent(5).Printf("%s\n", label);
  for (const auto& item : items) tp.Indent(7).Printf("%s\n", item);
}

Result<void> CustomRoleView(const TextPrinter& tp, const Output& v) {
  const auto& r = static_cast<const orgs::CustomRole&>(v.message());
  tp.PadRight(13, "ID: ").Printf("%s\n", names::OrganizationRole(r.name()).Role());
  if (!r.description().empty()) tp.PadRight(13, "Description: ").Printf("%s\n", r.description());
  tp.Write("Rules:\n");
  if (r.rules_size() == 0) tp.Indent(2).Write("(none)\n");
  int n = 0;
  for (const auto& rule : r.rules()) {
    tp.Indent(2).Printf("%d.\n", ++n);
    std::vector<std::string> resources(rule.resources().begin(), rule.resources().end());
    if (resources.empty()) resources.push_back("* (all resources)");
    RuleGroup(tp, "Resources:", resources);
    RuleGroup(tp, "Permissions:", {rule.permissions().begin(), rule.permissions().end()});
    RuleGroup(tp, "Roles:", {rule.roles().begin(), rule.roles().end()});
  }
  return Ok();
}

Result<void> AuthDomainsTable(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ID\tEMAIL DOMAIN\tTYPE\tVERIFIED\t\n"));
  for (const auto* m : v.messages()) {
    const auto& d = *static_cast<const orgs::AuthenticationDomain*>(m);
    std::string type = d.has_oidc() ? Sprintf("OpenID Connect Issuer %s", d.oidc().issuer()) : "Unknown";
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%t\t\n", nameSegment(d.name(), 3), d.email_domain(), type,
                         d.domain_verification_data().empty()));
  }
  return tw.Flush();
}

std::string AuthMethodWord(orgs::OIDCAuthenticationProvider::OIDCClientAuthenticationMethod m) {
  std::string name = orgs::OIDCAuthenticationProvider::OIDCClientAuthenticationMethod_Name(m);
  if (name.empty()) name = std::to_string(static_cast<int>(m));
  static constexpr std::string_view kPrefix = "OIDC_CLIENT_AUTHENTICATION_METHOD_";
  if (name.starts_with(kPrefix)) name = name.substr(kPrefix.size());
  std::replace(name.begin(), name.end(), '_', '-');
  return text::ToLower(name);
}

Result<void> AuthDomainView(const TextPrinter& tp, const Output& v) {
  const auto& d = static_cast<const orgs::AuthenticationDomain&>(v.message());
  TabWriter tw = tp.newTabWriter();
  (void)tw.Printf("ID:\t%s\t\n", nameSegment(d.name(), 3));
  (void)tw.Printf("Email Domain:\t%s\t\n", d.email_domain());
  if (!d.domain_verification_data().empty()) {
    (void)tw.Write("Status:\tUnverified\t\n");
    (void)tw.Printf("Verification TXT record name:\t_vexa-domain-challenge.%s\t\n", d.email_domain());
    (void)tw.Printf("Verification TXT record data:\t%s\t\n", d.domain_verification_data());
  } else {
    (void)tw.Write("Status:\tVerified\t\n");
  }
  if (d.has_oidc()) {
    const auto& o = d.oidc();
    std::vector<std::string> scopes(o.scopes().begin(), o.scopes().end());
    (void)tw.Write("Type:\tOpenID Connect\t\n");
    (void)tw.Printf("OIDC Issuer:\t%s\t\n", o.issuer());
    (void)tw.Printf("OIDC Client ID:\t%s\t\n", o.client_id());
    (void)tw.Printf("OIDC Groups Claim:\t%s\t\n", o.groups_claim());
    (void)tw.Printf("OIDC Custom Scopes:\t%s\t\n", text::Join(scopes, ", "));
    (void)tw.Printf("OIDC Authentication Method:\t%s\t\n", AuthMethodWord(o.authentication_method()));
  }
  return tw.Flush();
}

Result<void> IdentityProviderView(const TextPrinter& tp, const Output& v) {
  const auto& p = static_cast<const orgs::WorkloadIdentityProvider&>(v.message());
  TabWriter tw = tp.newTabWriter();
  (void)tw.Printf("ID:\t%s\t\n", nameSegment(p.name(), 3));
  if (p.has_oauth()) {
    std::map<std::string, std::string> mappings(p.oauth().claim_mappings().begin(),
                                                p.oauth().claim_mappings().end());
    (void)tw.Write("Type:\tOAuth/OIDC\t\n");
    (void)tw.Printf("Issuer:\t%s\t\n", p.oauth().issuer());
    (void)tw.Printf("Subject Claim:\t%s\t\n", p.oauth().subject_claim());
    (void)tw.Printf("Claim Mappings:\t%s\t\n", formatClaimMappings(mappings));
  }
  return tw.Flush();
}

}  // namespace views_organizations_detail

void RegisterOrganizationViews() {
  namespace d = views_organizations_detail;
  namespace orgs = pelmo::organizations::v1;
  registerTextView(MessageKey<orgs::Organization>(), d::OrganizationView);
  registerTextView(MessageListKey<orgs::Organization>(), d::OrganizationsTable);
  registerTextView(MessageListKey<orgs::RoleBinding>(), d::RoleBindingsTable);
  registerTextView(MessageListKey<orgs::Invitation>(), d::InvitationsTable);
  registerTextView(MessageListKey<orgs::CustomRole>(), d::CustomRolesTable);
  registerTextView(MessageKey<orgs::CustomRole>(), d::CustomRoleView);
  registerTextView(MessageListKey<orgs::AuthenticationDomain>(), d::AuthDomainsTable);
  registerTextView(MessageKey<orgs::AuthenticationDomain>(), d::AuthDomainView);
  registerTextView(MessageKey<orgs::WorkloadIdentityProvider>(), d::IdentityProviderView);
}

}  // namespace vexa::printer
