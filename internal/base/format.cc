// The printf-style formatter behind Sprintf and Errorf. It follows the conventions the
// program's message texts were written for: %v prints a value's natural form, mistakes are
// printed inline ("%!d(string=hi)") instead of failing, and floats use the shortest form that
// reads back to the same value.
#include "internal/base/format.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "internal/base/duration.h"
#include "internal/base/text.h"

namespace vexa {
namespace format_detail {

constexpr const char* kLowerHex = "0123456789abcdefx";
constexpr const char* kUpperHex = "0123456789ABCDEFX";

// ---- Quoting ----------------------------------------------------------------------------

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out.push_back(kLowerHex[b >> 4]);
  out.push_back(kLowerHex[b & 0xF]);
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && text::IsPrintableRune(r)) {
      out.push_back(static_cast<char>(r));
      return;
    }
  } else if (text::IsPrintableRune(r)) {
    text::AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHexByte(out, static_cast<unsigned char>(r));
    return;
  }
  if (!text::ValidRune(r)) r = text::kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out.push_back(kLowerHex[(r >> s) & 0xF]);
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out.push_back(kLowerHex[(r >> s) & 0xF]);
  }
}

std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  while (!s.empty()) {
    text::DecodedRune d = text::DecodeRune(s);
    if (d.size == 1 && d.rune == text::kRuneError) {
      AppendHexByte(out, static_cast<unsigned char>(s[0]));
    } else {
      AppendEscapedRune(out, d.rune, quote, ascii_only);
    }
    s.remove_prefix(d.size);
  }
  out.push_back(quote);
  return out;
}

std::string QuoteRune(char32_t r, bool ascii_only) {
  if (!text::ValidRune(r)) r = text::kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', ascii_only);
  out.push_back('\'');
  return out;
}

// Whether `s` can be shown between backquotes unchanged.
bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    text::DecodedRune d = text::DecodeRune(s);
    s.remove_prefix(d.size);
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    if (d.rune == text::kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

// ---- Floats -------------------------------------------------------------------------------

// A float's decimal digits without trailing zeros: the value is 0.d1d2d3... × 10^dp.
// Zero has no digits.
struct Digits {
  std::string d;
  int dp = 0;
};

// Reads the digits out of a scientific-notation text such as "-1.2345e+06".
Digits DigitsFromScientific(std::string_view sci) {
  Digits out;
  std::size_t i = 0;
  if (i < sci.size() && sci[i] == '-') ++i;
  for (; i < sci.size() && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') out.d.push_back(sci[i]);
  }
  int exp = 0;
  if (i < sci.size()) exp = std::atoi(std::string(sci.substr(i + 1)).c_str());
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  out.dp = out.d.empty() ? 0 : exp + 1;
  return out;
}

// Shortest digits that read back as the same value (of float when bits is 32).
Digits ShortestDigits(double v, int bits) {
  char buf[64];
  std::to_chars_result r = bits == 32
                               ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                               std::chars_format::scientific)
                               : std::to_chars(buf, buf + sizeof buf, v,
                                               std::chars_format::scientific);
  return DigitsFromScientific(std::string_view(buf, r.ptr - buf));
}

// `n` significant digits, correctly rounded.
Digits RoundedDigits(double v, int n) {
  std::string buf(static_cast<std::size_t>(n) + 32, '\0');
  std::to_chars_result r = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                         std::chars_format::scientific, n - 1);
  return DigitsFromScientific(std::string_view(buf.data(), r.ptr - buf.data()));
}

