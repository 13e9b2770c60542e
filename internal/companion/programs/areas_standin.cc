// The entry points of review cycles, triggers, bundles, outputs and signed exceptions,
// answering as areas that hold nothing yet: their routes are not found, no pack is
// removed and no member has a bundle signing.
#include <sys/stat.h>

#include "internal/base/timefmt.h"
#include "internal/companion/programs/internal.h"
#include "internal/yaml/decode.h"

namespace vexa::companion::programs {

Result<Answer> serveCycles(httpx::ResponseWriter&, httpx::Request&, const API::Impl&,
                           const std::vector<std::string>&) {
  return notFound();
}

Result<Answer> serveTriggers(httpx::ResponseWriter&, httpx::Request&, const API::Impl&,
                             const std::vector<std::string>&) {
  return notFound();
}

Result<Answer> serveBundles(httpx::ResponseWriter&, httpx::Request&, const API::Impl&,
                            const std::vector<std::string>&) {
  return notFound();
}

Result<Answer> serveOutputs(httpx::ResponseWriter&, httpx::Request&, const API::Impl&,
                            const std::vector<std::string>&) {
  return notFound();
}

Result<Answer> listSignedExceptions(const API::Impl&, const std::string&) { return notFound(); }

Result<std::vector<std::optional<Stamp>>> cycles(const folder& f) {
  std::vector<std::optional<Stamp>> out;
  for (int n = 1;; ++n) {
    if (n > 1000) return damaged(f.root() + "/cycles", "it holds more than 1000 cycles");
    std::optional<Stamp> closed;
    bool hasClosed = false;
    VEXA_TRY(bool found, f.read(
                             [&](const yaml::Node& root) -> Result<void> {
                               yaml::Node c = root.Get("closed");
                               if (!c || c.IsNull()) return Ok();
                               hasClosed = true;
                               Stamp s;
                               if (yaml::Node by = c.Get("by")) s.by = by.value();
                               if (yaml::Node at = c.Get("at")) {
                                 VEXA_TRY(s.at, ParseRFC3339(at.value()));
                               }
                               closed = s;
                               return Ok();
                             },
                             {"cycles", std::to_string(n), "cycle.yaml"}));
    if (!found) break;
    out.push_back(hasClosed ? closed : std::nullopt);
  }
  return out;
}

Result<void> removePacks(const folder&) { return Ok(); }

Result<std::vector<signing>> signings(const folder&, const std::string&) {
  return std::vector<signing>{};
}

}  // namespace vexa::companion::programs
