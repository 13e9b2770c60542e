// Fixed tables the optimisation commands read: the states, phases and media types they treat
// alike, and the patterns that recognise versions, identifiers and instants. All are constants
// or built on first use: nothing runs at program start.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::optimize::command {

template <std::size_t N>
using Words = std::array<std::string_view, N>;

template <std::size_t N>
constexpr bool In(const Words<N>& set, std::string_view word) {
  for (std::string_view w : set) {
    if (w == word) return true;
  }
  return false;
}

// Base-model selection states that refuse a selection.
inline constexpr Words<3> kSelectionRefused{"UNSUPPORTED", "UNAVAILABLE", "WITHDRAWN"};
inline constexpr Words<3> kImageTypes{"image/jpeg", "image/png", "image/webp"};
// Endpoint phases after which an endpoint serves nothing.
inline constexpr Words<2> kEndpointStopped{"FAILED", "TERMINATED"};
inline constexpr Words<4> kEndedStatuses{"COMPLETED", "STOPPED", "CANCELLED", "REFUSED"};
inline constexpr Words<3> kTerminalPhases{"COMPLETED", "FAILED", "CANCELLED"};
// Run phases before the first training step.
inline constexpr Words<6> kBeforeTheFirstStep{"CHECKING_LENGTHS", "TOKENIZING", "AWAITING_CAPACITY",
                                              "STARTING_JOB",     "QUEUED",     "PREPARING"};
// The characters that open a terminal control string after an escape, and their
// single-character forms.
inline constexpr std::string_view kStringIntroducers = "PX]^_";
inline constexpr std::array<char32_t, 5> kC1StringIntroducers{144, 152, 157, 158, 159};

// Line feed, carriage return, vertical tab, form feed and tab each turned into one space.
std::string CursorMoversToSpaces(std::string_view text);
// Terminal colour sequences (ESC "[" digits and semicolons "m") removed.
std::string WithoutColours(std::string_view text);

// "v" in either case and a number without a leading zero.
bool IsExactVersion(std::string_view text);
// A UUID in lower case.
bool IsUUIDShape(std::string_view text);
// A UUID in either letter case.
bool IsUUID(std::string_view text);
// 64 lower-case hexadecimal digits.
bool IsTrainerID(std::string_view text);
bool IsModelFileName(std::string_view text);
// Digests, UUIDs and long hexadecimal runs inside a text, in order.
std::vector<std::string> IDsInText(std::string_view text);
// UTC instants inside a text, in order.
std::vector<std::string> InstantsInText(std::string_view text);
// The alternation inside a backbone pattern "^(?:…)$", or none for any other text.
std::optional<std::string> BackboneOf(std::string_view pattern);

}  // namespace vexa::optimize::command
