// The patterns of the workspace views, compiled on first use.
#include "internal/companion/specify/patterns.h"

namespace vexa::companion::specify {

RE2::Options Patterns::Options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

}  // namespace vexa::companion::specify
