// Content digests in the text form files and journals carry.
#pragma once

#include <string>
#include <string_view>

namespace vexa {

// The SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace vexa
