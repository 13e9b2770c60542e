// Project and organisation lookups through the cache file, refreshed once from the control
// plane when the stored list cannot answer.
#include "internal/command/lookup.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/uuid.h"
#include "internal/client/client.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::command {

namespace lookup_detail {

// Read on first use and kept for the process, so that the deprecation warning shows once.
struct EnvLookups {
  std::optional<std::string> project;
  std::optional<std::string> organization;
};

EnvLookups& Cached() {
  static EnvLookups lookups;
  return lookups;
}

std::string ReadEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string FromEnv(std::optional<std::string>& slot, const char* current, const char* older) {
  if (slot) return *slot;
  std::string value = ReadEnv(current);
  if (value.empty()) {
    value = ReadEnv(older);
    // Straight to standard error: --quiet must not hide a deprecation.
    if (!value.empty()) std::fputs(Sprintf("WARNING: %s is deprecated, use %s instead\n", older, current).c_str(), stderr);
  }
  slot = value;
  return value;
}

bool IsUUID(std::string_view text) { return ParseUUID(text).ok(); }

Result<config::Config*> Conf(Env& env) {
  if (!env.conf) return Error("the configuration is not loaded");
  return env.conf.get();
}

// A flag of the command read by name; a command without it fails as the parser would.
Result<std::string> StringFlag(cli::Command& cmd, std::string_view name) {
  cli::Flag* f = cmd.LookupFlag(name);
  if (f == nullptr) return Errorf("flag accessed but not defined: %s", name);
  const std::string* v = f->Get<std::string>();
  if (v == nullptr) return Errorf("trying to get string value of flag of type %s", f->value().Type());
  return *v;
}

std::string OwnerNames(const std::vector<const config::CachedProject*>& matches) {
  std::vector<std::string> owners;
  for (const auto* m : matches) owners.push_back(m->ownerFriendlyName);
  return text::Join(owners, ", ");
}

// The project and owner that the flags name, or the configured ones.
struct ProjectChoice {
  std::string project;
  std::string owner;
  bool configured = false;
};

Result<ProjectChoice> ChooseProject(Env& env, cli::Command& cmd) {
  VEXA_TRY(std::string project, StringFlag(cmd, "project"));
  VEXA_TRY(std::string owner, StringFlag(cmd, "owner"));
  if (!project.empty()) return ProjectChoice{project, owner, false};
  if (!owner.empty()) {
    return Error("passing the --owner flag not supported without also setting a project or passing the --project flag");
  }
  VEXA_TRY(config::Config * conf, Conf(env));
  project = currentConfiguredProjectIDOrName(*conf);
  if (project.empty()) {
    return Error("project is unset - set with `vexa config set project <project>` or pass using the --project flag");
  }
  return ProjectChoice{project, currentConfiguredOrganizationIDOrName(*conf), true};
}

Result<std::vector<config::CachedOrganization>> RefreshOrganizations(Env& env) {
  return refreshOrganizationCache(env);
}

}  // namespace lookup_detail

std::string projectEnvVar() {
  return lookup_detail::FromEnv(lookup_detail::Cached().project, "VEXA_PROJECT", "PELMO_PROJECT");
}

std::string organizationEnvVar() {
  return lookup_detail::FromEnv(lookup_detail::Cached().organization, "VEXA_ORGANIZATION", "PELMO_ORGANIZATION");
}

void forgetEnvironmentLookups() { lookup_detail::Cached() = {}; }

std::string currentConfiguredProjectIDOrName(const config::Config& conf) {
  std::string fromEnv = projectEnvVar();
  return fromEnv.empty() ? conf.GetConfig("project") : fromEnv;
}

std::string currentConfiguredOrganizationIDOrName(const config::Config& conf) {
  std::string fromEnv = organizationEnvVar();
  return fromEnv.empty() ? conf.GetConfig("organization") : fromEnv;
}

