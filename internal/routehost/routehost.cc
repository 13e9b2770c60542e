// Generated host names and the host-name check of stored routes.
#include "internal/routehost/routehost.h"

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::routehost {

namespace pv1 = pelmo::projects::v1;

const Region* FindRegion(const std::vector<Region>& regions, const std::string& regionName) {
  for (const Region& r : regions) {
    if (r.name() == regionName) return &r;
  }
  return nullptr;
}

std::string EffectiveHostname(const pv1::Hostname& hostname, const Region& region) {
  if (!hostname.is_generated()) return hostname.name();
  return hostname.name() + "." + (hostname.global() ? region.global_routes_domain_name() : region.apps_domain_name());
}

Result<std::string> generateRouteHostname(client::Client& cp, const std::string& projectName, const Region& region) {
  pv1::Hostname wanted;
  wanted.set_is_generated(true);
  auto made = cp.CreateHostname(projectName, wanted);
  if (!made.ok()) return Errorf("error generating hostname: %w", made.error());
  return EffectiveHostname(*made, region);
}

Result<void> checkAndAddHostname(client::Client& cp, const printer::Printer& print, const std::string& projectName,
                                 const Region& region, const kinds::v1alpha1::PelmoRouteSpec& spec,
                                 const std::vector<Region>& regions) {
  const std::string& host = spec.host;
  if (host.empty()) return Ok();
  VEXA_TRY(pv1::ListHostnamesResponse listed, cp.ListHostnames(projectName));
  for (const pv1::Hostname& h : listed.hostnames()) {
    if (EffectiveHostname(h, region) == host) return Ok();
  }
  // A name under one of the region's own domains can only be one the platform generated for
  // some project: adding it to this one will not make it route here.
  static constexpr std::string_view kNotOurs =
      "Hostname '%s' looks like an Vexa generated hostname, but is not part of this project. This route will not work.";
  if (host.ends_with("." + region.apps_domain_name())) print.Infof(kNotOurs, host);
  if (host.ends_with("." + region.global_routes_domain_name())) print.Infof(kNotOurs, host);

  pv1::Hostname add;
  add.set_name(host);
  add.set_is_generated(false);
  auto added = cp.CreateHostname(projectName, add);
  if (!added.ok()) {
    print.Infof("An error occurred while adding the hostname '%s' to the project. The route has been stored, but will "
                "not be provisioned until the hostname is assigned to this project.\n",
                host);
    return added.error();
  }
  const bool shared = !spec.resource_sync || spec.resource_sync->mode == "global";
  if (regions.size() > 1 && shared) {
    print.Infof("Hostname '%s' has been added to this project. To provision it for this multi region project, you need "
                "to set up geo DNS CNAME records to point to the following regions:\n",
                host);
    for (const Region& r : regions) {
      print.Infof("%s: %s", names::ProjectRealm(r.name()).Realm(), r.ingress_cname_address());
    }
  }
  print.Infof("Hostname '%s' has been added to this project. To provision it, ensure that this hostname has a CNAME "
              "record pointing to:\n%s\n",
              host, region.ingress_cname_address());
  return Ok();
}

}  // namespace vexa::routehost
