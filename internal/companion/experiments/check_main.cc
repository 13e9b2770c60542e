// Build step: loads the built-in technique catalogue against the check table. The catalogue
// is a constant, so a broken file stops the build, naming the file, instead of stopping the
// program when the experiments are first served.
#include <cstdio>

#include "internal/companion/experiments/catalogue/catalogue.h"
#include "internal/companion/experiments/needs.h"

int main() {
  namespace x = vexa::companion::experiments;
  if (auto r = x::catalogue::Load(x::CheckIDs()); !r.ok()) {
    std::fprintf(stderr, "experiments: %s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
