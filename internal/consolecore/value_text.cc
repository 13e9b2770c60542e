// Attribute value texts shared by the trace index and the metric store.
#include "internal/consolecore/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "opentelemetry/proto/common/v1/common.pb.h"

namespace vexa::console {

std::string FormatShortestG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci looks like "-1.2345e+06": split into sign, digits and exponent.
  std::string sign;
  size_t i = 0;
  if (sci[0] == '-') {
    sign = "-";
    i = 1;
  }
  size_t epos = sci.find('e');
  std::string digits;
  for (size_t j = i; j < epos; ++j) {
    if (sci[j] != '.') digits.push_back(sci[j]);
  }
  int exp = std::atoi(sci.c_str() + epos + 1);
  if (exp < -4 || exp >= 6) return sci;
  std::string out = sign;
  if (exp >= 0) {
    size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) {
      out += digits;
      out.append(intLen - digits.size(), '0');
    } else {
      out += digits.substr(0, intLen);
      out += '.';
      out += digits.substr(intLen);
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

std::string AnyValueText(const opentelemetry::proto::common::v1::AnyValue& v) {
  using opentelemetry::proto::common::v1::AnyValue;
  switch (v.value_case()) {
    case AnyValue::kStringValue:
      return v.string_value();
    case AnyValue::kBoolValue:
      return v.bool_value() ? "true" : "false";
    case AnyValue::kIntValue:
      return std::to_string(v.int_value());
    case AnyValue::kDoubleValue:
      return FormatShortestG(v.double_value());
    default:
      return "";
  }
}

}  // namespace vexa::console
