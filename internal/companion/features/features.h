// The console features of the settings document: "console.features.<id>" is true, false or
// an object whose "enabled" says whether the feature is on and whose other members are its
// settings. Features switch on parts that need outside releases (the runtime's trace reads).
#pragma once

#include <string>

#include "internal/base/result.h"

namespace vexa::companion::features {

// Whether the feature `id` is on in the document at `path`; a missing document has every
// feature off. Errors as TraceReads gives them.
Result<bool> Enabled(const std::string& path, const std::string& id);

// The trace reads address of the feature `id`: "" while the feature is off; otherwise its
// string setting "url" (or, for a feature other than "traces" without one, the "url" of
// "traces"), trimmed, "" when blank, without trailing "/". Fails with "cannot read %s: %w",
// "console.features in %s is not an object of feature ids: %w", "console.features.%s is %s;
// it is true, false or an object with \"enabled\": true or false" (followed by " in <path>"),
// "console.features.%s.%s is %s; it is a string" and "the trace reads address '%s' in %s is
// not an http URL".
Result<std::string> TraceReads(const std::string& path, const std::string& id);

}  // namespace vexa::companion::features
