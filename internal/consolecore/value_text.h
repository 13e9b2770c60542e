// The text of an OTLP attribute value, as the trace index and the metric series keys use it.
#pragma once

#include <string>

namespace opentelemetry::proto::common::v1 {
class AnyValue;
}

namespace vexa::console {

// Strings as they are, integers in decimal, booleans "true"/"false", doubles by
// FormatShortestG, and every other kind (bytes, arrays, lists, no value) as "".
std::string AnyValueText(const opentelemetry::proto::common::v1::AnyValue& v);

// The shortest decimal that reads back as the same double, in exponent form ("1.234567e+06",
// "2.5e-05") when the decimal exponent is below -4 or 6 or more; "NaN", "+Inf", "-Inf".
std::string FormatShortestG(double v);

}  // namespace vexa::console
