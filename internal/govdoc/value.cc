// The ordered object, and the small operations every governance document is read and
// compared with.
#include "internal/govdoc/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "internal/base/text.h"

namespace vexa::govdoc {

struct Map::Data {
  std::vector<std::string> keys;
  std::unordered_map<std::string, Value> vals;
};

Map::Map() : d_(std::make_shared<Data>()) {}

size_t Map::Len() const { return d_ ? d_->keys.size() : 0; }

const std::vector<std::string>& Map::Keys() const {
  static const std::vector<std::string> kNone;
  return d_ ? d_->keys : kNone;
}

bool Map::Has(std::string_view key) const {
  return d_ && d_->vals.find(std::string(key)) != d_->vals.end();
}

Value Map::Get(std::string_view key) const {
  if (!d_) return Value();
  auto it = d_->vals.find(std::string(key));
  return it == d_->vals.end() ? Value() : it->second;
}

void Map::Set(std::string_view key, Value value) {
  if (!d_) d_ = std::make_shared<Data>();
  auto [it, added] = d_->vals.insert_or_assign(std::string(key), std::move(value));
  if (added) d_->keys.emplace_back(key);
}

void Map::Delete(std::string_view key) {
  if (!d_) return;
  auto it = d_->vals.find(std::string(key));
  if (it == d_->vals.end()) return;
  d_->vals.erase(it);
  for (auto k = d_->keys.begin(); k != d_->keys.end(); ++k) {
    if (*k == key) {
      d_->keys.erase(k);
      break;
    }
  }
}

Map Map::Clone() const {
  Map m;
  if (d_) *m.d_ = *d_;
  return m;
}

void Map::releaseNested(std::vector<Value>& out) {
  if (!d_ || d_.use_count() != 1) return;
  for (auto& [key, v] : d_->vals) {
    if (v.isList() || v.isMap()) out.push_back(std::move(v));
  }
  d_->vals.clear();
  d_->keys.clear();
}

Value::~Value() {
  if (!isList() && !isMap()) return;
  std::vector<Value> pending;
  auto release = [&pending](Value& v) {
    if (v.isList()) {
      for (Value& item : std::get<List>(v.v_)) {
        if (item.isList() || item.isMap()) pending.push_back(std::move(item));
      }
      std::get<List>(v.v_).clear();
    } else if (v.isMap()) {
      std::get<Map>(v.v_).releaseNested(pending);
    }
  };
  release(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    release(v);
  }
}

Value::Value(const std::vector<std::string>& texts) : v_(List(texts.begin(), texts.end())) {}

Value::Value(Map m) {
  if (!m.IsNull()) v_ = std::move(m);
}

namespace {

// The white space JavaScript's String.prototype.trim removes.
bool isJsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Walks the UTF-16 code units of a UTF-8 text, an invalid byte counting as U+FFFD.
class Utf16Units {
 public:
  explicit Utf16Units(std::string_view s) : s_(s) {}
  // The next unit, or false at the end.
  bool Next(char16_t* unit) {
    if (low_ != 0) {
      *unit = low_;
      low_ = 0;
      return true;
    }
    if (s_.empty()) return false;
    auto [r, size] = text::DecodeRune(s_);
    s_.remove_prefix(size == 0 ? 1 : size);
    if (r > 0xFFFF) {
      r -= 0x10000;
      *unit = static_cast<char16_t>(0xD800 + (r >> 10));
      low_ = static_cast<char16_t>(0xDC00 + (r & 0x3FF));
    } else {
      *unit = static_cast<char16_t>(r);
    }
    return true;
  }

 private:
  std::string_view s_;
  char16_t low_ = 0;
};

void appendJstr(std::string& out, const Value& v) {
  switch (v.variant().index()) {
    case 0: out += "null"; return;
    case 1: out += v.asBool() ? "true" : "false"; return;
    case 2: out += std::to_string(v.asInt64()); return;
    case 3: out += jsNumber(v.asDouble()); return;
    case 4: out += v.asString(); return;
    case 5: {
      out += '[';
      bool first = true;
      for (const Value& e : v.asList()) {
        if (!first) out += ", ";
        first = false;
        appendJstr(out, e);
      }
      out += ']';
      return;
    }
    default: {
      const Map& m = v.asMap();
      out += '{';
      bool first = true;
      for (const std::string& k : m.Keys()) {
        if (!first) out += ", ";
        first = false;
        out += k;
        out += '=';
        appendJstr(out, m.Get(k));
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string jstr(const Value& v) {
  std::string out;
  appendJstr(out, v);
  return out;
}

std::string jsTrim(std::string_view text) {
  while (!text.empty()) {
    auto [r, size] = text::DecodeRune(text);
    if (size == 0 || !isJsSpace(r)) break;
    text.remove_prefix(size);
  }
  while (!text.empty()) {
    auto [r, size] = text::DecodeLastRune(text);
    if (size == 0 || !isJsSpace(r)) break;
    text.remove_suffix(size);
  }
  return std::string(text);
}

std::string str(const Value& v) {
  if (v.isNull()) return {};
  return jsTrim(jstr(v));
}

std::string jsNumber(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (d == 0) return "0";
  // The shortest digits that read back as the same double, and their decimal exponent.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::string_view es = sci.substr(e + 1);
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;  // the decimal point stands after n digits
  std::string out = d < 0 ? "-" : "";
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

bool lessUTF16(std::string_view a, std::string_view b) {
  Utf16Units ua(a), ub(b);
  for (;;) {
    char16_t x = 0, y = 0;
    bool hx = ua.Next(&x);
    bool hy = ub.Next(&y);
    if (!hx || !hy) return !hx && hy;
    if (x != y) return x < y;
  }
}

size_t utf16Length(std::string_view text) {
  Utf16Units u(text);
  size_t n = 0;
  char16_t unit;
  while (u.Next(&unit)) ++n;
  return n;
}

std::u16string toUTF16(std::string_view text) {
  Utf16Units u(text);
  std::u16string out;
  char16_t unit;
  while (u.Next(&unit)) out += unit;
  return out;
}

bool deepEqual(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber()) return a.number() == b.number();
  if (a.isNull()) return b.isNull();
  if (a.isMap() && b.isMap()) {
    const Map& x = a.asMap();
    const Map& y = b.asMap();
    if (x.Len() != y.Len()) return false;
    for (const std::string& k : x.Keys()) {
      if (!y.Has(k) || !deepEqual(x.Get(k), y.Get(k))) return false;
    }
    return true;
  }
  if (a.isList() && b.isList()) {
    const List& x = a.asList();
    const List& y = b.asList();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!deepEqual(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.isBool() && b.isBool()) return a.asBool() == b.asBool();
  if (a.isString() && b.isString()) return a.asString() == b.asString();
  return false;
}

bool asInt(const Value& v, int64_t* out) {
  *out = 0;
  if (v.isInt()) {
    *out = v.asInt64();
    return true;
  }
  if (!v.isDouble()) return false;
  const double d = v.asDouble();
  // The bound is checked before the cast: converting a double beyond the range of int64 is
  // undefined.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!std::isfinite(d) || std::fabs(d) >= kTwo63 || std::trunc(d) != d) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

std::string jsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    auto [r, size] = text::DecodeRune(text);
    if (size == 0) size = 1;
    switch (r) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (r < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          out += buf;
        } else if (r == text::kRuneError && size == 1) {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(text.substr(0, size));
        }
    }
    text.remove_prefix(size);
  }
  out += '"';
  return out;
}

}  // namespace vexa::govdoc
