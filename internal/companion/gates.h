// Who may call the companion and which of its routes are switched on: the request guard, the
// module gate, the feature gate and the capabilities answer that reports them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace vexa::companion {

// True when the request may be served: it comes from this machine, was opened at a local
// host name, is not cross-site, carries no Origin or the console's own (or an allowed) one,
// and, when it has a body, says the body is JSON. A body is any PUT, POST or PATCH, and any
// request with a content length above 0 or a transfer encoding (a chunked body has no
// length). The one exception: a multipart POST with an Origin and a non-empty
// X-Vexa-Console-Upload header on the three upload routes. `path` is the path below the
// companion's prefix ("/specify/p/ideas").
bool Guard(const httpx::Request& r, const std::vector<std::string>& allowed_origins,
           std::string_view path);

// The module a companion path belongs to ("specify", "verify"), or "" for none.
std::string ModuleOf(std::string_view path);
// The feature a request needs ("traces", "human-history"), or "" for none.
std::string FeatureOf(std::string_view method, std::string_view path);
// What a feature needs before it can be switched on.
std::string FeatureNeeds(std::string_view feature);

// Whether the module is on in the settings document at `profiles`: off only when
// console.modules.<module> is false. A missing document has every module on.
Result<bool> ModuleOn(const std::string& profiles, const std::string& module);

// True for a path whose rest after "/specify/" splits (at "/", into at most three parts) into
// exactly three with the second "runs" or "redteam": the runs API's, in no module.
bool SpecifyRunsPath(std::string_view path);

// The capabilities answer: every route group with its module, its feature, whether it is
// available and, when `explain`, why not.
Result<std::string> Capabilities(const std::string& profiles, bool explain);

}  // namespace vexa::companion
