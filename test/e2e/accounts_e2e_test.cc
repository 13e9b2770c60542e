// The organisation and project account commands against a fake control plane: what each
// refuses before anything is sent, and what the main paths send and print.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace accounts_e2e {

namespace orgs = pelmo::organizations::v1;
namespace prj = pelmo::projects::v1;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kOrg = "organizations/" + kOrgId;
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";
const std::string kUserId = "7e57d004-2b97-4e7a-b45a-5c2c4d1b3a2f";

class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    orgs::OrganizationAndRoles o;
    o.mutable_organization()->set_name(kOrg);
    o.mutable_organization()->set_friendly_name("acme");
    cp.organizations.push_back(o);
    prj::Project p;
    p.set_name("projects/" + kProjectId);
    p.set_friendly_name("shop");
    p.mutable_owner()->set_name(kOrg);
    p.mutable_owner()->set_friendly_name("acme");
    cp.projects.push_back(p);
  }
  ProcessRun Run(std::vector<std::string> args, const std::string& input = {}) { return RunIn(home, args, input); }
  ProcessRun RunIn(const Home& in, std::vector<std::string> args, const std::string& input = {}) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure"};
    all.insert(all.end(), args.begin(), args.end());
    return RunVexa(in, all, {{"VEXA_TOKEN", "refresh-abc"}}, input);
  }
  // A command of the organisations group for the test's organisation.
  ProcessRun Org(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "organizations");
    args.push_back("--organization");
    args.push_back(kOrgId);
    return Run(args, input);
  }
  // A command of the project roles group for the test's project.
  ProcessRun Roles(std::vector<std::string> args) {
    args.insert(args.begin(), "roles");
    args.push_back("--project");
    args.push_back(kProjectId);
    return Run(args);
  }
  std::vector<std::string> Methods() const {
    std::vector<std::string> m;
    for (const auto& c : cp.Calls()) m.push_back(c.method);
    return m;
  }

  ControlPlane cp;
  Home home;
};

// ---- offline validation ----

// Flags and arguments a command refuses: each run fails with its text, prints nothing on
// standard output, and the control plane hears nothing.
struct Refusal {
  std::vector<std::string> args;
  std::string error;
};

const std::string kOrgFlag = "--organization=" + kOrgId;
const std::string kMustOne =
    "one of --user-id, --username, --email, --group, --service, --workload-identity-subject or "
    "--workload-identity-claim must be specified";
const std::string kOnlyOne =
    "only one of --user-id, --username, --email, --group, --service, --workload-identity-subject or "
    "--workload-identity-claim may be specified";
const std::string kServiceOnly =
    "--service-project, --service-project-owner, --service-region and --service-region-group can only be used "
    "with --service";
const std::string kProviderOnly =
    "--identity-provider and --identity-provider-org can only be used with --workload-identity-subject or "
    "--workload-identity-claim";

class OfflineRefusals : public Accounts {
 protected:
  void ExpectRefused(const std::vector<Refusal>& cases) {
    // The runs are independent: a few at a time keep the suite short.
    std::vector<ProcessRun> runs(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&] {
        Home own;  // each worker's configuration files are its own
        for (size_t i = next++; i < cases.size(); i = next++) runs[i] = RunIn(own, cases[i].args);
      });
    }
    for (auto& t : workers) t.join();
    for (size_t i = 0; i < cases.size(); ++i) {
      std::string line;
      for (const auto& a : cases[i].args) line += a + " ";
      SCOPED_TRACE(line);
      EXPECT_EQ(runs[i].status, 1);
      EXPECT_EQ(runs[i].err.substr(0, runs[i].err.find('\n') + 1), "Error: " + cases[i].error + "\n");
      EXPECT_EQ(runs[i].out, "");
    }
    EXPECT_EQ(Methods(), std::vector<std::string>{});
  }
};

