// Outgoing call metadata made safe for gRPC: keys in lower case, values in printable ASCII.
//
// gRPC refuses upper-case keys and aborts the whole process on a value byte outside printable
// ASCII, while values here come from user input (command arguments such as a project named
// "Café"). Every header a client sends goes through these two functions.
#pragma once

#include <string>
#include <string_view>

namespace vexa::api {

// The key in lower case; any byte a metadata key may not hold (outside 0-9 a-z _ . -) becomes "-".
std::string MetadataKey(std::string_view key);

// The value with every byte outside printable ASCII (0x20..0x7E), and "%" itself, written as
// "%XX" (upper-case hex), so that the value is always legal and decodes back unambiguously.
std::string MetadataValue(std::string_view value);

// The inverse of MetadataValue; a "%" not followed by two hex digits is kept as it stands.
std::string DecodeMetadataValue(std::string_view value);

}  // namespace vexa::api
