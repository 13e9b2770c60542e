// Whether a text looks like it carries a secret (a key assignment, a provider API key or
// token, a cloud access key id, a private key block), so that records refuse to keep it.
#pragma once

#include <string_view>

namespace vexa::secrets {

// The pattern's text (case-insensitive regular expression).
extern const char* const kPatternText;

// True when the pattern matches anywhere in `text`.
bool Matches(std::string_view text);

}  // namespace vexa::secrets
