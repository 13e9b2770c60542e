// Tables the experiments area shares, each built on first use: the pattern of experiment ids,
// the trailing day count of a sample's text, the capture tag behind each segment header, and
// the notes on parts of answers this build does not serve.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/companion/tokenomics/kit/kit.h"

namespace vexa::companion::experiments {

// "exp-", the creation date, the use case in lower-case words joined by hyphens, and a
// running number. It holds no "/" and no "..", so an id can name a folder.
std::string_view idPattern();
bool MatchesIDPattern(std::string_view id);
// At most this long, and matching the pattern: the store accepts no other ids.
inline constexpr size_t kMaxIDLength = 64;
bool ValidID(std::string_view id);

// ", N day" or ", N days" at the end of a sample's text: where it starts, when present.
std::string_view sampleDays();
std::optional<size_t> TrailingDays(std::string_view sample);

// The capture tag behind each segment header: tag -> header.
const std::map<std::string, std::string>& segmentTags();

// Notes on parts this build does not serve, each one entry under "unavailable".
using Note = std::map<std::string, tokenomics::kit::Unavailable>;
const Note& noSplit();
const Note& noTags();
const Note& noJudge();
const Note& noReplay();

}  // namespace vexa::companion::experiments
