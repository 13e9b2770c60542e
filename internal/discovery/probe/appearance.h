// The appearance probe: a signature of how one page of the running system looks (its
// elements, ids, landmarks, title and console errors), taken in a headless browser, or read
// from the markup the server sends when no browser can render it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/model/rule.h"
#include "internal/discovery/probe/target.h"

namespace vexa::discovery::probe {

// One heading, link, button, form control, form, navigation, main part or table.
struct Landmark {
  std::string kind;  // lower-case tag name
  std::string text;
  int64_t w = 0;
  int64_t h = 0;
};

struct AppearanceResult : model::ProbeResult {
  std::string path;
  std::string mode;  // "browser" or "markup"
  std::string title;
  int64_t bytes = 0;  // markup read (markup mode only)
  std::map<std::string, int64_t> tags;
  // Distinct ids in byte order; in markup mode absent (null) when none were found.
  std::optional<std::vector<std::string>> ids;
  int64_t distinct_tags = 0;
  std::vector<Landmark> landmarks;  // document order
  int64_t visible_landmarks = 0;
  std::vector<std::string> console_errors;  // each once, in the order first seen
  std::string gap;
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

// The whole render is bounded by this, inside the caller's context.
inline constexpr std::chrono::seconds kRenderLimit{45};

// The page at `path` in the browser (the environment's or the one found), or its markup when
// there is no browser or it fails; the gap then says why. Never fails.
AppearanceResult AppearanceOf(const Context& ctx, const model::Environment& env, const Target& target,
                              const std::string& path);
// The page at `address` rendered by `browser`; fails when the render does.
Result<AppearanceResult> AppearanceInBrowser(const Context& ctx, const std::string& browser,
                                             const std::string& address);
// The signature of the markup the server sends for `path`, read with the target's client
// directly (no hooks, no gate).
AppearanceResult Appearance(const Target& target, const std::string& path);

}  // namespace vexa::discovery::probe
