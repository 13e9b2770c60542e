// Plain guidance added to a TLS failure whose cause is a certificate authority the trust store
// does not hold, which nearly always means a proxy that re-signs traffic.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace vexa::client::tlstrust {

// The identity that HTTP clients put on a failure to verify the server's certificate chain
// because its issuer is unknown, so that Explain can recognise it.
inline constexpr ErrorId kErrUnknownAuthority{"x509: certificate signed by unknown authority"};

// Three lines, joined by line feeds, no line feed at the end.
extern const std::string Guidance;

// The detail that marks an error as explained; its text is the cause's text, a line feed and
// Guidance.
struct ExplainedDetail : ErrorDetail {};

// `err` unchanged when nothing in its chain is an unknown-authority failure (this identity or
// the HTTP client's curlx::kErrUnknownAuthority) or it has already
// been explained; otherwise an error whose text gains the guidance and whose cause is `err`.
Error Explain(const Error& err);

}  // namespace vexa::client::tlstrust