void addProjectAndOwnerFlags(cli::FlagSet& flags) {
  flags.String(nullptr, "project", "", "project to use if not using the default configured project");
  flags.String(nullptr, "owner", "",
               "the owner of the project to use, needed if you have two projects with the same name from "
               "different owners");
}

void addOrganizationFlag(cli::Command& cmd, std::string help, Env& env) {
  cmd.Flags().String(nullptr, "organization", "", std::move(help));
  cli::RunFunc previous = std::move(cmd.pre_run);
  cmd.pre_run = [&env, previous = std::move(previous)](cli::Command& c, const cli::Args& args) -> Result<void> {
    VEXA_CHECK(validateOrganization(env, c));
    if (previous) return previous(c, args);
    return Ok();
  };
}

Result<void> validateOrganization(Env& env, cli::Command& cmd) {
  if (!env.conf) {
    VEXA_TRY(env.conf, LoadConfig(cmd, env));
  }
  cli::Flag* flag = cmd.LookupFlag("organization");
  if (flag == nullptr) return Errorf("flag accessed but not defined: %s", "organization");
  std::string configured = currentConfiguredOrganizationIDOrName(*env.conf);
  if (configured.empty()) {
    flag->Required(true);
    return Ok();
  }
  VEXA_TRY(auto info, cachedOrganizationIDAndNameLookup(env, configured));
  // Help shows the configured organisation as the default; the value stays empty, and
  // currentOrganization falls back to the configuration.
  flag->DefaultText(info.second);
  return Ok();
}

Result<std::string> currentProject(Env& env, cli::Command& cmd) {
  VEXA_TRY(lookup_detail::ProjectChoice choice, lookup_detail::ChooseProject(env, cmd));
  if (choice.configured && lookup_detail::IsUUID(choice.project)) {
    return names::ProjectFromID(choice.project).String();
  }
  return cachedProjectIDLookup(env, choice.project, choice.owner);
}

Result<config::CachedProject> currentCachedProject(Env& env, cli::Command& cmd) {
  VEXA_TRY(lookup_detail::ProjectChoice choice, lookup_detail::ChooseProject(env, cmd));
  return cachedProjectLookup(env, choice.project, choice.owner);
}

Result<std::string> currentOrganization(Env& env, cli::Command& cmd) {
  VEXA_TRY(std::string organization, lookup_detail::StringFlag(cmd, "organization"));
  if (organization.empty()) {
    VEXA_TRY(config::Config * conf, lookup_detail::Conf(env));
    organization = currentConfiguredOrganizationIDOrName(*conf);
  }
  if (organization.empty()) {
    VEXA_TRY(auto organizations, lookup_detail::RefreshOrganizations(env));
    std::vector<std::string> friendly;
    for (const auto& o : organizations) friendly.push_back(o.friendlyName);
    VEXA_TRY(printer::Printer * print, env.Print());
    print->Infof(
        "Organization not specified. Set the current organization with `vexa config set organization "
        "ORGANIZATION` or specify a particular organization using the `--organization ORGANIZATION` flag.");
    print->Infof("The following organization(s) can be specified: %s", text::Join(friendly, ", "));
    return Error("organization is required");
  }
  return cachedOrganizationIDLookup(env, organization);
}

std::string maybeCurrentProject(Env& env, cli::Command& cmd) {
  if (cmd.LookupFlag("project") == nullptr || !env.conf) return "";
  auto project = lookup_detail::StringFlag(cmd, "project");
  auto owner = lookup_detail::StringFlag(cmd, "owner");
  if (!project.ok() || !owner.ok()) return "";
  std::string p = *project;
  std::string o = *owner;
  if (p.empty()) {
    if (!o.empty()) return "";
    p = currentConfiguredProjectIDOrName(*env.conf);
    if (p.empty()) return "";
    o = currentConfiguredOrganizationIDOrName(*env.conf);
  }
  if (lookup_detail::IsUUID(p)) return names::ProjectFromID(p).String();
  // Only what is stored: this runs after a failure and must not call the server.
  auto name = doCachedProjectIDLookup(env.conf->GetProjectCache(), p, o, config::Now());
  return name.ok() ? *name : "";
}

