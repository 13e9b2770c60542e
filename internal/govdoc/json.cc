// The JSON decoder and the two writers of governance documents.
#include "internal/govdoc/json.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/govdoc/number.h"

namespace vexa::govdoc {
namespace {

class Decoder {
 public:
  explicit Decoder(std::string_view s) : s_(s) {}

  Result<Value> Run() {
    struct Frame {
      bool is_map;
      List list;
      Map map;
      std::string key;
    };
    std::vector<Frame> stack;
    Value v;
    for (;;) {
      // A value is expected here.
      SkipBlank();
      if (AtEnd()) return EndError();
      const char c = s_[i_];
      if (c == ']' || c == '}') return Errorf("unexpected %c", c);
      bool have_value = false;
      if (c == '[' || c == '{') {
        if (static_cast<int>(stack.size()) >= kMaxJSONDepth) {
          return Errorf("JSON nesting is deeper than %d levels", kMaxJSONDepth);
        }
        ++i_;
        stack.push_back(Frame{c == '{', {}, c == '{' ? Map() : Map::Null(), {}});
        SkipBlank();
        if (!AtEnd() && s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          v = c == '{' ? Value(std::move(stack.back().map)) : Value(List());
          stack.pop_back();
          have_value = true;
        } else if (c == '{') {
          VEXA_TRY(stack.back().key, Key());
        }
      } else {
        VEXA_TRY(v, Scalar());
        have_value = true;
      }
      if (!have_value) continue;
      // Deliver the value to the collections it completes.
      for (;;) {
        if (stack.empty()) {
          SkipBlank();
          if (!AtEnd()) return Error("unexpected data after the JSON value");
          return v;
        }
        Frame& top = stack.back();
        if (top.is_map) {
          top.map.Set(top.key, std::move(v));
        } else {
          top.list.push_back(std::move(v));
        }
        SkipBlank();
        if (AtEnd()) return EndError();
        const char d = s_[i_];
        if (d == ',') {
          ++i_;
          if (top.is_map) {
            VEXA_TRY(top.key, Key());
          }
          break;
        }
        if (d == (top.is_map ? '}' : ']')) {
          ++i_;
          v = top.is_map ? Value(std::move(top.map)) : Value(std::move(top.list));
          stack.pop_back();
          continue;
        }
        return SyntaxError(top.is_map ? "after object key:value pair" : "after array element");
      }
    }
  }

 private:
  bool AtEnd() const { return i_ >= s_.size(); }
  void SkipBlank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  static Error EndError() { return Error("unexpected end of JSON input"); }
  Error SyntaxError(std::string_view context) const {
    if (AtEnd()) return EndError();
    const unsigned char c = static_cast<unsigned char>(s_[i_]);
    std::string shown = c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c))
                                              : Sprintf("\\x%02x", static_cast<unsigned>(c));
    return Errorf("invalid character '%s' %s", shown, context);
  }

  // A member name and its colon.
  Result<std::string> Key() {
    SkipBlank();
    if (AtEnd()) return EndError();
    if (s_[i_] != '"') {
      const char c = s_[i_];
      if (c == '{' || c == '[' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
          c == 'n') {
        return Error("object key is not a string");
      }
      return SyntaxError("looking for beginning of object key string");
    }
    VEXA_TRY(std::string key, String());
    SkipBlank();
    if (AtEnd()) return EndError();
    if (s_[i_] != ':') return SyntaxError("after object key");
    ++i_;
    return key;
  }

