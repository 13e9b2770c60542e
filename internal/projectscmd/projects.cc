// `vexa projects`: the group with its children in their fixed order, and a project's life:
// new, rename, delete, get, list, open and update.
#include "internal/projectscmd/projects_commands.h"

#include <google/protobuf/field_mask.pb.h>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/client.h"
#include "internal/client/registry_http.h"
#include "internal/command/browser.h"
#include "internal/command/lookup.h"
#include "internal/command/prompt.h"
#include "internal/command/resource_opts.h"
#include "internal/command/root.h"
#include "internal/config/config.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/projectscmd/parts.h"
#include "internal/regionscmd/regions_commands.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::projectscmd {

// Where users reach when the registry check cannot decide.
constexpr std::string_view kSupportEmail = "support@vexa.io";

const std::string_view kDeleteProjectLongHelp =
    "Deletes the project. A project that still has running services cannot be deleted: delete its services "
    "first.\n\nTip: use `vexa projects list` to see your projects.";

namespace projects_detail {

constexpr std::string_view kNamingRules =
    "Project names should describe the project for its members. The naming rules are:\n"
    "  - up to 63 characters\n"
    "  - may include lowercase letters, numbers and hyphens\n"
    "  - must not start or end with a hyphen\n"
    "  - cannot include underscores, spaces or other non-alphanumeric characters";

Result<void> validateProjectArgs(cli::Command&, const cli::Args& args) {
  if (args.empty()) return Error("please specify a project name");
  if (args.size() > 1) return Errorf("unexpected argument: %s", args[1]);
  return Ok();
}

// Refuses a project name whose repository already exists in the region's registry, so that a new
// project never takes over images pushed under an older one.
Result<void> validateNoPlcrRepo(command::Env& env, const std::string& registryHost, const std::string& owner,
                                const std::string& projectName) {
  if (registryHost.empty()) return Ok();
  VEXA_TRY(command::HTTP * h, env.HttpClient());
  client::HTTP http(h->Conf, h->ManagementClient);
  VEXA_TRY(auto found, http.PlcrRepoExists(registryHost, owner, projectName));
  if (found.exists) return Errorf("detected plcr repo in %s", registryHost + "/" + owner + "/" + projectName);
  return Ok();
}

Result<void> printRegions(command::Env& env, std::vector<pelmo::users::v1::Region>& regions) {
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto c, env.ManagementClient());
  auto organizations = c->ListOrganizations();
  if (!organizations.ok()) return print->Object(printer::Output::List(regions));
  std::vector<printer::RegionInfo> rows = regionscmd::GenerateRegionsInfo(regions, *organizations);
  return print->Object(printer::Output::List(rows));
}

struct newProjectOpts {
  std::string region;
  std::string store;
};

Result<void> newProject(command::Env& env, cli::Command& cmd, const newProjectOpts& o, const cli::Args& args) {
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto c, env.ManagementClient());
  const std::string& name = args[0];
  std::string description = args.size() > 1 ? args[1] : std::string();
  VEXA_TRY(std::string organizationName, command::currentOrganization(env, cmd));
  std::string organizationFriendlyName;
  if (auto info = command::getOrganizationInfoByIDOrName(env, names::Organization(organizationName).ID()); info.ok()) {
    organizationFriendlyName = info->second;
  }
  VEXA_TRY(auto regions, c->ListRegions(organizationName));
  if (o.region.empty()) {
    print->Infof("--region is a required flag. The following regions are available: ");
    print->Infof("");
    return printRegions(env, regions);
  }
  const pelmo::users::v1::Region* chosen = nullptr;
  for (const auto& r : regions) {
    if (r.name() == o.region) {
      chosen = &r;
      break;
    }
  }
  if (chosen == nullptr) {
    print->Infof("unknown region. The following regions are available: ");
    print->Infof("");
    return printRegions(env, regions);
  }
  auto existing = c->ListProjects(false, "", "", 0);
  if (auto checked = validateNoPlcrRepo(env, chosen->container_registry(), organizationFriendlyName, name);
      !checked.ok()) {
    return Errorf("validation of the PLCR repository encountered an error. Kindly attempt the process again or, "
                  "should the issue persist, report it to %s - %v",
                  kSupportEmail, checked.error());
  }
  VEXA_TRY(auto project, c->NewProject(name, description, chosen->name(), o.store, organizationName));
  if (!existing.ok() || !existing->first.empty()) {
    VEXA_CHECK(env.conf->ClearContainerRegistryToken());
    VEXA_CHECK(print->Object(printer::Output::Message(project)));
    print->Infof("");
    print->Infof("To make this the currently active project, run: 'vexa config set project %s'", name);
    return Ok();
  }
  VEXA_CHECK(env.conf->SetConfig("project", names::Project(project.name()).ID()));
  VEXA_CHECK(print->Object(printer::Output::Message(project)));
  print->Infof("");
  print->Infof("'%s' is now the currently active project.", name);
  return Ok();
}

