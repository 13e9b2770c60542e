// The JSON writer: escapes, number forms and layout of the program's JSON output.
#include "internal/base/json_writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "internal/base/text.h"

namespace vexa::json {

namespace json_writer_detail {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned c) {
  out += "\\u";
  out += kHex[(c >> 12) & 0xF];
  out += kHex[(c >> 8) & 0xF];
  out += kHex[(c >> 4) & 0xF];
  out += kHex[c & 0xF];
}

void AppendString(std::string& out, std::string_view s, bool escape_html, bool short_escapes) {
  out += '"';
  size_t start = 0;
  size_t i = 0;
  auto flush = [&](size_t upto) { out.append(s.substr(start, upto - start)); };
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool html = b == '<' || b == '>' || b == '&';
      if (b >= 0x20 && b != '"' && b != '\\' && !(escape_html && html)) {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b':
        case '\f':
          if (short_escapes) {
            out += b == '\b' ? "\\b" : "\\f";
          } else {
            AppendUnicodeEscape(out, b);
          }
          break;
        default: AppendUnicodeEscape(out, b); break;
      }
      start = ++i;
      continue;
    }
    auto d = text::DecodeRune(s.substr(i));
    if (d.size == 1) {  // invalid byte
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // Line and paragraph separators end a JavaScript string literal; always escape them.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      flush(i);
      AppendUnicodeEscape(out, d.rune);
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  flush(i);
  out += '"';
}

// Shortest round-trip text: plain decimal for ordinary magnitudes, exponent form for very
// small and very large ones, with a one-digit negative exponent not zero-padded (1e-7).
template <typename F>
Result<std::string> FormatFloating(F v) {
  if (std::isnan(v)) return Error("json: unsupported value: NaN");
  if (std::isinf(v)) return Error(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  F abs = std::fabs(v);
  auto fmt = std::chars_format::fixed;
  if (abs != 0 && (abs < F(1e-6) || abs >= F(1e21))) fmt = std::chars_format::scientific;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, fmt);
  if (ec != std::errc()) return Error("json: unable to format number");
  std::string s(buf, end);
  if (fmt == std::chars_format::scientific) {
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == s.size();
}

std::string DescribeChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  auto b = static_cast<unsigned char>(c);
  if (b < 0x20 || b >= 0x7f) {
    std::string s = "'\\x";
    s += kHex[b >> 4];
    s += kHex[b & 0xF];
    return s + "'";
  }
  return std::string("'") + c + "'";
}

// A string token as it is, except that the HTML characters and the line and paragraph
// separators are escaped when HTML escaping is on.
std::string RawStringText(std::string_view quoted, bool esc) {
  std::string out;
  out.reserve(quoted.size());
  for (size_t i = 0; i < quoted.size(); ++i) {
    auto b = static_cast<unsigned char>(quoted[i]);
    if (esc && (b == '<' || b == '>' || b == '&')) {
      AppendUnicodeEscape(out, b);
    } else if (esc && b == 0xE2 && i + 2 < quoted.size() &&
               static_cast<unsigned char>(quoted[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(quoted[i + 2]) & ~1u) == 0xA8) {
      AppendUnicodeEscape(out, 0x2028u | (static_cast<unsigned char>(quoted[i + 2]) & 1u));
      i += 2;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace json_writer_detail

// Reads an encoded value and replays it into a Writer, token by token.
class RawReader {
 public:
  RawReader(Writer& w, std::string_view s) : w_(w), s_(s) {}

  void Run() {
    SkipSpace();
    if (!Value(0)) return;
    SkipSpace();
    if (pos_ < s_.size()) Fail("invalid character " + json_writer_detail::DescribeChar(s_[pos_]) + " after top-level value");
  }

 private:
  static constexpr int kMaxDepth = 10000;

  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  void Fail(const std::string& what) {
    if (w_.ok()) w_.Fail("json: invalid raw value: " + what);
  }

  bool Unexpected(const char* context) {
    if (pos_ >= s_.size()) {
      Fail("unexpected end of JSON input");
    } else {
      Fail("invalid character " + json_writer_detail::DescribeChar(s_[pos_]) + " " + context);
    }
    return false;
  }

  bool Value(int depth) {
    if (depth > kMaxDepth) {
      Fail("exceeded max depth");
      return false;
    }
    if (pos_ >= s_.size()) return Unexpected("");
    char c = s_[pos_];
    if (c == '{') return Object(depth);
    if (c == '[') return Array(depth);
    if (c == '"') {
      std::string_view str;
      if (!StringToken(&str)) return false;
      if (w_.BeforeValue()) w_.out_ += json_writer_detail::RawStringText(str, w_.opts_.escape_html);
      return w_.ok();
    }
    if (c == '-' || (c >= '0' && c <= '9')) return NumberToken();
    for (std::string_view lit : {"true", "false", "null"}) {
      if (s_.substr(pos_, lit.size()) == lit) {
        pos_ += lit.size();
        if (w_.BeforeValue()) w_.out_.append(lit);
        return w_.ok();
      }
    }
    return Unexpected("looking for beginning of value");
  }

  bool Object(int depth) {
    ++pos_;
    w_.BeginObject();
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      w_.EndObject();
      return w_.ok();
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return Unexpected("looking for beginning of object key string");
      std::string_view key;
      if (!StringToken(&key)) return false;
      w_.KeyEncoded(json_writer_detail::RawStringText(key, w_.opts_.escape_html));
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Unexpected("after object key");
      ++pos_;
      SkipSpace();
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        w_.EndObject();
        return w_.ok();
      }
      return Unexpected("after object key:value pair");
    }
  }

  bool Array(int depth) {
    ++pos_;
    w_.BeginArray();
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      w_.EndArray();
      return w_.ok();
    }
    for (;;) {
      SkipSpace();
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        w_.EndArray();
        return w_.ok();
      }
      return Unexpected("after array element");
    }
  }

  // A string token, quotes included, checked for valid escapes and control characters.
  bool StringToken(std::string_view* tok) {
    size_t start = pos_++;
    while (pos_ < s_.size()) {
      auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        *tok = s_.substr(start, pos_ - start);
        return true;
      }
      if (b < 0x20) return Unexpected("in string literal");
      if (b == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) break;
        char e = s_[pos_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (pos_ + k >= s_.size()) {
              pos_ = s_.size();
              return Unexpected("");
            }
            char h = s_[pos_ + k];
            if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) {
              pos_ += k;
              return Unexpected("in \\u hexadecimal character escape");
            }
          }
          pos_ += 5;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return Unexpected("in string escape code");
        }
      }
      ++pos_;
    }
    return Unexpected("");
  }

  bool NumberToken() {
    size_t start = pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
        ++pos_;
      } else {
        break;
      }
    }
    std::string_view lit = s_.substr(start, pos_ - start);
    if (!json_writer_detail::IsJsonNumber(lit)) {
      Fail("invalid number literal " + std::string(lit));
      return false;
    }
    if (w_.BeforeValue()) w_.out_.append(lit);
    return w_.ok();
  }

  Writer& w_;
  std::string_view s_;
  size_t pos_ = 0;
};

