// The environment handed to programs this one starts on a project's behalf (probe programs, a
// browser): the user's own, without the variables that hold this program's credentials.
#pragma once

#include <string>
#include <vector>

namespace vexa::process {

// This process's environment ("NAME=value" entries) without this program's credential
// variables.
std::vector<std::string> WithoutCredentials();

}  // namespace vexa::process