TEST_F(OfflineRefusals, OrganizationsAndRoleBindings) {
  ExpectRefused({
      {{"organizations", "get"}, "ORGANIZATION is required"},
      {{"org", "role-bindings", "add", kOrgFlag, "--user-id", kUserId, "--role", "admin", "--custom-role", "c"},
       "exactly one of --role or --custom-role must be specified"},
      {{"org", "role-bindings", "add", kOrgFlag, "--user-id", kUserId},
       "exactly one of --role or --custom-role must be specified"},
      {{"org", "role-bindings", "add", kOrgFlag, "--role", "admin", "--group-org", "other"}, kMustOne},
      {{"org", "role-bindings", "add", kOrgFlag, "--role", "admin", "--group", "g", "--email", "e@x"}, kOnlyOne},
      {{"org", "role-bindings", "add", kOrgFlag, "--role", "admin", "--service", "s"},
       "--service-project is required when --service is specified"},
      {{"org", "role-bindings", "add", kOrgFlag, "--role", "admin", "--service", "s", "--service-project", "p",
        "--service-region", "r", "--service-region-group"},
       "only one of --service-region or --service-region-group may be specified"},
      {{"org", "role-bindings", "add", kOrgFlag, "--role", "admin", "--email", "e@x", "--service-region", "r"},
       kServiceOnly},
      {{"org", "role-bindings", "add", kOrgFlag, "--role", "admin", "--workload-identity-subject", "a",
        "--workload-identity-claim", "b=c", "--identity-provider", "p"},
       "only one of --workload-identity-subject or --workload-identity-claim may be specified"},
      {{"org", "role-bindings", "add", kOrgFlag, "--role", "admin", "--workload-identity-subject", "a"},
       "--identity-provider is required when --workload-identity-subject or --workload-identity-claim is "
       "specified"},
      {{"org", "role-bindings", "add", kOrgFlag, "--role", "admin", "--email", "e@x", "--identity-provider-org",
        "o"},
       kProviderOnly},
      {{"org", "role-bindings", "add", kOrgFlag, "--role", "admin", "--service", "s", "--service-project", "p",
        "--workload-identity-subject", "a", "--identity-provider", "i"},
       kOnlyOne},
      {{"org", "role-bindings", "add", kOrgFlag, "--custom-role", "a/b", "--email", "e@x"},
       "--custom-role must not contain \"/\": a/b"},
      {{"org", "role-bindings", "delete", kOrgFlag, "--id", "rb/other"}, "--id must not contain \"/\": rb/other"},
      {{"org", "invitations", "create", kOrgFlag, "--email", "e@x"}, "required flag(s) \"role\" not set"},
  });
}

