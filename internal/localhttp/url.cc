// URL parsing and writing with the usual rules of the generic syntax: escapes are checked
// per component, a host may only hold the characters a host name or an IP literal can hold,
// and a port is digits only.
#include "internal/localhttp/url.h"

#include "internal/base/format.h"

namespace vexa::localhttp {

namespace url_impl {

enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(static_cast<char>(c))) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': return false;
      default: break;
    }
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (ShouldEscape(c, mode)) {
      if (c == ' ' && mode == Mode::kQueryComponent) {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

Result<std::string> Unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || Unhex(s[i + 1]) < 0 || Unhex(s[i + 2]) < 0) {
        return Error(Sprintf("invalid URL escape %q", s.substr(i, 3)));
      }
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Error(Sprintf("invalid URL escape %q", s.substr(i, 3)));
      }
      if (mode == Mode::kZone) {
        unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2]));
        if (s.substr(i, 3) != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
          return Error(Sprintf("invalid URL escape %q", s.substr(i, 3)));
        }
      }
      i += 2;
    } else if ((mode == Mode::kHost || mode == Mode::kZone) &&
               static_cast<unsigned char>(c) < 0x80 &&
               ShouldEscape(static_cast<unsigned char>(c), mode)) {
      return Error(Sprintf("invalid character %q in host name", std::string(1, c)));
    }
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool ValidEncoded(std::string_view s, Mode mode) {
  for (char c : s) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
      default:
        if (ShouldEscape(static_cast<unsigned char>(c), mode)) return false;
    }
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return Error("missing ']' in host");
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Error(Sprintf("invalid port %q after host", colon_port));
    }
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      VEXA_TRY(std::string h1, Unescape(host.substr(0, zone), Mode::kHost));
      VEXA_TRY(std::string h2, Unescape(host.substr(zone, i - zone), Mode::kZone));
      VEXA_TRY(std::string h3, Unescape(host.substr(i), Mode::kHost));
      return h1 + h2 + h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) {
      return Error(Sprintf("invalid port %q after host", colon_port));
    }
  }
  return Unescape(host, Mode::kHost);
}

Result<URL> Parse(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error("net/url: invalid control character in URL");
    }
  }
  URL u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      u.scheme = std::string(raw.substr(0, i));
      for (char& ch : u.scheme) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      rest = raw.substr(i + 1);
    }
    break;
  }
  size_t qcount = 0;
  for (char c : rest) qcount += c == '?';
  if (!rest.empty() && rest.back() == '?' && qcount == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t i = authority.find('/'); i != std::string_view::npos) {
      rest = authority.substr(i);
      authority = authority.substr(0, i);
    }
    size_t at = authority.rfind('@');
    VEXA_TRY(u.host, ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!ValidUserinfo(userinfo)) return Error("net/url: invalid userinfo");
      u.has_user = true;
      size_t colon = userinfo.find(':');
      VEXA_TRY(u.username, Unescape(userinfo.substr(0, colon), Mode::kUserPassword));
      if (colon != std::string_view::npos) {
        u.has_password = true;
        VEXA_TRY(u.password, Unescape(userinfo.substr(colon + 1), Mode::kUserPassword));
      }
    }
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.omit_host = true;
  }
  VEXA_TRY(u.path, Unescape(rest, Mode::kPath));
  if (Escape(u.path, Mode::kPath) != rest) u.raw_path = std::string(rest);
  return u;
}

std::string EscapedFragment(const URL& u) {
  if (!u.raw_fragment.empty() && ValidEncoded(u.raw_fragment, Mode::kFragment)) {
    auto f = Unescape(u.raw_fragment, Mode::kFragment);
    if (f.ok() && *f == u.fragment) return u.raw_fragment;
  }
  return Escape(u.fragment, Mode::kFragment);
}

}  // namespace url_impl

Result<URL> ParseURL(std::string_view raw) {
  std::string_view before = raw, frag;
  bool has_frag = false;
  if (size_t h = raw.find('#'); h != std::string_view::npos) {
    before = raw.substr(0, h);
    frag = raw.substr(h + 1);
    has_frag = true;
  }
  auto u = url_impl::Parse(before);
  if (!u.ok()) return Errorf("parse %q: %v", raw, u.error());
  if (has_frag && !frag.empty()) {
    auto f = url_impl::Unescape(frag, url_impl::Mode::kFragment);
    if (!f.ok()) return Errorf("parse %q: %v", raw, f.error());
    u->fragment = *f;
    if (url_impl::Escape(*f, url_impl::Mode::kFragment) != frag) u->raw_fragment = std::string(frag);
  }
  return u;
}

std::string URL::Hostname() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && url_impl::ValidOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::string URL::Port() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && url_impl::ValidOptionalPort(h.substr(colon))) {
    return std::string(h.substr(colon + 1));
  }
  return {};
}

std::string URL::EscapedPath() const {
  if (!raw_path.empty() && url_impl::ValidEncoded(raw_path, url_impl::Mode::kPath)) {
    auto p = url_impl::Unescape(raw_path, url_impl::Mode::kPath);
    if (p.ok() && *p == path) return raw_path;
  }
  if (path == "*") return "*";
  return url_impl::Escape(path, url_impl::Mode::kPath);
}

std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) buf += scheme + ":";
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || has_user) {
      if (!(omit_host && host.empty() && !has_user)) {
        if (!host.empty() || !path.empty() || has_user) buf += "//";
        if (has_user) {
          buf += url_impl::Escape(username, url_impl::Mode::kUserPassword);
          if (has_password) buf += ":" + url_impl::Escape(password, url_impl::Mode::kUserPassword);
          buf += "@";
        }
        if (!host.empty()) buf += url_impl::Escape(host, url_impl::Mode::kHost);
      }
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) buf += "/";
    if (buf.empty()) {
      std::string_view segment = std::string_view(p).substr(0, p.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  if (force_query || !raw_query.empty()) buf += "?" + raw_query;
  if (!fragment.empty()) buf += "#" + url_impl::EscapedFragment(*this);
  return buf;
}

std::string URL::Redacted() const {
  if (!has_password) return String();
  URL copy = *this;
  copy.password = "xxxxx";
  return copy.String();
}

}  // namespace vexa::localhttp