Writer::Writer(WriteOptions opts) : opts_(opts) {}

void Writer::Fail(std::string text) {
  if (!err_) err_ = Error(std::move(text));
}

void Writer::NewLine() {
  if (opts_.indent <= 0) return;
  out_ += '\n';
  out_.append(stack_.size() * static_cast<size_t>(opts_.indent), ' ');
}

bool Writer::BeforeValue() {
  if (err_) return false;
  if (stack_.empty()) {
    if (top_written_) {
      Fail("json: more than one top-level value");
      return false;
    }
    top_written_ = true;
    return true;
  }
  Frame& f = stack_.back();
  if (f.object) {
    if (!f.has_key) {
      Fail("json: value without a key inside an object");
      return false;
    }
    f.has_key = false;
    return true;
  }
  if (f.count > 0) out_ += ',';
  ++f.count;
  NewLine();
  return true;
}

void Writer::KeyEncoded(std::string_view encoded) {
  if (err_) return;
  if (stack_.empty() || !stack_.back().object) {
    Fail("json: key outside an object");
    return;
  }
  Frame& f = stack_.back();
  if (f.has_key) {
    Fail("json: key without a value");
    return;
  }
  if (f.count > 0) out_ += ',';
  ++f.count;
  f.has_key = true;
  NewLine();
  out_.append(encoded);
  out_ += ':';
  if (opts_.indent > 0) out_ += ' ';
}