TEST_F(OfflineRefusals, AuthenticationDomainsAndIdentityProviders) {
  const std::vector<std::string> kOpenID = {"organizations", "auth", "add", "openid", kOrgFlag, "--email-domain",
                                            "example.com", "--issuer", "https://idp.example", "--client-id", "c"};
  auto openid = [&](std::vector<std::string> more) {
    std::vector<std::string> a = kOpenID;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  ExpectRefused({
      {{"org", "auth", "add", "openid", kOrgFlag}, "--email-domain is required"},
      {{"org", "auth", "add", "openid", kOrgFlag, "--email-domain", "example.com"}, "--issuer is required"},
      {{"org", "auth", "add", "openid", kOrgFlag, "--email-domain", "example.com", "--issuer", "https://i"},
       "--client-id is required"},
      {openid({}), "--auth-method is required"},
      {openid({"--auth-method", "none", "--client-secret", "s"}),
       "--client-secret is not allowed when using auth method none"},
      {openid({"--auth-method", "private-key-jwt", "--client-secret", "s"}),
       "--client-secret is not allowed when using auth method private-key-jwt"},
      {openid({"--auth-method", "basic"}), "--client-secret is required when using auth method basic"},
      {openid({"--auth-method", "Basic", "--client-secret", "s"}),
       "unknown authentication method: Basic. Valid authentication methods are none, basic, post, jwt and "
       "private-key-jwt"},
      {{"org", "auth", "update", "openid", "dom-1", kOrgFlag, "--auth-method", "none", "--client-secret", "s"},
       "--client-secret is not allowed when using auth method none"},
      {{"org", "auth", "update", "openid", kOrgFlag}, "accepts 1 arg(s), received 0"},
      {{"org", "auth", "remove", "dom/1", kOrgFlag}, "DOMAIN-ID must not contain \"/\": dom/1"},
      // identity providers
      {{"org", "idp", "add", "oauth", "gh", kOrgFlag}, "--issuer is required"},
      {{"org", "idp", "add", "oauth", "g/h", kOrgFlag, "--issuer", "https://i"},
       "PROVIDER-ID must not contain \"/\": g/h"},
  });
}

TEST_F(OfflineRefusals, ConfigurationCustomRolesAndProjectRoles) {
  ExpectRefused({
      // configuration
      {{"org", "config", "set", kOrgFlag}, "at least one of --enable, --disable or --unset is required"},
      {{"org", "config", "set", kOrgFlag, "--enable", "data-read-protection,data-write-protection"},
       "unknown value for --enable: \"data-read-protection,data-write-protection\" (supported: "
       "data-write-protection, data-read-protection)"},
      {{"org", "config", "set", kOrgFlag, "--enable", "data-read-protection", "--disable", "data-read-protection"},
       "data-read-protection is passed to both --enable and --disable, pass it to only one"},
      {{"org", "config", "set", kOrgFlag, "--service", "s", "--enable", "data-read-protection"},
       "--service requires --project to be set"},
      {{"org", "config", "get", kOrgFlag, "--service", "s"}, "--service requires --project to be set"},
      // custom roles
      {{"org", "roles", "get", "a/b", kOrgFlag}, "ROLE_ID must not contain \"/\": a/b"},
      // project roles
      {{"roles", "add-binding", kUserId}, "add-binding command accepts zero or two args"},
      {{"roles", "add-binding", "a", "b", "c"}, "accepts at most 2 arg(s), received 3"},
      {{"roles", "add-binding", kUserId, "admin", "--role", "admin"},
       "add-binding command either supports positional arguments for supplying the user id and role, or named "
       "arguments, but not both. Supplying positional arguments is deprecated"},
      {{"roles", "add-binding", "--role", "admin"}, kMustOne},
      {{"roles", "add-binding", "--email", "a@x", "--username", "b", "--role", "admin"}, kOnlyOne},
      {{"roles", "add-binding", "--user-id", kUserId}, "--role is a required flag"},
      {{"roles", "add-binding", "--service", "s", "--role", "r"},
       "--service-project is required when --service is specified"},
      {{"roles", "invitations", "accept", "tok/x"}, "TOKEN must not contain \"/\": tok/x"},
  });
}

// ---- organisation role bindings ----

TEST_F(Accounts, RoleBindingAdd_UserByEmail_SendsThePrefixedRoleAndTheUsersName) {
  orgs::ListRoleBindingsResponse bindings;
  auto* b = bindings.add_role_bindings();
  b->set_name(kOrg + "/rolebindings/rb-0");
  b->set_principal("users/" + kUserId);
  b->set_user_email("ada@example.com");
  cp.Answer("Organizations/ListRoleBindings", bindings);
  orgs::RoleBinding created;
  created.set_name(kOrg + "/rolebindings/rb-42");
  cp.Answer("Organizations/CreateRoleBinding", created);

  ProcessRun run = Org({"role-bindings", "add", "--email", "ada@example.com", "--role", "superuser"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Created role binding with ID rb-42\n");
  auto sent = cp.Sent<orgs::CreateRoleBindingRequest>("Organizations/CreateRoleBinding");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].parent(), kOrg);
  EXPECT_EQ(sent[0].role_binding().role_name(), "roles/organization/superuser");
  EXPECT_EQ(sent[0].role_binding().principal(), "users/" + kUserId);
}

TEST_F(Accounts, RoleBindingAdd_PrincipalsAndRoles_AreNamedAsTheyShouldBe) {
  struct Case {
    std::vector<std::string> args;
    std::string role;
    std::string principal;
  };
  const std::vector<Case> cases = {
      {{"--group", "ops team", "--custom-role", "deployer"}, kOrg + "/roles/deployer", kOrg + "/groups/ops%20team"},
      {{"--workload-identity-claim", "env=prod=eu", "--identity-provider", "gh", "--role", "roles/project/viewer"},
       "roles/project/viewer", kOrg + "/identityproviders/gh/claims/env/prod=eu"},
      {{"--workload-identity-subject", "repo:acme/app", "--identity-provider", "gh", "--role",
        kOrg + "/roles/deployer"},
       kOrg + "/roles/deployer", kOrg + "/identityproviders/gh/subject/repo:acme%2Fapp"},
  };
  orgs::RoleBinding created;
  created.set_name("bindings-without-a-pattern");
  cp.Answer("Organizations/CreateRoleBinding", created);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.principal);
    std::vector<std::string> args = {"role-bindings", "add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessRun run = Org(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // A name that fits neither binding pattern shows as what it is.
    EXPECT_EQ(run.err, "Created role binding with ID <invalid organizationRoleBinding: bindings-without-a-pattern>\n");
    auto sent = cp.Sent<orgs::CreateRoleBindingRequest>("Organizations/CreateRoleBinding");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().role_binding().role_name(), c.role);
    EXPECT_EQ(sent.back().role_binding().principal(), c.principal);
  }
}

