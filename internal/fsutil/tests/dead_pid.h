// A process id that names no process, for the files a writer that is gone leaves behind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace vexa::fsutil::test_support {

// The id of a process that has ended and been collected.
inline int DeadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return pid;
}

}  // namespace vexa::fsutil::test_support
