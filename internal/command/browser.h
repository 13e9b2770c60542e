// Opening a web address in the user's browser.
#pragma once

#include <string_view>

#include "internal/base/result.h"

namespace vexa::command {

// Starts the system's handler for `url` and returns without waiting for it. Only http and https
// addresses are handed over: an address can come from a server, and the handler would also open
// files and start programs. Anything else is printed on standard output for the user instead.
Result<void> OpenBrowser(std::string_view url);

// Starts the system's handler for a `file://` address the program built itself for a file it
// checked (never an address from elsewhere); anything that is not a file address is refused.
Result<void> OpenFileAddress(std::string_view fileURL);

// The program that opens addresses on this system ("xdg-open"); tests point it elsewhere.
extern const char* browserOpener;

}  // namespace vexa::command
