// The template lexer. It follows the original language's tokenisation closely, because parse
// error texts name tokens and users' existing templates rely on its trimming rules.
#include "internal/template/lex.h"

#include <cstdio>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::tmpl::lex {

namespace lex_impl {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr int kTrimMarkerLen = 2;  // "-" and one space

bool IsSpace(int r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

bool IsAlphaNumericRune(char32_t r) {
  if (r < 0x80) {
    return r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  }
  // Letters and digits beyond ASCII: accept every printable character that is not
  // punctuation-like in the ASCII sense; exotic identifiers are rare in practice.
  return text::IsPrintableRune(r) && r != 0x00A0;
}

bool HasLeftTrimMarker(std::string_view s) {
  return s.size() >= 2 && s[0] == '-' && IsSpace(static_cast<unsigned char>(s[1]));
}
bool HasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && IsSpace(static_cast<unsigned char>(s[0])) && s[1] == '-';
}

std::size_t RightTrimLength(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && IsSpace(static_cast<unsigned char>(s[s.size() - 1 - n]))) ++n;
  return n;
}
std::size_t LeftTrimLength(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && IsSpace(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

std::string FormatRuneU(char32_t r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
  std::string out = buf;
  if (text::IsPrintableRune(r)) {
    out += " '";
    text::AppendRune(out, r);
    out += '\'';
  }
  return out;
}

constexpr char32_t kEof = 0xFFFFFFFF;

enum class State { kText, kLeftDelim, kComment, kRightDelim, kInsideAction, kSpace, kDone };

class Lexer {
 public:
  explicit Lexer(std::string_view input) : in_(input) {}

  std::vector<Token> Run() {
    State st = State::kText;
    while (st != State::kDone) {
      switch (st) {
        case State::kText: st = LexText(); break;
        case State::kLeftDelim: st = LexLeftDelim(); break;
        case State::kComment: st = LexComment(); break;
        case State::kRightDelim: st = LexRightDelim(); break;
        case State::kInsideAction: st = LexInsideAction(); break;
        case State::kSpace: st = LexSpace(); break;
        case State::kDone: break;
      }
    }
    return std::move(out_);
  }

 private:
  char32_t Next() {
    if (pos_ >= in_.size()) {
      width_ = 0;
      return kEof;
    }
    auto d = text::DecodeRune(in_.substr(pos_));
    width_ = d.size;
    pos_ += d.size;
    if (d.rune == '\n') ++line_;
    return d.rune;
  }
  char32_t Peek() {
    std::size_t p = pos_;
    int l = line_;
    std::size_t w = width_;
    char32_t r = Next();
    pos_ = p;
    line_ = l;
    width_ = w;
    return r;
  }
  // Steps back over the last rune read by Next (only once per Next).
  void Backup() {
    if (width_ > 0) {
      pos_ -= width_;
      if (in_[pos_] == '\n') --line_;
      width_ = 0;
    }
  }
  bool Accept(std::string_view valid) {
    char32_t r = Next();
    if (r != kEof && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
    Backup();
    return false;
  }
  // Moves forward n bytes, counting the lines passed.
  void Advance(std::size_t n) {
    for (std::size_t i = pos_; i < pos_ + n && i < in_.size(); ++i) {
      if (in_[i] == '\n') ++line_;
    }
    pos_ += n;
  }
  void AcceptRun(std::string_view valid) {
    while (Accept(valid)) {
    }
  }
  void Emit(Tok t) {
    out_.push_back(Token{t, static_cast<int>(start_), std::string(in_.substr(start_, pos_ - start_)), start_line_});
    start_ = pos_;
    start_line_ = line_;
  }
  void Ignore() {
    start_ = pos_;
    start_line_ = line_;
  }
  State Errorf(std::string msg) {
    out_.push_back(Token{Tok::kError, static_cast<int>(start_), std::move(msg), start_line_});
    return State::kDone;
  }
  // Whether the input continues with the closing delimiter, possibly trim-marked.
  bool AtRightDelim(bool* trim) {
    std::string_view rest = in_.substr(pos_);
    if (HasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(kRightDelim)) {
      *trim = true;
      return true;
    }
    *trim = false;
    return rest.starts_with(kRightDelim);
  }
  bool AtTerminator() {
    char32_t r = Peek();
    if (r != kEof && IsSpace(static_cast<int>(r))) return true;
    switch (r) {
      case kEof: case '.': case ',': case '|': case ':': case ')': case '(':
        return true;
      default:
        break;
    }
    // The first character of the closing delimiter ends a word too, so that "{{.X}" reports
    // the stray brace rather than a bad character.
    return r == static_cast<unsigned char>(kRightDelim[0]);
  }

  State LexText() {
    std::string_view rest = in_.substr(pos_);
    auto x = rest.find(kLeftDelim);
    if (x == std::string_view::npos) {
      Advance(rest.size());
      if (pos_ > start_) Emit(Tok::kText);
      Emit(Tok::kEOF);
      return State::kDone;
    }
    if (x > 0) {
      std::size_t trim = 0;
      if (HasLeftTrimMarker(in_.substr(pos_ + x + kLeftDelim.size()))) {
        trim = RightTrimLength(rest.substr(0, x));
      }
      Advance(x - trim);
      if (pos_ > start_) Emit(Tok::kText);
      Advance(trim);
      Ignore();
    }
    return State::kLeftDelim;
  }

  State LexLeftDelim() {
    pos_ += kLeftDelim.size();
    bool trim = HasLeftTrimMarker(in_.substr(pos_));
    std::size_t after = trim ? kTrimMarkerLen : 0;
    if (in_.substr(pos_ + after).starts_with(kLeftComment)) {
      Advance(after);
      Ignore();
      return State::kComment;
    }
    Token t{Tok::kLeftDelim, static_cast<int>(start_), std::string(kLeftDelim), start_line_};
    Advance(after);
    Ignore();
    out_.push_back(std::move(t));
    paren_depth_ = 0;
    return State::kInsideAction;
  }

  State LexComment() {
    pos_ += kLeftComment.size();
    auto x = in_.substr(pos_).find(kRightComment);
    if (x == std::string_view::npos) return Errorf("unclosed comment");
    Advance(x + kRightComment.size());
    bool trim = false;
    if (!AtRightDelim(&trim)) return Errorf("comment ends before closing delimiter");
    if (trim) Advance(kTrimMarkerLen);
    pos_ += kRightDelim.size();
    if (trim) Advance(LeftTrimLength(in_.substr(pos_)));
    Ignore();
    return State::kText;
  }

  State LexRightDelim() {
    bool trim = false;
    AtRightDelim(&trim);
    if (trim) {
      Advance(kTrimMarkerLen);
      Ignore();
    }
    pos_ += kRightDelim.size();
    Emit(Tok::kRightDelim);
    if (trim) {
      Advance(LeftTrimLength(in_.substr(pos_)));
      Ignore();
    }
    return State::kText;
  }

  State LexInsideAction() {
    bool trim = false;
    if (AtRightDelim(&trim)) {
      if (paren_depth_ == 0) return State::kRightDelim;
      return Errorf("unclosed left paren");
    }
    char32_t r = Next();
    if (r == kEof) return Errorf("unclosed action");
    if (IsSpace(static_cast<int>(r))) {
      Backup();
      return State::kSpace;
    }
    switch (r) {
      case '=':
        Emit(Tok::kAssign);
        return State::kInsideAction;
      case ':':
        if (Next() != '=') return Errorf("expected :=");
        Emit(Tok::kDeclare);
        return State::kInsideAction;
      case '|':
        Emit(Tok::kPipe);
        return State::kInsideAction;
      case '"':
        return LexQuote();
      case '`':
        return LexRawQuote();
      case '$':
        return LexVariable();
      case '\'':
        return LexChar();
      case '(':
        Emit(Tok::kLeftParen);
        ++paren_depth_;
        return State::kInsideAction;
      case ')':
        Emit(Tok::kRightParen);
        --paren_depth_;
        if (paren_depth_ < 0) return Errorf("unexpected right paren");
        return State::kInsideAction;
      default:
        break;
    }
    if (r == '.') {
      if (pos_ < in_.size()) {
        char c = in_[pos_];
        if (c < '0' || c > '9') return LexFieldOrVariable(Tok::kField);
      }
      Backup();
      return LexNumber();
    }
    if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
      Backup();
      return LexNumber();
    }
    if (IsAlphaNumericRune(r)) {
      Backup();
      return LexIdentifier();
    }
    if (r < 0x80 && r >= 0x20 && r < 0x7F) {
      Emit(Tok::kChar);
      return State::kInsideAction;
    }
    return Errorf("unrecognized character in action: " + FormatRuneU(r));
  }

  State LexSpace() {
    int spaces = 0;
    for (;;) {
      char32_t r = Peek();
      if (r == kEof || !IsSpace(static_cast<int>(r))) break;
      Next();
      ++spaces;
    }
    // A space followed by "-}}" belongs to the trim-marked closing delimiter.
    std::string_view before = in_.substr(pos_ - 1);
    if (HasRightTrimMarker(before) && before.substr(kTrimMarkerLen).starts_with(kRightDelim)) {
      pos_ -= 1;
      if (in_[pos_] == '\n') --line_;
      if (spaces == 1) return State::kRightDelim;
    }
    Emit(Tok::kSpace);
    return State::kInsideAction;
  }

  State LexIdentifier() {
    for (;;) {
      char32_t r = Next();
      if (r != kEof && IsAlphaNumericRune(r)) continue;
      Backup();
      std::string_view word = in_.substr(start_, pos_ - start_);
      if (!AtTerminator()) return Errorf("bad character " + FormatRuneU(r));
      static const std::pair<std::string_view, Tok> kKeywords[] = {
          {"block", Tok::kBlock}, {"break", Tok::kBreak}, {"continue", Tok::kContinue},
          {"define", Tok::kDefine}, {"else", Tok::kElse}, {"end", Tok::kEnd},
          {"if", Tok::kIf}, {"range", Tok::kRange}, {"nil", Tok::kNil},
          {"template", Tok::kTemplate}, {"with", Tok::kWith},
      };
      for (const auto& [k, t] : kKeywords) {
        if (word == k) {
          Emit(t);
          return State::kInsideAction;
        }
      }
      if (word == "true" || word == "false") {
        Emit(Tok::kBool);
      } else {
        Emit(Tok::kIdentifier);
      }
      return State::kInsideAction;
    }
  }

  State LexVariable() {
    if (AtTerminator()) {
      Emit(Tok::kVariable);
      return State::kInsideAction;
    }
    return LexFieldOrVariable(Tok::kVariable);
  }

  State LexFieldOrVariable(Tok t) {
    if (AtTerminator()) {
      Emit(t == Tok::kVariable ? Tok::kVariable : Tok::kDot);
      return State::kInsideAction;
    }
    char32_t r;
    for (;;) {
      r = Next();
      if (r == kEof || !IsAlphaNumericRune(r)) {
        Backup();
        break;
      }
    }
    if (!AtTerminator()) return Errorf("bad character " + FormatRuneU(r));
    Emit(t);
    return State::kInsideAction;
  }

  State LexQuote() {
    for (;;) {
      char32_t r = Next();
      if (r == '\\') {
        r = Next();
        if (r != kEof && r != '\n') continue;
      }
      if (r == kEof || r == '\n') return Errorf("unterminated quoted string");
      if (r == '"') break;
    }
    Emit(Tok::kString);
    return State::kInsideAction;
  }

  State LexRawQuote() {
    for (;;) {
      char32_t r = Next();
      if (r == kEof) return Errorf("unterminated raw quoted string");
      if (r == '`') break;
    }
    Emit(Tok::kRawString);
    return State::kInsideAction;
  }

  State LexChar() {
    for (;;) {
      char32_t r = Next();
      if (r == '\\') {
        r = Next();
        if (r != kEof && r != '\n') continue;
      }
      if (r == kEof || r == '\n') return Errorf("unterminated character constant");
      if (r == '\'') break;
    }
    Emit(Tok::kCharConstant);
    return State::kInsideAction;
  }

  bool ScanNumber() {
    Accept("+-");
    std::string_view digits = "0123456789_";
    if (Accept("0")) {
      if (Accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (Accept("oO")) {
        digits = "01234567_";
      } else if (Accept("bB")) {
        digits = "01_";
      }
    }
    AcceptRun(digits);
    if (Accept(".")) AcceptRun(digits);
    if (digits.size() == 11 && Accept("eE")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    if (digits.size() == 23 && Accept("pP")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    char32_t r = Peek();
    if (r != kEof && IsAlphaNumericRune(r)) {
      Next();
      return false;
    }
    return true;
  }

  State LexNumber() {
    if (!ScanNumber()) {
      return Errorf("bad number syntax: " + Quote(in_.substr(start_, pos_ - start_)));
    }
    Emit(Tok::kNumber);
    return State::kInsideAction;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  std::size_t width_ = 0;
  int line_ = 1;
  int start_line_ = 1;
  int paren_depth_ = 0;
  std::vector<Token> out_;
};

}  // namespace lex_impl

std::vector<Token> Lex(std::string_view input) { return lex_impl::Lexer(input).Run(); }

std::string TokenString(const Token& t) {
  if (t.type == Tok::kEOF) return "EOF";
  if (t.type == Tok::kError) return t.val;
  if (t.type > Tok::kKeyword) return "<" + t.val + ">";
  if (text::RuneCount(t.val) > 10) {
    return Quote(text::PrefixRunes(t.val, 10)) + "...";
  }
  return Quote(t.val);
}

}  // namespace vexa::tmpl::lex
