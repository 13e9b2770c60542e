// `vexa organizations config ...`: the organisation's data-management protections, set at the
// scope of the whole organisation, a region, a project or a service.
#include <map>

#include "internal/base/uuid.h"
#include "internal/names/names.h"
#include "internal/organizationscmd/common.h"
#include "internal/printer/resources.h"
#include "pelmo/organizations/v1/organizations.pb.h"

namespace vexa::organizationscmd {

namespace org_config_detail {

namespace orgs = pelmo::organizations::v1;

// The protections that may be set, in the order messages name them.
constexpr std::string_view kWriteProtection = "data-write-protection";
constexpr std::string_view kReadProtection = "data-read-protection";

bool knownFeature(std::string_view v) { return v == kWriteProtection || v == kReadProtection; }

// A project by name or id among the organisation's projects: its id, in canonical form.
Result<std::string> resolveOrganizationProjectID(const Deps& d, const std::string& project,
                                                 const std::string& organization) {
  if (auto id = ParseUUID(project); id.ok()) return *id;
  if (!d.cachedProjectLookup) return Error("the configuration is not loaded");
  auto entry = d.cachedProjectLookup(project, names::Organization(organization).ID());
  if (!entry.ok()) {
    return Errorf(
        "unable to find project %q in the organization, pass the name or ID of one of the organization's "
        "projects: %w",
        project, entry.error());
  }
  return entry->id;
}

struct organizationConfigScopeFlags {
  std::string region;
  std::string project;
  std::string service;

  void add(cli::FlagSet& f, std::string_view purpose) {
    f.String(&project, "project", "", Sprintf("the name or ID of the project to %s", purpose));
    f.String(&region, "region", "", Sprintf("the region to %s", purpose));
    f.String(&service, "service", "", Sprintf("the service to %s, requires --project", purpose));
  }

  // The flag check alone, so that it comes before anything is read or sent.
  Result<void> check() const {
    if (!service.empty() && project.empty()) return Errorf("--%s requires --%s to be set", "service", "project");
    return Ok();
  }

  Result<orgs::ConfigScope> toScope(const Deps& d, const std::string& organization) const {
    VEXA_CHECK(check());
    orgs::ConfigScope scope;
    scope.set_region(region);
    scope.set_service(service);
    if (!project.empty()) {
      VEXA_TRY(std::string id, resolveOrganizationProjectID(d, project, organization));
      scope.set_project(id);
    }
    return scope;
  }
};

// Project id to friendly name over the project cache, refreshed when empty or stale.
Result<std::map<std::string, std::string>> cachedProjectFriendlyNames(const Deps& d) {
  std::vector<config::CachedProject> projects = d.projectCache ? d.projectCache() : std::vector<config::CachedProject>{};
  auto now = config::Now();
  bool stale = projects.empty();
  for (const auto& p : projects) {
    if (p.expireDate < now) stale = true;
  }
  if (stale) {
    if (!d.refreshProjectCache) return Error("unable to list your projects to show their names: no configuration");
    auto refreshed = d.refreshProjectCache();
    if (!refreshed.ok()) return Errorf("unable to list your projects to show their names: %w", refreshed.error());
    projects = std::move(*refreshed);
  }
  std::map<std::string, std::string> names;
  for (const auto& p : projects) names[p.id] = p.friendlyName;
  return names;
}

std::map<std::string, std::string> projectFriendlyNamesFor(const Deps& d, printer::Printer& print,
                                                           const std::vector<const orgs::ConfigScope*>& scopes) {
  bool any = false;
  for (const auto* s : scopes) {
    if (s != nullptr && !s->project().empty()) any = true;
  }
  if (!any) return {};
  auto names = cachedProjectFriendlyNames(d);
  if (!names.ok()) {
    print.Infof("Warning: projects are shown by ID only: %v", names.error());
    return {};
  }
  return std::move(*names);
}

printer::PrintableOrganizationConfig toPrintableOrganizationConfig(const orgs::ConfigScope* scope,
                                                                   const orgs::OrganizationConfigValues* values,
                                                                   const std::map<std::string, std::string>& names) {
  printer::PrintableOrganizationConfig c;
  if (scope != nullptr) {
    c.Region = scope->region();
    c.Project = scope->project();
    c.Service = scope->service();
    if (auto it = names.find(c.Project); it != names.end()) c.ProjectFriendlyName = it->second;
  }
  if (values != nullptr && values->has_data_management()) {
    const auto& dm = values->data_management();
    if (dm.has_write_protection_enabled()) c.WriteProtectionEnabled = dm.write_protection_enabled();
    if (dm.has_read_protection_enabled()) c.ReadProtectionEnabled = dm.read_protection_enabled();
  }
  return c;
}

struct setOrganizationConfigOpts {
  organizationConfigScopeFlags scope;
  std::vector<std::string> enable;
  std::vector<std::string> disable;
  std::vector<std::string> unset;

