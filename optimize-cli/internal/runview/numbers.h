// The three ways the run views write a number. Settings a person typed read in the shortest
// form that gives the same number back; free setting values from the service keep the digits it
// sent and never turn into an exponent; values printed without a format of their own take the
// default text form.
#pragma once

#include <string>

#include "internal/base/json_any.h"

namespace vexa::optimize::runview {

// The shortest text that reads back as `v`, plain while the decimal exponent lies from -4 to 5
// and in exponent form otherwise: 0.0002, 3, 1e-05, 1e+06.
std::string shortestNumber(double v);

// A JSON number in plain decimal form with the digits it was written with and no exponent:
// 1e-05 gives 0.00001, 1.50 gives 1.5, 12345678901234567890 stays whole. A literal whose
// exponent would spell out more than a thousand zeros is kept as written.
std::string plainNumber(const json::Any& number);

// The default text form of a JSON value: a text unchanged; true and false; null as "<nil>"; a
// number as shortestNumber of its value; a list as "[a b]"; a table as "map[k:v k:v]" in
// ascending key order.
std::string defaultText(const json::Any& v);

}  // namespace vexa::optimize::runview
