// `vexa roles ...`: who may do what in one project: its roles, its role bindings and the
// invitations of people by e-mail to a role of the project.
#include "internal/names/names.h"
#include "internal/organizationscmd/common.h"
#include "internal/organizationscmd/principal_ref.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::organizationscmd {

namespace project_roles_detail {

namespace prj = pelmo::projects::v1;

struct ProjectHandles {
  printer::Printer* print;
  std::shared_ptr<client::Client> client;
  std::string project;
};

Result<ProjectHandles> PrepareProject(const Deps& d, cli::Command& cmd) {
  if (!d.currentProject) return Error("the configuration is not loaded");
  VEXA_TRY(std::string project, d.currentProject(cmd));
  VEXA_TRY(Handles h, PrepareHandles(d));
  return ProjectHandles{h.print, std::move(h.client), std::move(project)};
}

constexpr std::string_view kNotOrganizationProjectForGroup =
    "current project is not owned by an organization, need to specify a --group-org for which organization the "
    "group belongs to";
constexpr std::string_view kNotOrganizationProjectForProvider =
    "current project is not owned by an organization, need to specify a --identity-provider-org for which "
    "organization the identity provider belongs to";

struct addProjectRoleBindingOpts {
  std::string role;
  userPrincipalOpts user;
  std::string groupOrg;
  principalRefOpts principal;

  void addFlags(cli::FlagSet& f, const std::string& programName) {
    f.String(&role, "role", "", Sprintf("The role to grant. For a list of available roles, run %s roles list.",
                                        programName));
    user.addFlags(f);
    f.String(&groupOrg, "group-org", "",
             "The name or id of the organization that owns the group, if not the project that owns the group.");
    principal.addFlags(f);
  }

  Result<void> validate(const cli::Args& args) {
    if (args.size() == 1) return Error("add-binding command accepts zero or two args");
    if (args.size() == 2) {
      if (!role.empty() || !user.userID.empty() || !user.email.empty() || !user.userName.empty()) {
        return Error(
            "add-binding command either supports positional arguments for supplying the user id and role, or "
            "named arguments, but not both. Supplying positional arguments is deprecated");
      }
      user.userID = args[0];
      role = args[1];
      return checkSegment("the role", role);
    }
    VEXA_CHECK(user.checkOnePrincipal(principal));
    if (role.empty()) return Error("--role is a required flag");
    return checkSegment("--role", role);
  }