void AppendE(std::string& out, bool neg, const Digits& d, int prec, char fmt) {
  if (neg) out.push_back('-');
  const int nd = static_cast<int>(d.d.size());
  out.push_back(nd != 0 ? d.d[0] : '0');
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    int m = std::min(nd, prec + 1);
    if (i < m) {
      out.append(d.d, 1, m - 1);
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(fmt);
  int exp = nd == 0 ? 0 : d.dp - 1;
  if (exp < 0) {
    out.push_back('-');
    exp = -exp;
  } else {
    out.push_back('+');
  }
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
}

void AppendF(std::string& out, bool neg, const Digits& d, int prec) {
  if (neg) out.push_back('-');
  const int nd = static_cast<int>(d.d.size());
  if (d.dp > 0) {
    int m = std::min(nd, d.dp);
    out.append(d.d, 0, m);
    for (; m < d.dp; ++m) out.push_back('0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      int j = d.dp + i - 1;
      out.push_back(j >= 0 && j < nd ? d.d[j] : '0');
    }
  }
}

// Decimalless scientific notation with a power-of-two exponent: "4503599627370496p-52".
std::string FormatBinaryFloat(double v, int bits) {
  std::string out;
  uint64_t mant;
  int exp;
  bool neg;
  if (bits == 32) {
    float f = static_cast<float>(v);
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    neg = (b >> 31) != 0;
    exp = static_cast<int>((b >> 23) & 0xFF);
    mant = b & ((1u << 23) - 1);
    if (exp == 0) exp++; else mant |= uint64_t{1} << 23;
    exp += -127 - 23;
  } else {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    neg = (b >> 63) != 0;
    exp = static_cast<int>((b >> 52) & 0x7FF);
    mant = b & ((uint64_t{1} << 52) - 1);
    if (exp == 0) exp++; else mant |= uint64_t{1} << 52;
    exp += -1023 - 52;
  }
  if (neg) out.push_back('-');
  out += std::to_string(mant);
  out.push_back('p');
  if (exp >= 0) out.push_back('+');
  out += std::to_string(exp);
  return out;
}

// Hexadecimal mantissa and binary exponent: "0x1.8p+01".
std::string FormatHexFloat(double v, int prec, bool upper) {
  char buf[128];
  std::to_chars_result r =
      prec < 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::hex)
               : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::hex,
                               std::min(prec, 60));
  std::string body(buf, r.ptr - buf);
  std::string out;
  if (!body.empty() && body[0] == '-') {
    out.push_back('-');
    body.erase(0, 1);
  }
  out += "0x";
  std::size_t p = body.find('p');
  out.append(body, 0, p + 2);  // mantissa, 'p' and the exponent's sign
  std::string exp = body.substr(p + 2);
  if (exp.size() < 2) out.push_back('0');
  out += exp;
  if (upper) {
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// A float as text in format `fmt` (e E f F g G b x X) with `prec` digits, or the fewest
// digits that read back as the same value when `prec` is negative.
std::string FormatFloat(double v, char fmt, int prec, int bits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (fmt == 'b') return FormatBinaryFloat(v, bits);
  if (fmt == 'x' || fmt == 'X') return FormatHexFloat(v, prec, fmt == 'X');
  const bool neg = std::signbit(v);
  const bool shortest = prec < 0;
  std::string out;
  if (fmt == 'F') fmt = 'f';
  if (fmt == 'f' && !shortest) {
    std::string buf(static_cast<std::size_t>(prec) + 330, '\0');
    std::to_chars_result r = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                           std::chars_format::fixed, prec);
    return std::string(buf.data(), r.ptr - buf.data());
  }
  Digits d;
  if (shortest) {
    d = ShortestDigits(v, bits);
    const int nd = static_cast<int>(d.d.size());
    switch (fmt) {
      case 'e': case 'E': prec = std::max(nd - 1, 0); break;
      case 'f': prec = std::max(nd - d.dp, 0); break;
      default: prec = nd; break;
    }
  } else {
    int digits = prec;
    if (fmt == 'e' || fmt == 'E') {
      digits++;
    } else {
      if (prec == 0) prec = 1;
      digits = prec;
    }
    d = RoundedDigits(v, digits);
  }
  const int nd = static_cast<int>(d.d.size());
  switch (fmt) {
    case 'e': case 'E':
      AppendE(out, neg, d, prec, fmt);
      return out;
    case 'f':
      AppendF(out, neg, d, prec);
      return out;
    default: {
      // %g: exponent form for large and small exponents. With the shortest digits the
      // switch happens at 1e+06 and below 1e-04.
      int eprec = prec;
      if (eprec > nd && nd >= d.dp) eprec = nd;
      if (shortest) eprec = 6;
      int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > nd) prec = nd;
        AppendE(out, neg, d, prec - 1, fmt == 'g' ? 'e' : 'E');
        return out;
      }
      if (prec > d.dp) prec = nd;
      AppendF(out, neg, d, std::max(prec - d.dp, 0));
      return out;
    }
  }
}

