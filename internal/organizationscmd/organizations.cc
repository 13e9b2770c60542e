// `vexa organizations`: the user's organisations, one organisation's details, its pending
// invitations, its role bindings and the store clusters its projects may be pinned to; the
// group that carries the organisation's other sub-groups.
#include "internal/names/names.h"
#include "internal/organizationscmd/common.h"
#include "internal/organizationscmd/principal_ref.h"
#include "internal/printer/resources.h"
#include "pelmo/organizations/v1/organizations.pb.h"

namespace vexa::organizationscmd {

namespace organizations_detail {

namespace orgs = pelmo::organizations::v1;

cli::Command listOrganizationsCommand(const Shared& d) {
  return cli::Command({
      .use = "list",
      .short_help = "List all organizations of which the user is a member of.",
      .run = [d](cli::Command&, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, PrepareHandles(*d));
        VEXA_TRY(auto organizations, h.client->ListOrganizations());
        return h.print->Object(printer::Output::List(organizations));
      },
  });
}

cli::Command getOrganizationCommand(const Shared& d) {
  return cli::Command({
      .use = "get ORGANIZATION",
      .short_help = "Get organization information.",
      .long_help = "Display the organization with the given id, if it exists.\n"
                   "Use `vexa organizations list` to find the id of an organization.",
      .run = [d](cli::Command&, const cli::Args& args) -> Result<void> {
        if (args.empty()) return Error("ORGANIZATION is required");
        if (!d->organizationIDLookup) return Error("the configuration is not loaded");
        VEXA_TRY(std::string organization, d->organizationIDLookup(args[0]));
        VEXA_TRY(Handles h, PrepareHandles(*d));
        VEXA_TRY(auto o, h.client->GetOrganization(organization));
        return h.print->Object(printer::Output::Message(o));
      },
  });
}

// ---- invitations ----

cli::Command createInvitationCommand(const Shared& d) {
  struct Opts {
    std::string email;
    std::string role;
  };
  auto o = std::make_shared<Opts>();
  cli::Command c({
      .use = "create --email EMAIL --role ROLE",
      .short_help = "Create an invitation",
      .long_help = "Invite a user by e-mail to join the organization with a built-in organization role.\n\n"
                   "For more information on organization roles, see " +
                   d->docsSite + "/operations/organizations/manage-users.html",
      .run = [d, o](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        // The role goes as typed: the platform names built-in organisation roles by their id.
        VEXA_CHECK(h.client->CreateOrganizationInvitation(h.organization, o->email, o->role));
        h.print->Infof("Invitation created");
        return Ok();
      },
  });
  c.Flags().String(&o->email, "email", "", "The email of the invited user").Required();
  c.Flags().String(&o->role, "role", "", "The role for the invited user").Required();
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command listPendingInvitationsCommand(const Shared& d) {
  cli::Command c({
      .use = "list",
      .short_help = "List all pending invitations for the organization",
      .run = [d](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        return PrintPaged<orgs::Invitation>(*h.print, [&h](const std::string& token, int32_t size) {
          return h.client->ListPendingInvitations(h.organization, token, size);
        });
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command cancelPendingInvitationByEmailCommand(const Shared& d) {
  auto email = std::make_shared<std::string>();
  cli::Command c({
      .use = "cancel --email INVITEE'S_EMAIL",
      .short_help = "Cancel a pending invitation to the organization using the invitee's email address",
      .run = [d, email](cli::Command& cmd, const cli::Args&) -> Result<void> {
        std::string invitee = *email;
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_CHECK(h.client->CancelPendingInvitationByEmail(h.organization, invitee));
        h.print->Infof("Invitation canceled");
        return Ok();
      },
  });
  c.Flags().String(email.get(), "email", "", "The email address of the invited user").Required();
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command invitationCommand(const Shared& d) {
  cli::Command group({
      .use = "invitations",
      .aliases = {"invitation"},
      .short_help = "Invite new users to the organization with a specific role.",
  });
  group.keep_children_order = true;
  group.AddCommand(createInvitationCommand(d));
  group.AddCommand(listPendingInvitationsCommand(d));
  group.AddCommand(cancelPendingInvitationByEmailCommand(d));
  return group;
}

// ---- role bindings ----

struct addOrganizationRoleBindingOpts {
  userPrincipalOpts user;
  std::string groupOrg;
  std::string role;
  std::string custom;
  principalRefOpts principal;

  void addFlags(cli::FlagSet& f) {
    user.addFlags(f);
    f.String(&groupOrg, "group-org", "",
             "The name or id of the organization that owns the group, if not the organization this binding is "
             "being added to.");
    f.String(&role, "role", "", "The built in role to bind, for example superuser.");
    f.String(&custom, "custom-role", "", "The id of the custom role of the organization to bind.");
    principal.addFlags(f);
  }

  Result<void> validate() const {
    if (role.empty() == custom.empty()) return Error("exactly one of --role or --custom-role must be specified");
    VEXA_CHECK(user.checkOnePrincipal(principal));
    VEXA_CHECK(checkSegment("--custom-role", custom));
    return checkSegment("--user-id", user.userID);
  }

  Result<void> run(const Deps& d, cli::Command& cmd) const {
    VEXA_TRY(Handles h, Prepare(d, cmd));
    std::string principalName;
    if (!user.group.empty()) {
      std::string owner = h.organization;
      if (!groupOrg.empty()) {
        if (!d.organizationIDLookup) return Error("the configuration is not loaded");
        VEXA_TRY(owner, d.organizationIDLookup(groupOrg));
      }
      principalName = names::OrganizationName(owner).Group(user.group).String();
    } else if (principal.set()) {
      std::string org = h.organization;
      VEXA_TRY(principalName, principal.resolve(d, *h.client, [&org]() -> Result<std::string> { return org; }));
    } else {
      std::string userName = user.userID.empty() ? std::string() : names::UserFromID(user.userID).String();
      if (!d.findUser) return Error("the configuration is not loaded");
      VEXA_TRY(principalName, d.findUser(cmd, userName, user.userName, user.email, h.organization));
    }
    std::string roleName;
    if (!custom.empty()) {
      roleName = names::OrganizationName(h.organization).Role(custom).String();
    } else if (role.starts_with("roles/") || role.starts_with("organizations/")) {
      roleName = role;
    } else {
      roleName = "roles/organization/" + role;
    }
    VEXA_TRY(auto binding, h.client->CreateOrganizationRoleBinding(h.organization, roleName, principalName));
    h.print->Infof("Created role binding with ID %s", names::OrganizationRoleBinding(binding.name()).ID());
    return Ok();
  }
};

cli::Command listOrganizationRoleBindingsCommand(const Shared& d) {
  cli::Command c({
      .use = "list",
      .aliases = {"list-bindings"},
      .short_help = "List all role bindings in the organization.",
      .long_help = "List all role bindings in the organization.\n"
                   "Each binding shows the principal (a user, group, service or workload identity) that the "
                   "role is bound to. Use `vexa org invitations list` to see pending invitations.",
      .run = [d](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        return PrintPaged<orgs::RoleBinding>(*h.print, [&h](const std::string& token, int32_t size) {
          return h.client->ListOrganizationRoleBindings(h.organization, token, size);
        });
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command addOrganizationRoleBindingCommand(const Shared& d) {
  auto o = std::make_shared<addOrganizationRoleBindingOpts>();
  cli::Command c({
      .use = "add --user-id USER_ID (--role ROLE | --custom-role CUSTOM_ROLE_ID)",
      .aliases = {"add-binding"},
      .short_help = "Add a role binding to the organization.",
      .long_help = "Bind a role of the organization to a principal: a user, a group, a service or a workload "
                   "identity.\nThe role is either a built-in organization role, given with --role, or a custom "
                   "role of the organization, given with --custom-role.\n\n"
                   "For more information on organization role bindings, see " +
                   d->docsSite + "/operations/organizations/manage-users.html",
      .args = cli::NoArgs(),
      .pre_run = [o](cli::Command&, const cli::Args&) -> Result<void> { return o->validate(); },
      .run = [d, o](cli::Command& cmd, const cli::Args&) -> Result<void> { return o->run(*d, cmd); },
  });
  o->addFlags(c.Flags());
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command deleteOrganizationRoleBindingCommand(const Shared& d) {
  auto id = std::make_shared<std::string>();
  cli::Command c({
      .use = "delete --id ROLE_BINDING_ID",
      .aliases = {"delete-binding"},
      .short_help = "Delete a role binding from the organization.",
      .args = cli::NoArgs(),
      .pre_run = [id](cli::Command&, const cli::Args&) -> Result<void> { return checkSegment("--id", *id); },
      .run = [d, id](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_CHECK(h.client->DeleteOrganizationRoleBinding(h.organization, *id));
        h.print->Infof("Deleted role binding");
        return Ok();
      },
  });
  c.Flags().String(id.get(), "id", "", "The id of the role binding to revoke").Required();
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command organizationRoleBindingCommands(const Shared& d) {
  cli::Command group({
      .use = "role-bindings",
      .aliases = {"role-binding", "users", "user"},
      .short_help = "Manage organization role bindings.",
      .long_help = "Manage the role bindings of the organization.\n"
                   "A role binding grants a role of the organization (a built-in role, or one of the "
                   "organization's custom roles, see `vexa organizations roles`) to a principal. Principals are "
                   "users, groups, services and workload identities, so the role bindings are not just the "
                   "organization's users. Pending invitations are listed by `vexa organizations invitations "
                   "list`.\n\nFor more information on organization role bindings, see " +
                   d->docsSite + "/operations/organizations/manage-users.html",
  });
  group.keep_children_order = true;
  group.AddCommand(listOrganizationRoleBindingsCommand(d));
  group.AddCommand(addOrganizationRoleBindingCommand(d));
  group.AddCommand(deleteOrganizationRoleBindingCommand(d));
  return group;
}

// ---- stores ----

cli::Command listOrganizationStoresCommand(const Shared& d) {
  auto regions = std::make_shared<std::vector<std::string>>();
  cli::Command c({
      .use = "list",
      .short_help = "List the store clusters the current (or specified) organization may pin a project to",
      .long_help =
          "List the store clusters the current (or specified) organization may pin a project to.\n"
          "Only stores the organization may actually pin are listed: a region contributes its stores only "
          "where store selection is enabled for the organization. --region restricts the regions considered.\n"
          "The ALL REGIONS column tells whether a store is declared in every region considered, which makes it "
          "safe to pin on a project running in all of them. When no store is pinned at creation, the platform "
          "resolves one independently in each region.",
      .example = "vexa organizations stores list --region gcp-us-east1 --region gcp-eu-west1",
      .run = [d, regions](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        return listOrganizationStores(*h.print, *h.client, h.organization, *regions);
      },
  });
  c.Flags().StringSlice(regions.get(), "region", {},
                        "only consider these regions, repeat the flag for more than one (default: every region "
                        "available to the organization)");
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command organizationStoreCommands(const Shared& d) {
  cli::Command group({
      .use = "stores",
      .aliases = {"store"},
      .short_help = "List the store clusters your organization may pin a project to",
      .long_help = "The Postgres store clusters that the organization may pin a project to, with `vexa project "
                   "new --store`.\nA store is pinned per region: a store usable by a multi-region project must "
                   "be declared under the same name in every region that project will run in.",
  });
  group.keep_children_order = true;
  group.AddCommand(listOrganizationStoresCommand(d));
  return group;
}

}  // namespace organizations_detail

Result<void> listOrganizationStores(printer::Printer& print, client::Client& client,
                                    const std::string& organization, const std::vector<std::string>& regions) {
  VEXA_TRY(auto stores, client.ListOrganizationStores(organization, regions));
  std::vector<printer::PrintableStore> rows;
  rows.reserve(stores.size());
  for (const auto& s : stores) {
    rows.push_back(printer::PrintableStore{
        .Store = s.name(),
        .Regions = std::vector<std::string>(s.regions().begin(), s.regions().end()),
        .PinnableInAll = s.pinnable_in_all(),
    });
  }
  return print.Object(printer::Output::List(rows));
}

cli::Command organizationCommand(Deps deps, std::string shortHelp, std::string longHelp) {
  namespace detail = organizations_detail;
  auto d = std::make_shared<const Deps>(std::move(deps));
  cli::Command group({
      .use = "organizations",
      .aliases = {"organization", "org"},
      .short_help = std::move(shortHelp),
      .long_help = std::move(longHelp),
  });
  group.keep_children_order = true;
  group.AddCommand(detail::invitationCommand(d));
  group.AddCommand(detail::listOrganizationsCommand(d));
  group.AddCommand(detail::getOrganizationCommand(d));
  // The subgroups are built only when a line reaches them.
  group.AddLazyCommand("role-bindings", {"role-binding", "users", "user"},
                       [d] { return detail::organizationRoleBindingCommands(d); });
  group.AddLazyCommand("roles", {"role"}, [d] { return organizationRoleCommands(d); });
  group.AddLazyCommand("auth", {}, [d] { return organizationAuthCommands(d); });
  group.AddLazyCommand("identity-providers", {"identity-provider", "idp"},
                       [d] { return organizationIdentityProviderCommands(d); });
  group.AddCommand(detail::organizationStoreCommands(d));
  group.AddLazyCommand("config", {}, [d] { return organizationConfigCommands(d); });
  return group;
}

}  // namespace vexa::organizationscmd
