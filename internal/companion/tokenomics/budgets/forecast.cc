#include "internal/companion/tokenomics/budgets/forecast.h"

#include <algorithm>
#include <cmath>

#include "internal/base/format.h"

namespace vexa::companion::tokenomics::budgets {

namespace {

using std::chrono::days;
using std::chrono::hours;

constexpr size_t kWeightDays = 28;
constexpr size_t kTail = 7;
constexpr size_t kBacktestDays = 56;
// The mean squared error of a one-week level overstates the spread by about 8/7.
constexpr double kBacktestDivisor = 1.1428571428571428;

double HoursBetween(Time a, Time b) {
  return std::chrono::duration<double, std::ratio<3600>>(b - a).count();
}

double SafeDiv(double a, double b) { return b == 0 ? 0 : a / b; }

std::pair<double, int> LevelOf(const std::vector<Day>& days, const Weights& w) {
  double sum = 0;
  int n = 0;
  for (const auto& d : days) {
    double weight = w[WeekdayOf(d.Date)];
    if (!d.Value || weight <= 0) continue;
    sum += *d.Value / weight;
    ++n;
  }
  if (n == 0) return {0, 0};
  return {sum / n, n};
}

struct Level {
  double level = 0;
  int count = 0;
  bool rebased = false;
  std::vector<Day> tail;
};

Level LevelOver(const std::vector<Day>& days, std::optional<Time> rebase, const Weights& w) {
  Level out;
  size_t from = days.size() > kTail ? days.size() - kTail : 0;
  out.tail.assign(days.begin() + static_cast<long>(from), days.end());
  if (rebase) {
    Time midnight = std::chrono::floor<std::chrono::days>(*rebase);
    size_t i = 0;
    while (i < out.tail.size() && out.tail[i].Date < midnight) ++i;
    if (i > 0 && out.tail.size() - i >= 3) {
      std::vector<Day> since(out.tail.begin() + static_cast<long>(i), out.tail.end());
      std::tie(out.level, out.count) = LevelOf(since, w);
      out.rebased = true;
      return out;
    }
  }
  std::tie(out.level, out.count) = LevelOf(out.tail, w);
  return out;
}

struct Variation {
  double sigma = 0;
  double df = 0;
  bool ok = false;
};

Variation SigmaVariation(const std::vector<Day>& days, double level, const Weights& w) {
  if (level <= 0) return {};
  double sum = 0;
  int m = 0;
  for (const auto& d : days) {
    if (!d.Value) continue;
    double e = w[WeekdayOf(d.Date)] * level;
    if (e <= 0) continue;
    double r = *d.Value / e - 1;
    sum += r * r;
    ++m;
  }
  if (m < 2) return {};
  return {std::sqrt(sum / (m - 1)), static_cast<double>(m - 1), true};
}

std::vector<double> BacktestErrors(const std::vector<Day>& days, bool learned_only) {
  std::vector<double> errors;
  size_t count = days.size();
  size_t first = std::max<size_t>(kTail, count > kBacktestDays ? count - kBacktestDays : 0);
  for (size_t i = first; i < count; ++i) {
    if (!days[i].Value) continue;
    std::vector<Day> before(days.begin(), days.begin() + static_cast<long>(i));
    auto [w, ok] = WeekdayWeights(before);
    if (learned_only && !ok) continue;
    std::vector<Day> week(days.begin() + static_cast<long>(i - kTail),
                          days.begin() + static_cast<long>(i));
    double prediction = LevelOf(week, w).first * w[WeekdayOf(days[i].Date)];
    if (prediction > 0) errors.push_back(*days[i].Value / prediction - 1);
  }
  return errors;
}

Variation BacktestVariation(const std::vector<double>& errors) {
  if (errors.size() < 7) return {};
  double sum = 0;
  for (double e : errors) sum += e * e;
  double n = static_cast<double>(errors.size());
  return {std::sqrt((sum / n) / kBacktestDivisor), n - 1, true};
}

// The regularised incomplete beta function by its continued fraction.
double BetaFraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300;
  double qab = a + b, qap = a + 1, qam = a - 1;
  double c = 1, d = 1 - qab * x / qap;
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 300; ++m) {
    double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < 1e-15) break;
  }
  return h;
}

double IncompleteBeta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) +
                          b * std::log(1 - x));
  if (x < (a + 1) / (a + b + 2)) return front * BetaFraction(a, b, x) / a;
  return 1 - front * BetaFraction(b, a, 1 - x) / b;
}

// P(T <= t) for t >= 0.
double TCdf(double t, double df) {
  return 1 - 0.5 * IncompleteBeta(df / 2, 0.5, df / (df + t * t));
}

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

}  // namespace

int WeekdayOf(Time t) {
  auto d = std::chrono::floor<days>(t).time_since_epoch().count();
  // 1 January 1970 was a Thursday.
  return static_cast<int>(((d + 4) % 7 + 7) % 7);
}

