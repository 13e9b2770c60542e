#include "optimize-cli/internal/command/listtable.h"

#include "internal/base/format.h"
#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/printer/styles.h"

namespace vexa::optimize::command {

namespace listtable_detail {

printer::Table Keep(std::vector<std::string> headers, const std::vector<bool>& sparse,
                    std::vector<std::vector<std::string>> cells, std::string_view empty) {
  auto value = [](const std::string& cell) { return !cell.empty() && cell != cells::kDash; };
  std::vector<size_t> kept;
  printer::Table table;
  for (size_t col = 0; col < headers.size(); ++col) {
    if (sparse[col]) {
      bool any = false;
      for (const auto& row : cells) any = any || value(row[col]);
      if (!any) continue;
    }
    kept.push_back(col);
    table.Headers.push_back(std::move(headers[col]));
  }
  for (auto& row : cells) {
    std::vector<std::string>& line = table.Rows.emplace_back();
    for (size_t col : kept) {
      line.push_back(sparse[col] ? cells::Dash(row[col]) : std::move(row[col]));
    }
  }
  table.Empty = std::string(empty);
  return table;
}

}  // namespace listtable_detail

std::string Lasted(UnixTime started, std::optional<UnixTime> finished, bool ended) {
  if (cells::Unset(started)) return "";
  if (finished) return cells::Elapsed(cells::Span(started, *finished));
  if (ended) return "";
  return cells::Elapsed(cells::Span(started, cells::Now()));
}

std::string HoursCell(std::optional<double> hours, bool approximate) {
  if (!hours) return std::string(cells::kDash);
  return Sprintf(approximate ? "~%.2f" : "%.2f", *hours);
}

std::string QueueCell(int position, int64_t waited_ms) {
  if (position <= 0) return "";
  return Sprintf("#%d, %s", position, cells::Elapsed(cells::Millis(waited_ms)));
}

std::string AboutCell(const Env& env, std::string_view text) {
  constexpr int kAboutWidth = 40;
  if (env.Print.Wide()) return cells::Dash(text);
  return cells::Dash(printer::Truncate(text, kAboutWidth));
}

}  // namespace vexa::optimize::command