  Result<void> validate() const {
    if (enable.empty() && disable.empty() && unset.empty()) {
      return Error("at least one of --enable, --disable or --unset is required");
    }
    std::map<std::string, std::string> namedBy;
    const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
        {"enable", &enable}, {"disable", &disable}, {"unset", &unset}};
    for (const auto& [flag, values] : lists) {
      for (const auto& v : *values) {
        if (!knownFeature(v)) {
          return Errorf("unknown value for --%s: %q (supported: %s, %s)", flag, v, kWriteProtection, kReadProtection);
        }
        auto [it, added] = namedBy.emplace(v, std::string(flag));
        if (!added && it->second != flag) {
          return Errorf("%s is passed to both --%s and --%s, pass it to only one", v, it->second, flag);
        }
      }
    }
    return Ok();
  }

  // The stored values with the flags applied; the stored values are not changed.
  orgs::OrganizationConfigValues apply(const orgs::OrganizationConfigValues* stored) const {
    orgs::OrganizationConfigValues out;
    if (stored != nullptr) out = *stored;
    orgs::DataManagementConfig dm = out.data_management();
    auto setTo = [&dm](std::string_view feature, std::optional<bool> value) {
      if (feature == kWriteProtection) {
        value ? dm.set_write_protection_enabled(*value) : dm.clear_write_protection_enabled();
      } else {
        value ? dm.set_read_protection_enabled(*value) : dm.clear_read_protection_enabled();
      }
    };
    for (const auto& v : enable) setTo(v, true);
    for (const auto& v : disable) setTo(v, false);
    for (const auto& v : unset) setTo(v, std::nullopt);
    if (dm.has_write_protection_enabled() || dm.has_read_protection_enabled()) {
      *out.mutable_data_management() = dm;
    } else {
      out.clear_data_management();
    }
    return out;
  }

  enum class Outcome { kSet, kRemove, kNothing };
  std::pair<Outcome, orgs::OrganizationConfigValues> plan(const std::vector<orgs::ScopedOrganizationConfig>& stored,
                                                          const orgs::ConfigScope& target) const {
    const orgs::ScopedOrganizationConfig* found = nullptr;
    for (const auto& e : stored) {
      const orgs::ConfigScope& s = e.scope();
      if (s.region() == target.region() && s.project() == target.project() && s.service() == target.service()) {
        found = &e;
        break;
      }
    }
    const orgs::OrganizationConfigValues* values = (found != nullptr && found->has_values()) ? &found->values() : nullptr;
    orgs::OrganizationConfigValues result = apply(values);
    const auto& dm = result.data_management();
    if (dm.has_write_protection_enabled() || dm.has_read_protection_enabled()) return {Outcome::kSet, result};
    if (values != nullptr) return {Outcome::kRemove, result};
    return {Outcome::kNothing, result};
  }

