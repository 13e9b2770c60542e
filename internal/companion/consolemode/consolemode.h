// The console mode: whether the console's answers keep the reasons of parts that are not
// available ("production-rd") or leave them out ("production"). Set in the settings document
// or, when unset, chosen by the kind of build.
#pragma once

#include <string>

#include "internal/base/result.h"

namespace vexa::companion::consolemode {

inline constexpr const char* kProduction = "production";
inline constexpr const char* kProductionRD = "production-rd";

struct Mode {
  std::string text;  // "production" or "production-rd"
  // True only for "production-rd": answers keep the reasons of unavailable parts.
  bool Explains() const { return text == kProductionRD; }
};

struct Reading {
  Mode mode;
  std::string source;  // "setting" or "build"
};

// The mode of the settings document at `path` (a missing document counts as empty): its
// member console.mode when that is set and not "demo", which must then be "production" or
// "production-rd"; otherwise "production-rd" for a development build (`build` empty, "unset"
// or containing "dev") and "production" for a release. Fails with "cannot read <path>: ..."
// or "console.mode in <path> is '<value>'; it is production or production-rd".
Result<Reading> Read(const std::string& path, const std::string& build);

// The build label the host set once at start (the program's version); empty until set.
std::string Build();
void SetBuild(std::string label);

}  // namespace vexa::companion::consolemode
