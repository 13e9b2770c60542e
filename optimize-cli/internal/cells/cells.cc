#include "optimize-cli/internal/cells/cells.h"

#include <re2/re2.h>

#include <limits>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::optimize::cells {
namespace {

using std::chrono::nanoseconds;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

nanoseconds Saturated(__int128 ns) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (ns > kMax) return nanoseconds(kMax);
  if (ns < kMin) return nanoseconds(kMin);
  return nanoseconds(static_cast<int64_t>(ns));
}

// Built on first use and kept; RE2 matches are safe from several threads.
const RE2& UUIDShapeRE() {
  static const RE2 re("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  return re;
}
const RE2& IDsRE() {
  static const RE2 re(
      "sha256:[0-9a-f]+|\\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\b|"
      "\\b[0-9a-f]{32,}\\b");
  return re;
}
const RE2& InstantsRE() {
  static const RE2 re("\\b\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d+)?)?Z\\b");
  return re;
}

// Every match of `re` in `text` replaced by `replace` of it. Matching runs over the whole
// text from each position, so word boundaries see the characters around a match.
template <typename F>
std::string ReplaceAll(std::string_view text, const RE2& re, F replace) {
  std::string out;
  size_t pos = 0;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  while (pos <= text.size() &&
         re.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t start = static_cast<size_t>(m.data() - text.data());
    out.append(text.substr(pos, start - pos));
    out += replace(std::string_view(m.data(), m.size()));
    pos = start + m.size();
    if (m.empty()) {
      if (pos < text.size()) out += text[pos];
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::vector<std::string> AllMatches(std::string_view text, const RE2& re) {
  std::vector<std::string> found;
  ReplaceAll(text, re, [&](std::string_view m) {
    found.emplace_back(m);
    return std::string();
  });
  return found;
}

bool LowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

nanoseconds Span(UnixTime a, UnixTime b) {
  __int128 ns = static_cast<__int128>(b.seconds - a.seconds) * kNanosPerSecond +
                (static_cast<int64_t>(b.nanos) - a.nanos);
  return Saturated(ns);
}

nanoseconds Millis(int64_t ms) { return Saturated(static_cast<__int128>(ms) * 1'000'000); }

bool Unset(UnixTime t) { return t.seconds <= 0; }

std::string HumanDuration(nanoseconds d) {
  using namespace std::chrono;
  const int64_t s = duration_cast<seconds>(d).count();
  if (s < -1) return "<invalid>";
  if (s < 0) return "0s";
  if (s < 120) return Sprintf("%ds", s);
  const int64_t m = duration_cast<minutes>(d).count();
  const int64_t h = duration_cast<hours>(d).count();
  const int64_t days = h / 24;
  if (m < 10) {
    const int64_t rest = s - 60 * m;
    return rest == 0 ? Sprintf("%dm", m) : Sprintf("%dm%ds", m, rest);
  }
  if (m < 180) return Sprintf("%dm", m);
  if (h < 8) return m % 60 == 0 ? Sprintf("%dh", h) : Sprintf("%dh%dm", h, m % 60);
  if (h < 48) return Sprintf("%dh", h);
  if (h < 192) return h % 24 == 0 ? Sprintf("%dd", days) : Sprintf("%dd%dh", days, h % 24);
  if (h < 17520) return Sprintf("%dd", days);
  if (h < 70080) {
    return days % 365 == 0 ? Sprintf("%dy", h / 8760) : Sprintf("%dy%dd", h / 8760, days % 365);
  }
  return Sprintf("%dy", h / 8760);
}

std::string Since(UnixTime t) {
  if (Unset(t)) return "";
  return HumanDuration(Span(t, Now())) + " ago";
}

nanoseconds Until(UnixTime t) { return Span(Now(), t); }

std::string Elapsed(nanoseconds d) {
  int64_t s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 0) s = 0;
  if (s == 0) return "<1s";
  if (s < 60) return Sprintf("%ds", s);
  if (s >= 3600) return Sprintf("%dh%02dm", s / 3600, (s % 3600) / 60);
  return Sprintf("%dm%02ds", s / 60, s % 60);
}

std::string Utc(UnixTime t) {
  // "YYYY-MM-DDThh:mm:ssZ" → "YYYY-MM-DD hh:mmZ"
  std::string full = FormatRFC3339(UnixTime{t.seconds, 0});
  size_t tee = full.find('T');
  if (tee == std::string::npos || full.size() < tee + 6) return full;
  return full.substr(0, tee) + " " + full.substr(tee + 1, 5) + "Z";
}

bool IsUUIDShape(std::string_view text) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), UUIDShapeRE());
}
std::vector<std::string> IDsInText(std::string_view text) { return AllMatches(text, IDsRE()); }
std::vector<std::string> InstantsInText(std::string_view text) {
  return AllMatches(text, InstantsRE());
}

std::string ShortID(std::string_view id) {
  if (id.empty()) return std::string(kDash);
  if (IsUUIDShape(id)) {
    return std::string(id.substr(0, 8));
  }
  if (id.size() >= 32) {
    bool hex = true;
    for (char c : id) hex = hex && LowerHex(c);
    if (hex) return std::string(id.substr(0, 12));
  }
  return std::string(id);
}

std::string Readable(std::string_view text) {
  std::string ids = ReplaceAll(text, IDsRE(), [](std::string_view m) {
    if (m.starts_with("sha256:")) return std::string(m);
    return ShortID(m);
  });
  return ReplaceAll(ids, InstantsRE(), [](std::string_view m) {
    auto t = ParseRFC3339Unix(m);
    if (!t.ok()) return std::string(m);
    return Utc(*t);
  });
}

std::string Sentence(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (char c : word) {
    if (c == '_') {
      out += ' ';
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string PhaseLabel(std::string_view phase, printer::Styles styles) {
  return styles.Phase(phase, Sentence(phase));
}

std::string PhaseColumn(std::string_view phase, printer::Styles styles) {
  constexpr int kWidth = 19;
  std::string form = Sentence(phase);
  int pad = kWidth - printer::VisibleWidth(form);
  std::string out = styles.Phase(phase, form);
  if (pad > 0) out.append(static_cast<size_t>(pad), ' ');
  return out;
}

std::string Dash(std::string_view text) {
  return text.empty() ? std::string(kDash) : std::string(text);
}

std::string ImagesCell(int64_t count) {
  return count == 0 ? std::string(kDash) : Sprintf("%d", count);
}

std::string ToolsCell(std::optional<int64_t> count) {
  if (!count) return "not counted";
  if (*count == 0) return std::string(kDash);
  return Sprintf("%d item(s)", *count);
}

std::string PipelineStageLine(std::string_view pipeline, std::string_view stage,
                              printer::Styles styles) {
  if (pipeline.empty()) return "";
  return Sprintf("%s, stage %s", styles.Reference(pipeline), stage);
}

std::string FirstNamed(const std::vector<std::string>& names, int n) {
  auto join = [&](size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) out += ", ";
      out += names[i];
    }
    return out;
  };
  if (n < 1) n = 1;
  if (names.size() <= static_cast<size_t>(n)) return join(names.size());
  return Sprintf("%s and %d more", join(static_cast<size_t>(n)),
                 static_cast<int64_t>(names.size()) - n);
}

}  // namespace vexa::optimize::cells
