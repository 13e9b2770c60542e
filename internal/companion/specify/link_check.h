// The parts of the link check that tests replace: the judgement of an address and the name
// resolver. The program itself never assigns either.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace vexa::companion::specify {

// Whether connections to the IP address (text form) are refused: loopback, private, link-local,
// multicast, unspecified, shared and reserved networks; an IPv4-mapped IPv6 address is judged as
// the IPv4 address it carries, and the deprecated IPv4-compatible form is refused outright.
bool defaultLinkBlocked(const std::string& ip);
// What every connection of the link check asks; defaultLinkBlocked.
extern std::function<bool(const std::string& ip)> linkAddressBlocked;
// The IP addresses of a host name, waiting at most `limit`; an IP literal is itself.
extern std::function<Result<std::vector<std::string>>(const std::string& host,
                                                      std::chrono::milliseconds limit)>
    linkResolve;

}  // namespace vexa::companion::specify
