// The console speaks of callers; the spend service of system ids. These two functions carry
// the console's words to the service and the service's answers back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa::companion::systemid {

// The service's words for the console's: "callers ..." becomes "spend system-ids"; in
// "spend ..." a --by list naming caller names system, --caller becomes --system, --basis is
// dropped with its value, and for spend get and spend compare --limit is dropped with its value.
std::vector<std::string> Args(const std::vector<std::string>& words);

// Adds a `caller` member to every object (at any depth) that has a `systemId` and no
// `caller`, numbers kept as written. Bytes that name no "systemId", or do not decode, come
// back unchanged.
std::string Response(std::string_view body);

}  // namespace vexa::companion::systemid
