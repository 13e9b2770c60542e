// Start-up cost of the program as a user pays it: a whole process run of `vexa --version`
// and `vexa --help`, output discarded. Nothing heavy may be initialised before a command
// needs it, so these stay in the low milliseconds.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string Binary() {
  const char* env = std::getenv("VEXA_BINARY");
  return env != nullptr && *env != '\0' ? env : VEXA_BINARY_DEFAULT;
}

void RunOnce(benchmark::State& state, const std::vector<std::string>& args) {
  std::string bin = Binary();
  std::vector<char*> argv;
  argv.push_back(bin.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    state.SkipWithError("cannot start the program");
  } else {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("program failed");
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_Version(benchmark::State& state) {
  for (auto _ : state) RunOnce(state, {"--version"});
}
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Help(benchmark::State& state) {
  for (auto _ : state) RunOnce(state, {"--help"});
}
BENCHMARK(BM_Help)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
