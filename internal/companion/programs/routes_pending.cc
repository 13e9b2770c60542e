// The program, role and member routes, answered as not found until their handlers exist.
#include "internal/companion/programs/internal.h"

namespace vexa::companion::programs {

Result<Answer> programRoute(httpx::ResponseWriter&, httpx::Request&, const API::Impl&, int,
                            const std::vector<std::string>&) {
  return notFound();
}

}  // namespace vexa::companion::programs
