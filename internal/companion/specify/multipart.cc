// The streaming multipart/form-data reader and the media-type parser it needs.
#include "internal/companion/specify/multipart.h"

#include <algorithm>
#include <cstring>

#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace vexa::companion::specify {
namespace multipart_impl {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kHeaderLimit = 16 * 1024;  // one part's whole header block

bool tspecial(char c) { return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr; }

bool tokenChar(char c) {
  return c > ' ' && c < 0x7f && !tspecial(c);
}

// A token or a quoted string at the start of `s`, consumed. In a quoted string a backslash
// escapes only a special character, so a Windows path sent unescaped keeps its backslashes.
std::optional<std::string> value(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s[0] != '"') {
    size_t n = 0;
    while (n < s.size() && tokenChar(s[n])) ++n;
    if (n == 0) return std::nullopt;
    std::string out(s.substr(0, n));
    s.remove_prefix(n);
    return out;
  }
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < s.size() && tspecial(s[i + 1])) c = s[++i];
    out.push_back(c);
  }
  return std::nullopt;
}

}  // namespace multipart_impl

std::optional<std::string> formBoundary(const httpx::Request& r) {
  auto media = parseMediaType(r.header.Get("Content-Type"));
  if (!media || media->type != "multipart/form-data" || !r.body) return std::nullopt;
  auto boundary = media->params.find("boundary");
  if (boundary == media->params.end() || boundary->second.empty() ||
      boundary->second.size() > 70) {
    return std::nullopt;
  }
  return boundary->second;
}

std::optional<MediaType> parseMediaType(std::string_view v) {
  MediaType mt;
  size_t semi = v.find(';');
  mt.type = text::ToLower(text::TrimSpace(v.substr(0, std::min(semi, v.size()))));
  if (mt.type.empty()) return std::nullopt;
  for (char c : mt.type) {
    if (c != '/' && !multipart_impl::tokenChar(c)) return std::nullopt;
  }
  if (semi == std::string_view::npos) return mt;
  std::string_view rest = v.substr(semi + 1);
  for (;;) {
    rest = text::TrimSpace(rest);
    if (rest.empty()) break;
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name = text::ToLower(text::TrimSpace(rest.substr(0, eq)));
    if (name.empty()) return std::nullopt;
    rest = text::TrimSpace(rest.substr(eq + 1));
    auto val = multipart_impl::value(rest);
    if (!val || mt.params.count(name) != 0) return std::nullopt;
    mt.params[name] = std::move(*val);
    rest = text::TrimSpace(rest);
    if (rest.empty()) break;
    if (rest[0] != ';') return std::nullopt;
    rest.remove_prefix(1);
  }
  return mt;
}

multipartReader::multipartReader(httpx::Body& body, std::string boundary, int64_t limit)
    : body_(body), delim_("\r\n--" + boundary), limit_(limit), buf_("\r\n") {}

Result<bool> multipartReader::fill() {
  if (eof_) return false;
  if (pos_ > 0 && pos_ * 2 >= buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  char tmp[multipart_impl::kChunk];
  int64_t room = limit_ + 1 - total_;
  size_t want = static_cast<size_t>(std::min<int64_t>(room, sizeof tmp));
  VEXA_TRY(size_t got, body_.Read(tmp, want));
  if (got == 0) {
    eof_ = true;
    return false;
  }
  total_ += static_cast<int64_t>(got);
  if (total_ > limit_) return Error(kErrBodyTooLarge);
  buf_.append(tmp, got);
  return true;
}

Result<size_t> multipartReader::read(char* out, size_t n) {
  if (!inPart_ || n == 0) return size_t{0};
  for (;;) {
    std::string_view avail(buf_.data() + pos_, buf_.size() - pos_);
    size_t at = avail.find(delim_);
    if (at == 0) {
      pos_ += delim_.size();
      inPart_ = false;
      return size_t{0};
    }
    // Bytes that cannot be the start of a delimiter are the part's.
    size_t safe = at != std::string_view::npos
                      ? at
                      : (avail.size() >= delim_.size() ? avail.size() - delim_.size() + 1 : 0);
    if (safe > 0) {
      size_t k = std::min(n, safe);
      std::memcpy(out, avail.data(), k);
      pos_ += k;
      return k;
    }
    VEXA_TRY(bool more, fill());
    if (!more) return Error("the multipart body ended inside a part");
  }
}

Result<std::string> multipartReader::line() {
  size_t taken = 0;
  for (;;) {
    size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      std::string out = buf_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
      if (!out.empty() && out.back() == '\r') out.pop_back();
      return out;
    }
    taken = buf_.size() - pos_;
    if (taken > multipart_impl::kHeaderLimit) return Error("a part's header is too long");
    VEXA_TRY(bool more, fill());
    if (!more) return Error("the multipart body ended inside a part's header");
  }
}

Result<std::optional<multipartReader::Part>> multipartReader::next() {
  char sink[multipart_impl::kChunk];
  while (inPart_) {
    VEXA_TRY(size_t n, read(sink, sizeof sink));
    if (n == 0 && inPart_) return Error("the multipart body ended inside a part");
  }
  if (done_) return std::optional<Part>();
  while (buf_.size() - pos_ < 2) {
    VEXA_TRY(bool more, fill());
    if (!more) return Error("the multipart body ended after a boundary");
  }
  if (buf_.compare(pos_, 2, "--") == 0) {
    done_ = true;
    return std::optional<Part>();
  }
  // The rest of the boundary line: transport padding only.
  VEXA_TRY(std::string pad, line());
  if (!text::TrimSpace(pad).empty()) return Error("a boundary line holds more than the boundary");
  Part part;
  size_t headerBytes = 0;
  for (;;) {
    VEXA_TRY(std::string h, line());
    headerBytes += h.size() + 2;
    if (headerBytes > multipart_impl::kHeaderLimit) return Error("a part's header is too long");
    if (h.empty()) break;
    size_t colon = h.find(':');
    if (colon == std::string::npos) return Error("a part's header line has no colon");
    if (!text::EqualFold(text::TrimSpace(std::string_view(h).substr(0, colon)),
                         "Content-Disposition")) {
      continue;
    }
    auto cd = parseMediaType(std::string_view(h).substr(colon + 1));
    if (!cd) return Error("a part's Content-Disposition does not parse");
    if (auto it = cd->params.find("name"); it != cd->params.end()) part.name = it->second;
    if (auto it = cd->params.find("filename"); it != cd->params.end()) part.filename = it->second;
  }
  inPart_ = true;
  return std::optional<Part>(std::move(part));
}

}  // namespace vexa::companion::specify