// ---- Type names for %T and mistakes -------------------------------------------------------

std::string NameOfType(const std::type_info* t) {
  if (t == nullptr) return "?";
  if (*t == typeid(int) || *t == typeid(long) || *t == typeid(long long) ||
      *t == typeid(short) || *t == typeid(signed char)) {
    return "int";
  }
  if (*t == typeid(unsigned) || *t == typeid(unsigned long) ||
      *t == typeid(unsigned long long) || *t == typeid(unsigned short)) {
    return "uint";
  }
  if (*t == typeid(unsigned char)) return "uint8";
  if (*t == typeid(char)) return "int8";
  if (*t == typeid(bool)) return "bool";
  if (*t == typeid(double)) return "float64";
  if (*t == typeid(float)) return "float32";
  if (*t == typeid(std::string) || *t == typeid(std::string_view) || *t == typeid(const char*)) {
    return "string";
  }
  if (*t == typeid(Error)) return "error";
  if (*t == typeid(std::vector<std::string>)) return "[]string";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(t->name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : t->name();
  if (name.rfind("vexa::", 0) == 0) name.erase(0, 6);
  return name;
}

std::string TypeName(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::kNil: return "<nil>";
    case FmtArg::Kind::kBool: return "bool";
    case FmtArg::Kind::kInt: return "int";
    case FmtArg::Kind::kUint: return "uint";
    case FmtArg::Kind::kDouble: return a.is_float32() ? "float32" : "float64";
    case FmtArg::Kind::kString: return "string";
    case FmtArg::Kind::kError: return "error";
    case FmtArg::Kind::kStringList: return "[]string";
    case FmtArg::Kind::kDuration: return "time.Duration";
    case FmtArg::Kind::kCustom: return NameOfType(a.type());
    case FmtArg::Kind::kList: return "[]" + NameOfType(a.type());
    case FmtArg::Kind::kIndirect: return "*" + NameOfType(a.type());
  }
  return "?";
}

// ---- The printer --------------------------------------------------------------------------

struct Flags {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  bool plus_v = false, sharp_v = false;
  bool wid_present = false, prec_present = false;
  int wid = 0, prec = 0;
};

class Printer {
 public:
  explicit Printer(bool wrap_errs) : wrap_errs_(wrap_errs) {}

  std::string Run(std::string_view format, const FmtArg* args, int nargs);
  const Error* wrapped() const { return wrapped_; }

 private:
  void PrintArg(const FmtArg& a, char32_t verb);
  void BadVerb(const FmtArg& a, char32_t verb);
  void FmtBool(bool v, char32_t verb, const FmtArg& a);
  void FmtInteger(uint64_t v, bool is_signed, char32_t verb, const FmtArg& a);
  void FmtFloatVerb(double v, int bits, char32_t verb, const FmtArg& a);
  void FmtStringVerb(std::string_view s, char32_t verb, const FmtArg& a);

  void WritePadding(int n);
  void Pad(std::string_view s);
  void PadBytesWidth(std::string_view s, int width);
  void FormatInteger(uint64_t u, int base, bool is_signed, char32_t verb, bool upper);
  void FormatC(uint64_t c);
  void FormatQc(uint64_t c);
  void FormatUnicode(uint64_t u);
  void FormatFloat(double v, int bits, char verb, int prec);
  void FormatS(std::string_view s);
  void FormatSx(std::string_view s, bool upper);
  void FormatQ(std::string_view s);
  std::string_view TruncateToPrec(std::string_view s) const;

  void WriteRune(char32_t r) { text::AppendRune(buf_, r); }

  bool wrap_errs_;
  const Error* wrapped_ = nullptr;
  bool erroring_ = false;
  Flags f_;
  std::string buf_;
};

void Printer::WritePadding(int n) {
  if (n <= 0) return;
  buf_.append(static_cast<std::size_t>(n), f_.zero ? '0' : ' ');
}

