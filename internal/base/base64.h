// Standard Base64 (RFC 4648 alphabet with "+" and "/", padded), the form byte fields take in
// JSON documents and YAML !!binary scalars.
#pragma once

#include <string>
#include <string_view>

namespace vexa {

std::string EncodeBase64(std::string_view bytes);
// Decodes standard Base64, ignoring white space; false on anything else.
bool DecodeBase64(std::string_view text, std::string* out);

}  // namespace vexa
