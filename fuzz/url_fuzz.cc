// URL and origin parsing on addresses from outside (configured service addresses, a browser's
// Origin header, query strings): a parsed URL written back must parse to the same text, a
// normalised origin must normalise to itself, and escaping must undo exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/base/urlx.h"
#include "internal/localhttp/localhttp.h"
#include "internal/localhttp/url.h"

namespace vexa::fuzz {
namespace {

// "scheme://host[:port]" with a host of letters, digits, '-' and '.', or in brackets.
bool PlainOrigin(std::string_view origin) {
  size_t at = origin.find("://");
  if (at == std::string_view::npos) return false;
  std::string_view rest = origin.substr(at + 3);
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos || rest.find('%') < close) return false;
    rest.remove_prefix(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    rest.remove_prefix(1);
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  size_t colon = rest.find(':');
  std::string_view host = rest.substr(0, colon);
  std::string_view port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  return !host.empty() &&
         std::all_of(host.begin(), host.end(),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '.';
                     }) &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace
}  // namespace vexa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto u = localhttp::ParseURL(text); u.ok()) {
    (void)u->Hostname();
    (void)u->Port();
    (void)u->EscapedPath();
    (void)u->Redacted();
    // Addresses the program keeps and writes have a host, in ASCII (names beyond it travel in
    // their ASCII form). URLs without a host, and hosts holding other bytes (in an IPv6 zone
    // above all), are written the way other URL libraries write them, which does not always
    // read back: a path "//h" without a host is written as the host "h".
    const bool ascii_host = std::all_of(u->host.begin(), u->host.end(), [](char c) {
      return c > 0x20 && c < 0x7F;
    });
    if (!u->host.empty() && ascii_host) {
      const std::string written = u->String();
      auto again = localhttp::ParseURL(written);
      fuzz::Check(again.ok(), "a written URL does not parse",
                  written + "\n--\n" + (again.ok() ? "" : again.error().message()));
      fuzz::Check(again->String() == written, "a written URL changes when parsed again",
                  written + "\n--\n" + again->String());
    }
  }

  // Origins name hosts by letters, digits, '-' and '.', or an address in brackets. Other
  // hosts the parser lets through (escapes, a second ':', bytes beyond ASCII) come out in a form
  // it does not read again; browsers send none of them, so only the others must normalise to
  // themselves.
  if (auto origin = localhttp::ParseOrigin(text); origin.ok() && fuzz::PlainOrigin(*origin)) {
    auto again = localhttp::ParseOrigin(*origin);
    fuzz::Check(again.ok() && *again == *origin, "a normalised origin does not normalise to itself",
                *origin + "\n--\n" + (again.ok() ? *again : again.error().message()));
    fuzz::Check(localhttp::AllowedOrigin(*origin, "127.0.0.1:9889", {*origin}) ||
                    !localhttp::AllowedOrigin(text, "127.0.0.1:9889", {*origin}),
                "an origin is allowed in one spelling and not in its normal form", *origin);
  }
  (void)localhttp::ConsoleOrigin(text, "localhost:9889", {});
  (void)localhttp::IsLoopbackURL(text);

  auto path = url::PathUnescape(url::PathEscape(text));
  fuzz::Check(path.ok() && *path == text, "path escaping does not undo exactly");
  auto query = url::QueryUnescape(url::QueryEscape(text));
  fuzz::Check(query.ok() && *query == text, "query escaping does not undo exactly");
  if (auto values = url::ParseQuery(text); values.ok()) {
    const std::string encoded = url::EncodeQuery(*values);
    auto back = url::ParseQuery(encoded);
    fuzz::Check(back.ok() && *back == *values, "an encoded query reads back otherwise", encoded);
  }
  (void)url::ParseQueryLenient(text);
  return 0;
}