  Result<void> run(const Deps& d, cli::Command& cmd) const {
    VEXA_CHECK(validate());
    VEXA_CHECK(scope.check());
    VEXA_TRY(Handles h, Prepare(d, cmd));
    VEXA_TRY(orgs::ConfigScope target, scope.toScope(d, h.organization));
    VEXA_TRY(auto stored, h.client->GetOrganizationConfig(h.organization));
    auto [outcome, values] = plan(stored, target);
    switch (outcome) {
      case Outcome::kSet:
        VEXA_CHECK(h.client->SetOrganizationConfig(h.organization, target, values));
        h.print->Infof("Configuration set.");
        break;
      case Outcome::kRemove:
        VEXA_CHECK(h.client->RemoveOrganizationConfig(h.organization, target));
        h.print->Infof("Configuration removed, as no values remain set at this scope.");
        break;
      case Outcome::kNothing: h.print->Infof("No configuration is set at this scope, nothing was changed."); break;
    }
    return Ok();
  }
};

cli::Command listOrganizationConfigCommand(const Shared& d) {
  cli::Command c({
      .use = "list",
      .short_help = "List the configuration of the current (or specified) organization, at every scope that has "
                    "some.",
      .long_help = "List the configuration of the current (or specified) organization, at every scope that has "
                   "some.\nA value shown as - is not set at that scope, and is resolved from less specific "
                   "scopes. Use `vexa organizations config get` to see the configuration that applies to a "
                   "project or service.",
      .args = cli::NoArgs(),
      .run = [d](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_TRY(auto entries, h.client->GetOrganizationConfig(h.organization));
        if (entries.empty() && h.print->IsText()) {
          h.print->Infof("No configuration is set for this organization.");
          return Ok();
        }
        std::vector<const orgs::ConfigScope*> scopes;
        for (const auto& e : entries) scopes.push_back(e.has_scope() ? &e.scope() : nullptr);
        auto names = projectFriendlyNamesFor(*d, *h.print, scopes);
        std::vector<printer::PrintableOrganizationConfig> rows;
        for (const auto& e : entries) {
          rows.push_back(toPrintableOrganizationConfig(e.has_scope() ? &e.scope() : nullptr,
                                                       e.has_values() ? &e.values() : nullptr, names));
        }
        return h.print->Object(printer::Output::List(rows));
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command getOrganizationConfigCommand(const Shared& d) {
  auto scope = std::make_shared<organizationConfigScopeFlags>();
  cli::Command c({
      .use = "get",
      .short_help = "Get the configuration that applies to a region, project or service of the current (or "
                    "specified) organization.",
      .long_help = "Show the effective configuration for a region, project or service: the configuration of every "
                   "applicable scope merged. Without flags, the configuration of the whole organization is shown. "
                   "A protection that is not enabled at any applicable scope is shown as false.",
      .example = "vexa organizations config get --project my-project --region gcp-us-east1 --service my-service",
      .args = cli::NoArgs(),
      .pre_run = [scope](cli::Command&, const cli::Args&) { return scope->check(); },
      .run = [d, scope](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_TRY(orgs::ConfigScope s, scope->toScope(*d, h.organization));
        VEXA_TRY(auto values, h.client->ResolveOrganizationConfig(h.organization, s.region(), s.project(), s.service()));
        auto names = projectFriendlyNamesFor(*d, *h.print, {&s});
        printer::PrintableOrganizationConfig row = toPrintableOrganizationConfig(&s, &values, names);
        if (!row.WriteProtectionEnabled) row.WriteProtectionEnabled = false;
        if (!row.ReadProtectionEnabled) row.ReadProtectionEnabled = false;
        // One configuration, not a list; its text form is the scope table with one row.
        if (!h.print->IsText()) return h.print->Object(printer::Output::Record(row));
        std::vector<printer::PrintableOrganizationConfig> rows{row};
        return h.print->Object(printer::Output::List(rows));
      },
  });
  scope->add(c.Flags(), "get the configuration for");
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command setOrganizationConfigCommand(const Shared& d) {
  auto o = std::make_shared<setOrganizationConfigOpts>();
  cli::Command c({
      .use = "set",
      .short_help = "Set the configuration of the current (or specified) organization at a scope.",
      .long_help =
          "Set the configuration of the current (or specified) organization at a scope.\n"
          "Values that are not named keep their current setting at the scope. Disabling a protection at a scope "
          "overrides it being enabled at a less specific scope, while unsetting it lets it be resolved from less "
          "specific scopes again. Unsetting every value at a scope removes the configuration at that scope.\n"
          "The values that can be set are data-write-protection and data-read-protection.",
      .example = "  # Block data imports and exports for every service of a project\n"
                 "  vexa organizations config set --project my-project --enable data-write-protection --enable "
                 "data-read-protection\n\n"
                 "  # Allow exports from one service of that project\n"
                 "  vexa organizations config set --project my-project --service my-service --disable "
                 "data-read-protection\n\n"
                 "  # No longer override the project's setting for that service\n"
                 "  vexa organizations config set --project my-project --service my-service --unset "
                 "data-read-protection",
      .args = cli::NoArgs(),
      .run = [d, o](cli::Command& cmd, const cli::Args&) -> Result<void> { return o->run(*d, cmd); },
  });
  o->scope.add(c.Flags(), "set the configuration for");
  c.Flags().StringArray(&o->enable, "enable", {},
                        "a protection to enable at the scope: data-write-protection or data-read-protection, repeat "
                        "the flag for both");
  c.Flags().StringArray(&o->disable, "disable", {},
                        "a protection to disable at the scope: data-write-protection or data-read-protection, repeat "
                        "the flag for both");
  c.Flags().StringArray(&o->unset, "unset", {},
                        "a protection to unset at the scope, so that it is resolved from less specific scopes: "
                        "data-write-protection or data-read-protection, repeat the flag for both");
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command removeOrganizationConfigCommand(const Shared& d) {
  auto scope = std::make_shared<organizationConfigScopeFlags>();
  cli::Command c({
      .use = "remove",
      .short_help = "Remove the configuration of the current (or specified) organization at a scope.",
      .long_help = "Remove all configuration at a scope, so that every value is resolved from less specific "
                   "scopes. Without flags, the configuration of the whole organization is removed.",
      .example = "vexa organizations config remove --project my-project --service my-service",
      .args = cli::NoArgs(),
      .pre_run = [scope](cli::Command&, const cli::Args&) { return scope->check(); },
      .run = [d, scope](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_TRY(orgs::ConfigScope s, scope->toScope(*d, h.organization));
        VEXA_CHECK(h.client->RemoveOrganizationConfig(h.organization, s));
        h.print->Infof("Configuration removed.");
        return Ok();
      },
  });
  scope->add(c.Flags(), "remove the configuration of");
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

}  // namespace org_config_detail

cli::Command organizationConfigCommands(const Shared& d) {
  namespace detail = org_config_detail;
  cli::Command group({
      .use = "config",
      .short_help = "Manage organization configuration.",
      .long_help =
          "Manage the configuration of the organization.\n"
          "The configuration is data-management protection: data-write-protection blocks data-management imports "
          "into services, so that their data cannot be overwritten, and data-read-protection blocks "
          "data-management exports from them.\n"
          "A value is set at a scope: the whole organization, a region, a project, a project in a region, or a "
          "service of a project (optionally in a region). Where several scopes apply, the most specific scope "
          "that sets a value wins, and each value is resolved on its own.",
  });
  group.keep_children_order = true;
  group.AddCommand(detail::listOrganizationConfigCommand(d));
  group.AddCommand(detail::getOrganizationConfigCommand(d));
  group.AddCommand(detail::setOrganizationConfigCommand(d));
  group.AddCommand(detail::removeOrganizationConfigCommand(d));
  return group;
}

}  // namespace vexa::organizationscmd
