// The company policy fetcher: address rules, the dial rule, the redirect rule and the budget.
#include "internal/governance/fetcher.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "internal/base/format.h"
#include "internal/localhttp/localhttp.h"
#include "internal/sdd/shown.h"

namespace vexa::governance {

namespace fetcher_impl {

std::mutex& OverridesMu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::string>& Overrides() {
  static std::vector<std::string> v;
  return v;
}

std::string Shown(const std::string& text) { return sdd::ShownOrNoAddress(text); }

// The redirect rule of one request chain: what it refused is kept so that the failure shows
// the rule's own words.
struct Chain {
  std::string first;  // scheme://host of the first request
  std::string first_shown;
  int requests = 1;
  std::optional<Error> refused;
};

std::string Origin(const localhttp::URL& u) { return u.scheme + "://" + u.host; }

std::function<Result<void>(const std::string&, const std::string&)> RedirectRule(std::shared_ptr<Chain> chain) {
  return [chain](const std::string&, const std::string& to) -> Result<void> {
    auto refuse = [&](Error e) -> Result<void> {
      chain->refused = e;
      return e;
    };
    if (chain->requests >= kMaxPolicyRedirects + 1) {
      return refuse(Errorf("stopped after %d redirects", kMaxPolicyRedirects + 1));
    }
    auto next = localhttp::ParseURL(to);
    if (!next.ok() || Origin(*next) != chain->first) {
      return refuse(
          Errorf("refusing a redirect from %s to %s: another host or scheme", chain->first_shown, Shown(to)));
    }
    ++chain->requests;
    return Ok();
  };
}

std::shared_ptr<Chain> NewChain(const localhttp::URL& first) {
  auto chain = std::make_shared<Chain>();
  chain->first = Origin(first);
  chain->first_shown = shownAddress(first);
  return chain;
}

}  // namespace fetcher_impl

void SetResolveOverrides(std::vector<std::string> entries) {
  std::lock_guard<std::mutex> lock(fetcher_impl::OverridesMu());
  fetcher_impl::Overrides() = std::move(entries);
}

bool isLoopback(const localhttp::URL& address) { return localhttp::DialsLoopback(address.Hostname()); }

std::string shownAddress(const localhttp::URL& address) { return fetcher_impl::Shown(address.String()); }

Result<localhttp::URL> policyAddress(std::string_view text) {
  auto u = localhttp::ParseURL(text);
  if (!u.ok()) return Error("the company policy URL is not a URL");
  if (u->host.empty() || !u->opaque.empty()) return Error("the company policy URL is not a valid https address");
  if (sdd::ShownAddress(text).empty()) {
    return Error(
        "the company policy URL cannot be shown without what it may hold: it must be an http or https address "
        "with a plain host name");
  }
  if (!u->raw_query.empty() || !u->fragment.empty() || !u->raw_fragment.empty()) {
    return Errorf("the company policy URL carries a query string, which is not read from it: %s", shownAddress(*u));
  }
  if (u->scheme == "https" || (u->scheme == "http" && isLoopback(*u))) return *u;
  return Errorf("the company policy URL must use https unless it names this machine: %s", shownAddress(*u));
}

Result<void> checkAddress(const std::string& ip, bool policy_names_this_machine) {
  unsigned char b[16] = {};
  bool v4 = inet_pton(AF_INET, ip.c_str(), b) == 1;
  if (!v4) {
    if (inet_pton(AF_INET6, ip.c_str(), b) != 1) return Errorf("%q is not an address", ip);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kMapped, 12) == 0) {  // an IPv4 address written as IPv6
      std::memmove(b, b + 12, 4);
      v4 = true;
    }
  }
  bool unspecified, link_local, multicast, loopback;
  if (v4) {
    unspecified = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
    link_local = b[0] == 169 && b[1] == 254;
    multicast = b[0] >= 224 && b[0] <= 239;
    loopback = b[0] == 127;
  } else {
    static const unsigned char kZero[16] = {};
    unspecified = std::memcmp(b, kZero, 16) == 0;
    link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    multicast = b[0] == 0xff;
    loopback = std::memcmp(b, kZero, 15) == 0 && b[15] == 1;
  }
  if (unspecified || link_local || multicast) return Errorf("refusing to fetch from %s", ip);
  if (loopback && !policy_names_this_machine) {
    return Errorf("refusing to fetch from %s: the policy URL does not name this machine", ip);
  }
  return Ok();
}

fetcher newFetcher(const localhttp::URL& policy) {
  fetcher f;
  f.loopback = isLoopback(policy);
  f.budget = std::make_shared<curlx::ByteBudget>(curlx::ByteBudget{kFetchBudgetBytes});
  curlx::Request& r = f.client;
  r.method = "GET";
  r.no_proxy = true;
  r.connect_timeout = kPolicyConnectTimeout;
  // One more than the rule allows, so that the rule, not the client, refuses the fifth.
  r.max_redirects = kMaxPolicyRedirects + 1;
  r.credentials_first_hop_only = true;
  r.keep_partial = true;  // a body cut short is a failure of reading, told apart from one of asking
  const bool loopback = f.loopback;
  r.check_address = [loopback](const std::string& ip) { return checkAddress(ip, loopback); };
  r.on_redirect = fetcher_impl::RedirectRule(fetcher_impl::NewChain(policy));
  {
    std::lock_guard<std::mutex> lock(fetcher_impl::OverridesMu());
    r.resolve = fetcher_impl::Overrides();
  }
  return f;
}

std::string cause(const Error& err) { return curlx::Cause(err); }

Result<Fetched> get(fetcher& f, const Context& ctx, const localhttp::URL& address, int64_t limit) {
  const std::string shown = shownAddress(address);
  curlx::Request req = f.client;
  req.url = address.String();
  req.max_body = limit;
  req.budget = f.budget;
  auto chain = fetcher_impl::NewChain(address);
  req.on_redirect = fetcher_impl::RedirectRule(chain);
  auto resp = curlx::Do(ctx, req);
  if (!resp.ok()) {
    if (Is(resp.error(), curlx::kErrBadRequest)) return Errorf("fetching %s: the address is malformed", shown);
    std::string why = chain->refused ? chain->refused->message() : cause(resp.error());
    return Errorf("fetching %s: %s", shown, why);
  }
  if (resp->status != 200) {
    std::string reason = resp->reason.empty() ? std::string(httpx::StatusText(resp->status)) : resp->reason;
    return Errorf("fetching %s: %d %s", shown, resp->status, reason);
  }
  if (resp->body_error) return Errorf("reading %s: %s", shown, cause(*resp->body_error));
  if (resp->over_limit) {
    if (resp->over_budget) {
      return Errorf("fetching %s would pass the %d-byte limit for one refresh", shown, kFetchBudgetBytes);
    }
    return Errorf("%s is larger than %d bytes", shown, limit);
  }
  return Fetched{std::move(resp->body), std::move(resp->header)};
}

localhttp::URL programAddress(const localhttp::URL& policy, std::string_view program) {
  localhttp::URL u = policy;
  std::string folder = u.path;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string("/") : folder.substr(0, slash + 1);
  u.path = folder + std::string(program);
  u.raw_path.clear();
  u.raw_query.clear();
  u.force_query = false;
  u.fragment.clear();
  u.raw_fragment.clear();
  return u;
}

}  // namespace vexa::governance