void Printer::Pad(std::string_view s) {
  if (!f_.wid_present || f_.wid == 0) {
    buf_.append(s);
    return;
  }
  int width = f_.wid - static_cast<int>(text::RuneCount(s));
  if (!f_.minus) {
    WritePadding(width);
    buf_.append(s);
  } else {
    buf_.append(s);
    WritePadding(width);
  }
}

std::string_view Printer::TruncateToPrec(std::string_view s) const {
  if (f_.prec_present) return text::PrefixRunes(s, static_cast<std::size_t>(f_.prec));
  return s;
}

void Printer::FormatInteger(uint64_t u, int base, bool is_signed, char32_t verb, bool upper) {
  const char* digits = upper ? kUpperHex : kLowerHex;
  const bool negative = is_signed && static_cast<int64_t>(u) < 0;
  if (negative) u = 0 - u;
  int prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    // A zero precision and a zero value print nothing but the padding.
    if (prec == 0 && u == 0) {
      bool old_zero = f_.zero;
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = old_zero;
      return;
    }
  } else if (f_.zero && f_.wid_present) {
    prec = f_.wid;
    if (negative || f_.plus || f_.space) prec--;  // room for the sign
  }
  std::string num;
  do {
    num.push_back(digits[u % static_cast<uint64_t>(base)]);
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  while (static_cast<int>(num.size()) < prec) num.push_back('0');
  if (f_.sharp) {
    switch (base) {
      case 2: num += "b0"; break;
      case 8: if (num.back() != '0') num.push_back('0'); break;
      case 16: num.push_back(digits[16]); num.push_back('0'); break;
      default: break;
    }
  }
  if (verb == 'O') num += "o0";
  if (negative) {
    num.push_back('-');
  } else if (f_.plus) {
    num.push_back('+');
  } else if (f_.space) {
    num.push_back(' ');
  }
  std::string out(num.rbegin(), num.rend());
  // Zero padding was handled like a precision above, or is ignored after an explicit one.
  bool old_zero = f_.zero;
  f_.zero = false;
  Pad(out);
  f_.zero = old_zero;
}

void Printer::FormatC(uint64_t c) {
  char32_t r = c > text::kMaxRune ? text::kRuneError : static_cast<char32_t>(c);
  Pad(text::EncodeRune(r));
}

void Printer::FormatQc(uint64_t c) {
  char32_t r = c > text::kMaxRune ? text::kRuneError : static_cast<char32_t>(c);
  Pad(QuoteRune(r, f_.plus));
}

void Printer::FormatUnicode(uint64_t u) {
  const uint64_t value = u;
  int prec = 4;
  if (f_.prec_present && f_.prec > 4) prec = f_.prec;
  std::string hex;
  do {
    hex.push_back(kUpperHex[u & 0xF]);
    u >>= 4;
  } while (u != 0);
  while (static_cast<int>(hex.size()) < prec) hex.push_back('0');
  std::string out = "U+" + std::string(hex.rbegin(), hex.rend());
  if (f_.sharp && value <= text::kMaxRune && text::IsPrintableRune(static_cast<char32_t>(value))) {
    out += " '";
    text::AppendRune(out, static_cast<char32_t>(value));
    out += "'";
  }
  bool old_zero = f_.zero;
  f_.zero = false;
  Pad(out);
  f_.zero = old_zero;
}

