// Naming a project or an organisation by id or friendly name: the configured ones (environment,
// then configuration), the --project, --owner and --organization flags, the lookups through the
// project and organisation caches of the cache file with their refresh from the control plane,
// the search for a user among role bindings, and what is dropped from the caches after a
// command was refused.
//
//   VEXA_TRY(std::string project, command::currentProject(env, cmd));   // "projects/{id}"
//   VEXA_TRY(std::string org, command::currentOrganization(env, cmd));  // "organizations/{id}"
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"
#include "internal/config/config.h"

namespace pelmo::projects::v1 {
class Project;
}

namespace vexa::command {

// Cache entries are trusted for this long after a refresh.
inline constexpr std::chrono::hours kLookupCacheLifetime{24 * 10};

// The project (organisation) named by VEXA_PROJECT, else by the older PELMO_PROJECT (with a
// deprecation warning on standard error). Read once per process.
std::string projectEnvVar();
std::string organizationEnvVar();
// Forgets what the two above read, so that tests can set the environment again.
void forgetEnvironmentLookups();

// The environment's value, else the current context's "project" ("organization"); empty when
// neither is set.
std::string currentConfiguredProjectIDOrName(const config::Config& conf);
std::string currentConfiguredOrganizationIDOrName(const config::Config& conf);

// The unbound "project" and "owner" flags read by currentProject and currentCachedProject.
void addProjectAndOwnerFlags(cli::FlagSet& flags);
// The "organization" flag, with validateOrganization in front of the command's pre-run step.
void addOrganizationFlag(cli::Command& cmd, std::string help, Env& env);
// Without a configured organisation the flag becomes required; with one, it must resolve, and
// its friendly name is what help shows as the flag's default.
Result<void> validateOrganization(Env& env, cli::Command& cmd);

// Lookups for commands that read their flags by name.
Result<std::string> currentProject(Env& env, cli::Command& cmd);
Result<config::CachedProject> currentCachedProject(Env& env, cli::Command& cmd);
Result<std::string> currentOrganization(Env& env, cli::Command& cmd);
// The project a failed command named, from the stored cache only; empty when unknown.
std::string maybeCurrentProject(Env& env, cli::Command& cmd);

// Projects by id or friendly name, optionally restricted to an owner (id or friendly name).
Result<std::string> getProjectByIDOrName(Env& env, const std::string& text);
Result<std::string> cachedProjectIDLookup(Env& env, const std::string& project, const std::string& owner);
Result<config::CachedProject> cachedProjectLookup(Env& env, const std::string& project,
                                                  const std::string& owner);
// The searches in a given list, without refresh; `now` decides expiry.
Result<config::CachedProject> doCachedProjectLookup(const std::vector<config::CachedProject>& projects,
                                                    const std::string& project, const std::string& owner,
                                                    config::Time now);
Result<std::string> doCachedProjectIDLookup(const std::vector<config::CachedProject>& projects,
                                            const std::string& project, const std::string& owner,
                                            config::Time now);
Result<std::vector<config::CachedProject>> refreshProjectCache(Env& env);
Result<std::vector<config::CachedProject>> setProjectCacheFromProjectList(
    config::Config& conf, const std::vector<pelmo::projects::v1::Project>& projects);

// Organisations by id or friendly name.
Result<std::string> getOrganizationByIDOrName(Env& env, const std::string& text);
// The organisation name and its friendly name.
Result<std::pair<std::string, std::string>> getOrganizationInfoByIDOrName(Env& env, const std::string& text);
Result<std::string> cachedOrganizationIDLookup(Env& env, const std::string& text);
Result<std::pair<std::string, std::string>> cachedOrganizationIDAndNameLookup(Env& env,
                                                                              const std::string& text);
Result<std::string> doCachedOrganizationIDLookup(const std::vector<config::CachedOrganization>& organizations,
                                                 const std::string& friendlyName, config::Time now);
Result<std::string> doCachedOrganizationFriendlyNameLookup(
    const std::vector<config::CachedOrganization>& organizations, const std::string& organizationName,
    config::Time now);
Result<std::vector<config::CachedOrganization>> refreshOrganizationCache(Env& env);

// The principal "users/{userId}" of a user given by name, username or e-mail, found among the
// role bindings of the organisation, or of the current project and its owner.
Result<std::string> findUser(Env& env, cli::Command& cmd, const std::string& userName,
                             const std::string& username, const std::string& email,
                             const std::string& organization);

// After a failed command that named `projectName`: a refusal of the region resource API drops
// what the caches may hold wrongly (Forbidden: the project and region lists, after explaining
// a project that cannot be loaded; Unauthorized: the access token).
void handleK8sServiceError(Env& env, const std::string& projectName, const Error& err);

}  // namespace vexa::command
