// The entry points of triggers, bundles, outputs and signed exceptions, answering as areas that
// hold nothing yet: their routes are not found and no member has a bundle signing.
#include "internal/companion/programs/internal.h"

namespace vexa::companion::programs {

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

Result<std::vector<signing>> signings(const folder&, const std::string&) {
  return std::vector<signing>{};
}

}  // namespace vexa::companion::programs
