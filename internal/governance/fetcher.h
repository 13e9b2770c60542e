// The one way the program fetches from the company policy's address: which addresses are
// acceptable, which network addresses may be connected (checked on the address actually
// connected, after name resolution and for every hop), which redirects are followed (same
// scheme and host only, never with the credential), how many bytes one file and one whole
// operation may bring, and how every message shows an address (its shown form only).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/curlx/curlx.h"
#include "internal/httpx/http.h"
#include "internal/localhttp/url.h"

namespace vexa::governance {

inline constexpr int64_t kFetchBudgetBytes = int64_t{64} << 20;
inline constexpr int kMaxPolicyRedirects = 4;
inline constexpr std::chrono::seconds kPolicyConnectTimeout{30};

// The parsed policy address, or why it is refused.
Result<localhttp::URL> policyAddress(std::string_view text);
// The address as it may be shown, or "(an address)".
std::string shownAddress(const localhttp::URL& address);
// Whether the address's host names this machine.
bool isLoopback(const localhttp::URL& address);
// Refuses a network address that may not be connected.
Result<void> checkAddress(const std::string& ip, bool policy_names_this_machine);

// The client of one operation and the bytes its requests may still bring together.
struct fetcher {
  curlx::Request client;  // the settings every request starts from
  bool loopback = false;
  std::shared_ptr<curlx::ByteBudget> budget;
};
fetcher newFetcher(const localhttp::URL& policy);

struct Fetched {
  std::string body;
  httpx::Header header;
};
// One GET of `address` within `ctx` (which carries the operation's time budget), refused past
// `limit` bytes or past what the budget has left.
Result<Fetched> get(fetcher& f, const Context& ctx, const localhttp::URL& address, int64_t limit);

// The text to show for a request's failure, without the request's address.
std::string cause(const Error& err);

// The program's address: the policy's folder joined with the program's path; query and
// fragment cleared; scheme, host and user information kept.
localhttp::URL programAddress(const localhttp::URL& policy, std::string_view program);

// Names answered without asking the resolver ("host:port:address"), for every fetcher made
// afterwards. Tests only.
void SetResolveOverrides(std::vector<std::string> entries);

}  // namespace vexa::governance
