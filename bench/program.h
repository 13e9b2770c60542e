// The benchmarks that run the built program: where it is, and starting it (or any program)
// with a given environment and its standard streams on files.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vexa::bench {

// VEXA_BINARY when set (scripts/bench.sh sets it), else the program of this build.
inline std::string Binary() {
  const char* env = std::getenv("VEXA_BINARY");
  return env != nullptr && *env != '\0' ? env : VEXA_BINARY_DEFAULT;
}

// Starts `args` (args[0] a path) with exactly `env`, standard input from /dev/null and
// standard output and error written to the files `out` and `err` ("/dev/null" discards).
// -1 when it cannot be started.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& out, const std::string& err) {
  std::vector<std::string> argText = args, envText = env;
  std::vector<char*> argv, envp;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace vexa::bench
