// Addresses the user configured, in the form that may be shown, stored or put into a message.
//
// Such an address can carry credentials in its user information or in its query (a token
// parameter). Before it reaches the terminal, a file or an error text it is cut down to scheme,
// host and path, or not shown at all when it does not have the plain shape that makes that cut
// safe. Output of a fetch (git's, or an error text that may quote the address) is scrubbed the
// same way, and suppressed whole when the address itself could not be shown.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexa::sdd {

// What stands in for an address that cannot be shown.
inline constexpr std::string_view kNoAddress = "(an address)";
// The reason given for a failure whose text cannot be shown.
inline constexpr std::string_view kRequestFailed = "the request failed";

// The shown form (scheme, host with port, path), or "" when the address must not be shown.
std::string ShownAddress(std::string_view text);
// ShownAddress, or "(an address)" when that is empty.
std::string ShownOrNoAddress(std::string_view text);
// `text` with every address in it replaced by its shown form; a sentence's closing ":.,;)"
// after an address stays outside it.
std::string ScrubAddresses(std::string_view text);
// ScrubAddresses of `output` when `address` can be shown, else "".
std::string ScrubFetchOutput(std::string_view address, std::string_view output);
// ScrubFetchOutput of the error's text, or "the request failed" when that is empty.
std::string FailureReason(std::string_view address, const Error& err);

}  // namespace vexa::sdd
