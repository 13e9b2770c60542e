// Standard Base64 (RFC 4648 alphabet with "+" and "/", padded), the form byte fields take in
// JSON documents and YAML !!binary scalars, and its unpadded URL-safe variant.
#pragma once

#include <string>
#include <string_view>

namespace vexa {

std::string EncodeBase64(std::string_view bytes);
// Which characters between the Base64 digits are passed over.
enum class Base64Breaks {
  kWhiteSpace,  // spaces, tabs, carriage returns and line feeds
  kLineBreaks,  // carriage returns and line feeds only, as in text wrapped into lines
};
// Decodes standard Base64, ignoring the characters `breaks` names; false on anything else.
bool DecodeBase64(std::string_view text, std::string* out,
                  Base64Breaks breaks = Base64Breaks::kWhiteSpace);

// Base64url (RFC 4648 section 5, "-" and "_") without padding, the form of byte strings in JSON
// Web Keys and tokens.
std::string EncodeBase64URL(std::string_view bytes);
// Decodes unpadded base64url; false on padding, white space or any other character.
bool DecodeBase64URL(std::string_view text, std::string* out);

}  // namespace vexa
