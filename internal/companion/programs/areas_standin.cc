// The entry points of triggers, outputs and signed exceptions, answering as areas that hold
// nothing yet: their routes are not found.
#include "internal/companion/programs/internal.h"

namespace vexa::companion::programs {

Result<Answer> serveTriggers(httpx::ResponseWriter&, httpx::Request&, const API::Impl&,
                             const std::vector<std::string>&) {
  return notFound();
}

Result<Answer> serveOutputs(httpx::ResponseWriter&, httpx::Request&, const API::Impl&,
                            const std::vector<std::string>&) {
  return notFound();
}

Result<Answer> listSignedExceptions(const API::Impl&, const std::string&) { return notFound(); }

}  // namespace vexa::companion::programs
