// Runs a command to its end, collecting what it printed.
#include "internal/process/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "internal/base/format.h"

namespace vexa::process {

Output RunForOutput(Command cmd, bool combined) {
  Output out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.error = SysError(errno, "pipe");
    return out;
  }
  cmd.stdin_ = Stdio::Null();
  cmd.stdout_ = Stdio::Fd(fds[1]);
  // One pipe for both streams keeps them in the order they were written.
  cmd.stderr_ = combined ? Stdio::Fd(fds[1]) : Stdio::Null();
  auto group = StartGroup(cmd);
  ::close(fds[1]);
  if (!group.ok()) {
    ::close(fds[0]);
    out.error = group.error();
    return out;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.text.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  auto status = group->Wait();
  if (!status.ok()) {
    out.error = status.error();
  } else if (status->signal != 0) {
    std::string name = ::strsignal(status->signal);
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    out.error = Errorf("signal: %s", name);
  } else if (!status->Success()) {
    out.error = Errorf("exit status %d", status->code);
  }
  return out;
}

}  // namespace vexa::process
