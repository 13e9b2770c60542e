// The check that the peer speaks HTTP/2 over TLS. A TLS-decrypting proxy answers HTTP/1.1
// only, and gRPC then fails with an opaque connection error; this check names the cause and
// tells the user how to switch to gRPC-Web.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vexa::client::grpchelper {

// What ALPN agreed on with `authority` ("host:port"): the protocol ("" when the peer chose
// none), or nullopt when no TLS handshake could be completed at all (then the check has no
// verdict and the transport's own error stands). Certificates are not judged here: the gRPC
// client does that on its own connection.
std::optional<std::string> ProbeALPN(const Context& ctx, const std::string& authority);

// The verdict on a negotiated protocol: nullopt for "h2"; otherwise the error, after the
// guidance text has been written to `guidance_out`.
std::optional<Error> CheckALPN(const std::string& authority, const std::string& protocol,
                               std::FILE* guidance_out);

// The guidance text with the authority filled in (ends with two line feeds).
std::string ALPNGuidance(const std::string& authority);

}  // namespace vexa::client::grpchelper
