// Child processes for tests: the built program started with a throwaway HOME and its output in
// files, waiting for a line it prints, and stopping it so that nothing outlives the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace vexa::testsupport {

// The whole content of a file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Starts `argv` (argv[0] a path, or a name looked up on PATH) with standard input empty,
// standard output and error in the files `out` and `err`, and the inherited environment with
// `env` set on top.
pid_t SpawnToFiles(const std::vector<std::string>& argv, const std::string& out,
                   const std::string& err,
                   const std::vector<std::pair<std::string, std::string>>& env = {});

// Starts `argv` (argv[0] a path) with standard input empty and standard output and error in
// the files `out` and `err`. The inherited environment gets HOME=`home`, the release check off,
// no colours and a container engine address that leads nowhere, then `env` on top.
pid_t SpawnWithHome(const std::vector<std::string>& argv, const std::string& home,
                    const std::string& out, const std::string& err,
                    const std::vector<std::pair<std::string, std::string>>& env = {});

// Waits up to 30 seconds for `want` to appear in the file `out` that the child `pid` writes.
// False when it did not; `*exited` (when given) tells whether that was because the child ended,
// in which case it has been reaped.
bool WaitForOutput(pid_t pid, const std::string& out, const std::string& want,
                   bool* exited = nullptr);

// Asks the child to end (SIGTERM), gives it five seconds, then kills and reaps it.
void StopChild(pid_t pid);

}  // namespace vexa::testsupport