// ---- projects ----

Result<std::string> getProjectByIDOrName(Env& env, const std::string& text) {
  if (text.empty()) return Error("please provide a project");
  return cachedProjectIDLookup(env, text, "");
}

Result<std::string> cachedProjectIDLookup(Env& env, const std::string& project, const std::string& owner) {
  if (lookup_detail::IsUUID(project)) {
    if (!owner.empty()) return Error("passing the --owner flag not supported when using the projects UUID");
    return names::ProjectFromID(project).String();
  }
  VEXA_TRY(config::CachedProject entry, cachedProjectLookup(env, project, owner));
  return entry.GetProjectName();
}

Result<config::CachedProject> cachedProjectLookup(Env& env, const std::string& project,
                                                  const std::string& owner) {
  VEXA_TRY(config::Config * conf, lookup_detail::Conf(env));
  auto found = doCachedProjectLookup(conf->GetProjectCache(), project, owner, config::Now());
  if (found.ok()) return found;
  VEXA_TRY(auto fresh, refreshProjectCache(env));
  return doCachedProjectLookup(fresh, project, owner, config::Now());
}

Result<config::CachedProject> doCachedProjectLookup(const std::vector<config::CachedProject>& projects,
                                                    const std::string& project, const std::string& owner,
                                                    config::Time now) {
  std::vector<const config::CachedProject*> matches;
  for (const auto& p : projects) {
    if (now > p.expireDate) return Error("project cache expired");
    if (p.id == project || p.friendlyName == project) matches.push_back(&p);
  }
  auto ownedBy = [&owner](const config::CachedProject& p) {
    return p.ownerId == owner || p.ownerFriendlyName == owner;
  };
  if (matches.empty()) return Errorf("no projects found with name or id: %s", project);
  if (matches.size() == 1) {
    const config::CachedProject& only = *matches.front();
    if (owner.empty() || ownedBy(only)) return only;
    return Errorf("project with name %s has owner %s, which does not match the specified owner: %s", project,
                  only.ownerFriendlyName, owner);
  }
  if (!owner.empty()) {
    for (const auto* m : matches) {
      if (ownedBy(*m)) return *m;
    }
    return Errorf("project with name %s is not owned by %s, but the following owners have projects with that name: %s",
                  project, owner, lookup_detail::OwnerNames(matches));
  }
  return Errorf("more than one project with name %s exist, use the --owner flag to select which one you want: %s",
                project, lookup_detail::OwnerNames(matches));
}

Result<std::string> doCachedProjectIDLookup(const std::vector<config::CachedProject>& projects,
                                            const std::string& project, const std::string& owner,
                                            config::Time now) {
  VEXA_TRY(config::CachedProject entry, doCachedProjectLookup(projects, project, owner, now));
  return entry.GetProjectName();
}

Result<std::vector<config::CachedProject>> refreshProjectCache(Env& env) {
  VEXA_TRY(config::Config * conf, lookup_detail::Conf(env));
  VEXA_TRY(auto client, env.ManagementClient());
  VEXA_TRY(auto projects, client->ListAllProjects());
  return setProjectCacheFromProjectList(*conf, projects);
}

Result<std::vector<config::CachedProject>> setProjectCacheFromProjectList(
    config::Config& conf, const std::vector<pelmo::projects::v1::Project>& projects) {
  config::Time expire = config::Now() + kLookupCacheLifetime;
  std::vector<config::CachedProject> entries;
  entries.reserve(projects.size());
  for (const auto& p : projects) {
    config::CachedProject e;
    e.id = names::Project(p.name()).ID();
    e.friendlyName = p.friendly_name();
    if (p.has_owner()) {
      e.ownerId = names::Organization(p.owner().name()).ID();
      e.ownerFriendlyName = p.owner().friendly_name();
    }
    e.ownerType = std::string(config::kCachedProjectOwnerOrganization);
    e.expireDate = expire;
    entries.push_back(std::move(e));
  }
  VEXA_CHECK(conf.UpdateProjectCache(entries));
  return entries;
}

