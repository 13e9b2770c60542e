// Pattern helpers shared by the surface adapters.
#include "internal/discovery/surface/patterns.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/discovery/surface/adapters.h"

namespace vexa::discovery::surface {

RE2::Options PatternOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

void EachMatch(const RE2& re, std::string_view text, const std::function<bool(const Found&)>& fn) {
  int n = std::min(re.NumberOfCapturingGroups(), 4);
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece groups[5];
  size_t pos = 0;
  while (pos <= text.size()) {
    if (!re.Match(whole, pos, text.size(), RE2::UNANCHORED, groups, n + 1)) return;
    Found f;
    f.start = static_cast<size_t>(groups[0].data() - text.data());
    f.whole = std::string_view(groups[0].data(), groups[0].size());
    for (int i = 0; i < n; ++i) {
      if (groups[i + 1].data() != nullptr) {
        f.group[i] = std::string_view(groups[i + 1].data(), groups[i + 1].size());
      }
    }
    if (!fn(f)) return;
    size_t end = f.start + f.whole.size();
    pos = f.whole.empty() ? end + 1 : end;
  }
}

bool FirstMatch(const RE2& re, std::string_view text, Found* out) {
  bool found = false;
  EachMatch(re, text, [&](const Found& f) {
    *out = f;
    found = true;
    return false;
  });
  return found;
}

int64_t LineAt(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
}

std::string ExtOf(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return text::ToLower(last.substr(dot));
}

std::string BaseOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  size_t sep = path.rfind('/');
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::vector<std::string> BrokenPatterns() {
  std::vector<std::string> out;
  for (auto* list : {&SurfacePatterns, &JavaPatterns, &DotnetPatterns, &SQLPatterns}) {
    for (const RE2* re : (*list)()) {
      if (!re->ok()) out.push_back(re->pattern() + ": " + re->error());
    }
  }
  return out;
}

}  // namespace vexa::discovery::surface
