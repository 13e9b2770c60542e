// The checks a probe declared by a project (or a company) must pass before it is stored or
// run, and the form in which its command is shown to the person who approves it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/discovery/model/probe.h"

namespace vexa::discovery::model {

// The errors of the project's probe set, which callers test for.
inline constexpr ErrorId kErrInvalid{"the probe is not well formed"};
inline constexpr ErrorId kErrReserved{"the probe is not the project's to change"};
inline constexpr ErrorId kErrUnknown{"no such probe"};
inline constexpr ErrorId kErrNoApproval{"the probe needs no approval"};
inline constexpr ErrorId kErrTooMany{"the project declares as many probes as it may"};

// The most probes a project declares.
inline constexpr int kMaxDeclaredProbes = 64;

// Whether `name` is a probe name: a lower-case letter, then up to 39 lower-case letters,
// digits or "-".
bool ProbeName(std::string_view name);

// All the checks of a declared probe, in order; the first that fails gives the error.
Result<void> CheckDeclared(const Probe& probe);

// The checks of the program's words and of the `answers` and `does` texts.
Result<void> CheckRunes(const Probe& probe);

// Each word at most 4096 bytes of printable ASCII, letters and decimal digits.
Result<void> CheckArgs(const std::vector<std::string>& words);

// The words joined by spaces, each one that is empty or holds anything but plain visible
// ASCII without quotes or backslashes written double-quoted with escapes.
std::string ShowCommand(const std::vector<std::string>& words);

}  // namespace vexa::discovery::model
