// Yes/no and one-line questions on the terminal, and the time values that --from and --to
// flags take.
#include "internal/cliutil/terminal.h"

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"

namespace vexa::cliutil {

namespace terminal_detail {

constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

// One line with its line feed; `eof` is set when the input ended first.
Result<std::string> ReadLine(std::FILE* in, bool& eof) {
  std::string line;
  eof = false;
  for (;;) {
    int ch = std::fgetc(in);
    if (ch == EOF) {
      if (std::ferror(in)) return Error("read error");
      eof = true;
      return line;
    }
    line += static_cast<char>(ch);
    if (ch == '\n') return line;
  }
}

}  // namespace terminal_detail

Result<bool> askForConfirmation(std::FILE* in, std::FILE* out, std::string_view question, bool defaultYes) {
  namespace d = terminal_detail;
  std::string prompt = std::string(d::kRed) + std::string(question) + " " + (defaultYes ? "[Y/n]" : "[y/N]") +
                       std::string(d::kReset) + ": ";
  std::fputs(prompt.c_str(), out);
  std::fflush(out);
  bool eof = false;
  VEXA_TRY(std::string line, d::ReadLine(in, eof));
  // The answer counts only when the line was ended: the end of input is a failed read.
  if (eof) return Error("EOF");
  std::string answer = text::ToLower(text::TrimSpace(line));
  if (answer.empty()) return defaultYes;
  if (answer == "y" || answer == "yes") return true;
  if (answer == "n" || answer == "no") return false;
  return Error("invalid input: please enter 'y' or 'n'");
}

Result<std::string> askForLine(std::FILE* in, std::FILE* out, std::string_view question, std::string_view defaultText) {
  namespace d = terminal_detail;
  std::string prompt = std::string(d::kRed) + std::string(question) + std::string(d::kReset) + ": ";
  if (std::fputs(prompt.c_str(), out) < 0) return Error("write error");
  std::fflush(out);
  bool eof = false;
  VEXA_TRY(std::string line, d::ReadLine(in, eof));
  if (eof && line.empty()) return Error("EOF");
  std::string_view trimmed = text::TrimSpace(line);
  if (trimmed.empty()) return std::string(defaultText);
  return std::string(trimmed);
}

Result<bool> AskForConfirmation(std::string_view question, bool defaultYes) {
  return askForConfirmation(stdin, stdout, question, defaultYes);
}

Result<std::string> AskForLine(std::string_view question, std::string_view defaultText) {
  return askForLine(stdin, stdout, question, defaultText);
}

Result<TimePoint> ParseTimeValue(std::string_view value, TimePoint now) {
  if (value.empty()) return Error("empty time value");
  if (value == "now") return now;
  if (auto t = ParseRFC3339(value); t.ok()) return *t;
  if (auto d = ParseDuration(value); d.ok()) {
    if (d->count() < 0) {
      return Errorf("invalid time value %q: duration must be positive (interpreted as time ago)", value);
    }
    return now - std::chrono::duration_cast<TimePoint::duration>(*d);
  }
  return Errorf("invalid time value %q: expected RFC3339 timestamp, duration (e.g. 1h, 24h), or 'now'", value);
}

Result<std::pair<TimePoint, TimePoint>> ResolveTimeRange(std::string_view from, std::string_view to,
                                                         std::chrono::nanoseconds span, TimePoint now) {
  TimePoint end = now;
  if (!to.empty()) {
    auto t = ParseTimeValue(to, now);
    if (!t.ok()) return Errorf("--to: %w", t.error());
    end = *t;
  }
  TimePoint start = end - std::chrono::duration_cast<TimePoint::duration>(span);
  if (!from.empty()) {
    auto f = ParseTimeValue(from, now);
    if (!f.ok()) return Errorf("--from: %w", f.error());
    start = *f;
  }
  if (!(start < end)) {
    return Errorf("--from must be earlier than --to (from=%s, to=%s)", FormatRFC3339(start), FormatRFC3339(end));
  }
  return std::make_pair(start, end);
}

}  // namespace vexa::cliutil
