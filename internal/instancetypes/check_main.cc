// Build step: validates the built-in catalogue. The catalogue is a constant, so it is checked
// once when the program is built, and a broken one stops the build, instead of being parsed
// again at every start of the program.
#include <cstdio>

#include "internal/instancetypes/instancetypes.h"

int main() {
  if (auto r = vexa::instancetypes::Init(); !r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
