// What the files of the verdicts area share among themselves. Only this area includes it.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace vexa::companion::verdicts {

// An error whose message is `msg` and which answers with `status`.
inline Error failed(int status, std::string msg) { return Error(std::move(msg)).WithStatus(status); }

// True when the entry at `path` exists, looked up without following a link.
bool exists(const std::string& path);

}  // namespace vexa::companion::verdicts
