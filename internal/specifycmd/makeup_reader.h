// The seam through which the `specify` commands read a project's service makeup: a run start
// notes it before an idea changes anything, and the ship hand-over fingerprints it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "internal/base/result.h"
#include "internal/makeup/makeup.h"

namespace vexa::specifycmd {

// Reads the makeup of the service the local runtime runs from a project folder.
using MakeupReadFunc = std::function<Result<makeup::Facts>(const std::string& root)>;
// Gives a reader bounded by `limit`. The program's entry installs it; tests replace it.
using MakeupReaderMaker = std::function<MakeupReadFunc(std::chrono::nanoseconds limit)>;
MakeupReaderMaker& makeupReader();
// The reader of a build that has none: every read fails with "no service makeup reader is part
// of this build", and the record keeps that reason.
MakeupReadFunc noMakeupReader(std::chrono::nanoseconds limit);

}  // namespace vexa::specifycmd
