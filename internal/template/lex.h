// The template lexer: turns template text into tokens, trimming around "{{- " and " -}}".
// Internal to the template library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa::tmpl::lex {

enum class Tok {
  kError, kBool, kChar, kCharConstant, kComment, kAssign, kDeclare, kEOF, kField, kIdentifier,
  kLeftDelim, kLeftParen, kNumber, kPipe, kRawString, kRightDelim, kRightParen, kSpace,
  kString, kText, kVariable,
  // Keywords; they print as "<word>" in parse errors.
  kKeyword, kBlock, kBreak, kContinue, kDot, kDefine, kElse, kEnd, kIf, kNil, kRange,
  kTemplate, kWith,
};

struct Token {
  Tok type;
  int pos;
  std::string val;  // for kError, the message
  int line;
};

// The tokens of `input`, ending with kEOF or with a kError token.
std::vector<Token> Lex(std::string_view input);

// How a token is named in parse errors: EOF, the error text, "<keyword>" or the quoted text.
std::string TokenString(const Token& t);

}  // namespace vexa::tmpl::lex
