#include "cmd/vexa/makeup_reader.h"

#include "internal/exitconditions/locator.h"
#include "internal/makeup/platform/platform.h"

namespace vexa::cmd {

record::MakeupReader projectMakeupReader(std::chrono::nanoseconds limit) {
  return makeup::platform::ProjectReader(
      [](const std::string& dir) { return exitconditions::ServiceLocator{}.Find(dir); }, limit);
}

}  // namespace vexa::cmd