void Printer::FormatFloat(double v, int bits, char verb, int prec) {
  if (f_.prec_present) prec = f_.prec;
  // Reserve the first byte for a sign so that one can be forced or moved before zeros.
  std::string num = format_detail::FormatFloat(v, verb, prec, bits);
  if (num[0] == '-' || num[0] == '+') {
    // sign already there
  } else {
    num.insert(num.begin(), '+');
  }
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinities and NaN are not numbers to pad with zeros.
  if (num[1] == 'I' || num[1] == 'N') {
    bool old_zero = f_.zero;
    f_.zero = false;
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    Pad(num);
    f_.zero = old_zero;
    return;
  }
  // '#' keeps the decimal point, and for %g the trailing zeros up to the precision.
  if (f_.sharp && verb != 'b') {
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        has_point = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) digits--;
      }
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') digits--;
      num.push_back('.');
    }
    while (digits > 0) {
      num.push_back('0');
      digits--;
    }
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    // When padding with zeros the sign goes before them.
    if (f_.zero && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
      buf_.push_back(num[0]);
      WritePadding(f_.wid - static_cast<int>(num.size()));
      buf_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

void Printer::FormatS(std::string_view s) { Pad(TruncateToPrec(s)); }

void Printer::PadBytesWidth(std::string_view s, int width) {
  if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  buf_.append(s);
  if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

void Printer::FormatSx(std::string_view s, bool upper) {
  const char* digits = upper ? kUpperHex : kLowerHex;
  std::size_t length = s.size();
  if (f_.prec_present && static_cast<std::size_t>(f_.prec) < length) length = f_.prec;
  if (length == 0) {
    if (f_.wid_present) WritePadding(f_.wid);
    return;
  }
  std::string out;
  if (f_.sharp) {
    out.push_back('0');
    out.push_back(digits[16]);
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      out.push_back(' ');
      if (f_.sharp) {
        out.push_back('0');
        out.push_back(digits[16]);
      }
    }
    auto c = static_cast<unsigned char>(s[i]);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  PadBytesWidth(out, static_cast<int>(out.size()));
}

void Printer::FormatQ(std::string_view s) {
  s = TruncateToPrec(s);
  if (f_.sharp && CanBackquote(s)) {
    Pad("`" + std::string(s) + "`");
    return;
  }
  Pad(QuoteWith(s, '"', f_.plus));
}

void Printer::BadVerb(const FmtArg& a, char32_t verb) {
  erroring_ = true;
  buf_ += "%!";
  WriteRune(verb);
  buf_.push_back('(');
  if (a.kind() == FmtArg::Kind::kNil) {
    buf_ += "<nil>";
  } else {
    buf_ += TypeName(a);
    buf_.push_back('=');
    PrintArg(a, 'v');
  }
  buf_.push_back(')');
  erroring_ = false;
}

void Printer::FmtBool(bool v, char32_t verb, const FmtArg& a) {
  if (verb == 't' || verb == 'v') {
    Pad(v ? "true" : "false");
  } else {
    BadVerb(a, verb);
  }
}

void Printer::FmtInteger(uint64_t v, bool is_signed, char32_t verb, const FmtArg& a) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v && !is_signed) {
        bool old_sharp = f_.sharp;
        f_.sharp = true;
        FormatInteger(v, 16, false, 'v', false);
        f_.sharp = old_sharp;
      } else {
        FormatInteger(v, 10, is_signed, verb, false);
      }
      return;
    case 'd': FormatInteger(v, 10, is_signed, verb, false); return;
    case 'b': FormatInteger(v, 2, is_signed, verb, false); return;
    case 'o': case 'O': FormatInteger(v, 8, is_signed, verb, false); return;
    case 'x': FormatInteger(v, 16, is_signed, verb, false); return;
    case 'X': FormatInteger(v, 16, is_signed, verb, true); return;
    case 'c': FormatC(v); return;
    case 'q': FormatQc(v); return;
    case 'U': FormatUnicode(v); return;
    default: BadVerb(a, verb); return;
  }
}

void Printer::FmtFloatVerb(double v, int bits, char32_t verb, const FmtArg& a) {
  switch (verb) {
    case 'v': FormatFloat(v, bits, 'g', -1); return;
    case 'b': case 'g': case 'G': case 'x': case 'X':
      FormatFloat(v, bits, static_cast<char>(verb), -1);
      return;
    case 'f': case 'e': case 'E': case 'F':
      FormatFloat(v, bits, static_cast<char>(verb), 6);
      return;
    default: BadVerb(a, verb); return;
  }
}

void Printer::FmtStringVerb(std::string_view s, char32_t verb, const FmtArg& a) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        FormatQ(s);
      } else {
        FormatS(s);
      }
      return;
    case 's': FormatS(s); return;
    case 'x': FormatSx(s, false); return;
    case 'X': FormatSx(s, true); return;
    case 'q': FormatQ(s); return;
    default: BadVerb(a, verb); return;
  }
}

