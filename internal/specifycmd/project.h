// What the `specify` commands share about the project they work on.
#pragma once

#include <string>

namespace vexa::specifycmd {

// The folder whose project files a command works on: the nearest folder from `dir` upwards
// that holds `.vexa/` and is either `dir` itself or a Maven project (never the home folder);
// otherwise `dir` as given ("." when empty). Never fails.
std::string projectDir(std::string dir);

}  // namespace vexa::specifycmd
