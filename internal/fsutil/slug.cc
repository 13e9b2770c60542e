// Slugs: short lower-case names made from free text, safe in file names and URLs.
#include "internal/fsutil/fsutil.h"

namespace vexa::fsutil {
namespace slug_impl {

bool SlugChar(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

void TrimDashes(std::string& s, bool front) {
  size_t end = s.size();
  while (end > 0 && s[end - 1] == '-') --end;
  s.resize(end);
  if (front) {
    size_t start = 0;
    while (start < s.size() && s[start] == '-') ++start;
    s.erase(0, start);
  }
}

}  // namespace slug_impl

std::string Slug(std::string_view text, size_t max) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  // Every byte of a non-ASCII character falls outside a-z and 0-9, so such characters join the
  // run of separators around them, as any other non-slug character does.
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (slug_impl::SlugChar(c)) {
      out += static_cast<char>(c);
      in_run = false;
    } else if (!in_run) {
      out += '-';
      in_run = true;
    }
  }
  slug_impl::TrimDashes(out, true);
  if (out.size() > max) {
    out.resize(max);
    slug_impl::TrimDashes(out, false);
  }
  return out;
}

}  // namespace vexa::fsutil
