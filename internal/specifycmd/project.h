// What the `specify` commands share about the project they work on.
#pragma once

#include <string>

namespace vexa::specifycmd {

// The folder whose project files a command works on: the project root the record store finds
// from `dir` ("." when empty), so that a command run from a subfolder of a project works on
// the project itself; a folder in no project is returned as given. Never fails.
std::string projectDir(std::string dir);

}  // namespace vexa::specifycmd
