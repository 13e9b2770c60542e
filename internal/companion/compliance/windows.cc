// Reading, adding and comparing freshness windows.
#include "internal/companion/compliance/windows.h"

#include <re2/re2.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace vexa::companion::compliance {
namespace windows_impl {

constexpr int64_t kMaxPart = 1000000000;

RE2::Options quiet() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

const RE2& atMost() {
  static const RE2 re(R"((?i)^<=\s*(\d+)\s*(day|week|month|year)s?\b)", quiet());
  return re;
}

const RE2& isoDuration() {
  static const RE2 re(R"(^P(?:(\d+)Y)?(?:(\d+)M)?(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$)",
                      quiet());
  return re;
}

// An optional decimal part: 0 when absent, false when it is too large.
bool part(const std::string& digits, int64_t* out) {
  *out = 0;
  if (digits.empty()) return true;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
  return res.ec == std::errc() && *out <= kMaxPart;
}

// The reference instant windows are measured from when they are compared.
constexpr ZonedTime kReference{UnixTime{946684800, 0}, 0};  // 2000-01-01T00:00:00Z

std::optional<window> fromJSON(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return parseWindow(value->get<std::string>());
}

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace windows_impl

UnixTime window::after(ZonedTime t) const {
  ZonedTime shifted{AddDate(t, years, months, days), t.offset_seconds};
  return AddTime(shifted.instant, clock);
}

std::optional<window> parseWindow(std::string_view text) {
  namespace wi = windows_impl;
  std::string s = text::ToUpper(text::TrimSpace(text));
  std::string number, unit;
  if (RE2::PartialMatch(s, wi::atMost(), &number, &unit)) {
    const char letter = unit[0] == 'D' ? 'D' : unit[0] == 'W' ? 'W' : unit[0] == 'M' ? 'M' : 'Y';
    s = "P" + number + letter;
  }
  std::string y, mo, wk, d, h, mi, sec;
  if (!RE2::FullMatch(s, wi::isoDuration(), &y, &mo, &wk, &d, &h, &mi, &sec)) return std::nullopt;
  if ((y + mo + wk + d + h + mi + sec).empty()) return std::nullopt;
  window w;
  int64_t weeks = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
  if (!wi::part(y, &w.years) || !wi::part(mo, &w.months) || !wi::part(wk, &weeks) || !wi::part(d, &days) ||
      !wi::part(h, &hours) || !wi::part(mi, &minutes) || !wi::part(sec, &seconds)) {
    return std::nullopt;
  }
  w.text = s;
  w.days = days + 7 * weeks;
  w.clock = hours * 3600 + minutes * 60 + seconds;
  return w;
}

std::optional<window> declaredWindow(const std::string& definition) {
  namespace wi = windows_impl;
  auto doc = nlohmann::json::parse(definition, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  const nlohmann::json* runtime = wi::member(doc, "vexa_runtime");
  if (runtime == nullptr) return std::nullopt;
  if (const nlohmann::json* gate = wi::member(*runtime, "gate_config")) {
    if (auto w = wi::fromJSON(wi::member(*gate, "freshness_window"))) return w;
  }
  std::optional<window> shortest;
  const nlohmann::json* required = wi::member(*runtime, "evidence_required");
  if (required == nullptr || !required->is_array()) return std::nullopt;
  for (const auto& item : *required) {
    auto w = wi::fromJSON(wi::member(item, "freshness"));
    if (!w) continue;
    // Only a strictly shorter window replaces the one held, so the first of equals stays.
    if (!shortest || w->after(wi::kReference) < shortest->after(wi::kReference)) shortest = w;
  }
  return shortest;
}

const window& defaultWindow(const std::string& environment) {
  static const std::map<std::string, window> defaults = [] {
    std::map<std::string, window> out;
    for (auto [env, text] : {std::pair{"production", "P7D"}, {"pre-production", "P30D"}, {"documents", "P12M"}}) {
      auto w = parseWindow(text);
      if (!w) {
        std::fprintf(stderr, "not a freshness window: %s\n", text);
        std::abort();
      }
      out[env] = *w;
    }
    return out;
  }();
  static const window none;
  auto it = defaults.find(environment);
  return it == defaults.end() ? none : it->second;
}

}  // namespace vexa::companion::compliance
