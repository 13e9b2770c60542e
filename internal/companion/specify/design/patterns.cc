// The shared patterns of the Java reading.
#include "internal/companion/specify/design/patterns.h"

namespace vexa::companion::specify::design {

RE2::Options Patterns::opts() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

std::unique_ptr<RE2> bytePattern(const std::string& pattern) {
  return std::make_unique<RE2>(pattern, Patterns::opts());
}

const Patterns& patterns() {
  static const Patterns* p = new Patterns();
  return *p;
}

}  // namespace vexa::companion::specify::design
