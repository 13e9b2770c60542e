// A run's transcript read page by page, with an agent filter and a search; only its summary
// when the full transcript is gone.
#pragma once

#include <string>

#include "internal/companion/specify/api.h"

namespace vexa::companion::specify {

// GET ideas/<id>/runs/<run>/transcript.
Result<Value> transcript(API& a, const httpx::Request& r, const std::string& project,
                         const std::string& dir, const std::string& idea, const std::string& run);

}  // namespace vexa::companion::specify
