// The access-check answer and its wait.
#include "optimize-cli/internal/accesscheck/accesscheck.h"

#include <charconv>
#include <thread>

namespace vexa::optimize::accesscheck {

std::function<void(std::chrono::nanoseconds)> Wait = [](std::chrono::nanoseconds d) {
  std::this_thread::sleep_for(d);
};

std::optional<std::chrono::seconds> Unchecked(int status, std::string_view body) {
  if (status != 503) return std::nullopt;
  constexpr std::string_view kStart = "could not check access";
  constexpr std::string_view kRetry = "Retry after ";
  constexpr std::string_view kUnit = " seconds";
  // "could not check access.*Retry after (\d+) seconds", `.` not crossing a line: from the
  // leftmost start, the last "Retry after N seconds" on the same line.
  for (size_t start = body.find(kStart); start != std::string_view::npos;
       start = body.find(kStart, start + 1)) {
    size_t end = body.find('\n', start);
    std::string_view line = body.substr(start + kStart.size(),
                                        end == std::string_view::npos ? std::string_view::npos
                                                                      : end - start - kStart.size());
    std::optional<std::string_view> digits;
    for (size_t at = line.find(kRetry); at != std::string_view::npos;
         at = line.find(kRetry, at + 1)) {
      size_t i = at + kRetry.size();
      size_t j = i;
      while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
      if (j > i && line.substr(j, kUnit.size()) == kUnit) digits = line.substr(i, j - i);
    }
    if (!digits) continue;
    int64_t n = 0;
    auto [p, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), n);
    if (ec != std::errc() || p != digits->data() + digits->size()) return std::nullopt;
    return std::chrono::seconds(n);
  }
  return std::nullopt;
}

}  // namespace vexa::optimize::accesscheck