Result<void> renameProject(command::Env& env, const std::string& newName, const cli::Args& args) {
  VEXA_TRY(std::string projectName, command::getProjectByIDOrName(env, args[0]));
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto c, env.ManagementClient());
  VEXA_TRY(auto project, c->GetProject(projectName));
  std::string owner = project.has_owner() ? project.owner().friendly_name() : std::string();
  VEXA_TRY(auto regions, c->GetCachedRegions(projectName));
  for (const auto& r : regions) VEXA_CHECK(validateNoPlcrRepo(env, r.container_registry(), owner, newName));
  VEXA_CHECK(c->UpdateFriendlyName(projectName, newName));
  print->Infof("Project renamed to %s", newName);
  return Ok();
}

struct updateProjectOpts {
  std::string friendlyName;
  std::string description;

  // The values are trimmed here, so the run sees what is sent. A name of only blanks without a
  // description leaves nothing to change: an empty field mask would read as "replace every
  // field" to some servers, so it is refused like the absence of both flags.
  Result<void> validate(const cli::Args& args) {
    if (args.empty()) return Error("please specify a project name");
    if (friendlyName.empty() && description.empty()) {
      return Error("at least one of --name or --description must be provided");
    }
    friendlyName = std::string(text::TrimSpace(friendlyName));
    description = std::string(text::TrimSpace(description));
    if (friendlyName.empty() && description.empty()) {
      return Error("at least one of --name or --description must be provided");
    }
    return Ok();
  }
};

Result<void> updateProject(command::Env& env, const updateProjectOpts& o, const cli::Args& args) {
  VEXA_TRY(std::string projectName, command::getProjectByIDOrName(env, args[0]));
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto c, env.ManagementClient());
  google::protobuf::FieldMask mask;
  if (!o.friendlyName.empty()) mask.add_paths("friendly_name");
  if (!o.description.empty()) mask.add_paths("description");
  VEXA_TRY(auto updated, c->Update(projectName, o.friendlyName, o.description, mask));
  print->Infof("Project '%s' updated", updated.friendly_name());
  return Ok();
}

struct listProjectsOpts {
  bool includeDeleted = false;
  std::string organization;
};

Result<void> listProjects(command::Env& env, const listProjectsOpts& o) {
  std::string organizationName;
  if (!o.organization.empty()) {
    VEXA_TRY(organizationName, command::cachedOrganizationIDLookup(env, o.organization));
  }
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto c, env.ManagementClient());
  using pelmo::projects::v1::Project;
  return print->Paged<Project>(
      [&](const std::string& token, int32_t pageSize) -> Result<printer::Page<Project>> {
        VEXA_TRY(auto page, c->ListProjects(o.includeDeleted, organizationName, token, pageSize));
        return printer::Page<Project>{std::move(page.first), std::move(page.second)};
      });
}

Result<void> deleteProject(command::Env& env, cli::Command& cmd, const cli::Args& args) {
  VEXA_TRY(std::string projectName, command::getProjectByIDOrName(env, args[0]));
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto c, env.ManagementClient());
  VEXA_TRY(auto regions, c->GetCachedRegions(projectName));
  for (const auto& r : regions) {
    VEXA_TRY(auto k8s, command::regionK8sClient(env, projectName, r));
    auto services = k8s->GetPelmoServices();
    if (!services.ok()) return Errorf("unexpected error while listing services: %w", services.error());
    for (const auto& s : services->items) {
      if (!s.spec.soft_deleted) return Errorf("you cannot delete a project with running services in region %s", r.name());
    }
  }
  VEXA_TRY(auto project, c->GetProject(projectName));
  const std::string& friendly = project.friendly_name();
  bool yes = command::PromptGetConfirmation(
      Sprintf("\nAre you sure you want to permanently delete the project \"%v\" and its data?\n"
              "This action CANNOT be reversed.\n",
              friendly),
      "Do you want to continue ?");
  if (!yes) {
    print->Infof("Project %v not deleted", friendly);
    return Errorf("(%v) Aborted by user", cmd.CommandPath());
  }
  VEXA_CHECK(c->DeleteProject(projectName));
  if (env.conf->GetConfig("project") == names::Project(projectName).ID()) VEXA_CHECK(env.conf->SetConfig("project", ""));
  VEXA_CHECK(env.conf->UpdateProjectCache({}));
  VEXA_CHECK(env.conf->ClearRegionCache());
  VEXA_CHECK(env.conf->ClearContainerRegistryToken());
  print->Infof("Project \"%v\" has been deleted.", friendly);
  return Ok();
}

