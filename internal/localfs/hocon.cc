// The HOCON subset reader.
#include "internal/localfs/hocon.h"

#include <charconv>
#include <cstring>

#include "internal/base/format.h"

namespace vexa::localfs {

namespace hocon_impl {

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<HoconValue> Root() {
    SkipAll();
    HoconValue root;
    if (Peek() == '[') {
      VEXA_TRY(root, Array());
    } else if (Peek() == '{') {
      ++i_;
      VEXA_TRY(root, Object(true));
    } else {
      VEXA_TRY(root, Object(false));
    }
    SkipAll();
    if (i_ < s_.size()) return Fail(Sprintf("unexpected %q", std::string(1, s_[i_])));
    return root;
  }

 private:
  char Peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  bool AtEnd() const { return i_ >= s_.size(); }

  Error Fail(const std::string& what) const {
    int line = 1;
    for (size_t k = 0; k < i_ && k < s_.size(); ++k) line += s_[k] == '\n';
    return Error(Sprintf("line %d: %s", line, what));
  }

  void SkipComment() {
    while (!AtEnd() && s_[i_] != '\n') ++i_;
  }
  bool AtComment() const { return Peek() == '#' || (Peek() == '/' && Peek(1) == '/'); }
  // Blanks on the current line.
  void SkipSpaces() {
    while (!AtEnd()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') ++i_;
      else if (AtComment()) SkipComment();
      else break;
    }
  }
  // Blanks, line ends and comments.
  void SkipAll() {
    while (!AtEnd()) {
      SkipSpaces();
      if (Peek() == '\n') ++i_;
      else break;
    }
  }

  static bool KeyChar(char c) {
    return c != '\0' && std::strchr(" \t\r\n.:={}[],#\"$+`^?!@*&\\", c) == nullptr &&
           !(c == '/');
  }

  Result<std::string> Quoted() {
    ++i_;  // opening quote
    std::string out;
    while (true) {
      if (AtEnd() || s_[i_] == '\n') return Fail("unterminated string");
      char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (AtEnd()) return Fail("unterminated string");
      char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          if (i_ + 4 > s_.size()) return Fail("bad \\u escape");
          unsigned v = 0;
          auto r = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, v, 16);
          if (r.ptr != s_.data() + i_ + 4) return Fail("bad \\u escape");
          i_ += 4;
          if (v < 0x80) {
            out.push_back(static_cast<char>(v));
          } else if (v < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (v >> 6)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
          } else {
            out.push_back(static_cast<char>(0xE0 | (v >> 12)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
          }
          break;
        }
        default:
          return Fail(Sprintf("bad escape \\%s", std::string(1, e)));
      }
    }
  }

  Result<std::string> TripleQuoted() {
    i_ += 3;
    size_t end = s_.find("\"\"\"", i_);
    if (end == std::string_view::npos) return Fail("unterminated string");
    std::string out(s_.substr(i_, end - i_));
    i_ = end + 3;
    return out;
  }

  Result<std::vector<std::string>> KeyPath() {
    std::vector<std::string> path;
    while (true) {
      if (Peek() == '"') {
        VEXA_TRY(std::string seg, Quoted());
        path.push_back(std::move(seg));
      } else {
        size_t start = i_;
        while (KeyChar(Peek())) ++i_;
        if (i_ == start) {
          if (AtEnd()) return Fail("unexpected end of input");
          return Fail(Sprintf("unexpected %q where a key was expected", std::string(1, s_[i_])));
        }
        path.emplace_back(s_.substr(start, i_ - start));
      }
      if (Peek() != '.') break;
      ++i_;
    }
    return path;
  }

  static void Set(HoconValue* obj, const std::vector<std::string>& path, size_t k, HoconValue v) {
    obj->kind = HoconValue::Kind::kObject;
    for (auto& [key, existing] : obj->fields) {
      if (key != path[k]) continue;
      if (k + 1 < path.size()) {
        if (existing.kind != HoconValue::Kind::kObject) existing = HoconValue{};
        Set(&existing, path, k + 1, std::move(v));
      } else if (existing.kind == HoconValue::Kind::kObject && v.kind == HoconValue::Kind::kObject) {
        for (auto& [fk, fv] : v.fields) Set(&existing, {fk}, 0, std::move(fv));
      } else {
        existing = std::move(v);
      }
      return;
    }
    if (k + 1 < path.size()) {
      HoconValue child;
      child.kind = HoconValue::Kind::kObject;
      Set(&child, path, k + 1, std::move(v));
      obj->fields.emplace_back(path[k], std::move(child));
    } else {
      obj->fields.emplace_back(path[k], std::move(v));
    }
  }

