// The screen ID rule, compiled once.
#include "internal/screens/screens.h"

#include <re2/re2.h>

namespace vexa::screens {

bool ValidID(std::string_view id) {
  static const RE2 reID = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    return RE2("^[a-z0-9][a-z0-9-]{0,63}$", o);
  }();
  return RE2::PartialMatch(re2::StringPiece(id.data(), id.size()), reID);
}

}  // namespace vexa::screens