Result<void> openProject(command::Env& env, cli::Command& cmd) {
  VEXA_TRY(std::string projectName, command::currentProject(env, cmd));
  VEXA_TRY(auto c, env.ManagementClient());
  VEXA_TRY(auto info, c->GetSystemInfo());
  return command::OpenBrowser(info.ui_base_url() + "/projects/" + names::Project(projectName).ID() + "/dashboard");
}

}  // namespace projects_detail

cli::Command newProjectCommand(command::Env& env) {
  namespace d = projects_detail;
  auto o = std::make_shared<d::newProjectOpts>();
  cli::Command cmd({
      .use = "new NAME [DESCRIPTION] --region REGION",
      .short_help = "Create a new Vexa project.",
      .long_help = "The command `vexa project new _name_ _[description]_ --region _region_ --organization "
                   "_organization_` creates a project in the chosen organization with the given name and optional "
                   "description, in the given region.\n\n" +
                   std::string(d::kNamingRules) + "\n\nUse `vexa regions list` to get a list of possible regions.",
      .args = cli::MinimumNArgs(1),
  });
  cmd.run = [&env, o](cli::Command& c, const cli::Args& args) { return d::newProject(env, c, *o, args); };
  command::addOrganizationFlag(cmd, "organization which will own the new project", env);
  cmd.Flags().String(&o->region, "region", "", "the region where the project gets created");
  cmd.Flags().String(&o->store, "store", "",
                     "the store cluster to assign the project to (defaults to a platform-selected store)");
  return cmd;
}

cli::Command getProjectCommand(command::Env& env) {
  cli::Command cmd({
      .use = "get PROJECT",
      .short_help = "Get project information.",
      .long_help = "Shows the named project if it exists; the project id is accepted too. Without a name or id the "
                   "current project is shown.\n\nTip: use `vexa projects list` to see your projects.",
      .args = cli::MaximumNArgs(1),
      .run = [&env](cli::Command& c, const cli::Args& args) -> Result<void> {
        std::string projectName;
        if (!args.empty()) {
          VEXA_TRY(projectName, command::getProjectByIDOrName(env, args[0]));
        } else {
          VEXA_TRY(projectName, command::currentProject(env, c));
        }
        VEXA_TRY(auto client, env.ManagementClient());
        VEXA_TRY(auto print, env.Print());
        VEXA_TRY(auto project, client->GetProject(projectName));
        return print->Object(printer::Output::Message(project));
      },
  });
  command::addProjectAndOwnerFlags(cmd.Flags());
  return cmd;
}

cli::Command listProjectsCommand(command::Env& env) {
  namespace d = projects_detail;
  auto o = std::make_shared<d::listProjectsOpts>();
  cli::Command cmd({
      .use = "list",
      .short_help = "List all projects.",
      .long_help = "Gives a one-line summary of every project your account can access; the current project is "
                   "marked with an asterisk.\n\nTip: change the current project with `vexa config set project "
                   "_my-project_`.",
      .run = [&env, o](cli::Command&, const cli::Args&) { return d::listProjects(env, *o); },
  });
  cmd.Flags().Bool(&o->includeDeleted, "include-deleted", false, "include deleted projects in the output");
  cmd.Flags().String(&o->organization, "organization", "", "filter projects in the output to only this organization");
  return cmd;
}