  Result<HoconValue> Object(bool braced) {
    HoconValue obj;
    obj.kind = HoconValue::Kind::kObject;
    while (true) {
      SkipAll();
      while (Peek() == ',') {
        ++i_;
        SkipAll();
      }
      if (AtEnd()) {
        if (braced) return Fail("unexpected end of input, '}' expected");
        return obj;
      }
      if (Peek() == '}') {
        if (!braced) return Fail("unexpected '}'");
        ++i_;
        return obj;
      }
      VEXA_TRY(auto path, KeyPath());
      SkipSpaces();
      HoconValue v;
      if (Peek() == '{') {
        ++i_;
        VEXA_TRY(v, Object(true));
      } else if (Peek() == ':' || Peek() == '=') {
        ++i_;
        SkipAll();
        VEXA_TRY(v, Value());
      } else {
        return Fail(Sprintf("expected ':' or '=' after key %q", path.back()));
      }
      Set(&obj, path, 0, std::move(v));
      SkipSpaces();
      char c = Peek();
      if (c != ',' && c != '\n' && c != '}' && c != '\0') {
        return Fail(Sprintf("unexpected %q after the value of %q", std::string(1, c), path.back()));
      }
    }
  }

  Result<HoconValue> Array() {
    ++i_;
    HoconValue arr;
    arr.kind = HoconValue::Kind::kArray;
    while (true) {
      SkipAll();
      while (Peek() == ',') {
        ++i_;
        SkipAll();
      }
      if (AtEnd()) return Fail("unexpected end of input, ']' expected");
      if (Peek() == ']') {
        ++i_;
        return arr;
      }
      VEXA_TRY(HoconValue v, Value());
      arr.items.push_back(std::move(v));
      SkipSpaces();
      char c = Peek();
      if (c != ',' && c != '\n' && c != ']' && c != '\0') {
        return Fail(Sprintf("unexpected %q in a list", std::string(1, c)));
      }
    }
  }

  static bool IsNumber(std::string_view t) {
    size_t k = 0;
    if (k < t.size() && t[k] == '-') ++k;
    size_t digits = k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
    if (k == digits) return false;
    if (k < t.size() && t[k] == '.') {
      ++k;
      size_t frac = k;
      while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
      if (k == frac) return false;
    }
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
      ++k;
      if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
      size_t exp = k;
      while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
      if (k == exp) return false;
    }
    return k == t.size();
  }

  Result<HoconValue> Value() {
    HoconValue v;
    if (AtEnd()) return Fail("unexpected end of input, a value expected");
    char c = Peek();
    if (c == '{') {
      ++i_;
      return Object(true);
    }
    if (c == '[') return Array();
    std::string text;
    bool quoted = false;
    if (c == '"') {
      quoted = true;
      if (Peek(1) == '"' && Peek(2) == '"') {
        VEXA_TRY(text, TripleQuoted());
      } else {
        VEXA_TRY(text, Quoted());
      }
    }
    // Unquoted text (or text concatenated after a quoted string) runs to the end of the line
    // or the next separator; a substitution's braces belong to it.
    size_t start = i_;
    while (!AtEnd()) {
      char d = s_[i_];
      if (d == '$' && Peek(1) == '{') {
        size_t close = s_.find('}', i_);
        if (close == std::string_view::npos) return Fail("unterminated substitution");
        i_ = close + 1;
        continue;
      }
      if (d == '\n' || d == ',' || d == '}' || d == ']' || AtComment()) break;
      ++i_;
    }
    std::string_view tail = s_.substr(start, i_ - start);
    while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\t' || tail.back() == '\r')) {
      tail.remove_suffix(1);
    }
    i_ = start + tail.size();
    if (quoted) {
      v.kind = HoconValue::Kind::kString;
      v.text = text + std::string(tail);
      return v;
    }
    if (tail.empty()) return Fail("a value expected");
    v.text = std::string(tail);
    if (v.text == "true" || v.text == "false") v.kind = HoconValue::Kind::kBool;
    else if (v.text == "null") v.kind = HoconValue::Kind::kNull;
    else if (IsNumber(v.text)) v.kind = HoconValue::Kind::kNumber;
    else v.kind = HoconValue::Kind::kString;
    return v;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace hocon_impl

Result<HoconValue> ParseHocon(std::string_view text) { return hocon_impl::Parser(text).Root(); }

const HoconValue* HoconValue::Member(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  for (const auto& [k, v] : fields) {
    if (k == key) return &v;
  }
  return nullptr;
}

const HoconValue* HoconValue::Find(std::string_view path) const {
  const HoconValue* cur = this;
  while (cur != nullptr) {
    size_t dot = path.find('.');
    cur = cur->Member(path.substr(0, dot));
    if (dot == std::string_view::npos) return cur;
    path.remove_prefix(dot + 1);
  }
  return nullptr;
}

std::string HoconString(const HoconValue* v) {
  if (v == nullptr || !v->IsScalar() || v->kind == HoconValue::Kind::kNull) return {};
  return v->text;
}

std::optional<int64_t> HoconInt(const HoconValue* v) {
  if (v == nullptr || v->kind == HoconValue::Kind::kNull) return 0;
  if (v->kind != HoconValue::Kind::kNumber && v->kind != HoconValue::Kind::kString) {
    return std::nullopt;
  }
  std::string_view t = v->text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  int64_t n = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return n;
}

}  // namespace vexa::localfs
