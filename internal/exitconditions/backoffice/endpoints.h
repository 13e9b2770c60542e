// The endpoints a running service exposes, as its back office's component listing tells them:
// every HTTP endpoint definition and MCP endpoint of every component, with whether its
// access-control list opens it to the internet. gRPC endpoints are not listed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/exitconditions/live_authz.h"

namespace vexa::exitconditions::backoffice {

// How long the whole listing, every page of it, may take.
inline constexpr std::chrono::milliseconds kListingLimit{5000};

// The endpoints of the service at `serviceURL` (its host and port name the back office), read
// page by page within `limit`. The first failing page ends the listing with its error.
Result<std::vector<probeEndpoint>> Endpoints(const std::string& serviceURL,
                                             std::chrono::milliseconds limit = kListingLimit);

// Makes Endpoints the live authorisation probe's listing. The program's start calls it once.
void Install();

}  // namespace vexa::exitconditions::backoffice
