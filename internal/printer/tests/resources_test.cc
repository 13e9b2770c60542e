// The resource printers: organisation views and tables, the resource column tables and the
// principal and claim texts, as golden texts.
#include <gtest/gtest.h>

#include "internal/printer/printer.h"
#include "internal/printer/resources.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::printer {
namespace {

namespace orgs = pelmo::organizations::v1;

std::string Print(const Output& value) {
  RegisterViews();
  std::string out;
  TextPrinter tp("", [&out](std::string_view s) { out += s; });
  Result<void> r = printText(tp, value);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return out;
}

orgs::Organization Org(std::string id, std::string friendly, bool mfa = false) {
  orgs::Organization o;
  o.set_name("organizations/" + id);
  o.set_friendly_name(std::move(friendly));
  if (mfa) o.mutable_security_settings()->set_enforce_mfa(true);
  return o;
}

TEST(OrganizationViews, OrganizationTable_SortedStablyByFriendlyName) {
  std::vector<orgs::Organization> list{Org("o-3", "zeta"), Org("o-1", "acme", true), Org("o-2", "zeta")};
  list[1].mutable_billing_identifier()->set_payload("B-1");
  list[1].set_contract_number("C-9");
  EXPECT_EQ(Print(Output::Messages(list)),
            "NAME   ID    ENFORCE_MFA   BILLING_ID   CONTRACT#   \n"
            "acme   o-1   true          B-1          C-9         \n"
            "zeta   o-3   false                                  \n"
            "zeta   o-2   false                                  \n");
}

TEST(OrganizationViews, OrganizationView_LabelWidthFollowsAuthDomains) {
  orgs::Organization o = Org("o-1", "acme");
  o.add_regions()->set_name("gcp-us-east1");
  o.add_regions()->set_name("aws-eu-west1");
  o.add_regions()->set_name("gcp-us-east1");
  EXPECT_EQ(Print(Output::Message(o)),
            "Name:     acme\n"
            "ID:       o-1\n"
            "Security:\n"
            "          Enforce MFA: false\n"
            "Regions:  aws-eu-west1, gcp-us-east1\n");

  auto* d = o.add_auth_domains();
  d->set_name("organizations/o-1/authdomains/d-1");
  d->set_email_domain("acme.com");
  o.clear_regions();
  EXPECT_EQ(Print(Output::Message(o)),
            "Name:           acme\n"
            "ID:             o-1\n"
            "Security:\n"
            "                      Enforce MFA: false\n"
            "Authentication:\n"
            "                ID:           d-1\n"
            "                Email Domain: acme.com\n"
            "\n"
            "\n");
}

TEST(OrganizationViews, RoleBindings_SortedByEmailWithPrincipalTexts) {
  std::vector<orgs::RoleBinding> list(2);
  list[0].set_name("organizations/o-1/rolebindings/b-2");
  list[0].set_role_name("roles/organization/superuser");
  list[0].set_principal("users/u-2");
  list[0].set_user_full_name("Zed");
  list[0].set_user_email("zed@acme.com");
  list[1].set_name("organizations/o-1/roles/viewer/bindings/b-1");
  list[1].set_role_name("organizations/o-1/roles/viewer");
  list[1].set_principal("organizations/o-1/groups/devs");
  list[1].set_principal_friendly_name("acme");
  EXPECT_EQ(Print(Output::Messages(list)),
            "ROLE BINDING ID   ROLE              PRINCIPAL            MFA ENABLED   \n"
            "b-1               viewer (custom)   acme/devs            false         \n"
            "b-2               superuser         Zed <zed@acme.com>   false         \n");
}

TEST(OrganizationViews, CustomRoles_TableCutsWithoutSplittingAndViewListsRules) {
  orgs::CustomRole r;
  r.set_name("organizations/o-1/roles/auditor");
  // 58 ASCII bytes and a two-byte character at the cut: the character is left out whole.
  r.set_description(std::string(58, 'a') + "\xC3\xA9" + "tail\nsecond line");
  auto* rule = r.add_rules();
  rule->add_permissions("read");
  rule->add_permissions("list");
  EXPECT_EQ(Print(Output::Messages(std::vector<orgs::CustomRole>{r})),
            "ID        RULES   DESCRIPTION                                                   \n"
            "auditor   1       " + std::string(58, 'a') + "\xE2\x80\xA6   \n");

  r.set_description("Reads things");
  EXPECT_EQ(Print(Output::Message(r)),
            "ID:          auditor\n"
            "Description: Reads things\n"
            "Rules:\n"
            "  1.\n"
            "     Resources:\n"
            "       * (all resources)\n"
            "     Permissions:\n"
            "       read\n"
            "       list\n");
}

TEST(OrganizationViews, AuthDomainAndIdentityProviderViews) {
  orgs::AuthenticationDomain d;
  d.set_name("organizations/o-1/authdomains/d-1");
  d.set_email_domain("acme.com");
  d.set_domain_verification_data("txt-123");
  d.mutable_oidc()->set_issuer("https://idp.acme.com");
  d.mutable_oidc()->add_scopes("email");
  d.mutable_oidc()->add_scopes("groups");
  d.mutable_oidc()->set_client_secret("never-shown");
  d.mutable_oidc()->set_authentication_method(
      orgs::OIDCAuthenticationProvider::OIDC_CLIENT_AUTHENTICATION_METHOD_PRIVATE_KEY_JWT);
  std::string view = Print(Output::Message(d));
  EXPECT_EQ(view,
            "ID:                             d-1                               \n"
            "Email Domain:                   acme.com                          \n"
            "Status:                         Unverified                        \n"
            "Verification TXT record name:   _vexa-domain-challenge.acme.com   \n"
            "Verification TXT record data:   txt-123                           \n"
            "Type:                           OpenID Connect                    \n"
            "OIDC Issuer:                    https://idp.acme.com              \n"
            "OIDC Client ID:                                                   \n"
            "OIDC Groups Claim:                                                \n"
            "OIDC Custom Scopes:             email, groups                     \n"
            "OIDC Authentication Method:     private-key-jwt                   \n");
  EXPECT_EQ(view.find("never-shown"), std::string::npos);
  EXPECT_EQ(Print(Output::Messages(std::vector<orgs::AuthenticationDomain>{d})),
            "ID    EMAIL DOMAIN   TYPE                                         VERIFIED   \n"
            "d-1   acme.com       OpenID Connect Issuer https://idp.acme.com   false      \n");

  orgs::WorkloadIdentityProvider p;
  p.set_name("organizations/o-1/identityproviders/gh");
  p.mutable_oauth()->set_issuer("https://token.example");
  p.mutable_oauth()->set_subject_claim("sub");
  (*p.mutable_oauth()->mutable_claim_mappings())["repo"] = "repository";
  (*p.mutable_oauth()->mutable_claim_mappings())["actor"] = "login";
  EXPECT_EQ(Print(Output::Message(p)),
            "ID:               gh                             \n"
            "Type:             OAuth/OIDC                     \n"
            "Issuer:           https://token.example          \n"
            "Subject Claim:    sub                            \n"
            "Claim Mappings:   actor=login, repo=repository   \n");
  EXPECT_EQ(Print(Output::Messages(std::vector<orgs::WorkloadIdentityProvider>{p})),
            "ID   ISSUER                  SUBJECT CLAIM   CLAIMS                         \n"
            "gh   https://token.example   sub             actor=login, repo=repository   \n");
}

TEST(ResourceTables, OrganizationsAndRoles_SortedWithDefaults) {
  std::vector<orgs::OrganizationAndRoles> list(2);
  *list[0].mutable_organization() = Org("o-2", "zeta", true);
  list[0].add_role("superuser");
  list[0].add_role("billing");
  *list[1].mutable_organization() = Org("o-1", "acme");
  list[1].mutable_organization()->mutable_billing_identifier()->set_payload("B-1");
  EXPECT_EQ(Print(Output::Messages(list)),
            "NAME   ID    ROLES               ENFORCE MFA   BILLING ID   \n"
            "acme   o-1                       false         B-1          \n"
            "zeta   o-2   superuser,billing   true                       \n");
}

TEST(ResourceTables, RecordsAndPoolsWithTheirCellRules) {
  std::vector<PrintableOrganizationConfig> configs{
      {},
      {.Region = "gcp-us-east1", .Project = "p-1", .ProjectFriendlyName = "shop", .WriteProtectionEnabled = true},
      {.Project = "p-2", .Service = "cart", .ReadProtectionEnabled = false},
  };
  EXPECT_EQ(Print(Output::Records(configs)), 
            "SCOPE                                    DATA WRITE PROTECTION   DATA READ PROTECTION   \n"
            "(org-wide)                               -                       -                      \n"
            "region:gcp-us-east1,project:shop (p-1)   true                    -                      \n"
            "project:p-2,service:cart                 -                       false                  \n");

  std::vector<PrintableStore> stores{{.Store = "main", .Regions = {"gcp-us-east1", "aws-eu-west1"}, .PinnableInAll = true},
                                     {.Store = "spare"}};
  EXPECT_EQ(Print(Output::Records(stores)), 
            "STORE   REGIONS                      ALL REGIONS   \n"
            "main    gcp-us-east1, aws-eu-west1   true          \n"
            "spare                                false         \n");

  std::vector<orgs::AcceleratorPool> pools(2);
  pools[0].set_region("gcp-us-east1");
  pools[0].set_name("l4");
  pools[0].set_product_name("NVIDIA L4");
  pools[0].set_memory("24Gi");
  pools[1].set_region("gcp-us-east1");
  pools[1].set_name("a100");
  pools[1].set_mig_profile("1g.10gb");
  EXPECT_EQ(Print(Output::Messages(pools)), 
            "REGION         NAME   PRODUCT     MEMORY/DEVICE   MIG PROFILE   \n"
            "gcp-us-east1   l4     NVIDIA L4   24Gi            -             \n"
            "gcp-us-east1   a100                               1g.10gb       \n");

  std::vector<AllocationEntry> entries{{.Allocation = "a", .Entry = "e-1", .Pool = "l4", .Devices = 2, .Bound = 1}};
  EXPECT_EQ(Print(Output::Records(entries)), 
            "ENTRY   POOL   DEVICES   BOUND   \n"
            "e-1     l4     2         1       \n");
}

TEST(ResourceTables, Project_TableMarksTheCurrentOneAndVerboseShowsProjectInfo) {
  RegisterViews();
  pelmo::projects::v1::Project p;
  p.set_name("projects/p-1");
  p.set_friendly_name("shop");
  p.set_description(std::string(61, 'd'));
  p.mutable_owner()->set_friendly_name("acme");
  p.add_regions()->set_name("projects/p-1/regions/gcp-us-east1");
  p.add_regions()->set_name("projects/p-1/regions/aws-eu-west1");
  std::string out;
  TextPrinter tp("p-1", [&out](std::string_view s) { out += s; });
  ASSERT_TRUE(printText(tp, Output::Message(p)).ok());
  EXPECT_EQ(out,
            "  ID    NAME   OWNER   REGIONS                     \n"
            "* p-1   shop   acme    gcp-us-east1,aws-eu-west1   \n");
  out.clear();
  ASSERT_TRUE(printVerboseText(tp, Output::Message(p)).ok());
  EXPECT_EQ(out,
            "Project Info\n\n"
            "Id:            p-1                                                            \n"
            "Name:          shop                                                           \n"
            "Description:   " + std::string(59, 'd') + "\xE2\x80\xA6   \n"
            "Owner:         acme                                                           \n"
            "Region:        gcp-us-east1,aws-eu-west1                                      \n");
}

TEST(ResourceTables, PrincipalTexts) {
  struct Case {
    std::string principal, friendly, want;
  } cases[] = {
      {"users/u-1", "", "Jane <jane@acme.com>"},
      {"organizations/o-1/groups/devs", "", "o-1/devs"},
      {"organizations/o-1/groups/devs", "acme", "acme/devs"},
      {"organizations/o-1/identityproviders/gh/subject/repo%3Aacme%2Fshop", "acme",
       "acme/identityproviders/gh/subject/repo:acme/shop"},
      {"organizations/o-1/identityproviders/gh/claims/repo/acme%2Fshop", "",
       "o-1/identityproviders/gh/claims/repo=acme/shop"},
      {"regions/gcp-us-east1/projects/p-1/services/cart", "shop", "shop/services/cart (region gcp-us-east1)"},
      {"regiongroups/eu/projects/p-1/services/cart", "", "p-1/services/cart (region group eu)"},
      {"serviceaccounts/x", "", "serviceaccounts/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRoleBindingPrincipal(c.principal, c.friendly, "Jane", "jane@acme.com"), c.want) << c.principal;
  }
  EXPECT_EQ(formatClaimMappings({}), "");
  EXPECT_EQ(formatClaimMappings({{"b", "2"}, {"a", "1"}}), "a=1, b=2");
}

TEST(OrganizationViews, BufferedPagesPastTheLimit_PrintWhatFitsThenFail) {
  RegisterViews();
  std::string out;
  Streams s;
  s.out = [&out](std::string_view t) { out += t; };
  s.err = [](std::string_view) {};
  s.terminal.isConsole = [] { return true; };
  s.terminal.rows = []() -> Result<int> { return 40; };
  s.terminal.readLine = [] { return false; };
  auto p = New("text", "", false, false, "buffered", std::move(s));
  // One organisation a page, named so that the service's order is the reverse of the sorted one.
  Result<void> r = p->Paged<orgs::Organization>(
      [](const std::string& token, int32_t) -> Result<Page<orgs::Organization>> {
        int n = token.empty() ? 0 : std::stoi(token);
        Page<orgs::Organization> page;
        page.items.push_back(Org("o-" + std::to_string(n), "org-" + std::to_string(100 - n)));
        page.nextToken = std::to_string(n + 1);
        return page;
      });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "paged buffer limit of 42 pages exceeded, data truncated");
  // The first page and 42 more, in one table sorted by friendly name.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 43);
  EXPECT_EQ(out.find("NAME"), 0u);
  // Byte order of the friendly names: org-100 first, org-99 last.
  EXPECT_LT(out.find("org-100"), out.find("org-58"));
  EXPECT_LT(out.find("org-58"), out.find("org-99"));
  EXPECT_EQ(out.find("org-57"), std::string::npos);
}

}  // namespace
}  // namespace vexa::printer
