// Collecting both outputs of a child through poll, so that neither pipe can fill and stall
// it, and killing its group as soon as the context ends.
#include "internal/process/capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

namespace vexa::process {

Result<bool> PumpOutputs(int out, int err, int wake,
                         const std::function<void(int stream, std::string_view piece)>& sink) {
  int fds[2] = {out, err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd pfd[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(pfd, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "poll");
    }
    if (pfd[2].revents != 0) return true;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || pfd[i].revents == 0) continue;
      char buf[16384];
      ssize_t r = ::read(fds[i], buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        fds[i] = -1;
        continue;
      }
      sink(i + 1, std::string_view(buf, static_cast<size_t>(r)));
    }
  }
  return false;
}

Result<Captured> Capture(const Context& ctx, Command cmd) { return Capture(ctx, std::move(cmd), {}); }

Result<Captured> Capture(const Context& ctx, Command cmd, const CaptureOptions& opts) {
  if (auto err = ctx.Err()) return *err;
  // The input is put whole into an anonymous in-memory file before the child starts, so
  // feeding it can never block on a child that does not read.
  int input_fd = -1;
  if (!opts.input.empty()) {
    input_fd = ::memfd_create("vexa-input", MFD_CLOEXEC);
    if (input_fd < 0) return SysError(errno, "memfd_create");
    size_t done = 0;
    while (done < opts.input.size()) {
      ssize_t w = ::write(input_fd, opts.input.data() + done, opts.input.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        int e = errno;
        ::close(input_fd);
        return SysError(e, "write");
      }
      done += static_cast<size_t>(w);
    }
    ::lseek(input_fd, 0, SEEK_SET);
  }
  struct CloseInput {
    int fd;
    ~CloseInput() {
      if (fd >= 0) ::close(fd);
    }
  } close_input{input_fd};
  cmd.stdin_ = input_fd >= 0 ? Stdio::Fd(input_fd) : Stdio::Null();
  // With merged streams both of the child's outputs are the write end of one pipe of our own.
  int merged[2] = {-1, -1};
  if (opts.merge_stderr) {
    if (::pipe2(merged, O_CLOEXEC) != 0) return SysError(errno, "pipe");
    cmd.stdout_ = Stdio::Fd(merged[1]);
    cmd.stderr_ = Stdio::Fd(merged[1]);
  } else {
    cmd.stdout_ = Stdio::Pipe();
    cmd.stderr_ = opts.discard_stderr ? Stdio::Null() : Stdio::Pipe();
  }
  struct CloseMerged {
    int* fds;
    ~CloseMerged() {
      for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) ::close(fds[i]);
      }
    }
  } close_merged{merged};

  // A pipe the context's end writes to, so that poll wakes at once. It is shared with the
  // context's callback, which may still run on another thread while this call returns.
  struct Wake {
    int fds[2] = {-1, -1};
    std::mutex mu;
    bool open = false;
  };
  auto wake = std::make_shared<Wake>();
  if (::pipe2(wake->fds, O_CLOEXEC | O_NONBLOCK) != 0) return SysError(errno, "pipe");
  wake->open = true;
  auto close_wake = [wake] {
    std::lock_guard<std::mutex> lock(wake->mu);
    if (!wake->open) return;
    wake->open = false;
    ::close(wake->fds[0]);
    ::close(wake->fds[1]);
  };

  auto started = StartGroup(cmd);
  if (!started.ok()) {
    close_wake();
    return started.error();
  }
  Group group = std::move(*started);
  if (merged[1] >= 0) {
    // Only the child may hold the write end now, so the read end sees its end.
    ::close(merged[1]);
    merged[1] = -1;
  }
  Context::Registration reg = ctx.OnDone([wake] {
    std::lock_guard<std::mutex> lock(wake->mu);
    if (wake->open) (void)!::write(wake->fds[1], "x", 1);
  });

  Captured got;
  int out_fd = merged[0] >= 0 ? merged[0] : group.StdoutFd();
  auto pumped = PumpOutputs(out_fd, group.StderrFd(), wake->fds[0],
                            [&](int stream, std::string_view piece) {
                              if (stream != 1) {
                                got.err.append(piece);
                                return;
                              }
                              got.out_line_feeds += static_cast<size_t>(
                                  std::count(piece.begin(), piece.end(), '\n'));
                              if (opts.max_out != 0 && got.out.size() + piece.size() > opts.max_out) {
                                got.out.append(piece.substr(0, opts.max_out - got.out.size()));
                                got.out_cut = true;
                                return;
                              }
                              got.out.append(piece);
                            });
  if (!pumped.ok()) {
    reg = Context::Registration();
    close_wake();
    group.Stop(std::chrono::milliseconds(0));
    return pumped.error();
  }
  bool cancelled = *pumped;
  reg = Context::Registration();
  close_wake();
  if (cancelled || ctx.Done()) {
    group.Stop(opts.stop_grace);
    group.Release();
    (void)group.Wait();
    return ctx.Err().value_or(Error(kErrCanceled));
  }
  auto status = group.Wait();
  group.Release();
  if (!status.ok()) return status.error();
  got.status = *status;
  return got;
}

}  // namespace vexa::process
