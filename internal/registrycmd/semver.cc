// Semantic-version order for the container engine's version floor. Text that is no valid
// version orders lowest, so that an engine reporting nothing usable is refused rather than
// taken for a new one.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/registrycmd/registry.h"

namespace vexa::registrycmd {

namespace semver_detail {

struct Parsed {
  std::string major, minor = "0", patch = "0";
  std::vector<std::string_view> prerelease;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool IsNumeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// A number without leading zeros, taken from the front of `v`.
bool TakeNumber(std::string_view& v, std::string* out) {
  std::size_t n = 0;
  while (n < v.size() && IsDigit(v[n])) ++n;
  if (n == 0 || (n > 1 && v[0] == '0')) return false;
  *out = std::string(v.substr(0, n));
  v.remove_prefix(n);
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones without leading zeros
// when `numbersStrict`.
bool Identifiers(std::string_view s, bool numbersStrict, std::vector<std::string_view>* out) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!IsIdentChar(c)) return false;
    }
    if (numbersStrict && IsNumeric(part) && part.size() > 1 && part[0] == '0') return false;
    if (out != nullptr) out->push_back(part);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// "vMAJOR", "vMAJOR.MINOR" or "vMAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]".
bool Parse(std::string_view v, Parsed* p) {
  if (v.empty() || v[0] != 'v') return false;
  v.remove_prefix(1);
  if (!TakeNumber(v, &p->major)) return false;
  if (v.empty()) return true;
  if (v[0] != '.') return false;
  v.remove_prefix(1);
  if (!TakeNumber(v, &p->minor)) return false;
  if (v.empty()) return true;
  if (v[0] != '.') return false;
  v.remove_prefix(1);
  if (!TakeNumber(v, &p->patch)) return false;
  if (!v.empty() && v[0] == '-') {
    std::size_t plus = v.find('+');
    std::string_view pre = v.substr(1, plus == std::string_view::npos ? std::string_view::npos : plus - 1);
    if (!Identifiers(pre, true, &p->prerelease)) return false;
    v.remove_prefix(1 + pre.size());
  }
  if (!v.empty() && v[0] == '+') {
    if (!Identifiers(v.substr(1), false, nullptr)) return false;
    v = {};
  }
  return v.empty();
}

int CompareNumbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : (a > b ? 1 : 0);
}

int ComparePrerelease(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // A release orders after its pre-releases.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = IsNumeric(a[i]), bn = IsNumeric(b[i]);
    int c = 0;
    if (an && bn) {
      c = CompareNumbers(std::string(a[i]), std::string(b[i]));
    } else if (an != bn) {
      c = an ? -1 : 1;
    } else {
      c = a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
    }
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace semver_detail

bool isValidSemver(std::string_view v) {
  semver_detail::Parsed p;
  return semver_detail::Parse(v, &p);
}

int compareSemver(std::string_view a, std::string_view b) {
  namespace d = semver_detail;
  d::Parsed pa, pb;
  bool va = d::Parse(a, &pa), vb = d::Parse(b, &pb);
  if (!va || !vb) return va == vb ? 0 : (va ? 1 : -1);
  if (int c = d::CompareNumbers(pa.major, pb.major)) return c;
  if (int c = d::CompareNumbers(pa.minor, pb.minor)) return c;
  if (int c = d::CompareNumbers(pa.patch, pb.patch)) return c;
  return d::ComparePrerelease(pa.prerelease, pb.prerelease);
}

}  // namespace vexa::registrycmd
