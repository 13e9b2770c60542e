// What the forwarder and the console's own calls to the services share about addresses.
#pragma once

#include <string>

namespace vexa::console::optimize {

// The address without user information: the bearer token is the only credential sent.
std::string WithoutUserinfo(const std::string& address);
// Where a redirect's Location leads, seen from the address it answered and the path asked for.
std::string RedirectTarget(const std::string& address, const std::string& upstream,
                           const std::string& location);

}  // namespace vexa::console::optimize
