// `vexa projects tokens` (a project's service tokens) and `vexa projects instance-types` (the
// instance types a project may deploy with).
#include <cstdio>

#include "api/conn.h"
#include "api/token_scopes.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "internal/client/client.h"
#include "internal/command/lookup.h"
#include "internal/command/root.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/printer/resources.h"
#include "internal/projectscmd/parts.h"
#include "internal/projectscmd/projects_commands.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::projectscmd {

namespace tokens_detail {

const std::vector<std::string>& ValidScopes() {
  static const std::vector<std::string> scopes = api::ValidTokenScopes();
  return scopes;
}

struct createProjectTokenOpts {
  std::string description;
  std::vector<std::string> scopesStr;
  std::vector<pelmo::auth::v1::TokenScope> scopes;

  // Checked before anything is sent; each value is one scope, so "projects,user" is refused
  // whole rather than split.
  Result<void> validate() {
    scopes.clear();
    for (const auto& s : scopesStr) {
      pelmo::auth::v1::TokenScope value;
      if (!pelmo::auth::v1::TokenScope_Parse(text::ToUpper(s), &value)) {
        return Errorf("invalid token scope `%s`. Valid token scopes are: %s", s, text::Join(ValidScopes(), ", "));
      }
      scopes.push_back(value);
    }
    if (description.empty()) return Error("---description is required");
    return Ok();
  }
};

cli::Command listProjectTokensCommand(command::Env& env) {
  cli::Command cmd({
      .use = "list",
      .short_help = "List all service tokens",
      .long_help = "Gives a one-line summary of every service token with access to the project.",
      .run = [&env](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_TRY(std::string projectName, command::currentProject(env, c));
        VEXA_TRY(auto print, env.Print());
        VEXA_TRY(auto client, env.ManagementClient());
        using pelmo::projects::v1::ServiceToken;
        return print->Paged<ServiceToken>(
            [&](const std::string& token, int32_t pageSize) -> Result<printer::Page<ServiceToken>> {
              VEXA_TRY(auto page, client->ListProjectTokens(projectName, token, pageSize));
              return printer::Page<ServiceToken>{std::move(page.first), std::move(page.second)};
            });
      },
  });
  command::addProjectAndOwnerFlags(cmd.Flags());
  return cmd;
}

cli::Command createProjectTokenCommand(command::Env& env) {
  auto o = std::make_shared<createProjectTokenOpts>();
  cli::Command cmd({
      .use = "create",
      .short_help = "Create a service token",
      .long_help = "Creates a project service token.",
      .pre_run = [o](cli::Command&, const cli::Args&) { return o->validate(); },
      .run = [&env, o](cli::Command& c, const cli::Args&) -> Result<void> {
        VEXA_TRY(std::string projectName, command::currentProject(env, c));
        VEXA_TRY(auto print, env.Print());
        VEXA_TRY(auto client, env.ManagementClient());
        VEXA_TRY(auto created, client->CreateProjectToken(projectName, o->scopes, o->description));
        return print->Object(printer::Output::Message(created));
      },
  });
  cmd.Flags().String(&o->description, "description", "", "A description of the service token");
  cmd.Flags().StringArray(&o->scopesStr, "scope", {"all"}, "The scopes for the service token to have");
  command::addProjectAndOwnerFlags(cmd.Flags());
  return cmd;
}

cli::Command revokeProjectTokenCommand(command::Env& env) {
  cli::Command cmd({
      .use = "revoke ID",
      .aliases = {"delete"},
      .short_help = "revoke service token",
      .long_help = "Revokes a service token.",
      .args = cli::ExactArgs(1),
      .run = [&env](cli::Command& c, const cli::Args& args) -> Result<void> {
        VEXA_TRY(std::string projectName, command::currentProject(env, c));
        VEXA_TRY(auto print, env.Print());
        VEXA_TRY(auto client, env.ManagementClient());
        // The id is the user's text: escaped, it stays one segment of the name and cannot
        // address anything beside the project's tokens.
        std::string tokenName = names::Project(projectName).Token(url::PathEscape(args[0])).String();
        VEXA_CHECK(client->DeleteProjectToken(tokenName));
        print->Infof("Token revoked");
        return Ok();
      },
  });
  command::addProjectAndOwnerFlags(cmd.Flags());
  return cmd;
}

struct listInstanceTypesOpts {
  std::string region;
  std::string service;
};

Result<void> listInstanceTypes(command::Env& env, cli::Command& cmd, const listInstanceTypesOpts& o) {
  VEXA_TRY(std::string projectName, command::currentProject(env, cmd));
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto client, env.ManagementClient());
  auto answer = client->ListAllowedInstanceTypes(projectName, o.region, o.service);
  if (!answer.ok()) {
    if (api::CodeOf(answer.error()) == api::Code::kUnimplemented) {
      return Error("the connected Vexa platform does not support listing instance types yet; a platform update is "
                   "required");
    }
    return answer.error();
  }
  auto [rows, anyDefault] = instanceTypeRows(*answer);
  if (!anyDefault) {
    const std::string& effective =
        answer->resolved_default().empty() ? answer->platform_default() : answer->resolved_default();
    // Straight to standard error: the warning stands even under --quiet.
    std::fputs(Sprintf("Warning: the default instance type %s is not in this project's allowlist; a service "
                       "deployed without --instance-type still gets it. Align default and allowed instance types in "
                       "the organization config.\n",
                       effective)
                   .c_str(),
               stderr);
  }
  return print->Object(printer::Output::List(rows));
}

}  // namespace tokens_detail