TEST_F(Accounts, RoleBindingAdd_ServicePrincipal_InOneRegionOrTheProjectsRegionGroup) {
  prj::ListRegionsResponse regions;
  regions.add_regions()->set_name("projects/" + kProjectId + "/regions/gcp-us-east1");
  regions.add_regions()->set_name("projects/" + kProjectId + "/regions/aws-eu-west1");
  cp.Answer("Projects/ListRegions", regions);
  orgs::Organization o;
  o.set_name(kOrg);
  auto* r = o.add_regions();
  r->set_name("aws-eu-west1");
  r->set_group("eu");
  cp.Answer("Organizations/GetOrganization", o);
  cp.Answer("Organizations/CreateRoleBinding", orgs::RoleBinding());
  const std::vector<std::string> service = {"role-bindings", "add", "--role", "admin", "--service", "cart",
                                            "--service-project", "shop"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = service;
    a.insert(a.end(), more.begin(), more.end());
    return Org(a);
  };

  ProcessRun ambiguous = with({});
  EXPECT_EQ(ambiguous.err,
            "Error: project shop has more than one region, --service-region is required to select which one to use "
            "(available regions: gcp-us-east1, aws-eu-west1)\n");
  ProcessRun unknown = with({"--service-region", "azure-x"});
  EXPECT_EQ(unknown.err,
            "Error: region azure-x is not one of the regions assigned to project shop (available regions: "
            "gcp-us-east1, aws-eu-west1)\n");
  ProcessRun one = with({"--service-region", "gcp-us-east1"});
  ASSERT_EQ(one.status, 0) << one.err;
  ProcessRun group = with({"--service-region-group"});
  ASSERT_EQ(group.status, 0) << group.err;
  auto sent = cp.Sent<orgs::CreateRoleBindingRequest>("Organizations/CreateRoleBinding");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].role_binding().principal(), "regions/gcp-us-east1/projects/" + kProjectId + "/services/cart");
  EXPECT_EQ(sent[1].role_binding().principal(), "regiongroups/eu/projects/" + kProjectId + "/services/cart");
}

