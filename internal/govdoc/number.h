// Decimal texts read as doubles, shared by the JSON and YAML readers.
#pragma once

#include <optional>
#include <string_view>

namespace vexa::govdoc::detail {

// The nearest double of a decimal text with an optional sign ("-1.5e3", "+.5", "1."). A text
// beyond the range of doubles gives the infinity of its sign, one too small zero; a text that
// is not wholly a number gives nothing.
std::optional<double> parseDecimal(std::string_view text);

}  // namespace vexa::govdoc::detail
