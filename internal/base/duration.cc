// Reading and writing durations in the "1h2m3.5s" form.
#include "internal/base/duration.h"

#include <cstdint>

namespace vexa {
namespace duration_detail {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative duration

// Quotes a duration text for an error message: bytes outside printable ASCII are shown as
// \xNN so that the message itself stays plain ASCII.
std::string QuoteForError(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

Error Invalid(std::string_view orig) {
  return Error("time: invalid duration " + QuoteForError(orig));
}

bool UnitValue(std::string_view u, uint64_t& unit) {
  if (u == "ns") unit = kNanosecond;
  else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") unit = kMicrosecond;  // µ and μ
  else if (u == "ms") unit = kMillisecond;
  else if (u == "s") unit = kSecond;
  else if (u == "m") unit = kMinute;
  else if (u == "h") unit = kHour;
  else return false;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The fraction's digits as an integer and its scale; digits past 63 bits of precision are
// read but no longer counted.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Writes v/10^prec's fraction (".125") before `w` in buf, dropping trailing zeros and the
// point itself when there is no fraction. Returns v/10^prec.
uint64_t FmtFrac(char* buf, int& w, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void FmtInt(char* buf, int& w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace duration_detail

Result<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  namespace dd = duration_detail;
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return dd::Invalid(orig);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || dd::IsDigit(s[0]))) return dd::Invalid(orig);
    // Whole part.
    uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && dd::IsDigit(s[i]); ++i) {
      if (v > dd::kLimit / 10) return dd::Invalid(orig);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > dd::kLimit) return dd::Invalid(orig);
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t before = s.size();
      dd::LeadingFraction(s, f, scale);
      post = s.size() != before;
    }
    if (!pre && !post) return dd::Invalid(orig);  // ".s", "-.s"
    // Unit.
    std::size_t u = 0;
    while (u < s.size() && s[u] != '.' && !dd::IsDigit(s[u])) ++u;
    if (u == 0) return Error("time: missing unit in duration " + dd::QuoteForError(orig));
    std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit = 0;
    if (!dd::UnitValue(unit_text, unit)) {
      return Error("time: unknown unit " + dd::QuoteForError(unit_text) + " in duration " +
                   dd::QuoteForError(orig));
    }
    if (v > dd::kLimit / unit) return dd::Invalid(orig);
    v *= unit;
    if (f > 0) {
      // A double carries a fraction of an hour to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > dd::kLimit) return dd::Invalid(orig);
    }
    total += v;
    if (total > dd::kLimit) return dd::Invalid(orig);
  }
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  if (total > dd::kLimit - 1) return dd::Invalid(orig);
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  namespace dd = duration_detail;
  char buf[32];
  int w = sizeof buf;
  const int64_t n = d.count();
  const bool neg = n < 0;
  uint64_t u = static_cast<uint64_t>(n);
  if (neg) u = 0 - u;
  if (u < dd::kSecond) {
    // Under a second the unit shrinks instead: "1.2ms", "250µs", "7ns".
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < dd::kMicrosecond) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < dd::kMillisecond) {
      prec = 3;
      buf[--w] = '\xB5';  // µ, U+00B5
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = dd::FmtFrac(buf, w, u, prec);
    dd::FmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = dd::FmtFrac(buf, w, u, 9);
    dd::FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      dd::FmtInt(buf, w, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        buf[--w] = 'h';
        dd::FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace vexa
