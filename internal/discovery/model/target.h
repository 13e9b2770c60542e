// Addresses of systems under study in their two kept forms: the normalised form by which a
// declared target is stored and found, and the stored form of a request address, which keeps
// only scheme, host and path so that no query, fragment or credentials are ever recorded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::discovery::model {

// The kind of a declared target; kTargetCopy is the one kind that is declared.
using TargetKind = std::string;
inline constexpr std::string_view kTargetCopy = "copy";

// An address declared as a copy of the system that probes may act on (keys `url`, `kind`).
struct DeclaredTarget {
  std::string url;  // normalised form
  TargetKind kind;

  bool operator==(const DeclaredTarget&) const = default;
};

// The normalised form: lower-case scheme (http or https) and host with its port, the decoded
// path without trailing slashes; query, fragment and user information dropped.
// Errors: "target %q is not a URL: %w", "target %q must be an http or https address".
Result<std::string> NormalizeTarget(std::string_view address);

// The stored form: the escaped path cut at an encoded "?" or "#", preceded by the lower-case
// scheme and host when there is a host. Empty when the address does not parse.
std::string storedURL(std::string_view address);

// The first declared target whose url is the normalised form of `address`.
std::optional<DeclaredTarget> FindTarget(const std::vector<DeclaredTarget>& declared,
                                         std::string_view address);

}  // namespace vexa::discovery::model
