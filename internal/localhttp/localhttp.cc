// Loopback and origin predicates.
#include "internal/localhttp/localhttp.h"

#include <arpa/inet.h>

#include <cstring>

#include "internal/base/format.h"
#include "internal/localhttp/url.h"

namespace vexa::localhttp {

namespace loopback_impl {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An IP address as 16 bytes (IPv4 in its mapped form), or false. Zoned addresses are not IPs
// here.
bool ParseIP(std::string_view text, unsigned char out[16]) {
  if (text.empty() || text.size() > 64) return false;
  std::string s(text);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xff;
    std::memcpy(out + 12, &v4, 4);
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out, &v6, 16);
    return true;
  }
  return false;
}

bool IsMapped(const unsigned char ip[16]) {
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool LoopbackOrigin(std::string_view origin) {
  auto u = ParseURL(origin);
  return u.ok() && IsLoopbackHost(u->Hostname());
}

}  // namespace loopback_impl

bool IsLoopbackIP(std::string_view text) {
  unsigned char ip[16];
  if (!loopback_impl::ParseIP(text, ip)) return false;
  if (loopback_impl::IsMapped(ip)) return ip[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

bool IsUnspecifiedIP(std::string_view text) {
  unsigned char ip[16];
  if (!loopback_impl::ParseIP(text, ip)) return false;
  if (loopback_impl::IsMapped(ip)) return ip[12] == 0 && ip[13] == 0 && ip[14] == 0 && ip[15] == 0;
  for (int i = 0; i < 16; ++i) {
    if (ip[i] != 0) return false;
  }
  return true;
}

bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string lower = loopback_impl::Lower(name);
  if (lower == "localhost") return true;
  if (lower.size() > 10 && lower.compare(lower.size() - 10, 10, ".localhost") == 0) return true;
  return IsLoopbackIP(host);
}

bool DialsLoopback(std::string_view host) {
  return loopback_impl::Lower(host) == "localhost" || IsLoopbackIP(host);
}

bool IsLoopbackURL(std::string_view address) {
  auto u = ParseURL(address);
  return u.ok() && DialsLoopback(u->Hostname());
}

bool OpenedLocally(std::string_view host) { return IsLoopbackHost(host) || IsUnspecifiedIP(host); }

bool FromThisMachine(const httpx::Request& r) {
  auto hp = SplitHostPort(r.remote_addr);
  return hp.ok() && IsLoopbackHost(hp->first);
}

bool CrossSite(const httpx::Request& r) {
  return r.header.Get("Sec-Fetch-Site") == "cross-site" &&
         !loopback_impl::LoopbackOrigin(r.header.Get("Origin"));
}

bool ConsoleOrigin(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& allowed) {
  for (const auto& a : allowed) {
    if (a == origin) return true;
  }
  auto u = ParseURL(origin);
  if (!u.ok()) return false;
  return !u->host.empty() && u->host == host;
}

bool AllowedOrigin(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& allowed) {
  return loopback_impl::LoopbackOrigin(origin) || ConsoleOrigin(origin, host, allowed);
}

Result<std::string> ParseOrigin(std::string_view text) {
  auto refuse = [&]() {
    return Errorf("%q is not an origin; name only the scheme and host, such as "
                  "https://console.example.com",
                  text);
  };
  std::string_view t = text;
  if (!t.empty() && t.back() == '/') t.remove_suffix(1);
  auto u = ParseURL(t);
  if (!u.ok()) return refuse();
  if ((u->scheme != "http" && u->scheme != "https") || u->host.empty() || !u->path.empty() ||
      !u->raw_query.empty() || u->force_query || !u->fragment.empty() ||
      t.find('#') != std::string_view::npos || u->has_user || !u->opaque.empty()) {
    return refuse();
  }
  std::string host = loopback_impl::Lower(u->host);
  // The URL parser leaves the port to its callers; an origin's is digits only, once, so
  // "http://h:80:80" is not taken for the origin "http://h:80".
  std::string_view name = host;
  if (!name.empty() && name.front() == '[') {
    size_t close = name.find(']');
    if (close == std::string_view::npos) return refuse();
    name.remove_prefix(close + 1);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (colon == 0) return refuse();
    name.remove_prefix(colon);
  } else {
    name = {};
  }
  if (!name.empty()) {
    if (name.front() != ':' || name.size() == 1 ||
        name.find_first_not_of("0123456789", 1) != std::string_view::npos) {
      return refuse();
    }
  }
  std::string_view suffix = u->scheme == "http" ? ":80" : ":443";
  if (host.size() > suffix.size() &&
      host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
    host.resize(host.size() - suffix.size());
  }
  return u->scheme + "://" + host;
}

}  // namespace vexa::localhttp
