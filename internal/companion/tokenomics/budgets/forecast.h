// The month-end forecast of one scope's spend: a weekday-corrected daily level, its
// day-to-day variation, the expected spend of each remaining day, a point with an 80% range
// and one sentence saying how it was made.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexa::companion::tokenomics::budgets {

using Time = std::chrono::system_clock::time_point;

struct Day {
  Time Date;                    // the UTC midnight that starts the day
  std::optional<double> Value;  // absent: the day had traffic and none of it was priced
};

// Factors by UTC weekday, Sunday first.
using Weights = std::array<double, 7>;
inline constexpr Weights EvenWeights = {1, 1, 1, 1, 1, 1, 1};

struct ProjectionInput {
  std::vector<Day> days;  // consecutive, oldest first, ending the day before the assessed one
  Weights weights = EvenWeights;
  double burn = 0;  // month to date, unrounded
  Time start, end, until;
  std::optional<Time> rebase;
  std::string reason;
  std::optional<Time> next;
};

struct PathDay {
  Time Day;
  double Point = 0, Low = 0, High = 0;
};

struct Projection {
  std::string basis = "linear";  // "linear", "sigma" or "backtest"
  int days = 0;                  // history days that have a value
  std::optional<Time> rebase;
  std::string reason;
  std::optional<Time> straddled;
  std::optional<Time> next;
  double level = 0, point = 0, low = 0, high = 0;
  std::vector<PathDay> path;

  std::string Basis() const;
};

std::pair<Weights, bool> WeekdayWeights(const std::vector<Day>& days);
Projection Project(const ProjectionInput& in);

// The 0.9 quantile of Student's t distribution with `df` degrees of freedom.
double T80(double df);
// The UTC weekday of an instant, Sunday = 0.
int WeekdayOf(Time t);
// "October 5".
std::string MonthDay(Time t);
// "October"; `month` from 1 to 12.
const char* MonthName(unsigned month);

}  // namespace vexa::companion::tokenomics::budgets