const char* MonthName(unsigned month) {
  return month >= 1 && month <= 12 ? kMonths[month - 1] : "";
}

std::string MonthDay(Time t) {
  std::chrono::year_month_day ymd{std::chrono::floor<days>(t)};
  return Sprintf("%s %d", MonthName(static_cast<unsigned>(ymd.month())),
                 static_cast<unsigned>(ymd.day()));
}

double T80(double df) {
  if (!(df > 0)) return 0;
  double lo = 0, hi = 4;
  while (TCdf(hi, df) < 0.9 && hi < 1e6) hi *= 2;
  for (int i = 0; i < 200 && hi - lo > 1e-13; ++i) {
    double mid = (lo + hi) / 2;
    (TCdf(mid, df) < 0.9 ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

std::pair<Weights, bool> WeekdayWeights(const std::vector<Day>& days) {
  if (days.size() < kWeightDays) return {EvenWeights, false};
  std::array<double, 7> sum{};
  std::array<int, 7> count{};
  double total = 0;
  for (size_t i = days.size() - kWeightDays; i < days.size(); ++i) {
    if (!days[i].Value) return {EvenWeights, false};
    int wd = WeekdayOf(days[i].Date);
    sum[wd] += *days[i].Value;
    ++count[wd];
    total += *days[i].Value;
  }
  double mean = total / kWeightDays;
  if (mean <= 0) return {EvenWeights, false};
  Weights w;
  for (int d = 0; d < 7; ++d) w[d] = count[d] == 0 ? 1 : (sum[d] / count[d]) / mean;
  return {w, true};
}

Projection Project(const ProjectionInput& in) {
  Projection p;
  for (const auto& d : in.days) {
    if (d.Value) ++p.days;
  }
  Level level = LevelOver(in.days, in.rebase, in.weights);
  p.level = level.level;
  if (level.rebased) {
    p.rebase = in.rebase;
    p.reason = in.reason;
  } else if (in.rebase && !level.tail.empty() && *in.rebase > level.tail.front().Date) {
    p.straddled = in.rebase;
    p.reason = in.reason;
  }
  p.next = in.next;

  Variation v;
  if (p.days >= 7) {
    p.basis = "sigma";
    v = SigmaVariation(in.days, level.level, in.weights);
  }
  if (p.days >= 14) {
    auto b = BacktestVariation(BacktestErrors(in.days, in.weights != EvenWeights));
    if (b.ok) {
      p.basis = "backtest";
      v = b;
    }
  }

  Weights w = in.weights;
  double rate = level.level;
  if (p.basis == "linear") {
    w = EvenWeights;
    rate = in.burn / std::max(HoursBetween(in.start, in.until) / 24, 1.0 / 24);
  }
  int g = static_cast<int>(std::lround(HoursBetween(in.start, in.end) / 24));
  int f = in.until > in.start ? static_cast<int>(HoursBetween(in.start, in.until) / 24) : 0;
  double t80 = v.ok ? T80(v.df) : 0;
  double total = 0, squares = 0;
  for (int d = f; d < g; ++d) {
    Time day = in.start + days(d);
    double fraction = day >= in.until ? 1 : 1 - HoursBetween(day, in.until) / 24;
    fraction = std::clamp(fraction, 0.0, 1.0);
    double expect = fraction * w[WeekdayOf(day + hours(12))] * rate;
    total += expect;
    squares += expect * expect;
    double half = v.ok && level.count > 0
                      ? std::sqrt(SafeDiv(total * total, level.count) + squares) * t80 * v.sigma
                      : 0;
    PathDay pd;
    pd.Day = day;
    pd.Point = in.burn + total;
    pd.Low = std::max(pd.Point - half, in.burn);
    pd.High = pd.Point + half;
    p.path.push_back(pd);
  }
  if (p.path.empty()) {
    p.point = p.low = p.high = in.burn;
  } else {
    p.point = p.path.back().Point;
    p.low = p.path.back().Low;
    p.high = p.path.back().High;
  }
  return p;
}

std::string Projection::Basis() const {
  std::string s;
  if (basis == "sigma") {
    s = Sprintf("Estimated; 80%% range from %d days of day-to-day variation", days);
  } else if (basis == "backtest") {
    s = days < static_cast<int>(kBacktestDays)
            ? Sprintf("Estimated; 80%% range, backtested over %d days", days)
            : std::string("Estimated; 80% range, backtested over eight weeks");
  } else {
    s = "Estimated; linear projection, fewer than seven days of history";
  }
  auto because = [this] { return reason.empty() ? std::string() : ", when " + reason; };
  if (rebase) s += "; re-based on " + MonthDay(*rebase) + because();
  if (straddled) {
    s += "; the level includes days from before the change on " + MonthDay(*straddled) +
         because() + ", too few days since to re-base on";
  }
  if (next) s += "; rates change on " + MonthDay(*next) + ", which the forecast does not apply";
  return s;
}

}  // namespace vexa::companion::tokenomics::budgets
