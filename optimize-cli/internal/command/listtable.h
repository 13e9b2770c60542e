// The column tables every optimisation listing prints its rows as: a listing describes its
// columns once, and ListTable leaves out the wide-only ones outside -o wide and the sparse ones
// that no row fills. Beside it, the cells several listings share.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/timefmt.h"
#include "optimize-cli/internal/command/command.h"
#include "optimize-cli/internal/printer/printer.h"

namespace vexa::optimize::command {

template <typename T>
struct Column {
  std::string header;
  // Called for every row of a shown column (also a sparse one dropped afterwards), so it must
  // have no effect that matters.
  std::function<std::string(const T&)> cell;
  // Shown only with -o wide.
  bool wide = false;
  // Dropped when no row has a value; its empty cells show the dash.
  bool sparse = false;
};

namespace listtable_detail {
// The table of the shown columns' cells, sparse columns without a value dropped.
printer::Table Keep(std::vector<std::string> headers, const std::vector<bool>& sparse,
                    std::vector<std::vector<std::string>> cells, std::string_view empty);
}  // namespace listtable_detail

template <typename T>
printer::Table ListTable(const Env& env, const std::vector<Column<T>>& columns,
                         const std::vector<T>& rows, std::string_view empty) {
  const bool wide = env.Print.Wide();
  std::vector<const Column<T>*> shown;
  std::vector<std::string> headers;
  std::vector<bool> sparse;
  for (const Column<T>& c : columns) {
    if (c.wide && !wide) continue;
    shown.push_back(&c);
    headers.push_back(c.header);
    sparse.push_back(c.sparse);
  }
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const T& row : rows) {
    std::vector<std::string>& line = cells.emplace_back();
    for (const Column<T>* c : shown) line.push_back(c->cell(row));
  }
  return listtable_detail::Keep(std::move(headers), sparse, std::move(cells), empty);
}

// How long something ran: empty without a start or once it ended without a known finish.
std::string Lasted(UnixTime started, std::optional<UnixTime> finished, bool ended);
// "12.50", "~3.00" while approximate, "—" without hours.
std::string HoursCell(std::optional<double> hours, bool approximate);
// "#3, 1m30s", or "" when not queued.
std::string QueueCell(int position, int64_t waited_ms);
// A description cut to 40 columns, whole in wide output.
std::string AboutCell(const Env& env, std::string_view text);

}  // namespace vexa::optimize::command
