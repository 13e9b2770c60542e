// Tag resolution of plain scalars and canonical texts of typed values.
#include "internal/yaml/resolve.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vexa::yaml {
namespace resolve_impl {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool IsYamlStyleFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t d = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == d) return false;
  } else {
    size_t d = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == d) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && IsDigit(s[i])) ++i;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t d = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == d) return false;
  }
  return i == s.size();
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Unsigned digits in `base`; false on an empty text, a bad digit or overflow.
bool ParseDigits(std::string_view s, int base, uint64_t* out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d = DigitValue(c);
    if (d >= base) return false;
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) return false;
    v = v * base + static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

// Integer prefixes: 0x, 0o, 0b, or a leading 0 for octal.
bool ParseUnsignedPrefixed(std::string_view s, uint64_t* out) {
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') return ParseDigits(s.substr(2), 16, out);
    if (p == 'o' || p == 'O') return ParseDigits(s.substr(2), 8, out);
    if (p == 'b' || p == 'B') return ParseDigits(s.substr(2), 2, out);
    return ParseDigits(s.substr(1), 8, out);
  }
  return ParseDigits(s, 10, out);
}

bool ParseInt64(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t u = 0;
  if (!ParseUnsignedPrefixed(s, &u)) return false;
  if (neg) {
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
    *out = static_cast<int64_t>(0 - u);
  } else {
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    *out = static_cast<int64_t>(u);
  }
  return true;
}

bool ParseUint64(std::string_view s, uint64_t* out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  return ParseUnsignedPrefixed(s, out);
}

bool ParseFiniteFloat(std::string_view s, double* out) {
  std::string buf(s);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(buf.c_str(), &end);
  if (end != buf.c_str() + buf.size()) return false;
  if (std::isinf(v)) return false;  // out of range: stays a string
  *out = v;
  return true;
}

// Reads 1 to `max` digits at s[*i].
bool Digits(std::string_view s, size_t* i, int min, int max, int* v) {
  int n = 0;
  *v = 0;
  while (*i < s.size() && IsDigit(s[*i]) && n < max) {
    *v = *v * 10 + (s[*i] - '0');
    ++*i;
    ++n;
  }
  return n >= min;
}

// Timestamps as readers take them: a date "2006-1-2", optionally followed by "T"/"t" and a
// time with a zone ("Z" or ±hh:mm), or by a space and a time without zone.
bool IsTimestamp(std::string_view s) {
  size_t i = 0;
  int year, month, day;
  if (!Digits(s, &i, 4, 4, &year) || i >= s.size() || s[i] != '-') return false;
  ++i;
  if (!Digits(s, &i, 1, 2, &month) || i >= s.size() || s[i] != '-') return false;
  ++i;
  if (!Digits(s, &i, 1, 2, &day)) return false;
  if (month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  if (i == s.size()) return true;
  char sep = s[i];
  if (sep != 'T' && sep != 't' && sep != ' ') return false;
  ++i;
  int h, m, sec;
  if (!Digits(s, &i, 1, 2, &h) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!Digits(s, &i, 1, 2, &m) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!Digits(s, &i, 1, 2, &sec)) return false;
  if (h > 23 || m > 59 || sec > 59) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int f;
    if (!Digits(s, &i, 1, 9, &f)) return false;
  }
  if (sep == ' ') return i == s.size();
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
    int zh, zm;
    if (!Digits(s, &i, 2, 2, &zh) || i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!Digits(s, &i, 2, 2, &zm)) return false;
    return i == s.size() && zh < 24 && zm < 60;
  }
  return false;
}

Resolved Make(Resolved::Type t, std::string_view tag) {
  Resolved r;
  r.type = t;
  r.tag = std::string(tag);
  return r;
}

}  // namespace resolve_impl

