// The rows of a project's hostname and the search for a hostname by what the user typed.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/printer/resources.h"

namespace pelmo::projects::v1 {
class Hostname;
class Region;
}  // namespace pelmo::projects::v1

namespace vexa::projectscmd {

// One row per region (the region's domain completing a generated name, the region's ingress
// address for a custom one), one "global" row for a global hostname, one bare row without regions.
std::vector<printer::PrintableHostname> toPrintableHostnames(const pelmo::projects::v1::Hostname& hostname,
                                                             const std::vector<pelmo::projects::v1::Region>& regions);

// The first hostname whose name is the typed text, or, for a generated one, whose name completed
// with the first region's apps domain (or global routes domain, for a global one) is.
Result<pelmo::projects::v1::Hostname> findHostname(const std::vector<pelmo::projects::v1::Hostname>& hostnames,
                                                   const std::vector<pelmo::projects::v1::Region>& regions,
                                                   const std::string& typed);

}  // namespace vexa::projectscmd