Writer& Writer::Key(std::string_view name) {
  if (err_) return *this;
  std::string enc;
  json_writer_detail::AppendString(enc, name, opts_.escape_html, opts_.short_escapes);
  KeyEncoded(enc);
  return *this;
}

Writer& Writer::BeginObject() {
  if (BeforeValue()) {
    out_ += '{';
    stack_.push_back(Frame{true});
  }
  return *this;
}

Writer& Writer::BeginArray() {
  if (BeforeValue()) {
    out_ += '[';
    stack_.push_back(Frame{false});
  }
  return *this;
}

Writer& Writer::EndObject() {
  if (err_) return *this;
  if (stack_.empty() || !stack_.back().object) {
    Fail("json: EndObject without a matching BeginObject");
    return *this;
  }
  if (stack_.back().has_key) {
    Fail("json: key without a value");
    return *this;
  }
  int count = stack_.back().count;
  stack_.pop_back();
  if (count > 0) NewLine();
  out_ += '}';
  return *this;
}

Writer& Writer::EndArray() {
  if (err_) return *this;
  if (stack_.empty() || stack_.back().object) {
    Fail("json: EndArray without a matching BeginArray");
    return *this;
  }
  int count = stack_.back().count;
  stack_.pop_back();
  if (count > 0) NewLine();
  out_ += ']';
  return *this;
}

Writer& Writer::String(std::string_view s) {
  if (BeforeValue()) {
    json_writer_detail::AppendString(out_, s, opts_.escape_html, opts_.short_escapes);
  }
  return *this;
}

Writer& Writer::Int(int64_t v) {
  if (BeforeValue()) out_ += std::to_string(v);
  return *this;
}

Writer& Writer::Uint(uint64_t v) {
  if (BeforeValue()) out_ += std::to_string(v);
  return *this;
}

Writer& Writer::Double(double v) {
  if (err_) return *this;
  auto text = FormatDouble(v);
  if (!text.ok()) {
    Fail(text.error().message());
  } else if (BeforeValue()) {
    out_ += *text;
  }
  return *this;
}

Writer& Writer::Float(float v) {
  if (err_) return *this;
  auto text = FormatFloat(v);
  if (!text.ok()) {
    Fail(text.error().message());
  } else if (BeforeValue()) {
    out_ += *text;
  }
  return *this;
}

Writer& Writer::Bool(bool v) {
  if (BeforeValue()) out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  if (BeforeValue()) out_ += "null";
  return *this;
}

Writer& Writer::Number(std::string_view literal) {
  if (err_) return *this;
  if (!json_writer_detail::IsJsonNumber(literal)) {
    Fail("json: invalid number literal " + EncodeString(literal));
  } else if (BeforeValue()) {
    out_.append(literal);
  }
  return *this;
}

Writer& Writer::Raw(std::string_view json) {
  if (err_) return *this;
  RawReader(*this, json).Run();
  return *this;
}

Result<std::string> Writer::Finish() {
  std::optional<Error> err = err_;
  if (!err && !stack_.empty()) err = Error("json: unfinished document");
  if (!err && !top_written_) err = Error("json: empty document");
  std::string out = std::move(out_);
  out_.clear();
  stack_.clear();
  top_written_ = false;
  err_.reset();
  if (err) return *err;
  return out;
}

std::string EncodeString(std::string_view s, bool escape_html, bool short_escapes) {
  std::string out;
  json_writer_detail::AppendString(out, s, escape_html, short_escapes);
  return out;
}

Result<std::string> FormatDouble(double v) { return json_writer_detail::FormatFloating(v); }
Result<std::string> FormatFloat(float v) { return json_writer_detail::FormatFloating(v); }

}  // namespace vexa::json
