// The secret pattern, compiled once.
#include "internal/secrets/secrets.h"

#include <re2/re2.h>

namespace vexa::secrets {

const char* const kPatternText =
    R"((?i)(?:apikey|api_key|api-key|secret|password|passwd|token)\s*[:=]\s*\S{6,})"
    R"(|\bsk-[A-Za-z0-9_-]{16,})"
    R"(|\bgh[pousr]_[A-Za-z0-9]{20,})"
    R"(|\bAKIA[A-Za-z0-9]{16}\b)"
    R"(|\bxox[baprs]-[A-Za-z0-9-]{10,})"
    R"(|-----BEGIN [A-Za-z ]*PRIVATE KEY-----)";

bool Matches(std::string_view text) {
  static const RE2* const pattern = [] {
    RE2::Options opts;
    opts.set_log_errors(false);
    return new RE2(kPatternText, opts);
  }();
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *pattern);
}

}  // namespace vexa::secrets