namespace projects_detail {

cli::Command renameProjectCommand(command::Env& env) {
  auto newName = std::make_shared<std::string>();
  cli::Command cmd({
      .use = "rename PROJECT",
      .short_help = "Rename a project.",
      .long_help = "`vexa projects rename PROJECT --new-name UPDATED-NAME` renames the project to the new name.\n\n" +
                   std::string(kNamingRules) + "\n\nTip: use `vexa projects list` to see your projects.",
      .pre_run = validateProjectArgs,
      .run = [&env, newName](cli::Command&, const cli::Args& args) { return renameProject(env, *newName, args); },
      .deprecated = "Use `vexa project update` instead.",
  });
  cmd.Flags().String(newName.get(), "new-name", "", "The new name for the project.").Required();
  return cmd;
}

cli::Command updateProjectCommand(command::Env& env) {
  auto o = std::make_shared<updateProjectOpts>();
  cli::Command cmd({
      .use = "update PROJECT --name NEW-NAME --description NEW-DESCRIPTION",
      .short_help = "Update project attributes such as name and description.",
      .long_help = "Updates the name or the description (or both) of a project.",
      .pre_run = [o](cli::Command&, const cli::Args& args) { return o->validate(args); },
      .run = [&env, o](cli::Command&, const cli::Args& args) { return updateProject(env, *o, args); },
  });
  cmd.Flags().String(&o->friendlyName, "name", "", "The new name of the project.");
  cmd.Flags().String(&o->description, "description", "", "The new description for the project.");
  return cmd;
}

cli::Command deleteProjectCommand(command::Env& env) {
  return cli::Command({
      .use = "delete PROJECT",
      .short_help = "Delete a project.",
      .long_help = std::string(kDeleteProjectLongHelp),
      .pre_run = validateProjectArgs,
      .run = [&env](cli::Command& c, const cli::Args& args) { return deleteProject(env, c, args); },
  });
}

cli::Command openProjectCommand(command::Env& env) {
  cli::Command cmd({
      .use = "open",
      .short_help = "Open the current project in the console.",
      .run = [&env](cli::Command& c, const cli::Args&) { return openProject(env, c); },
  });
  command::addProjectAndOwnerFlags(cmd.Flags());
  return cmd;
}

// A child whose commands come with another part of the program: listed with its help, which
// it prints when run, without touching any file.
cli::Command pending(cli::CommandSpec spec) {
  cli::Command c(std::move(spec));
  c.run = [](cli::Command& cmd, const cli::Args&) -> Result<void> {
    cmd.PrintHelp();
    return Ok();
  };
  c.persistent_pre_run = [](cli::Command&, const cli::Args&) -> Result<void> { return Error(cli::kErrHelp); };
  return c;
}

}  // namespace projects_detail

cli::Command projectCommand(command::Env& env, Deps deps) {
  namespace d = projects_detail;
  cli::Command group({
      .use = "projects",
      .aliases = {"project"},
      .short_help = "Manage your Vexa projects.",
      .long_help = "The `vexa projects` commands manipulate the projects in your Vexa account.\n"
                   "A project is a collection of services and can be deployed to one or more regions.\n\n"
                   "For more information on projects, see " +
                   std::string(command::kDocsSite) + "/operations/projects/index.html",
  });
  group.keep_children_order = true;
  group.AddCommand(newProjectCommand(env));
  group.AddCommand(d::renameProjectCommand(env));
  group.AddCommand(d::deleteProjectCommand(env));
  group.AddCommand(getProjectCommand(env));
  group.AddCommand(listProjectsCommand(env));
  // The largest subtree of the group is built only when a line reaches it.
  group.AddLazyCommand("config", {}, [&env] { return configProjectCommands(env); });
  group.AddCommand(hostnamesCommand(env));
  group.AddCommand(projectInstanceTypesCommand(env));
  group.AddCommand(projectTokensCommand(env));
  group.AddCommand(d::openProjectCommand(env));
  group.AddCommand(deps.observability ? deps.observability()
                                      : d::pending({.use = "observability",
                                                    .aliases = {"o11y"},
                                                    .short_help = "Manage the observability settings for your Vexa project."}));
  group.AddCommand(deps.networkPolicy ? deps.networkPolicy()
                                      : d::pending({.use = "network-policy",
                                                    .aliases = {"netpol"},
                                                    .short_help = "Manage the network policy for your Vexa project."}));
  group.AddCommand(d::updateProjectCommand(env));
  group.AddCommand(projectRegionsCommand(env));
  group.AddCommand(settingsCommand(env));
  group.AddCommand(projectApplyCommand(env));
  group.AddCommand(projectExportCommand(env));
  return group;
}

}  // namespace vexa::projectscmd
