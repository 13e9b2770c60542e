// URLs read the way browsers' origins and configured service addresses are written: the
// generic URI syntax with a lower-cased scheme, user information, a host with an optional port
// (IPv6 literals in brackets), the path, the query and the fragment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace vexa::localhttp {

struct URL {
  std::string scheme;  // lower-cased
  std::string opaque;  // the rest after "scheme:" when it does not start with "/"
  bool has_user = false;
  std::string username;
  bool has_password = false;
  std::string password;
  std::string host;  // host or host:port, brackets kept
  std::string path;  // decoded
  std::string raw_path;  // the path as written when it differs from the plain escaping
  bool omit_host = false;
  bool force_query = false;
  std::string raw_query;
  std::string fragment;
  std::string raw_fragment;

  // The host without its port and without IPv6 brackets.
  std::string Hostname() const;
  // The port text, or "".
  std::string Port() const;
  // The path as it goes on the wire.
  std::string EscapedPath() const;
  // The URL written back.
  std::string String() const;
  // The URL written back with any password replaced by "xxxxx".
  std::string Redacted() const;
};

// Parses an absolute or relative URL; errors name what is wrong.
Result<URL> ParseURL(std::string_view raw);

// Splits "host:port" (IPv6 hosts in brackets) into its two parts.
using httpx::SplitHostPort;

}  // namespace vexa::localhttp