void Printer::PrintArg(const FmtArg& a, char32_t verb) {
  using K = FmtArg::Kind;
  if (verb == 'w') {
    // Only Errorf wraps, and only errors can be wrapped.
    if (!wrap_errs_ || a.kind() != K::kError) {
      BadVerb(a, verb);
      return;
    }
    if (wrapped_ == nullptr) wrapped_ = a.as_error();
    verb = 'v';
  }
  if (a.kind() == K::kNil) {
    if (verb == 'T' || verb == 'v') {
      Pad("<nil>");
    } else {
      BadVerb(a, verb);
    }
    return;
  }
  if (verb == 'T') {
    FormatS(TypeName(a));
    return;
  }
  switch (a.kind()) {
    case K::kNil:
      return;
    case K::kBool:
      FmtBool(a.as_bool(), verb, a);
      return;
    case K::kInt:
      FmtInteger(static_cast<uint64_t>(a.as_int()), true, verb, a);
      return;
    case K::kUint:
      FmtInteger(a.as_uint(), false, verb, a);
      return;
    case K::kDouble:
      FmtFloatVerb(a.as_double(), a.is_float32() ? 32 : 64, verb, a);
      return;
    case K::kString:
      FmtStringVerb(a.as_string(), verb, a);
      return;
    case K::kError:
    case K::kCustom:
    case K::kDuration: {
      // Values with a text form print it for the text verbs; a duration is a count of
      // nanoseconds for the number verbs and when a mistake is being reported.
      const bool text_verb = verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q';
      if (a.kind() == K::kDuration && (!text_verb || erroring_ || f_.sharp_v)) {
        FmtInteger(static_cast<uint64_t>(a.as_int()), true, verb, a);
        return;
      }
      if (!text_verb) {
        BadVerb(a, verb);
        return;
      }
      std::string textual;
      if (a.kind() == K::kError) {
        textual = std::string(a.as_string());
      } else if (a.kind() == K::kCustom) {
        textual = a.custom_text();
      } else {
        textual = FormatDuration(std::chrono::nanoseconds(a.as_int()));
      }
      FmtStringVerb(textual, verb, a);
      return;
    }
    case K::kStringList:
    case K::kList: {
      const bool is_strings = a.kind() == K::kStringList;
      const std::size_t n = is_strings ? a.as_list()->size() : a.list_size();
      if (f_.sharp_v) {
        buf_ += TypeName(a);
        buf_.push_back('{');
      } else {
        buf_.push_back('[');
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) buf_ += f_.sharp_v ? ", " : " ";
        if (is_strings) {
          PrintArg(FmtArg((*a.as_list())[i]), verb);
        } else {
          PrintArg(a.list_at(i), verb);
        }
      }
      buf_.push_back(f_.sharp_v ? '}' : ']');
      return;
    }
    case K::kIndirect:
      PrintArg(a.deref(), verb);
      return;
  }
}

// Go-style reading of a decimal number in the format; absurdly long ones are refused.
bool ParseNum(std::string_view s, std::size_t& i, std::size_t end, int& num) {
  num = 0;
  bool isnum = false;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (num > 1000000) {
      i = end;
      num = 0;
      return false;
    }
    num = num * 10 + (s[i] - '0');
    isnum = true;
  }
  return isnum;
}

// An integer argument for '*' width or precision.
bool IntFromArg(const FmtArg* args, int nargs, int& arg_num, int& out) {
  out = 0;
  bool ok = false;
  if (arg_num < nargs) {
    const FmtArg& a = args[arg_num];
    if (a.kind() == FmtArg::Kind::kInt || a.kind() == FmtArg::Kind::kDuration) {
      int64_t v = a.as_int();
      if (v >= -1000000 && v <= 1000000) {
        out = static_cast<int>(v);
        ok = true;
      }
    } else if (a.kind() == FmtArg::Kind::kUint) {
      uint64_t v = a.as_uint();
      if (v <= 1000000) {
        out = static_cast<int>(v);
        ok = true;
      }
    }
    arg_num++;
  }
  return ok;
}

