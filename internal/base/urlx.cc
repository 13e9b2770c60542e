// Percent-encoding for URL paths and queries.
#include "internal/base/urlx.h"

#include <optional>
#include <vector>

#include "internal/base/format.h"

namespace vexa::url {
namespace urlx_detail {

enum class Mode { kPathSegment, kQueryComponent };

bool ShouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      // A path segment may keep the reserved characters that do not split paths; a query
      // component keeps none of them.
      if (mode == Mode::kPathSegment) return c == '/' || c == ';' || c == ',' || c == '?';
      return true;
    default:
      return true;
  }
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else if (ShouldEscape(c, mode)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || Unhex(s[i + 1]) < 0 || Unhex(s[i + 2]) < 0) {
        return Errorf("invalid URL escape %q", s.substr(i, 3));
      }
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 3;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// Parses the query, calling `add` for each good pair; returns the first problem met.
template <typename F>
Result<void> ParsePairs(std::string_view query, F&& add) {
  std::optional<Error> first;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    Result<std::string> k = Unescape(key, Mode::kQueryComponent);
    if (!k.ok()) {
      if (!first) first = k.error();
      continue;
    }
    Result<std::string> v = Unescape(value, Mode::kQueryComponent);
    if (!v.ok()) {
      if (!first) first = v.error();
      continue;
    }
    add(std::move(k).value(), std::move(v).value());
  }
  if (first) return *first;
  return Ok();
}

}  // namespace urlx_detail

std::string PathEscape(std::string_view s) {
  return urlx_detail::Escape(s, urlx_detail::Mode::kPathSegment);
}

Result<std::string> PathUnescape(std::string_view s) {
  return urlx_detail::Unescape(s, urlx_detail::Mode::kPathSegment);
}

std::string QueryEscape(std::string_view s) {
  return urlx_detail::Escape(s, urlx_detail::Mode::kQueryComponent);
}

Result<std::string> QueryUnescape(std::string_view s) {
  return urlx_detail::Unescape(s, urlx_detail::Mode::kQueryComponent);
}

std::string EncodeQuery(const Values& values) {
  std::string out;
  // A multimap is ordered by key and keeps equal keys in insertion order.
  for (const auto& [key, value] : values) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(key);
    out.push_back('=');
    out += QueryEscape(value);
  }
  return out;
}

Result<Values> ParseQuery(std::string_view query) {
  Values values;
  Result<void> r = urlx_detail::ParsePairs(
      query, [&](std::string k, std::string v) { values.emplace(std::move(k), std::move(v)); });
  if (!r.ok()) return r.error();
  return values;
}

Values ParseQueryLenient(std::string_view query) {
  Values values;
  (void)urlx_detail::ParsePairs(
      query, [&](std::string k, std::string v) { values.emplace(std::move(k), std::move(v)); });
  return values;
}

}  // namespace vexa::url
