// Host names of routes: a host name the platform generates for a project, and the check, run
// after a route is stored, that makes the route's host one of the project's host names and
// tells the user which DNS record it needs.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"

namespace pelmo::projects::v1 {
class Hostname;
class Region;
}  // namespace pelmo::projects::v1
namespace vexa::client {
class Client;
}
namespace vexa::printer {
class Printer;
}
namespace vexa::kinds::v1alpha1 {
struct PelmoRouteSpec;
}

namespace vexa::routehost {

using Region = pelmo::projects::v1::Region;

// The region of `regions` whose resource name is `regionName` (what a region's resource client
// was made for), or null.
const Region* FindRegion(const std::vector<Region>& regions, const std::string& regionName);

// The full name of a project host name as seen from `region`: a generated one completed with
// the region's global-routes domain (global names) or apps domain, any other as it is.
std::string EffectiveHostname(const pelmo::projects::v1::Hostname& hostname, const Region& region);

// Has the platform generate a host name for the project `projectName` and returns its full name
// in `region`.
Result<std::string> generateRouteHostname(client::Client& cp, const std::string& projectName, const Region& region);

// After a route with `spec` was stored in `region` of the project: nothing for a route without a
// host or with a host the project already has; otherwise the host is added to the project and
// the notes say where its CNAME record must point (every region's address too when a project of
// several regions shares the route). A failure to add the host is noted and returned.
Result<void> checkAndAddHostname(client::Client& cp, const printer::Printer& print, const std::string& projectName,
                                 const Region& region, const kinds::v1alpha1::PelmoRouteSpec& spec,
                                 const std::vector<Region>& regions);

}  // namespace vexa::routehost
