// Comparing the answers two requests got.
#include "internal/discovery/model/observation.h"

namespace vexa::discovery::model {

bool Same(const Observation& a, const Observation& b) {
  return a.status == b.status && a.body_hash == b.body_hash && a.error == b.error;
}

}  // namespace vexa::discovery::model