// ---- organisations ----

Result<std::string> getOrganizationByIDOrName(Env& env, const std::string& text) {
  if (text.empty()) return Error("please provide an organization");
  return cachedOrganizationIDLookup(env, text);
}

Result<std::pair<std::string, std::string>> getOrganizationInfoByIDOrName(Env& env, const std::string& text) {
  if (text.empty()) return Error("please provide an organization");
  return cachedOrganizationIDAndNameLookup(env, text);
}

Result<std::string> cachedOrganizationIDLookup(Env& env, const std::string& text) {
  if (lookup_detail::IsUUID(text)) return names::OrganizationFromID(text).String();
  VEXA_TRY(config::Config * conf, lookup_detail::Conf(env));
  auto found = doCachedOrganizationIDLookup(conf->GetOrganizationCache(), text, config::Now());
  if (found.ok()) return found;
  VEXA_TRY(auto fresh, refreshOrganizationCache(env));
  return doCachedOrganizationIDLookup(fresh, text, config::Now());
}

Result<std::pair<std::string, std::string>> cachedOrganizationIDAndNameLookup(Env& env,
                                                                              const std::string& text) {
  if (!lookup_detail::IsUUID(text)) {
    VEXA_TRY(std::string name, cachedOrganizationIDLookup(env, text));
    return std::pair{name, text};
  }
  std::string name = names::OrganizationFromID(text).String();
  VEXA_TRY(config::Config * conf, lookup_detail::Conf(env));
  auto found = doCachedOrganizationFriendlyNameLookup(conf->GetOrganizationCache(), name, config::Now());
  if (!found.ok()) {
    VEXA_TRY(auto fresh, refreshOrganizationCache(env));
    found = doCachedOrganizationFriendlyNameLookup(fresh, name, config::Now());
  }
  VEXA_TRY(std::string friendly, std::move(found));
  return std::pair{name, friendly};
}

Result<std::string> doCachedOrganizationIDLookup(const std::vector<config::CachedOrganization>& organizations,
                                                 const std::string& friendlyName, config::Time now) {
  for (const auto& o : organizations) {
    if (now > o.expireDate) return Error("organization cache expired");
    if (o.friendlyName == friendlyName) return names::OrganizationFromID(o.id).String();
  }
  return Errorf("no organization found with name: %s", friendlyName);
}

Result<std::string> doCachedOrganizationFriendlyNameLookup(
    const std::vector<config::CachedOrganization>& organizations, const std::string& organizationName,
    config::Time now) {
  std::string id = names::Organization(organizationName).ID();
  for (const auto& o : organizations) {
    if (now > o.expireDate) return Error("organization cache expired");
    if (o.id == id) return o.friendlyName;
  }
  return Errorf("no organization found with id: %s", id);
}

Result<std::vector<config::CachedOrganization>> refreshOrganizationCache(Env& env) {
  VEXA_TRY(config::Config * conf, lookup_detail::Conf(env));
  VEXA_TRY(auto client, env.ManagementClient());
  VEXA_TRY(auto organizations, client->ListOrganizations());
  config::Time expire = config::Now() + kLookupCacheLifetime;
  std::vector<config::CachedOrganization> entries;
  entries.reserve(organizations.size());
  for (const auto& o : organizations) {
    std::vector<std::string> parts = text::Split(o.organization().name(), "/");
    entries.push_back(config::CachedOrganization{
        .id = parts.size() > 1 ? parts[1] : std::string(),
        .friendlyName = o.organization().friendly_name(),
        .expireDate = expire,
    });
  }
  VEXA_CHECK(conf->UpdateOrganizationCache(entries));
  return entries;
}

// ---- users ----

