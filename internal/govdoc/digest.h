// The two digest forms of governance documents: the content digest of the signed layout and
// the short identifier of rows and records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa::govdoc {

// "sha256:" followed by the 64 lower-case hexadecimal digits of the SHA-256 of `bytes`.
std::string DigestOf(std::string_view bytes);

// The first 16 hexadecimal digits of the SHA-256 of the texts joined with "|".
std::string Sha256Short(const std::vector<std::string>& texts);

}  // namespace vexa::govdoc
