// The link check: one HEAD request to an address a person wants to add as a material. The
// companion runs inside the developer's network, so every address a host name resolves to is
// judged before anything connects, the connection is pinned to the judged address and judged
// again when its socket opens, no proxy is used, and redirects are followed by hand, each hop
// judged the same way.
#include "internal/companion/specify/link_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/curlx/curlx.h"
#include "internal/localhttp/url.h"

namespace vexa::companion::specify {
namespace link_check_impl {

constexpr std::chrono::seconds kLimit{5};  // to connect, and for the whole exchange
constexpr int kMaxRequests = 4;             // the first and three redirects
constexpr const char* kNotAllowed = "The address is not allowed.";
constexpr const char* kNoAnswer = "The address did not answer.";

using Bytes = std::array<unsigned char, 16>;

struct Net {
  Bytes addr;
  int bits;  // prefix length over the 16-byte form
};

// An IPv6 network, or an IPv4 one in its mapped form (::ffff:a.b.c.d).
Net v6(const char* text, int bits) {
  Net n{{}, bits};
  ::inet_pton(AF_INET6, text, n.addr.data());
  return n;
}
Net v4(const char* text, int bits) {
  Net n{{}, bits + 96};
  n.addr[10] = n.addr[11] = 0xff;
  ::inet_pton(AF_INET, text, n.addr.data() + 12);
  return n;
}

bool inNet(const Bytes& a, const Net& n) {
  for (int i = 0; i < n.bits; ++i) {
    const int byte = i / 8, bit = 7 - i % 8;
    if (((a[byte] >> bit) & 1) != ((n.addr[byte] >> bit) & 1)) return false;
  }
  return true;
}

const std::vector<Net>& refused() {
  static const std::vector<Net> nets = {
      v4("127.0.0.0", 8),     v4("10.0.0.0", 8),      v4("172.16.0.0", 12),
      v4("192.168.0.0", 16),  v4("169.254.0.0", 16),  v4("224.0.0.0", 4),
      v4("0.0.0.0", 8),       v4("100.64.0.0", 10),
      // Reserved and broadcast, and the benchmarking network: never a public web server.
      v4("240.0.0.0", 4),     v4("198.18.0.0", 15),
      v6("::1", 128),         v6("::", 128),          v6("fc00::", 7),
      v6("fe80::", 10),       v6("ff00::", 8),        v6("64:ff9b::", 96),
      v6("fec0::", 10),
      // The deprecated IPv4-compatible form ::a.b.c.d, whatever address it carries.
      v6("::", 96),
  };
  return nets;
}

// The system resolver on a helper thread, so that a resolver that hangs costs at most `limit`.
Result<std::vector<std::string>> systemResolve(const std::string& host,
                                               std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    std::vector<std::string> addrs;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    std::vector<std::string> addrs;
    for (addrinfo* a = res; rc == 0 && a != nullptr; a = a->ai_next) {
      char ip[INET6_ADDRSTRLEN] = {};
      if (a->ai_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, ip, sizeof ip);
      } else if (a->ai_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, ip,
                    sizeof ip);
      }
      if (ip[0] != '\0') addrs.emplace_back(ip);
    }
    if (res != nullptr) ::freeaddrinfo(res);
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->rc = rc;
    shared->addrs = std::move(addrs);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mu);
  if (!shared->cv.wait_for(lock, limit, [&] { return shared->done; })) {
    return Errorf("resolving %s took too long", host);
  }
  if (shared->rc != 0) return Errorf("%s: %s", host, ::gai_strerror(shared->rc));
  return shared->addrs;
}

bool redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a Location leads from `base`.
std::string resolveLocation(const localhttp::URL& base, const std::string& location) {
  auto loc = localhttp::ParseURL(location);
  if (loc.ok() && !loc->scheme.empty()) return location;
  const std::string origin = base.scheme + "://" + base.host;
  if (location.starts_with("//")) return base.scheme + ":" + location;
  if (location.starts_with("/")) return origin + location;
  std::string dir = base.EscapedPath();
  dir = dir.substr(0, dir.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  if (location.starts_with("?")) return origin + base.EscapedPath() + location;
  return origin + dir + location;
}

struct Answer {
  bool reachable = false;
  const char* reason = "";
};

Answer check(const std::string& address) {
  auto u = localhttp::ParseURL(address);
  if (!u.ok() || (u->scheme != "http" && u->scheme != "https") || u->Hostname().empty() ||
      u->has_user) {
    return {false, kNotAllowed};
  }
  const auto deadline = Context::Clock::now() + kLimit;
  std::string url = u->String();
  for (int requests = 1;; ++requests) {
    auto hop = localhttp::ParseURL(url);
    if (!hop.ok() || (hop->scheme != "http" && hop->scheme != "https") ||
        hop->Hostname().empty()) {
      return {false, kNoAnswer};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      Context::Clock::now());
    if (left.count() <= 0) return {false, kNoAnswer};
    auto addrs = linkResolve(hop->Hostname(), left);
    if (!addrs.ok() || addrs->empty()) return {false, kNoAnswer};
    for (const std::string& a : *addrs) {
      if (linkAddressBlocked(a)) return {false, kNotAllowed};
    }
    bool blocked = false;
    curlx::Request req;
    req.method = "HEAD";
    req.url = url;
    req.no_proxy = true;
    req.connect_address = addrs->front();
    req.connect_timeout = kLimit;
    left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 Context::Clock::now());
    req.timeout = std::max(left, std::chrono::milliseconds(1));
    req.check_address = [&blocked](const std::string& ip) -> Result<void> {
      if (!linkAddressBlocked(ip)) return {};
      blocked = true;
      return Errorf("%s is not allowed", ip);
    };
    auto resp = curlx::Do(Context::Background(), req);
    if (!resp.ok()) {
      const bool refused = blocked || Is(resp.error(), curlx::kErrBadRequest);
      return {false, refused ? kNotAllowed : kNoAnswer};
    }
    if (!redirect(resp->status) || !resp->header.Has("Location") || requests >= kMaxRequests) {
      return {true, ""};
    }
    url = resolveLocation(*hop, resp->header.Get("Location"));
  }
}

}  // namespace link_check_impl

bool defaultLinkBlocked(const std::string& ip) {
  link_check_impl::Bytes a{};
  if (::inet_pton(AF_INET, ip.c_str(), a.data() + 12) == 1) {
    a[10] = a[11] = 0xff;
  } else if (::inet_pton(AF_INET6, ip.c_str(), a.data()) != 1) {
    return true;  // not an address at all
  }
  for (const auto& net : link_check_impl::refused()) {
    if (link_check_impl::inNet(a, net)) return true;
  }
  return false;
}

std::function<bool(const std::string& ip)> linkAddressBlocked = defaultLinkBlocked;
std::function<Result<std::vector<std::string>>(const std::string&, std::chrono::milliseconds)>
    linkResolve = link_check_impl::systemResolve;

Result<Value> checkLink(std::string_view body) {
  std::optional<std::string> url;
  VEXA_CHECK(decodeBody(body, "{url}", {{"url", &url}}));
  std::string address(text::TrimSpace(url.value_or("")));
  if (address.empty()) return httpError(400, "url is required");
  link_check_impl::Answer a = link_check_impl::check(address);
  json::Writer w;
  w.BeginObject().Key("reachable").Bool(a.reachable);
  if (!a.reachable) w.Key("reason").String(a.reason);
  w.EndObject();
  VEXA_TRY(std::string json, w.Finish());
  return value(std::move(json));
}

}  // namespace vexa::companion::specify
