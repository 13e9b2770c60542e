// Normalised and stored forms of addresses, and finding a declared target.
#include "internal/discovery/model/target.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/localhttp/url.h"

namespace vexa::discovery::model {
namespace target_impl {

// `raw` with any user information of its authority replaced by "xxxxx", so that a refusal
// that repeats the address never shows a password.
std::string MaskUserinfo(std::string_view raw) {
  size_t start = raw.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = raw.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = raw.size();
  size_t at = raw.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(raw);
  return std::string(raw.substr(0, start)) + "xxxxx" + std::string(raw.substr(start + at));
}


}  // namespace target_impl

Result<std::string> NormalizeTarget(std::string_view address) {
  std::string_view trimmed = text::TrimSpace(address);
  auto u = localhttp::ParseURL(trimmed);
  if (!u.ok()) {
    std::string masked = target_impl::MaskUserinfo(address);
    std::string cause = u.error().message();
    cause = text::ReplaceAll(cause, Quote(trimmed), Quote(target_impl::MaskUserinfo(trimmed)));
    return Errorf("target %q is not a URL: %w", masked, Error(cause));
  }
  std::string scheme = text::ToLower(u->scheme);
  if ((scheme != "http" && scheme != "https") || u->host.empty()) {
    return Errorf("target %q must be an http or https address", target_impl::MaskUserinfo(address));
  }
  std::string path = u->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return scheme + "://" + text::ToLowerUnicode(u->host) + path;
}

std::string storedURL(std::string_view address) {
  auto u = localhttp::ParseURL(text::TrimSpace(address));
  if (!u.ok()) return "";
  std::string path = u->EscapedPath();
  std::string lower = text::ToLower(path);
  size_t cut = std::min(lower.find("%3f"), lower.find("%23"));
  if (cut != std::string::npos) path.resize(cut);
  if (u->host.empty()) return path;
  return text::ToLower(u->scheme) + "://" + text::ToLowerUnicode(u->host) + path;
}

std::optional<DeclaredTarget> FindTarget(const std::vector<DeclaredTarget>& declared,
                                         std::string_view address) {
  auto normal = NormalizeTarget(address);
  if (!normal.ok()) return std::nullopt;
  for (const DeclaredTarget& t : declared) {
    if (t.url == *normal) return t;
  }
  return std::nullopt;
}

}  // namespace vexa::discovery::model