std::pair<std::vector<printer::PrintableInstanceType>, bool> instanceTypeRows(
    const pelmo::projects::v1::ListAllowedInstanceTypesResponse& answer) {
  const std::string& effective = answer.resolved_default().empty() ? answer.platform_default() : answer.resolved_default();
  std::vector<printer::PrintableInstanceType> rows;
  bool any = false;
  for (const auto& t : answer.allowed_instance_types()) {
    bool isDefault = t == effective;
    any = any || isDefault;
    rows.push_back(printer::PrintableInstanceType{.InstanceType = t, .Default = isDefault});
  }
  return {std::move(rows), any};
}

cli::Command projectTokensCommand(command::Env& env) {
  namespace d = tokens_detail;
  cli::Command group({
      .use = "tokens",
      .aliases = {"token"},
      .short_help = "Manage your Vexa project service tokens.",
      .long_help = "The `vexa projects tokens` commands manipulate the service tokens that have access to your "
                   "project.\nService tokens are tied to a single project and allow authenticating and acting on "
                   "it; they are often used for automation and CI/CD pipelines.\n\nFor more information on CI/CD "
                   "integration, see " +
                   std::string(command::kDocsSite) + "/operations/integrating-cicd/index.html",
  });
  group.keep_children_order = true;
  group.AddCommand(d::listProjectTokensCommand(env));
  group.AddCommand(d::createProjectTokenCommand(env));
  group.AddCommand(d::revokeProjectTokenCommand(env));
  return group;
}

cli::Command projectInstanceTypesCommand(command::Env& env) {
  namespace d = tokens_detail;
  cli::Command group({
      .use = "instance-types",
      .aliases = {"instance-type"},
      .short_help = "Inspect the service instance types available to a project.",
  });
  auto o = std::make_shared<d::listInstanceTypesOpts>();
  cli::Command list({
      .use = "list",
      .short_help = "List instance types this project may deploy with.",
      .long_help = "Shows the service instance types the project is allowed to use, resolved from the organization "
                   "configuration hierarchy.\nThe row marked DEFAULT is what a service gets when it is deployed "
                   "without --instance-type: the organization's configured default, or the platform default when "
                   "the organization sets none.\nThe optional --region and --service refine the resolution to one "
                   "deployment region or one service of the project.",
      .run = [&env, o](cli::Command& c, const cli::Args&) { return d::listInstanceTypes(env, c, *o); },
  });
  list.Flags().String(&o->region, "region", "", "Refine resolution to a specific deployment region");
  list.Flags().String(&o->service, "service", "", "Refine resolution to a specific service in the project");
  command::addProjectAndOwnerFlags(list.Flags());
  group.keep_children_order = true;
  group.AddCommand(std::move(list));
  return group;
}

}  // namespace vexa::projectscmd
