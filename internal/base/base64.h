// Standard Base64 (RFC 4648 alphabet with "+" and "/", padded), the form byte fields take in
// JSON documents and YAML !!binary scalars.
#pragma once

#include <string>
#include <string_view>

namespace vexa {

std::string EncodeBase64(std::string_view bytes);
// Decodes standard Base64, ignoring white space; false on anything else.
bool DecodeBase64(std::string_view text, std::string* out);

// Unpadded URL-safe Base64 (RFC 4648 section 5 with "-" and "_", no "="), the form of JOSE
// members and of opaque cursors.
std::string EncodeBase64URL(std::string_view bytes);
// Strict: only the URL-safe alphabet, no padding, no white space; false on anything else.
bool DecodeBase64URL(std::string_view text, std::string* out);

}  // namespace vexa