Resolved ResolveScalar(std::string_view in, std::string_view tag) {
  using resolve_impl::Make;
  using T = Resolved::Type;
  if (!tag.empty() && tag != "!!str" && tag != "!!bool" && tag != "!!int" &&
      tag != "!!float" && tag != "!!timestamp" && tag != "!!null" && tag != "!") {
    return Make(T::kString, tag);
  }
  if (tag == "!") tag = {};
  if (tag == "!!str") return Make(T::kString, "!!str");

  char hint = 'N';
  if (!in.empty()) {
    char c = in[0];
    if (c == '+' || c == '-') {
      hint = 'S';
    } else if (resolve_impl::IsDigit(c)) {
      hint = 'D';
    } else if (std::string_view("yYnNtTfFoO~").find(c) != std::string_view::npos) {
      hint = 'M';
    } else if (c == '.') {
      hint = '.';
    } else {
      hint = 0;
    }
  }
  if (in == "<<" && tag.empty()) return Make(T::kMerge, "!!merge");
  if (hint != 0) {
    if (in.empty() || in == "~" || in == "null" || in == "Null" || in == "NULL") {
      return Make(T::kNull, "!!null");
    }
    if (in == "true" || in == "True" || in == "TRUE" || in == "false" || in == "False" ||
        in == "FALSE") {
      Resolved r = Make(T::kBool, "!!bool");
      r.b = in[0] == 't' || in[0] == 'T';
      return r;
    }
    if (in == ".nan" || in == ".NaN" || in == ".NAN" || in == ".inf" || in == ".Inf" ||
        in == ".INF" || in == "+.inf" || in == "+.Inf" || in == "+.INF" || in == "-.inf" ||
        in == "-.Inf" || in == "-.INF") {
      Resolved r = Make(T::kFloat, "!!float");
      if (in.find("nan") != std::string_view::npos || in.find("NaN") != std::string_view::npos ||
          in.find("NAN") != std::string_view::npos) {
        r.f = std::numeric_limits<double>::quiet_NaN();
      } else {
        r.f = in[0] == '-' ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
      }
      return r;
    }
    if (hint == '.') {
      double f;
      if (resolve_impl::IsYamlStyleFloat(in) && resolve_impl::ParseFiniteFloat(in, &f)) {
        Resolved r = Make(T::kFloat, "!!float");
        r.f = f;
        return r;
      }
    } else if (hint == 'D' || hint == 'S') {
      if ((tag.empty() || tag == "!!timestamp") && resolve_impl::IsTimestamp(in)) {
        return Make(T::kTimestamp, "!!timestamp");
      }
      std::string plain;
      for (char c : in) {
        if (c != '_') plain += c;
      }
      int64_t i64;
      if (resolve_impl::ParseInt64(plain, &i64)) {
        Resolved r = Make(T::kInt, "!!int");
        r.i = i64;
        return r;
      }
      uint64_t u64;
      if (resolve_impl::ParseUint64(plain, &u64)) {
        Resolved r = Make(T::kUint, "!!int");
        r.u = u64;
        return r;
      }
      double f;
      if (resolve_impl::IsYamlStyleFloat(plain) && resolve_impl::ParseFiniteFloat(plain, &f)) {
        Resolved r = Make(T::kFloat, "!!float");
        r.f = f;
        return r;
      }
      // "-0b101" and "-0o17": the negative prefixed forms.
      std::string_view p = plain;
      if (p.size() > 3 && p[0] == '-' && p[1] == '0' && (p[2] == 'b' || p[2] == 'o')) {
        uint64_t u;
        if (resolve_impl::ParseDigits(p.substr(3), p[2] == 'b' ? 2 : 8, &u) &&
            u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
          Resolved r = Make(T::kInt, "!!int");
          r.i = static_cast<int64_t>(0 - u);
          return r;
        }
      }
    }
  }
  // An explicit core tag that the text does not satisfy keeps the tag; readers then refuse
  // the value when they want that type.
  return Make(T::kString, tag.empty() ? std::string_view("!!str") : tag);
}

bool IsOldBool(std::string_view s) {
  static constexpr std::string_view kWords[] = {"y",  "Y",  "yes", "Yes", "YES", "on",
                                                "On", "ON", "n",   "N",   "no",  "No",
                                                "NO", "off", "Off", "OFF"};
  for (auto w : kWords) {
    if (s == w) return true;
  }
  return false;
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
bool IsBase60Float(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i >= s.size() || !resolve_impl::IsDigit(s[i])) return false;
  ++i;
  while (i < s.size() && (resolve_impl::IsDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    if (i + 1 < s.size() && s[i] >= '0' && s[i] <= '5' && resolve_impl::IsDigit(s[i + 1])) {
      i += 2;
    } else if (i < s.size() && resolve_impl::IsDigit(s[i])) {
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (resolve_impl::IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

std::string FormatFloat(double f) {
  if (std::isnan(f)) return ".nan";
  if (std::isinf(f)) return f > 0 ? ".inf" : "-.inf";
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  // Shortest digits that read back exactly.
  char buf[64];
  int prec = 1;
  for (; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, f);
    if (std::strtod(buf, nullptr) == f) break;
  }
  // buf is d.ddde±XX; take the digits and the exponent.
  std::string s(buf);
  size_t e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  std::string mant = s.substr(0, e);
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  } else if (exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." +
           digits.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3f);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

}  // namespace vexa::yaml