  Result<void> addProjectRoleBinding(const Deps& d, cli::Command& cmd) const {
    if (!d.currentCachedProject) return Error("the configuration is not loaded");
    VEXA_TRY(config::CachedProject entry, d.currentCachedProject(cmd));
    VEXA_TRY(Handles h, PrepareHandles(d));
    bool ownedByOrganization = entry.ownerType == config::kCachedProjectOwnerOrganization;
    std::string principalName;
    if (!user.group.empty()) {
      std::string owner;
      if (!groupOrg.empty()) {
        if (!d.organizationIDLookup) return Error("the configuration is not loaded");
        VEXA_TRY(owner, d.organizationIDLookup(groupOrg));
      } else if (!ownedByOrganization) {
        return Error(std::string(kNotOrganizationProjectForGroup));
      } else {
        owner = names::OrganizationFromID(entry.ownerId).String();
      }
      principalName = names::OrganizationName(owner).Group(user.group).String();
    } else if (principal.set()) {
      auto projectOrganization = [&entry, ownedByOrganization]() -> Result<std::string> {
        if (!ownedByOrganization) return Error(std::string(kNotOrganizationProjectForProvider));
        return names::OrganizationFromID(entry.ownerId).String();
      };
      VEXA_TRY(principalName, principal.resolve(d, *h.client, projectOrganization));
    } else {
      std::string userName = user.userID.empty() ? std::string() : names::UserFromID(user.userID).String();
      if (!d.findUser) return Error("the configuration is not loaded");
      VEXA_TRY(principalName, d.findUser(cmd, userName, user.userName, user.email, ""));
    }
    std::string roleName = names::ProjectFromID(entry.id).Role(role).String();
    VEXA_CHECK(h.client->AddRoleBinding(roleName, principalName));
    h.print->Infof("Created role binding");
    return Ok();
  }
};

cli::Command listRolesCommand(const Shared& d) {
  return cli::Command({
      .use = "list",
      .short_help = "List project roles.",
      .long_help = "Display the possible roles of the current project.\n"
                   "The current project is set with `vexa config set project` or the --project flag.",
      .args = cli::NoArgs(),
      .run = [d](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(ProjectHandles h, PrepareProject(*d, cmd));
        return PrintPaged<prj::Role>(*h.print, [&h](const std::string& token, int32_t size) {
          return h.client->ListRoles(h.project, token, size);
        });
      },
  });
}

cli::Command listProjectRoleBindingsCommand(const Shared& d) {
  return cli::Command({
      .use = "list-bindings",
      .aliases = {"list-binding"},
      .short_help = "List project role bindings.",
      .long_help = "Display the bindings of each role of the current project to each user with access to it, "
                   "that is which user can fulfil which roles.",
      .args = cli::NoArgs(),
      .run = [d](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(ProjectHandles h, PrepareProject(*d, cmd));
        return PrintPaged<prj::RoleBinding>(*h.print, [&h](const std::string& token, int32_t size) {
          return h.client->ListRoleBindings(h.project, token, size);
        });
      },
  });
}

cli::Command addProjectRoleBindingCommand(const Shared& d) {
  auto o = std::make_shared<addProjectRoleBindingOpts>();
  cli::Command c({
      .use = "add-binding",
      .aliases = {"add-bindings"},
      .short_help = "Add a role binding.",
      .long_help = "Grant a user access to the current project.\n"
                   "The user may be referenced by user ID, username or e-mail. With a username or e-mail, the user "
                   "must already be a member of the project or of the project's owning organization; otherwise "
                   "invite them by e-mail.\n\nFor more information on project role bindings, see " +
                   d->docsSite + "/operations/projects/manage-project-access.html",
      .args = cli::MaximumNArgs(2),
      .pre_run = [o](cli::Command&, const cli::Args& args) -> Result<void> { return o->validate(args); },
      .run = [d, o](cli::Command& cmd, const cli::Args&) -> Result<void> { return o->addProjectRoleBinding(*d, cmd); },
  });
  o->addFlags(c.Flags(), d->programName);
  return c;
}

cli::Command deleteProjectRoleBindingCommand(const Shared& d) {
  return cli::Command({
      .use = "delete-binding ROLE_BINDING_ID",
      .aliases = {"del-binding", "del-bindings", "delete-bindings"},
      .short_help = "Delete a role binding.",
      .long_help = "`vexa role delete-binding _role_binding_id_` removes the role binding.",
      .args = cli::ExactArgs(1),
      .run = [d](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_TRY(ProjectHandles h, PrepareProject(*d, cmd));
        VEXA_CHECK(h.client->DeleteRoleBinding(h.project, args[0]));
        h.print->Infof("Deleted role binding");
        return Ok();
      },
  });
}

cli::Command inviteUserCommand(const Shared& d) {
  auto role = std::make_shared<std::string>();
  cli::Command c({
      .use = "invite-user EMAIL",
      .aliases = {"invite", "user"},
      .short_help = "Invite a user to a project.",
      .args = cli::ExactArgs(1),
      .run = [d, role](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_TRY(ProjectHandles h, PrepareProject(*d, cmd));
        if (role->empty()) return Error("a role must be specified to grant the invited user");
        VEXA_CHECK(h.client->CreateInvitation(h.project, args[0], *role));
        h.print->Infof("Invited user.");
        return Ok();
      },
  });
  c.Flags().String(role.get(), "role", "", "The role to grant the user when they join");
  return c;
}

// delete and accept name the invitation by the invited e-mail address or by the invitation's
// token.
cli::Command invitationNameCommand(const Shared& d, bool accept) {
  return cli::Command({
      .use = accept ? "accept TOKEN" : "delete EMAIL",
      .short_help = accept ? "Accept an invitation to a project." : "Delete an invitation from a project.",
      .args = cli::ExactArgs(1),
      .run = [d, accept](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_CHECK(checkSegment(accept ? "TOKEN" : "EMAIL", args[0]));
        VEXA_TRY(ProjectHandles h, PrepareProject(*d, cmd));
        std::string name = names::ProjectName(h.project).Invitation(args[0]).String();
        if (accept) {
          VEXA_CHECK(h.client->AcceptInvitation(name));
          h.print->Infof("Accepted invitation.");
        } else {
          VEXA_CHECK(h.client->DeleteInvitation(name));
          h.print->Infof("Deleted invitation.");
        }
        return Ok();
      },
      .hidden = accept,
  });
}

cli::Command invitationsCommand(const Shared& d) {
  cli::Command group({
      .use = "invitations",
      .aliases = {"invite", "invitation", "invites"},
      .short_help = "Manage invitations to user roles on a project.",
      .long_help = "`vexa role invitations _subcommand_` manages invitations to user roles for a project.",
  });
  group.keep_children_order = true;
  group.AddCommand(inviteUserCommand(d));
  group.AddCommand(cli::Command({
      .use = "list",
      .short_help = "List invitations to a project.",
      .args = cli::NoArgs(),
      .run = [d](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(ProjectHandles h, PrepareProject(*d, cmd));
        return PrintPaged<prj::Invitation>(*h.print, [&h](const std::string& token, int32_t size) {
          return h.client->ListInvitations(h.project, token, size);
        });
      },
  }));
  group.AddCommand(invitationNameCommand(d, false));
  group.AddCommand(invitationNameCommand(d, true));
  return group;
}

}  // namespace project_roles_detail

cli::Command roleCommand(Deps deps, std::string longHelp) {
  namespace detail = project_roles_detail;
  auto d = std::make_shared<const Deps>(std::move(deps));
  cli::Command group({
      .use = "roles",
      .aliases = {"role"},
      .short_help = "Manage the user roles for an Vexa project.",
      .long_help = std::move(longHelp),
  });
  if (d->addProjectAndOwnerFlags) d->addProjectAndOwnerFlags(group.PersistentFlags());
  group.keep_children_order = true;
  group.AddCommand(detail::listRolesCommand(d));
  group.AddCommand(detail::listProjectRoleBindingsCommand(d));
  group.AddCommand(detail::addProjectRoleBindingCommand(d));
  group.AddCommand(detail::deleteProjectRoleBindingCommand(d));
  group.AddCommand(detail::invitationsCommand(d));
  return group;
}

}  // namespace vexa::organizationscmd
