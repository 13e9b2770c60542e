// The shown form of configured addresses and the scrub of texts that may quote them.
#include "internal/sdd/shown.h"

#include <arpa/inet.h>

#include <re2/re2.h>

#include "internal/localhttp/url.h"

namespace vexa::sdd {

namespace shown_impl {

RE2::Options Latin1() {
  RE2::Options o;
  o.set_log_errors(false);
  // Byte by byte, so that text which is not valid UTF-8 is still read the same way.
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

// Only the characters an address may hold unescaped; anything else (a blank, a quote, a
// backslash, a brace, non-ASCII) means the text is not a plain address.
const RE2& AddressCharacters() {
  static const RE2 re(R"([A-Za-z0-9._~:/?#\[\]@!$&()*+,;=%-]*)", Latin1());
  return re;
}

const RE2& PlainHostName() {
  static const RE2 re(R"([A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*)", Latin1());
  return re;
}

const RE2& AddressInText() {
  static const RE2 re(R"(([A-Za-z][A-Za-z0-9+.-]*://[^\s"'<>]+))", Latin1());
  return re;
}

bool IsIP(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool Trailing(char c) {
  return c == ':' || c == '.' || c == ',' || c == ';' || c == ')';
}

}  // namespace shown_impl

std::string ShownAddress(std::string_view text) {
  re2::StringPiece whole(text.data(), text.size());
  if (!RE2::FullMatch(whole, shown_impl::AddressCharacters())) return {};
  auto u = localhttp::ParseURL(text);
  if (!u.ok()) return {};
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view authority = text.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  size_t ats = 0;
  for (char c : authority) ats += c == '@';
  // An "@" the parser did not read as the end of user information sits in a query or a
  // fragment ahead of the path: the text would show differently to different readers.
  if (ats > 1 || (ats == 1 && !u->has_user)) return {};
  if (u->scheme != "http" && u->scheme != "https" && u->scheme != "git" && u->scheme != "ssh") return {};
  std::string host = u->Hostname();
  if (!RE2::FullMatch(host, shown_impl::PlainHostName()) && !shown_impl::IsIP(host)) return {};
  localhttp::URL shown;
  shown.scheme = u->scheme;
  shown.host = u->host;
  shown.path = u->path;
  shown.raw_path = u->raw_path;
  return shown.String();
}

std::string ShownOrNoAddress(std::string_view text) {
  std::string shown = ShownAddress(text);
  return shown.empty() ? std::string(kNoAddress) : shown;
}

std::string ScrubAddresses(std::string_view text) {
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece match;
  std::string out;
  const char* done = text.data();
  while (RE2::FindAndConsume(&in, shown_impl::AddressInText(), &match)) {
    out.append(done, static_cast<size_t>(match.data() - done));
    std::string_view address(match.data(), match.size());
    size_t keep = address.size();
    while (keep > 0 && shown_impl::Trailing(address[keep - 1])) --keep;
    out += ShownOrNoAddress(address.substr(0, keep));
    out.append(address.substr(keep));
    done = match.data() + match.size();
  }
  out.append(done, static_cast<size_t>(text.data() + text.size() - done));
  return out;
}

std::string ScrubFetchOutput(std::string_view address, std::string_view output) {
  if (ShownAddress(address).empty()) return {};
  return ScrubAddresses(output);
}

std::string FailureReason(std::string_view address, const Error& err) {
  std::string s = ScrubFetchOutput(address, err.message());
  return s.empty() ? std::string(kRequestFailed) : s;
}

}  // namespace vexa::sdd
