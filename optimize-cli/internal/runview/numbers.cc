// Number texts of the run views (see numbers.h).
#include "optimize-cli/internal/runview/numbers.h"

#include <cstdint>
#include <string_view>

#include "internal/base/format.h"
#include "optimize-cli/internal/runview/view_helpers.h"

namespace vexa::optimize::runview {

std::string shortestNumber(double v) { return Sprintf("%g", v); }

std::string plainNumber(const json::Any& number) {
  const std::string& lit = number.text;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  bool negative = false;
  if (i < lit.size() && lit[i] == '-') {
    negative = true;
    ++i;
  }
  std::string digits;
  while (i < lit.size() && digit(lit[i])) digits += lit[i++];
  int64_t point = static_cast<int64_t>(digits.size());
  if (i < lit.size() && lit[i] == '.') {
    ++i;
    while (i < lit.size() && digit(lit[i])) digits += lit[i++];
  }
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool down = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) down = lit[i++] == '-';
    int64_t exp = 0;
    size_t start = i;
    while (i < lit.size() && digit(lit[i])) {
      // Spelling out a huge exponent would print pages of zeros; such a literal stays as sent.
      if (exp > 1000) return lit;
      exp = exp * 10 + (lit[i++] - '0');
    }
    if (i == start || exp > 1000) return lit;
    point += down ? -exp : exp;
  }
  if (digits.empty() || i != lit.size()) return lit;

  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return negative ? "-0" : "0";
  digits.erase(0, lead);
  point -= static_cast<int64_t>(lead);
  size_t last = digits.find_last_not_of('0');
  digits.erase(last + 1);

  std::string out = negative ? "-" : "";
  const auto n = static_cast<int64_t>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string defaultText(const json::Any& v) {
  return helpers::textForm(v, [](const json::Any& n) { return shortestNumber(n.number()); });
}

}  // namespace vexa::optimize::runview