std::string Printer::Run(std::string_view format, const FmtArg* args, int nargs) {
  const std::size_t end = format.size();
  int arg_num = 0;
  bool after_index = false;
  bool reordered = false;
  bool good_arg_num = true;

  // An explicit argument index "[n]" at position i; moves i past it.
  auto arg_number = [&](std::size_t& i) -> bool {
    if (i >= end || format[i] != '[') return false;
    reordered = true;
    std::size_t close = format.find(']', i + 1);
    if (close == std::string_view::npos) {
      good_arg_num = false;
      i += 1;
      return false;
    }
    std::size_t j = i + 1;
    int index = 0;
    bool ok = ParseNum(format, j, close, index) && j == close;
    i = close + 1;
    if (ok && index >= 1 && index <= nargs) {
      arg_num = index - 1;
      return true;
    }
    good_arg_num = false;
    return ok;
  };

  for (std::size_t i = 0; i < end;) {
    good_arg_num = true;
    std::size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // past '%'

    f_ = Flags{};
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = !f_.minus;  // padding with zeros only on the left
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }

    after_index = arg_number(i);

    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      f_.wid_present = IntFromArg(args, nargs, arg_num, f_.wid);
      if (!f_.wid_present) buf_ += "%!(BADWIDTH)";
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      f_.wid_present = ParseNum(format, i, end, f_.wid);
      if (after_index && f_.wid_present) good_arg_num = false;  // "%[3]2d"
    }

    // Precision.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num = false;  // "%[3].2d"
      after_index = arg_number(i);
      if (i < end && format[i] == '*') {
        ++i;
        f_.prec_present = IntFromArg(args, nargs, arg_num, f_.prec);
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) buf_ += "%!(BADPREC)";
        after_index = false;
      } else {
        f_.prec_present = ParseNum(format, i, end, f_.prec);
        if (!f_.prec_present) {
          f_.prec = 0;
          f_.prec_present = true;
        }
      }
    }

    if (!after_index) after_index = arg_number(i);

    if (i >= end) {
      buf_ += "%!(NOVERB)";
      break;
    }

    text::DecodedRune d = text::DecodeRune(format.substr(i));
    char32_t verb = d.rune;
    i += d.size;

    if (verb == '%') {
      buf_.push_back('%');  // takes no argument and ignores width and precision
    } else if (!good_arg_num) {
      buf_ += "%!";
      WriteRune(verb);
      buf_ += "(BADINDEX)";
    } else if (arg_num >= nargs) {
      buf_ += "%!";
      WriteRune(verb);
      buf_ += "(MISSING)";
    } else {
      if (verb == 'v' || verb == 'w') {
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      PrintArg(args[arg_num], verb);
      arg_num++;
    }
  }

  if (!reordered && arg_num < nargs) {
    f_ = Flags{};
    buf_ += "%!(EXTRA ";
    for (int k = arg_num; k < nargs; ++k) {
      if (k > arg_num) buf_ += ", ";
      if (args[k].kind() == FmtArg::Kind::kNil) {
        buf_ += "<nil>";
      } else {
        buf_ += TypeName(args[k]);
        buf_.push_back('=');
        PrintArg(args[k], 'v');
      }
    }
    buf_.push_back(')');
  }
  return std::move(buf_);
}

}  // namespace format_detail

std::string FormatV(std::string_view format, std::initializer_list<FmtArg> args) {
  format_detail::Printer p(false);
  return p.Run(format, args.begin(), static_cast<int>(args.size()));
}

std::string FormatErrV(std::string_view format, std::initializer_list<FmtArg> args,
                       const Error** wrapped) {
  format_detail::Printer p(true);
  std::string out = p.Run(format, args.begin(), static_cast<int>(args.size()));
  if (wrapped != nullptr) *wrapped = p.wrapped();
  return out;
}

std::string Quote(std::string_view s) { return format_detail::QuoteWith(s, '"', false); }

std::string QuoteASCII(std::string_view s) { return format_detail::QuoteWith(s, '"', true); }

}  // namespace vexa
