// Start-up cost of the program as a user pays it: whole process runs of `vexa --version`,
// `vexa --help` and a command that prints (`vexa config current-context`), output discarded.
// Each run is paired with a run of /bin/true in the same loop, so the figures that matter are
// ratios to a process that does nothing, measured under the same load: `ratio` is the median
// run of the command over the median run of /bin/true, and `peak_MiB` the largest resident
// size any run of the command reached. Nothing heavy may be initialised before a command needs
// it, so the ratios stay small.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/program.h"

extern char** environ;

namespace {

// A home of its own, so that no run reads or writes the user's files. The program sets up its
// configuration there on the first run, which is not measured.
const std::string& Home() {
  static const std::string home = [] {
    std::string dir = (std::filesystem::temp_directory_path() /
                       ("vexa-start-bench-" + std::to_string(::getpid())))
                          .string();
    std::filesystem::create_directories(dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Home(), ec);
    });
    return dir;
  }();
  return home;
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.rfind("HOME=", 0) == 0 || v.rfind("VEXA_", 0) == 0) continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + Home());
  return env;
}

struct Run {
  double ms = 0;
  long peakKiB = 0;
  bool ok = false;
};

// One whole run of `args`, output discarded: its wall time and peak resident size.
Run RunOnce(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Run run;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = vexa::bench::Spawn(args, env, "/dev/null", "/dev/null");
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each iteration runs /bin/true and then the command; the iteration's time is the command's.
void Paired(benchmark::State& state, const std::vector<std::string>& args) {
  std::vector<std::string> command = {vexa::bench::Binary()};
  command.insert(command.end(), args.begin(), args.end());
  const std::vector<std::string> env = Environment();
  std::vector<double> baseline, measured;
  long peak = 0;
  if (!RunOnce(command, env).ok) {
    state.SkipWithError("the program failed");
    return;
  }
  for (auto _ : state) {
    Run base = RunOnce({"/bin/true"}, env);
    Run run = RunOnce(command, env);
    if (!base.ok || !run.ok) {
      state.SkipWithError(!run.ok ? "the program failed" : "/bin/true failed");
      break;
    }
    baseline.push_back(base.ms);
    measured.push_back(run.ms);
    peak = std::max(peak, run.peakKiB);
    state.SetIterationTime(run.ms / 1000);
  }
  if (measured.empty()) return;
  double trueMs = Median(baseline);
  state.counters["true_ms"] = trueMs;
  state.counters["ratio"] = Median(measured) / trueMs;
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
}

// Thirty paired runs each: enough for stable medians, short enough to run every time.
constexpr int kRuns = 30;

void BM_Version(benchmark::State& state) { Paired(state, {"--version"}); }
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRuns);

void BM_Help(benchmark::State& state) { Paired(state, {"--help"}); }
BENCHMARK(BM_Help)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRuns);

void BM_ConfigCurrentContext(benchmark::State& state) { Paired(state, {"config", "current-context"}); }
BENCHMARK(BM_ConfigCurrentContext)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRuns);

}  // namespace
