// The console page's engine route: GET shows the chosen engine and how each known agent
// would start; PUT changes the choice in profiles.json.
#pragma once

#include <string>

#include "internal/companion/skills/choice.h"
#include "internal/httpx/http.h"

namespace vexa::companion::skills {

void serveEngine(const std::string& profilesPath, const LookPathFn& look,
                 httpx::ResponseWriter& w, httpx::Request& r);

}  // namespace vexa::companion::skills
