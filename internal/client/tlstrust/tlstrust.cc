// Guidance for TLS failures caused by an unknown certificate authority.
#include "internal/client/tlstrust/tlstrust.h"

#include <memory>

#include "internal/curlx/curlx.h"

namespace vexa::client::tlstrust {

const std::string Guidance =
    "This usually means a corporate proxy is intercepting TLS.\n"
    "Import your organisation's root CA into the Trusted Root Certification Authorities store.\n"
    "HTTP_PROXY/HTTPS_PROXY are already honoured by the CLI, so the trust chain is the thing to "
    "fix.";

Error Explain(const Error& err) {
  // The program's HTTP client marks the same failure with its own identity.
  if (!Is(err, kErrUnknownAuthority) && !Is(err, curlx::kErrUnknownAuthority)) return err;
  if (As<ExplainedDetail>(err) != nullptr) return err;
  return Error::Make(err.message() + "\n" + Guidance, &err)
      .WithDetail(std::make_shared<ExplainedDetail>());
}

}  // namespace vexa::client::tlstrust