Result<std::string> findUser(Env& env, cli::Command& cmd, const std::string& userName,
                             const std::string& username, const std::string& email,
                             const std::string& organization) {
  if (!userName.empty()) {
    std::string id = names::User(userName).ID();
    if (!lookup_detail::IsUUID(id)) return Errorf("user id must be a valid UUID: %s", id);
    return userName;
  }
  std::string projectName;
  std::string organizationName = organization;
  if (organization.empty()) {
    VEXA_TRY(config::CachedProject project, currentCachedProject(env, cmd));
    projectName = project.GetProjectName();
    if (project.ownerType == config::kCachedProjectOwnerOrganization) {
      organizationName = names::OrganizationFromID(project.ownerId).String();
    }
  }
  auto matches = [&](const std::string& principal, const std::string& friendly, const std::string& mail) {
    if (!principal.starts_with("users/")) return false;
    return (!username.empty() && friendly == username) || (!email.empty() && mail == email);
  };
  VEXA_TRY(auto client, env.ManagementClient());
  std::vector<std::string> searched;
  if (!projectName.empty()) {
    searched.push_back("project");
    std::string token;
    do {
      auto page = client->ListRoleBindings(projectName, token, 0);
      if (!page.ok()) return Wrap(page.error(), "error looking up project role bindings to determine user-id");
      for (const auto& b : page->first) {
        if (matches(b.principal(), b.principal_friendly_name(), b.user_email())) {
          return names::User(b.principal()).String();
        }
      }
      token = page->second;
    } while (!token.empty());
  }
  if (!organizationName.empty()) {
    searched.push_back("organization");
    std::string token;
    do {
      auto page = client->ListOrganizationRoleBindings(organizationName, token, 0);
      if (!page.ok()) {
        return Wrap(page.error(), "error looking up organization role bindings to determine user-id");
      }
      for (const auto& b : page->first) {
        if (matches(b.principal(), b.principal_friendly_name(), b.user_email())) {
          return names::User(b.principal()).String();
        }
      }
      token = page->second;
    } while (!token.empty());
  }
  std::string who = !email.empty() ? Sprintf("email %s", email) : Sprintf("username %s", username);
  return Errorf("could not find user with %s in %s. You may need to invite them by their email address first", who,
                text::Join(searched, " or "));
}

// ---- after a failure ----

namespace lookup_detail {

// The reasons the region resource API gives its refusals; an error of that API carries the
// HTTP status as its code and the reason as its kind.
bool KnownReason(std::string_view reason) {
  static constexpr std::string_view kReasons[] = {
      "Unauthorized", "Forbidden", "NotFound", "AlreadyExists", "Conflict", "Gone", "Invalid",
      "ServerTimeout", "Timeout", "TooManyRequests", "BadRequest", "MethodNotAllowed", "NotAcceptable",
      "RequestEntityTooLarge", "UnsupportedMediaType", "InternalError", "Expired", "ServiceUnavailable"};
  for (std::string_view r : kReasons) {
    if (r == reason) return true;
  }
  return false;
}

bool HasReason(const Error& err, std::string_view reason, int code) {
  return err.Any([&](const Error::Node& n) {
    if (!n.status) return false;
    if (n.status->kind == reason) return true;
    return !KnownReason(n.status->kind) && n.status->code == code;
  });
}

}  // namespace lookup_detail

void handleK8sServiceError(Env& env, const std::string& projectName, const Error& err) {
  if (!env.conf) return;
  if (lookup_detail::HasReason(err, "Forbidden", 403)) {
    auto client = env.ManagementClient();
    if (client.ok()) {
      auto project = (*client)->GetProject(projectName);
      if (!project.ok()) {
        if (auto print = env.Print(); print.ok()) {
          (*print)->Infof("Could not load project with id %s, check that the project id is correct: %v",
                          names::Project(projectName).ID(), project.error().message());
        }
      }
    }
    // The next command fetches both afresh; a failure to drop them changes nothing now.
    (void)env.conf->ClearRegionCache();
    (void)env.conf->UpdateProjectCache({});
    return;
  }
  if (lookup_detail::HasReason(err, "Unauthorized", 401)) (void)env.conf->ClearAccessToken();
}

}  // namespace vexa::command
