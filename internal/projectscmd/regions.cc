// `vexa projects regions`: adding, removing and choosing the primary of a project's regions,
// and the cloud-side set-up for the project's services to act under their own cloud identity.
#include <cstdio>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "internal/client/client.h"
#include "internal/command/lookup.h"
#include "internal/command/prompt.h"
#include "internal/command/resource_opts.h"
#include "internal/command/root.h"
#include "internal/config/config.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/printer/resources.h"
#include "internal/projectscmd/parts.h"
#include "internal/projectscmd/workload_identity.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::projectscmd {

namespace regions_detail {

namespace pv1 = pelmo::projects::v1;

// Bold cyan, line by line, so that a name spread over lines keeps its style on each.
std::string Styled(const std::string& name) {
  std::vector<std::string> lines = text::Split(name, "\n");
  for (auto& l : lines) l = "\x1b[1m\x1b[36m" + l + "\x1b[0m\x1b[0m";
  return text::Join(lines, "\n");
}

// A region's resource name under the project; the realm is the user's text, escaped so that it
// stays one segment of the name.
std::string RegionName(const std::string& projectName, const std::string& realm) {
  return names::Project(projectName).Realm(url::PathEscape(realm)).String();
}

Result<void> regionsAdd(command::Env& env, cli::Command& cmd, const cli::Args& args) {
  VEXA_TRY(std::string projectName, command::currentProject(env, cmd));
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto c, env.ManagementClient());
  VEXA_CHECK(c->AddProjectRegion(projectName, args[0]));
  VEXA_CHECK(env.conf->ClearRegionCache());
  print->Infof("Region added.");
  return Ok();
}

// Asks before a change of the project's regions; a "No" prints `refused` and ends the command,
// a "Yes" (or prompts switched off) makes the change, forgets the cached region lists and
// prints `done`.
Result<void> confirmRegionChange(command::Env& env, cli::Command& cmd, const std::string& question,
                                 std::string_view refused, std::string_view done,
                                 const std::function<Result<void>(client::Client&)>& change) {
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto c, env.ManagementClient());
  if (!command::PromptGetConfirmation(question, "Do you want to continue ?")) {
    print->Infof("%s", refused);
    return Errorf("(%v) Aborted by user", cmd.CommandPath());
  }
  VEXA_CHECK(change(*c));
  VEXA_CHECK(env.conf->ClearRegionCache());
  print->Infof("%s", done);
  return Ok();
}

Result<void> regionsSetPrimary(command::Env& env, cli::Command& cmd, const cli::Args& args) {
  VEXA_TRY(config::CachedProject project, command::currentCachedProject(env, cmd));
  std::string regionName = RegionName("projects/" + project.id, args[0]);
  std::string text = Sprintf(
      "\nThe primary region of a project is also the region that will be used as \n"
      "primary for stateful components in the pinned-region selection mode.\n"
      "Changing primary should only be done with careful consideration of the consequences. \n\n"
      "For more information, see %s/operations/regions/index.html#_setting_the_primary_region\n\n"
      "Make sure you understand the implications of changing the primary region before proceeding.\n"
      "(you are changing the primary region for the project %s in organization %s).\n\n",
      command::kDocsSite, Styled(project.friendlyName), Styled(project.ownerFriendlyName));
  return confirmRegionChange(env, cmd, text, "Primary region not updated", "Primary region updated.",
                             [&](client::Client& c) { return c.SetProjectPrimaryRegion(regionName); });
}

Result<void> regionsRemove(command::Env& env, cli::Command& cmd, const cli::Args& args) {
  VEXA_TRY(config::CachedProject project, command::currentCachedProject(env, cmd));
  std::string regionName = RegionName("projects/" + project.id, args[0]);
  std::string text = Sprintf(
      "\nWARNING: Removing a region can cause data loss.\n\n"
      "Synchronization of data between regions is eventually consistent. If data that originated in the region to "
      "be removed\n"
      "has not been synced with any other regions, this data will be lost when the region is removed. This also "
      "applies when\n"
      "using selective replication.\n\n"
      "For more information, see %s/operations/regions/index.html\n\n"
      "This operation can, for a limited time (approximately 7 days), be undone by adding the region back to the "
      "project.\n"
      "Otherwise, after 7 days, all data in the region will be hard deleted.\n\n"
      "Make sure you understand the implications of removing a region before proceeding.\n",
      command::kDocsSite);
  return confirmRegionChange(env, cmd, text, "Region not removed", "Region removed.",
                             [&](client::Client& c) { return c.RemoveProjectRegion(regionName); });
}