TEST_F(Accounts, RoleBindingAdd_ClaimWithoutEquals_FailsBeforeSending) {
  ProcessRun run = Org({"role-bindings", "add", "--workload-identity-claim", "prod", "--identity-provider", "gh",
                        "--role", "admin"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: --workload-identity-claim must be in the form claim-name=claim-value\n");
  EXPECT_EQ(cp.Count("CreateRoleBinding"), 0);
}

TEST_F(Accounts, InvitationsAndRoleBindingDelete_SendWhatWasTyped) {
  orgs::ListRoleBindingsResponse bindings;
  bindings.add_role_bindings()->set_name(kOrg + "/rolebindings/rb-10");
  bindings.add_role_bindings()->set_name(kOrg + "/rolebindings/rb-1");
  cp.Answer("Organizations/ListRoleBindings", bindings);

  ProcessRun created = Org({"invitations", "create", "--email", "bo@example.com", "--role", "admin"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.err, "Invitation created\n");
  auto invitation = cp.Sent<orgs::CreateOrganizationInvitationRequest>("Organizations/CreateOrganizationInvitation");
  ASSERT_EQ(invitation.size(), 1u);
  EXPECT_EQ(invitation[0].role(), "admin");
  EXPECT_EQ(invitation[0].email(), "bo@example.com");

  ProcessRun canceled = Org({"invitations", "cancel", "--email", "bo@example.com"});
  ASSERT_EQ(canceled.status, 0) << canceled.err;
  EXPECT_EQ(canceled.err, "Invitation canceled\n");

  ProcessRun deleted = Org({"role-bindings", "delete", "--id", "rb-1"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "Deleted role binding\n");
  auto del = cp.Sent<orgs::DeleteRoleBindingRequest>("Organizations/DeleteRoleBinding");
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].name(), kOrg + "/rolebindings/rb-1");
}

// ---- authentication domains ----

// The control plane answers the creation with domain dom-7 of example.com, still to verify.
orgs::AuthenticationDomain AnswerCreatedDomain(ControlPlane& cp) {
  orgs::AuthenticationDomain created;
  created.set_name(kOrg + "/domains/dom-7");
  created.set_email_domain("example.com");
  created.set_domain_verification_data("vexa-verify=abc123");
  cp.Answer("Organizations/CreateAuthenticationDomain", created);
  return created;
}

TEST_F(Accounts, AuthAddOpenID_SendsTheDomainAndPrintsTheVerificationNotes) {
  orgs::AuthenticationDomain created = AnswerCreatedDomain(cp);

  ProcessRun run = Org({"auth", "add", "openid", "--email-domain", "example.com", "--issuer", "https://idp.example",
                        "--client-id", "cli", "--scopes", "groups,offline", "--auth-method", "none"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Organization domain with id dom-7 created.\n"
            "\n"
            "Before the authentication domain can be used, it must be verified.\n"
            "This must be done by creating a TXT record at the following domain with the following data:\n"
            "\n"
            "Domain name: _vexa-domain-challenge.example.com\n"
            "Record data: vexa-verify=abc123\n");
  auto sent = cp.Sent<orgs::CreateAuthenticationDomainRequest>("Organizations/CreateAuthenticationDomain");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].parent(), kOrg);
  const auto& oidc = sent[0].authentication_domain().oidc();
  EXPECT_EQ(sent[0].authentication_domain().email_domain(), "example.com");
  EXPECT_EQ(oidc.issuer(), "https://idp.example");
  EXPECT_EQ(oidc.client_id(), "cli");
  EXPECT_EQ(std::vector<std::string>(oidc.scopes().begin(), oidc.scopes().end()),
            (std::vector<std::string>{"groups", "offline"}));
  EXPECT_EQ(oidc.authentication_method(), orgs::OIDCAuthenticationProvider::OIDC_CLIENT_AUTHENTICATION_METHOD_NONE);
}

// The user publishes the record the add command names; showing the domain later must name the
// very same record, or the user is sent to look for another one.
TEST_F(Accounts, AuthDomain_AddAndShowNameOneTxtRecord) {
  orgs::AuthenticationDomain created = AnswerCreatedDomain(cp);
  orgs::ListAuthenticationDomainsResponse listed;
  *listed.add_domains() = created;
  cp.Answer("Organizations/ListAuthenticationDomains", listed);

  ProcessRun added = Org({"auth", "add", "openid", "--email-domain", "example.com", "--issuer", "https://idp.example",
                          "--client-id", "cli", "--auth-method", "none"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string named = "Domain name: ";
  size_t at = added.err.find(named);
  ASSERT_NE(at, std::string::npos) << added.err;
  std::string record = added.err.substr(at + named.size(), added.err.find('\n', at) - at - named.size());
  EXPECT_EQ(record, "_vexa-domain-challenge.example.com");

  ProcessRun shown = Org({"auth", "show", "dom-7"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("Verification TXT record name:   " + record + "   \n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Verification TXT record data:   vexa-verify=abc123"), std::string::npos) << shown.out;
}

TEST_F(Accounts, AuthAddOpenID_ClientSecretNeverTravelsInTheCommandLineHeader) {
  orgs::AuthenticationDomain created;
  created.set_name(kOrg + "/domains/dom-7");
  cp.Answer("Organizations/CreateAuthenticationDomain", created);
  ProcessRun run = Org({"auth", "add", "openid", "--email-domain", "example.com", "--issuer", "https://i",
                        "--client-id", "cli", "--auth-method", "basic", "--client-secret", "s3cr3t-value"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& call : cp.Calls()) {
    EXPECT_EQ(call.Get("cli-command-actual-args").find("s3cr3t-value"), std::string::npos);
  }
}

TEST_F(Accounts, AuthUpdateOpenID_ScopesComputedFromTheStoredDomain) {
  orgs::ListAuthenticationDomainsResponse listed;
  auto* d = listed.add_domains();
  d->set_name(kOrg + "/domains/dom-7");
  for (const char* s : {"offline", "groups", "offline"}) d->mutable_oidc()->add_scopes(s);
  cp.Answer("Organizations/ListAuthenticationDomains", listed);

  ProcessRun run = Org({"auth", "update", "openid", "dom-7", "--scopes-remove", "offline,absent", "--scopes-add",
                        "groups,email2", "--auth-method", "basic"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Organization authentication domain updated.\n");
  auto sent = cp.Sent<orgs::UpdateAuthenticationDomainRequest>("Organizations/UpdateAuthenticationDomain");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].authentication_domain().name(), kOrg + "/domains/dom-7");
  const auto& scopes = sent[0].authentication_domain().oidc().scopes();
  EXPECT_EQ(std::vector<std::string>(scopes.begin(), scopes.end()),
            (std::vector<std::string>{"groups", "offline", "email2"}));
  EXPECT_EQ(std::vector<std::string>(sent[0].update_mask().paths().begin(), sent[0].update_mask().paths().end()),
            (std::vector<std::string>{"oidc.scopes", "oidc.authentication_method"}));

  ProcessRun none = Org({"auth", "update", "openid", "dom-7"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "Error: must specify at least one part of the authentication domain to update\n");
  ProcessRun missing = Org({"auth", "update", "openid", "dom-8", "--scopes-add", "x"});
  EXPECT_EQ(missing.err, "Error: organization authentication domain not found: " + kOrg + "/domains/dom-8\n");
  EXPECT_EQ(cp.Count("UpdateAuthenticationDomain"), 1);
}

TEST_F(Accounts, AuthTest_PrintsTheLoginTestLinkWithSortedQuery) {
  orgs::AuthenticationDomainTestChallenge challenge;
  challenge.set_ui_base_url("https://console.example/app?theme=dark");
  auto* oidc = challenge.mutable_oidc_code();
  oidc->set_authorization_endpoint("https://idp.example/auth");
  oidc->set_client_id("cli");
  oidc->add_scopes("openid");
  oidc->add_scopes("groups");
  oidc->set_nonce("n1");
  oidc->set_token("t1");
  cp.Answer("Organizations/GetAuthenticationDomainTestChallenge", challenge);
  ProcessRun run = Org({"auth", "test", "dom-7"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "The following URL can be used by any user to test OpenID Connect login:\n\n"
            "https://console.example/login/oidc/test?authorizationEndpoint=https%3A%2F%2Fidp.example%2Fauth"
            "&clientId=cli&nonce=n1&scopes=openid&scopes=groups&theme=dark&token=t1\n");

  cp.Answer("Organizations/GetAuthenticationDomainTestChallenge", orgs::AuthenticationDomainTestChallenge());
  ProcessRun unknown = Org({"auth", "test", "dom-7"});
  EXPECT_EQ(unknown.err, "Error: unknown authentication domain type\n");
}

// ---- identity providers ----

TEST_F(Accounts, IdentityProviders_AddSendsDefaultsAndUpdateKeepsWhatIsNotNamed) {
  ProcessRun added = Org({"identity-providers", "add", "oauth", "gh", "--issuer", "https://token.example"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "Workload identity provider with id gh created.\n");
  auto create = cp.Sent<orgs::CreateWorkloadIdentityProviderRequest>("Organizations/CreateWorkloadIdentityProvider");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].id(), "gh");
  EXPECT_EQ(create[0].workload_identity_provider().oauth().subject_claim(), "sub");

  orgs::ListWorkloadIdentityProvidersResponse listed;
  auto* p = listed.add_providers();
  p->set_name(kOrg + "/identityproviders/gh");
  p->mutable_oauth()->set_issuer("https://old.example");
  p->mutable_oauth()->set_subject_claim("sub");
  (*p->mutable_oauth()->mutable_claim_mappings())["repo"] = "repository";
  (*p->mutable_oauth()->mutable_claim_mappings())["env"] = "environment";
  cp.Answer("Organizations/ListWorkloadIdentityProviders", listed);
  ProcessRun updated = Org({"idp", "update", "oauth", "gh", "--issuer", "https://new.example",
                            "--claim-mapping-remove", "env,absent", "--claim-mapping-add", "env=deploy_env"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.err, "Organization workload identity provider updated.\n");
  auto update = cp.Sent<orgs::UpdateWorkloadIdentityProviderRequest>("Organizations/UpdateWorkloadIdentityProvider");
  ASSERT_EQ(update.size(), 1u);
  const auto& oauth = update[0].workload_identity_provider().oauth();
  EXPECT_EQ(update[0].workload_identity_provider().name(), kOrg + "/identityproviders/gh");
  EXPECT_EQ(oauth.issuer(), "https://new.example");
  EXPECT_EQ(oauth.subject_claim(), "sub");
  std::map<std::string, std::string> mappings(oauth.claim_mappings().begin(), oauth.claim_mappings().end());
  EXPECT_EQ(mappings, (std::map<std::string, std::string>{{"env", "deploy_env"}, {"repo", "repository"}}));

  ProcessRun none = Org({"idp", "update", "oauth", "gh"});
  EXPECT_EQ(none.err, "Error: must specify at least one part of the workload identity provider to update\n");
}

// ---- configuration ----

TEST_F(Accounts, ConfigSet_SendsTheLowerCaseProjectAndKeepsUnnamedValues) {
  orgs::GetConfigResponse stored;
  auto* entry = stored.add_config();
  entry->mutable_scope()->set_project(kProjectId);
  entry->mutable_values()->mutable_data_management()->set_write_protection_enabled(true);
  cp.Answer("Organizations/GetConfig", stored);

  std::string upper = kProjectId;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ProcessRun run = Org({"config", "set", "--project", upper, "--enable", "data-read-protection"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Configuration set.\n");
  auto sent = cp.Sent<orgs::SetConfigRequest>("Organizations/SetConfig");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].scope().project(), kProjectId);
  EXPECT_TRUE(sent[0].values().data_management().write_protection_enabled());
  EXPECT_TRUE(sent[0].values().data_management().read_protection_enabled());
  // A UUID is taken as the project's id: no project lookup.
  EXPECT_EQ(cp.Count("ListProjects"), 0);
}

TEST_F(Accounts, ConfigSet_UnsetPlansRemovalOrNothing) {
  // Nothing stored at the scope: nothing to send.
  ProcessRun nothing = Org({"config", "set", "--project", kProjectId, "--unset", "data-read-protection"});
  ASSERT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_EQ(nothing.err, "No configuration is set at this scope, nothing was changed.\n");

  orgs::GetConfigResponse stored;
  auto* entry = stored.add_config();
  entry->mutable_scope()->set_project(kProjectId);
  entry->mutable_values()->mutable_data_management()->set_read_protection_enabled(true);
  cp.Answer("Organizations/GetConfig", stored);
  ProcessRun removed = Org({"config", "set", "--project", kProjectId, "--unset", "data-read-protection"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.err, "Configuration removed, as no values remain set at this scope.\n");
  EXPECT_EQ(cp.Count("SetConfig"), 0);
  auto sent = cp.Sent<orgs::RemoveConfigRequest>("Organizations/RemoveConfig");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].scope().project(), kProjectId);
}

TEST_F(Accounts, ConfigListAndGet_PrintTheirTables) {
  ProcessRun empty = Org({"config", "list"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "No configuration is set for this organization.\n");
  EXPECT_EQ(Org({"config", "list", "-o", "json"}).out, "[]\n");

  orgs::ResolveConfigResponse resolved;
  resolved.mutable_effective_values()->mutable_data_management()->set_write_protection_enabled(true);
  cp.Answer("Organizations/ResolveConfig", resolved);
  ProcessRun get = Org({"config", "get", "-o", "json"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("\"writeProtectionEnabled\": true"), std::string::npos) << get.out;
  EXPECT_NE(get.out.find("\"readProtectionEnabled\": false"), std::string::npos) << get.out;
  EXPECT_EQ(get.out.substr(0, 1), "{") << get.out;
  ProcessRun text = Org({"config", "get", "--region", "gcp-us-east1"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.substr(0, text.out.find(' ')), "SCOPE") << text.out;
  EXPECT_NE(text.out.find("true"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("false"), std::string::npos) << text.out;
}

// ---- stores ----

TEST_F(Accounts, StoresList_AsksForEveryRegionNamedAndPrintsTheTable) {
  orgs::ListStoresResponse stores;
  auto* s = stores.add_stores();
  s->set_name("pg-main");
  s->add_regions("gcp-us-east1");
  s->add_regions("gcp-eu-west1");
  s->set_pinnable_in_all(true);
  cp.Answer("Organizations/ListStores", stores);
  ProcessRun run = Org({"stores", "list", "--region", "gcp-us-east1,gcp-eu-west1", "--region", "aws-us-west2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("STORE"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("pg-main"), std::string::npos) << run.out;
  auto sent = cp.Sent<orgs::ListStoresRequest>("Organizations/ListStores");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(sent[0].regions().begin(), sent[0].regions().end()),
            (std::vector<std::string>{"gcp-us-east1", "gcp-eu-west1", "aws-us-west2"}));

  // The older form under `regions` asks for its one region, and is not listed in help.
  ProcessRun old = Run({"regions", "list-stores", "--region", "gcp-us-east1", "--organization", kOrgId});
  ASSERT_EQ(old.status, 0) << old.err;
  sent = cp.Sent<orgs::ListStoresRequest>("Organizations/ListStores");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(sent[1].regions().begin(), sent[1].regions().end()),
            std::vector<std::string>{"gcp-us-east1"});
  EXPECT_EQ(Run({"regions", "--help"}).out.find("list-stores"), std::string::npos);
}

// ---- custom roles ----

TEST_F(Accounts, CustomRoles_CreateFromStandardInputGetAndDelete) {
  ProcessRun created = Org({"roles", "create"}, "id: viewer-plus\nrules:\n- roles: [roles/organization/viewer]\n");
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.err, "Created custom role viewer-plus\n");
  auto create = cp.Sent<orgs::CreateCustomRoleRequest>("Organizations/CreateCustomRole");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].parent(), kOrg);
  EXPECT_EQ(create[0].id(), "viewer-plus");
  EXPECT_EQ(create[0].custom_role().description(), "");
  ASSERT_EQ(create[0].custom_role().rules_size(), 1);
  EXPECT_EQ(create[0].custom_role().rules(0).roles(0), "roles/organization/viewer");

  orgs::CustomRole role;
  role.set_name(kOrg + "/roles/viewer-plus");
  role.set_description("Views a bit more");
  cp.customRoles.push_back(role);
  ProcessRun got = Org({"roles", "get", "viewer-plus", "-o", "json"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("Views a bit more"), std::string::npos) << got.out;
  ProcessRun missing = Org({"roles", "get", "nope"});
  EXPECT_EQ(missing.err, "Error: custom role nope not found in the organization " + kOrgId + "\n");

  ProcessRun listed = Org({"roles", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("viewer-plus"), std::string::npos) << listed.out;

  ProcessRun deleted = Org({"roles", "delete", "viewer-plus"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "Deleted custom role viewer-plus\n");
  auto del = cp.Sent<orgs::DeleteCustomRoleRequest>("Organizations/DeleteCustomRole");
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].name(), kOrg + "/roles/viewer-plus");
  EXPECT_FALSE(del[0].cascade_role_bindings());
}

// ---- organisations ----

TEST_F(Accounts, OrganizationsListAndGet) {
  ProcessRun listed = Run({"organizations", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("acme"), std::string::npos) << listed.out;

  orgs::Organization o;
  o.set_name(kOrg);
  o.set_friendly_name("acme");
  cp.Answer("Organizations/GetOrganization", o);
  // A UUID is used as it stands; the second argument is ignored.
  ProcessRun got = Run({"organizations", "get", kOrgId, "ignored", "-o", "json"});
  ASSERT_EQ(got.status, 0) << got.err;
  auto sent = cp.Sent<orgs::GetOrganizationRequest>("Organizations/GetOrganization");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name(), kOrg);
}

// ---- project roles ----

TEST_F(Accounts, ProjectRoles_AddBindingWorkloadIdentityAndInvitations) {
  ProcessRun added = Roles({"add-binding", "--workload-identity-subject", "ci", "--identity-provider", "gh",
                            "--role", "deployer"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "Created role binding\n");
  auto sent = cp.Sent<prj::CreateRoleBindingRequest>("Projects/CreateRoleBinding");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].parent(), "projects/" + kProjectId + "/roles/deployer");
  EXPECT_EQ(sent[0].role_binding().principal(), kOrg + "/identityproviders/gh/subject/ci");

  // The positional form binds the user id to the role.
  ProcessRun positional = Roles({"add-binding", kUserId, "viewer"});
  ASSERT_EQ(positional.status, 0) << positional.err;
  sent = cp.Sent<prj::CreateRoleBindingRequest>("Projects/CreateRoleBinding");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].role_binding().principal(), "users/" + kUserId);
  EXPECT_EQ(sent[1].parent(), "projects/" + kProjectId + "/roles/viewer");

  ProcessRun noRole = Roles({"invitations", "invite-user", "bo@example.com"});
  EXPECT_EQ(noRole.err, "Error: a role must be specified to grant the invited user\n");
  EXPECT_EQ(cp.Count("CreateInvitation"), 0);

  ProcessRun deleted = Roles({"invitations", "delete", "bo@example.com"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "Deleted invitation.\n");
  auto del = cp.Sent<prj::DeleteInvitationRequest>("Projects/DeleteInvitation");
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].name(), "projects/" + kProjectId + "/invitations/bo@example.com");

  // The invitation token names the invitation, and never travels in the command-line header.
  ProcessRun accepted = Roles({"invitations", "accept", "tok-s3cr3t"});
  ASSERT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_EQ(accepted.err, "Accepted invitation.\n");
  auto accept = cp.Sent<prj::AcceptInvitationRequest>("Projects/AcceptInvitation");
  ASSERT_EQ(accept.size(), 1u);
  EXPECT_EQ(accept[0].name(), "projects/" + kProjectId + "/invitations/tok-s3cr3t");
  for (const auto& call : cp.Calls()) {
    EXPECT_EQ(call.Get("cli-command-actual-args").find("tok-s3cr3t"), std::string::npos);
  }
}

TEST_F(Accounts, ProjectRoles_ListBindingsAndInvitations_PrintTheirTables) {
  prj::ListRoleBindingsResponse bindings;
  auto* b = bindings.add_role_bindings();
  b->set_name("projects/" + kProjectId + "/roles/admin/bindings/b-1");
  b->set_principal("users/" + kUserId);
  b->set_user_full_name("Ada L");
  b->set_user_email("ada@example.com");
  cp.Answer("Projects/ListRoleBindings", bindings);
  ProcessRun listed = Roles({"list-bindings"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')).find("ROLE BINDING ID"), 0u) << listed.out;
  EXPECT_NE(listed.out.find("b-1"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("admin"), std::string::npos) << listed.out;

  prj::ListInvitationsResponse invitations;
  auto* i = invitations.add_invitations();
  i->set_email("bo@example.com");
  i->set_role_id("viewer");
  cp.Answer("Projects/ListInvitations", invitations);
  ProcessRun invited = Roles({"invitations", "list"});
  ASSERT_EQ(invited.status, 0) << invited.err;
  EXPECT_EQ(invited.out,
            "EMAIL            ROLE     \n"
            "bo@example.com   viewer   \n");
}

}  // namespace accounts_e2e
}  // namespace vexa::e2e