  Result<Value> Scalar() {
    const char c = s_[i_];
    if (c == '"') {
      VEXA_TRY(std::string text, String());
      return Value(std::move(text));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        if (word == "null") return Value();
        return Value(word == "true");
      }
      if (word.substr(0, std::min(word.size(), s_.size() - i_)) == s_.substr(i_) &&
          s_.size() - i_ < word.size()) {
        return EndError();
      }
    }
    return SyntaxError("looking for beginning of value");
  }

  Result<Value> Number() {
    const size_t start = i_;
    bool is_int = true;
    if (s_[i_] == '-') ++i_;
    if (AtEnd()) return EndError();
    if (s_[i_] == '0') {
      ++i_;
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (!AtEnd() && isDigit(s_[i_])) ++i_;
    } else {
      return SyntaxError("in numeric literal");
    }
    if (!AtEnd() && s_[i_] == '.') {
      is_int = false;
      ++i_;
      if (AtEnd()) return EndError();
      if (!isDigit(s_[i_])) return SyntaxError("after decimal point in numeric literal");
      while (!AtEnd() && isDigit(s_[i_])) ++i_;
    }
    if (!AtEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_int = false;
      ++i_;
      if (!AtEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (AtEnd()) return EndError();
      if (!isDigit(s_[i_])) return SyntaxError("in exponent of numeric literal");
      while (!AtEnd() && isDigit(s_[i_])) ++i_;
    }
    std::string_view lit = s_.substr(start, i_ - start);
    if (is_int) {
      int64_t n = 0;
      auto r = std::from_chars(lit.data(), lit.data() + lit.size(), n);
      if (r.ec == std::errc() && r.ptr == lit.data() + lit.size()) return Value(n);
    }
    // The grammar was checked above, so the text is a number.
    return Value(detail::parseDecimal(lit).value_or(0.0));
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  Result<std::string> String() {
    ++i_;  // the opening quote
    std::string out;
    for (;;) {
      if (AtEnd()) return EndError();
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) return SyntaxError("in string literal");
      if (c == '\\') {
        ++i_;
        if (AtEnd()) return EndError();
        const char e = s_[i_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            VEXA_TRY(char32_t r, Hex4());
            if (r >= 0xD800 && r < 0xDC00) {
              // A high surrogate joins the low one that should follow it.
              if (s_.substr(i_, 2) == "\\u") {
                size_t save = i_;
                i_ += 2;
                VEXA_TRY(char32_t low, Hex4());
                if (low >= 0xDC00 && low < 0xE000) {
                  r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
                } else {
                  i_ = save;
                  r = text::kRuneError;
                }
              } else {
                r = text::kRuneError;
              }
            } else if (r >= 0xDC00 && r < 0xE000) {
              r = text::kRuneError;
            }
            text::AppendRune(out, r);
            break;
          }
          default:
            --i_;
            return SyntaxError("in string escape code");
        }
        continue;
      }
      // Plain text; a byte that is not valid UTF-8 becomes U+FFFD.
      auto [r, size] = text::DecodeRune(s_.substr(i_));
      if (r == text::kRuneError && size <= 1) {
        out += "\xEF\xBF\xBD";
        i_ += 1;
      } else {
        out.append(s_.substr(i_, size));
        i_ += size;
      }
    }
  }

  Result<char32_t> Hex4() {
    if (s_.size() - i_ < 4) {
      for (size_t j = i_; j < s_.size(); ++j) {
        if (!std::isxdigit(static_cast<unsigned char>(s_[j]))) {
          i_ = j;
          return SyntaxError("in \\u hexadecimal character escape");
        }
      }
      return EndError();
    }
    char32_t r = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_];
      int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
              : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (d < 0) return SyntaxError("in \\u hexadecimal character escape");
      r = r * 16 + static_cast<char32_t>(d);
      ++i_;
    }
    return r;
  }

  std::string_view s_;
  size_t i_ = 0;
};

void appendDouble(std::string& buf, double d) {
  if (std::isnan(d) || std::isinf(d)) {
    buf += "null";
  } else {
    buf += jsNumber(d);
  }
}

}  // namespace

Result<Value> decodeJSON(std::string_view bytes) { return Decoder(bytes).Run(); }

void appendJSON(std::string& buf, const Value& v) {
  switch (v.variant().index()) {
    case 0: buf += "null"; return;
    case 1: buf += v.asBool() ? "true" : "false"; return;
    case 2: buf += std::to_string(v.asInt64()); return;
    case 3: appendDouble(buf, v.asDouble()); return;
    case 4: buf += jsonQuote(v.asString()); return;
    case 5: {
      buf += '[';
      bool first = true;
      for (const Value& e : v.asList()) {
        if (!first) buf += ',';
        first = false;
        appendJSON(buf, e);
      }
      buf += ']';
      return;
    }
    default: {
      const Map& m = v.asMap();
      buf += '{';
      bool first = true;
      for (const std::string& k : m.Keys()) {
        if (!first) buf += ',';
        first = false;
        buf += jsonQuote(k);
        buf += ':';
        appendJSON(buf, m.Get(k));
      }
      buf += '}';
      return;
    }
  }
}

std::string toJSON(const Value& v) {
  std::string out;
  appendJSON(out, v);
  return out;
}

std::string Map::MarshalJSON() const { return toJSON(Value(*this)); }

namespace {

Result<void> canonicalInto(std::string& buf, const Value& v) {
  switch (v.variant().index()) {
    case 0: buf += "null"; return Ok();
    case 1: buf += v.asBool() ? "true" : "false"; return Ok();
    case 2:
    case 3: {
      const double d = v.number();
      if (std::isnan(d) || std::isinf(d)) {
        return Errorf("canonical JSON has no form for the number %s", jsNumber(d));
      }
      buf += jsNumber(d);
      return Ok();
    }
    case 4: buf += jsonQuote(v.asString()); return Ok();
    case 5: {
      buf += '[';
      bool first = true;
      for (const Value& e : v.asList()) {
        if (!first) buf += ',';
        first = false;
        VEXA_CHECK(canonicalInto(buf, e));
      }
      buf += ']';
      return Ok();
    }
    default: {
      const Map& m = v.asMap();
      std::vector<std::string> keys = m.Keys();
      std::sort(keys.begin(), keys.end(),
                [](const std::string& a, const std::string& b) { return lessUTF16(a, b); });
      buf += '{';
      bool first = true;
      for (const std::string& k : keys) {
        if (!first) buf += ',';
        first = false;
        buf += jsonQuote(k);
        buf += ':';
        VEXA_CHECK(canonicalInto(buf, m.Get(k)));
      }
      buf += '}';
      return Ok();
    }
  }
}

}  // namespace

Result<void> appendCanonical(std::string& buf, const Value& v) {
  const size_t mark = buf.size();
  auto r = canonicalInto(buf, v);
  if (!r.ok()) buf.resize(mark);
  return r;
}

Result<std::string> Canonical(std::string_view bytes) {
  VEXA_TRY(Value v, decodeJSON(bytes));
  std::string out;
  VEXA_CHECK(appendCanonical(out, v));
  return out;
}

}  // namespace vexa::govdoc
