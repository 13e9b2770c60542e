// UUIDs: reading the usual written forms into the canonical one, and making random ones.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa {

// Accepts "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", the same in braces or after "urn:uuid:",
// and 32 hex digits without dashes, in either case; returns the dashed lower-case form.
// Errors: "invalid UUID length: N", "invalid UUID format", "invalid urn prefix: \"...\"".
Result<std::string> ParseUUID(std::string_view s);

// A new random (version 4) UUID in canonical form, from the kernel's random source.
std::string NewUUIDv4();

// `n` bytes from the kernel's cryptographic random source, for identifiers others must not
// guess. There is no weaker fallback: when the kernel gives nothing the operation fails.
Result<std::string> RandomBytes(size_t n);

// A new time-based (version 1) UUID in canonical form: the current time in 100-nanosecond steps
// since the Gregorian reform, never repeated within the process, with a random clock sequence
// and a random node (multicast bit set, as for a node that is no network card). Fails only when
// the kernel's random source does.
Result<std::string> NewUUIDv1();

}  // namespace vexa
