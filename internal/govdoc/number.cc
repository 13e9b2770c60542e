// Decimal texts read as doubles. std::from_chars leaves its result unchanged when the text is
// beyond the range of doubles, so the direction of the overflow is decided here.
#include "internal/govdoc/number.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>

namespace vexa::govdoc::detail {
namespace {

// Where the first significant digit of an unsigned decimal text stands relative to the
// decimal point: above 0 for numbers of at least 1; saturates far beyond the double range.
int64_t decimalExponent(std::string_view body) {
  const size_t e = body.find_first_of("eE");
  std::string_view mant = body.substr(0, e);
  int64_t exp = 0;
  if (e != std::string_view::npos) {
    std::string_view es = body.substr(e + 1);
    const bool neg = !es.empty() && es.front() == '-';
    if (!es.empty() && (es.front() == '-' || es.front() == '+')) es.remove_prefix(1);
    for (char c : es) exp = std::min<int64_t>(exp * 10 + (c - '0'), int64_t{1} << 40);
    if (neg) exp = -exp;
  }
  const size_t point = mant.find('.');
  std::string_view whole = mant.substr(0, point);
  const size_t first = whole.find_first_not_of('0');
  if (first != std::string_view::npos) return exp + static_cast<int64_t>(whole.size() - first);
  if (point == std::string_view::npos) return exp;
  std::string_view frac = mant.substr(point + 1);
  const size_t nz = frac.find_first_not_of('0');
  if (nz == std::string_view::npos) return exp;
  return exp - static_cast<int64_t>(nz);
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars also reads "inf" and "nan", which are not decimal numbers.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
    return std::nullopt;
  }
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ptr != text.data() + text.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    d = decimalExponent(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -d : d;
}

}  // namespace vexa::govdoc::detail
