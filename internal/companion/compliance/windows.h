// Freshness windows: how long a verdict stays fresh after it was observed, in ISO 8601
// duration form ("P30D", "PT12H", "P1M2W") or the short "<= 30 days"; where a contract row's
// definition declares one; and the defaults of each environment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/timefmt.h"

namespace vexa::companion::compliance {

struct window {
  std::string text;
  int64_t years = 0, months = 0, days = 0;  // weeks are folded into days
  int64_t clock = 0;                         // hours, minutes and seconds, in seconds

  // `t` plus the window: the calendar parts in `t`'s own zone offset, then the clock.
  UnixTime after(ZonedTime t) const;
};

// A window from a JSON text value (given as the decoded string); none for anything that is not
// one. Numbers beyond a billion in any part are not taken, so that no sum can overflow.
std::optional<window> parseWindow(std::string_view text);

// The window a row's definition (JSON) declares: the gate's own, else the shortest of its
// evidence requirements; none otherwise.
std::optional<window> declaredWindow(const std::string& definition);

// The window of an environment when the control declares none; the empty window for an
// environment without a default.
const window& defaultWindow(const std::string& environment);

}  // namespace vexa::companion::compliance
