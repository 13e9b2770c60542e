// `vexa regions ...`: the region listing.
#include "internal/regionscmd/regions_commands.h"

#include "internal/client/client.h"
#include "internal/names/names.h"
#include "internal/organizationscmd/organizations_commands.h"
#include "internal/printer/printer.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::regionscmd {

namespace regions_commands_detail {

using Shared = std::shared_ptr<const Deps>;

struct listRegionsOptions {
  std::string organization;

  void AddFlags(cli::FlagSet& flags) {
    flags.String(&organization, "organization", "", "list regions for this organization");
  }
};

Result<void> listRegions(const Deps& d, const listRegionsOptions& o) {
  printer::Printer* print = d.print ? d.print() : nullptr;
  if (print == nullptr || !d.client) return Error("the configuration is not loaded");
  std::string organizationName;
  if (!o.organization.empty()) {
    if (!d.organizationLookup) return Errorf("no organization found with name: %s", o.organization);
    VEXA_TRY(organizationName, d.organizationLookup(o.organization));
  }
  VEXA_TRY(auto client, d.client());
  VEXA_TRY(auto regions, client->ListRegions(organizationName));
  auto organizations = client->ListOrganizations();
  if (!organizations.ok()) {
    // The regions are still worth showing without their organisations' friendly names.
    return print->Object(printer::Output::List(regions));
  }
  std::vector<printer::RegionInfo> rows = GenerateRegionsInfo(regions, *organizations);
  return print->Object(printer::Output::List(rows));
}

// The store listing moved to the organisations group; this older form stays for scripts.
cli::Command listRegionStoresCommand(const Shared& d) {
  auto region = std::make_shared<std::string>();
  cli::Command c({
      .use = "list-stores",
      .short_help = "List the Postgres store clusters available in each region.",
      .run = [d, region](cli::Command& cmd, const cli::Args&) -> Result<void> {
        printer::Printer* print = d->print ? d->print() : nullptr;
        if (print == nullptr || !d->client || !d->currentOrganization) {
          return Error("the configuration is not loaded");
        }
        VEXA_TRY(std::string organization, d->currentOrganization(cmd));
        VEXA_TRY(auto client, d->client());
        std::vector<std::string> regions;
        if (!region->empty()) regions.push_back(*region);
        return organizationscmd::listOrganizationStores(*print, *client, organization, regions);
      },
      .hidden = true,
      .deprecated = "use `vexa organizations stores list` instead.",
  });
  if (d->addOrganizationFlag) d->addOrganizationFlag(c, "name or ID for organization");
  c.Flags().String(region.get(), "region", "", "only list stores for this region");
  return c;
}

}  // namespace regions_commands_detail

std::vector<printer::RegionInfo> GenerateRegionsInfo(
    const std::vector<pelmo::users::v1::Region>& regions,
    const std::vector<pelmo::organizations::v1::OrganizationAndRoles>& organizations) {
  std::vector<printer::RegionInfo> rows;
  rows.reserve(regions.size());
  for (const auto& r : regions) {
    printer::RegionInfo info{
        .Provider = r.provider(),
        .DataCenter = r.data_center(),
        .Name = r.name(),
        .OrgID = names::Organization(r.organization_name()).ID(),
        .OrgName = "",
        .ContainerRegistryHost = r.container_registry(),
    };
    for (const auto& o : organizations) {
      std::string_view id = o.organization().name();
      if (id.starts_with("organizations/")) id.remove_prefix(std::string_view("organizations/").size());
      if (id == info.OrgID) {
        info.OrgName = o.organization().friendly_name();
        break;
      }
    }
    rows.push_back(std::move(info));
  }
  return rows;
}

cli::Command regionCommand(Deps deps, std::string longHelp) {
  namespace detail = regions_commands_detail;
  auto d = std::make_shared<const Deps>(std::move(deps));
  cli::Command group({
      .use = "regions",
      .aliases = {"region"},
      .short_help = "Manage available regions.",
      .long_help = std::move(longHelp),
  });
  auto opts = std::make_shared<detail::listRegionsOptions>();
  cli::Command list({
      .use = "list",
      .short_help = "List Vexa regions.",
      .run = [d, opts](cli::Command&, const cli::Args&) -> Result<void> { return detail::listRegions(*d, *opts); },
  });
  opts->AddFlags(list.Flags());
  group.keep_children_order = true;
  group.AddCommand(std::move(list));
  group.AddCommand(detail::listRegionStoresCommand(d));
  return group;
}

}  // namespace vexa::regionscmd