Result<void> regionsList(command::Env& env, cli::Command& cmd) {
  VEXA_TRY(std::string projectName, command::currentProject(env, cmd));
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto c, env.ManagementClient());
  VEXA_TRY(auto regions, c->GetCachedRegions(projectName));
  return print->Object(printer::Output::List(regions));
}

}  // namespace regions_detail

void workloadIdentityInfoOpts::addFlags(cli::FlagSet& f) {
  projectOpts::addFlags(f);
  f.String(&region, "region", "", "The region to show workload identity info for. Only needed in multi-region projects");
  f.String(&serviceName, "service-name", "", "The name of the service to substitute into helper scripts");
  f.String(&awsAccountID, "aws-account-id", "", "The AWS account id substitute into helper scripts if needed");
}

Result<void> workloadIdentityInfoOpts::run() {
  namespace pv1 = pelmo::projects::v1;
  VEXA_TRY(auto print, env().Print());
  VEXA_TRY(auto c, env().ManagementClient());
  VEXA_TRY(auto regions, c->GetCachedRegions(projectName));
  if (print->format() == "text") {
    const pv1::Region* chosen = nullptr;
    if (regions.size() == 1) {
      chosen = &regions.front();
    } else if (!region.empty()) {
      for (const auto& r : regions) {
        if (command::RegionRealm(r) == region) {
          chosen = &r;
          break;
        }
      }
      if (chosen == nullptr) return Errorf("region %s not found in project", region);
    }
    if (chosen != nullptr) {
      if (!chosen->has_workload_identity()) return Error("region has no workload identity configuration");
      WorkloadIdentityValues values{
          .region = command::RegionRealm(*chosen),
          .projectId = names::Project(projectName).ID(),
          .serviceName = serviceName.empty() ? std::string("<VEXA SERVICE>") : serviceName,
          .awsAccountId = awsAccountID.empty() ? std::string("<AWS ACCOUNT ID>") : awsAccountID,
      };
      // Straight to standard output: the set-up is the answer, --quiet or not.
      std::string rendered = RenderWorkloadIdentity(chosen->workload_identity(), values);
      std::fwrite(rendered.data(), 1, rendered.size(), stdout);
      std::fflush(stdout);
      return Ok();
    }
    print->Infof("Select a region using --region to get more detailed information");
  }
  std::vector<printer::RegionWorkloadIdentity> rows;
  for (const auto& r : regions) rows.push_back({std::make_shared<const pv1::Region>(r)});
  return print->Object(printer::Output::List(rows));
}

cli::Command projectRegionsCommand(command::Env& env) {
  namespace d = regions_detail;
  cli::Command group({
      .use = "regions",
      .aliases = {"region"},
      .short_help = "Manage the regions assigned to your Vexa project.",
      .long_help = "The `vexa projects regions` commands manage the regions of your project.\nThe available regions "
                   "are those assigned to the organization that owns the project.",
  });
  struct Child {
    const char* use;
    const char* short_help;
    const char* long_help;
    std::function<Result<void>(command::Env&, cli::Command&, const cli::Args&)> run;
  };
  const Child children[] = {
      {"add", "Add a region to the project", "Adds a region to the project.", d::regionsAdd},
      {"set-primary", "Set the primary region for the project", "Sets the primary region of the project.",
       d::regionsSetPrimary},
      {"remove REGION", "Remove a region from a project", "Removes a region from the project.", d::regionsRemove},
  };
  group.keep_children_order = true;
  for (const Child& ch : children) {
    auto run = ch.run;
    cli::Command c({
        .use = ch.use,
        .short_help = ch.short_help,
        .long_help = ch.long_help,
        .args = cli::ExactArgs(1),
        .run = [&env, run](cli::Command& cmd, const cli::Args& args) { return run(env, cmd, args); },
    });
    command::addProjectAndOwnerFlags(c.Flags());
    group.AddCommand(std::move(c));
  }
  cli::Command list({
      .use = "list",
      .short_help = "List the regions for the project",
      .long_help = "Lists the regions of the project.",
      .run = [&env](cli::Command& cmd, const cli::Args&) { return d::regionsList(env, cmd); },
  });
  command::addProjectAndOwnerFlags(list.Flags());
  group.AddCommand(std::move(list));

  auto o = std::make_shared<workloadIdentityInfoOpts>(env);
  cli::Command info({
      .use = "workload-identity-info",
      .short_help = "List information for how to configure workload identity for each Vexa project region.",
      .long_help = "Shows how to configure workload identity in each region of the project.",
      .pre_run = [o](cli::Command&, const cli::Args&) { return o->resolve(); },
      .run = [o](cli::Command&, const cli::Args&) { return o->run(); },
  });
  o->addFlags(info.Flags());
  group.AddCommand(std::move(info));
  return group;
}

}  // namespace vexa::projectscmd
