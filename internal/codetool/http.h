// The client settings of the code tooling's requests.
#pragma once

#include <string>

#include "internal/curlx/curlx.h"

namespace vexa::codetool::http_impl {

// A GET of a public document (the sample list, the context archive, an assistant file): it
// may move to a mirror on another host, but no hop after the first carries the address's
// credentials; a connection that cannot be made, or a transfer that stalls, ends the request
// even where no overall limit applies.
curlx::Request DocumentRequest(const std::string& address);

// The trust settings every request of the code tooling shares: SSL_CERT_FILE is honoured.
void Trust(curlx::Request& req);

// "<code> <reason>" of an answer ("404 Not Found").
std::string StatusLine(const curlx::Response& resp);

}  // namespace vexa::codetool::http_impl
