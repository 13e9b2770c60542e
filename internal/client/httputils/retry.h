// The 503 retry of the control plane's HTTP requests: the HTTP client's own, under the names
// this library's callers use.
#pragma once

#include "internal/curlx/retry.h"

namespace vexa::client::httputils {

using curlx::Backoff;
using curlx::Jitter;
using curlx::kMaxTries;
using curlx::RetryMode;
using curlx::WithRetryOn503;

}  // namespace vexa::client::httputils
