// The PEM block reader and writer. The reader finds the first well-formed block and skips
// malformed ones before it, so that a stray line before a key does not hide the key, and reports
// where the block ended so callers can refuse trailing data.
#include <openssl/crypto.h>

#include "internal/base/base64.h"
#include "internal/keys/keys.h"

namespace vexa::keys {

namespace {

constexpr std::string_view kBegin = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";

// The text up to the next line break (without trailing blanks and carriage returns), and what
// follows the line break.
std::pair<std::string_view, std::string_view> GetLine(std::string_view data) {
  std::size_t nl = data.find('\n');
  std::string_view line = nl == std::string_view::npos ? data : data.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return {line, rest};
}

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

PEMBlock::PEMBlock(PEMBlock&& other) noexcept : type(std::move(other.type)), bytes(std::move(other.bytes)) {
  other.bytes.clear();
}

PEMBlock& PEMBlock::operator=(PEMBlock&& other) noexcept {
  if (this != &other) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    type = std::move(other.type);
    bytes = std::move(other.bytes);
    other.bytes.clear();
  }
  return *this;
}

PEMBlock::~PEMBlock() {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

std::optional<PEMBlock> DecodePEM(std::string_view data, std::string_view* rest_out) {
  std::string_view rest = data;
  for (;;) {
    if (rest.starts_with(kBegin.substr(1))) {
      rest.remove_prefix(kBegin.size() - 1);
    } else if (std::size_t at = rest.find(kBegin); at != std::string_view::npos) {
      rest.remove_prefix(at + kBegin.size());
    } else {
      return std::nullopt;
    }
    auto [typeLine, afterType] = GetLine(rest);
    rest = afterType;
    if (!typeLine.ends_with(kDashes)) continue;
    typeLine.remove_suffix(kDashes.size());

    bool headers = false;
    bool truncated = false;
    for (;;) {
      if (rest.empty()) {
        truncated = true;
        break;
      }
      auto [line, next] = GetLine(rest);
      if (line.find(':') == std::string_view::npos) break;
      headers = true;
      rest = next;
    }
    if (truncated) return std::nullopt;

    std::size_t endIndex;
    std::size_t trailerIndex;
    if (!headers && rest.starts_with(kEnd.substr(1))) {
      endIndex = 0;
      trailerIndex = kEnd.size() - 1;
    } else {
      endIndex = rest.find(kEnd);
      if (endIndex == std::string_view::npos) continue;
      trailerIndex = endIndex + kEnd.size();
    }
    std::string_view trailer = rest.substr(trailerIndex);
    std::size_t trailerLen = typeLine.size() + kDashes.size();
    if (trailer.size() < trailerLen) continue;
    std::string_view restOfEndLine = trailer.substr(trailerLen);
    trailer = trailer.substr(0, trailerLen);
    if (!trailer.starts_with(typeLine) || !trailer.ends_with(kDashes)) continue;
    if (!GetLine(restOfEndLine).first.empty()) continue;

    std::string body;
    for (char c : rest.substr(0, endIndex)) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') body += c;
    }
    PEMBlock block;
    bool decoded = DecodeBase64(body, &block.bytes);
    if (!body.empty()) OPENSSL_cleanse(body.data(), body.size());
    if (!decoded) continue;
    block.type = std::string(typeLine);
    std::string_view after = rest.substr(endIndex + kEnd.size() - 1);
    if (rest_out != nullptr) *rest_out = GetLine(after).second;
    return block;
  }
}

void Cleanse(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

std::string EncodePEM(std::string_view type, std::string_view der) {
  std::string encoded = EncodeBase64(der);
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  for (std::size_t at = 0; at < encoded.size(); at += 64) {
    out.append(encoded, at, 64);
    out += '\n';
  }
  out += "-----END " + std::string(type) + "-----\n";
  OPENSSL_cleanse(encoded.data(), encoded.size());
  return out;
}

namespace pem_detail {

bool OnlyWhiteSpace(std::string_view s) { return Trim(s).empty(); }

}  // namespace pem_detail

}  // namespace vexa::keys
