// Release version comparison.
#include "internal/base/version.h"

#include <string>
#include <vector>

#include "internal/base/text.h"

namespace vexa {

namespace {

bool VersionPartIsNumber(std::string_view s) {
  return !s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool IsNewerVersion(std::string_view a, std::string_view b) {
  std::vector<std::string> pa = text::Split(a, "."), pb = text::Split(b, ".");
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (VersionPartIsNumber(pa[i]) && VersionPartIsNumber(pb[i])) {
      long long x = std::stoll(pa[i]), y = std::stoll(pb[i]);
      if (x != y) return x > y;
      continue;
    }
    if (pa[i] != pb[i]) return pa[i] > pb[i];
  }
  return pa.size() > pb.size();
}

}  // namespace vexa
