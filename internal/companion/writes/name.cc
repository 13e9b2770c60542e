#include "internal/companion/writes/name.h"

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::companion::writes {

std::optional<Error> CheckName(std::string_view name) {
  if (text::TrimSpace(name).empty()) return Error("must not be empty");
  if (name.front() == '-') return Error("may not start with '-'");
  if (text::RuneCount(name) > static_cast<size_t>(kMaxName)) {
    return Errorf("must be at most %d characters", kMaxName);
  }
  for (size_t i = 0; i < name.size();) {
    text::DecodedRune r = text::DecodeRune(name.substr(i));
    // The C0 and C1 control ranges, tab and line breaks included.
    if (r.rune <= 0x1F || (r.rune >= 0x7F && r.rune <= 0x9F)) return Error("must be one line");
    i += r.size;
  }
  return std::nullopt;
}

}  // namespace vexa::companion::writes
