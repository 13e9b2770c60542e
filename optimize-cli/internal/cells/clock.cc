#include <utility>

#include "optimize-cli/internal/cells/cells.h"

namespace vexa::optimize::cells {
namespace {

Clock& Current() {
  static Clock clock;
  return clock;
}

}  // namespace

UnixTime Now() {
  if (const Clock& c = Current()) return c();
  return ToUnixTime(std::chrono::system_clock::now());
}

ClockOverride::ClockOverride(Clock clock) : previous_(std::exchange(Current(), std::move(clock))) {}
ClockOverride::ClockOverride(UnixTime fixed) : ClockOverride(Clock([fixed] { return fixed; })) {}
ClockOverride::~ClockOverride() { Current() = std::move(previous_); }

}  // namespace vexa::optimize::cells
