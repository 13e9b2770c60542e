// Comparing release version texts ("3.0.85" against "3.1").
#pragma once

#include <string_view>

namespace vexa {

// True when version `a` is newer than `b`, part by part at the dots: parts that are both
// numbers compare as numbers, others byte-wise; on a tie of the shared parts the one with more
// parts is newer.
bool IsNewerVersion(std::string_view a, std::string_view b);

}  // namespace vexa
