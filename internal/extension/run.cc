// Running a program under the contract: its request on standard input, both outputs drained
// at once (so a program that writes before it reads cannot block), a deadline, and a bounded
// wait for output that processes it started keep open after it exits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/extension/contract.h"
#include "internal/process/group.h"
#include "internal/process/nosigpipe.h"

namespace vexa::extension {
namespace run_impl {

using Clock = std::chrono::steady_clock;

// How long output held open past the program's exit is waited for, and how long a group is
// given to end after it is asked to.
constexpr std::chrono::seconds kHeldOutputWait{5};
constexpr std::chrono::seconds kStopGrace{5};
// What is kept of each output: a program that writes without end must not exhaust this one.
constexpr size_t kMaxStdout = 64u << 20;
constexpr size_t kMaxStderr = 1u << 20;

// A pipe that wakes the poll loop from another thread or a context callback.
struct Waker {
  int fds[2] = {-1, -1};
  Waker() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  }
  ~Waker() {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void Wake() const {
    if (fds[1] < 0) return;
    char b = 1;
    ssize_t ignored = ::write(fds[1], &b, 1);
    (void)ignored;
  }
  void Drain() const {
    char buf[64];
    while (fds[0] >= 0 && ::read(fds[0], buf, sizeof buf) > 0) {
    }
  }
};

std::string SignalName(int sig) {
  const char* s = ::strsignal(sig);
  std::string name = s != nullptr ? s : Sprintf("signal %d", sig);
  return text::ToLower(name);
}

Error ExitError(const process::ExitStatus& st) {
  auto detail = std::make_shared<ExitErrorDetail>();
  detail->code = st.code;
  detail->signal = st.signal;
  std::string text = st.signal != 0 ? "signal: " + SignalName(st.signal)
                                    : Sprintf("exit status %d", st.code);
  return Error(text).WithDetail(detail);
}

RunReport RunWords(const Context& ctx, const std::string& dir,
                   const std::vector<std::string>& words, std::chrono::nanoseconds limit,
                   std::string_view input, bool group,
                   const std::optional<std::vector<std::string>>& env = std::nullopt) {
  RunReport report;
  if (words.empty()) {
    report.failed = true;
    report.err = Error("no command");
    return report;
  }
  if (limit <= std::chrono::nanoseconds(0)) limit = kDefaultLimit;
  auto [run_ctx, cancel] = WithTimeout(ctx, limit);

  process::Command cmd;
  cmd.program = words[0];
  cmd.args.assign(words.begin() + 1, words.end());
  cmd.dir = dir;
  cmd.env = env;
  cmd.stdin_ = process::Stdio::Pipe();
  cmd.stdout_ = process::Stdio::Pipe();
  cmd.stderr_ = process::Stdio::Pipe();
  auto started = process::StartGroup(cmd);
  if (!started.ok()) {
    cancel();
    report.failed = true;
    report.err = started.error();
    return report;
  }
  // Both forms run the program as the head of its own group and end the whole group, so that
  // nothing it started outlives the run; they differ only in what a cut output reports.
  process::Group& g = *started;

  Waker waker;
  std::atomic<bool> exited{false};
  process::ExitStatus status;
  std::optional<Error> wait_err;
  std::thread waiter([&] {
    auto st = g.Wait();
    if (st.ok()) {
      status = *st;
    } else {
      wait_err = st.error();
    }
    exited.store(true);
    waker.Wake();
  });
  Context::Registration on_done = run_ctx.OnDone([&waker] { waker.Wake(); });

  int in_fd = g.TakeStdin();
  int out_fd = g.TakeStdout();
  int err_fd = g.TakeStderr();
  for (int fd : {in_fd, out_fd, err_fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }

  bool ended_by_us = false;
  bool cut = false;
  bool overflow = false;
  std::optional<Clock::time_point> held_until;
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0 || !exited.load()) {
    if (run_ctx.Done() && !ended_by_us) {
      ended_by_us = true;
      g.Stop(kStopGrace);
    }
    if (exited.load() && !held_until) held_until = Clock::now() + kHeldOutputWait;
    if (held_until && Clock::now() >= *held_until) {
      cut = out_fd >= 0 || err_fd >= 0;
      break;
    }
    struct pollfd pfds[4];
    int n = 0;
    pfds[n++] = {waker.fds[0], POLLIN, 0};
    int out_at = -1, err_at = -1, in_at = -1;
    if (out_fd >= 0) {
      out_at = n;
      pfds[n++] = {out_fd, POLLIN, 0};
    }
    if (err_fd >= 0) {
      err_at = n;
      pfds[n++] = {err_fd, POLLIN, 0};
    }
    if (in_fd >= 0) {
      in_at = n;
      pfds[n++] = {in_fd, POLLOUT, 0};
    }
    // Without a waker the loop looks at the context and the program itself now and then.
    int timeout_ms = waker.fds[0] < 0 ? 50 : -1;
    if (held_until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*held_until - Clock::now());
      int held_ms = static_cast<int>(std::max<int64_t>(1, left.count() + 1));
      timeout_ms = timeout_ms < 0 ? held_ms : std::min(timeout_ms, held_ms);
    }
    if (::poll(pfds, static_cast<nfds_t>(n), timeout_ms) < 0 && errno != EINTR) break;
    if (pfds[0].revents != 0) waker.Drain();
    auto drain = [&](int at, int& fd, std::string& into, size_t cap) {
      if (at < 0 || pfds[at].revents == 0) return;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        into.append(buf, static_cast<size_t>(r));
        if (into.size() > cap) {
          into.resize(cap);
          overflow = true;
        }
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(fd);
        fd = -1;
      }
    };
    drain(out_at, out_fd, report.stdout_text, kMaxStdout);
    drain(err_at, err_fd, report.stderr_text, kMaxStderr);
    if (in_at >= 0 && pfds[in_at].revents != 0) {
      ssize_t w = process::WriteNoSigpipe(in_fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
    if (overflow && !ended_by_us) {
      ended_by_us = true;
      g.Stop(kStopGrace);
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  // Ending the program (or the wait for held output) may leave the head running only when
  // the loop broke on a poll failure; it is ended so that the waiter returns.
  if (!exited.load()) g.Stop(kStopGrace);
  waiter.join();
  on_done = Context::Registration();
  // Whatever the program left running in its group ends with it.
  g.Release();
  const bool parent_done = ctx.Done();
  cancel();

  if (overflow) {
    report.failed = true;
    report.err = Errorf("the extension's output is over %d bytes",
                        report.stdout_text.size() >= kMaxStdout ? kMaxStdout : kMaxStderr);
    return report;
  }
  if (ended_by_us) {
    report.failed = true;
    if (parent_done) {
      report.err = Cause(ctx).value_or(Error(kErrCanceled));
    } else {
      report.err = Errorf("timed out after %s", limit);
    }
    return report;
  }
  if (wait_err) {
    report.failed = true;
    report.err = *wait_err;
    return report;
  }
  if (!status.Success()) {
    report.failed = true;
    report.err = ExitError(status);
    return report;
  }
  if (group && cut) report.err = Error(kErrOutputCut);
  return report;
}

}  // namespace run_impl

RunReport Run(const Context& ctx, const std::string& dir, const std::vector<std::string>& words,
              const Request& req, std::chrono::nanoseconds limit) {
  auto encoded = EncodeRequest(req);
  if (!encoded.ok()) return RunReport{true, "", "", encoded.error()};
  return run_impl::RunWords(ctx, dir, words, limit, *encoded, false);
}

RunReport RunInGroup(const Context& ctx, const std::string& dir,
                     const std::vector<std::string>& words, const Request& req,
                     std::chrono::nanoseconds limit,
                     const std::optional<std::vector<std::string>>& env) {
  auto encoded = EncodeRequest(req);
  if (!encoded.ok()) return RunReport{true, "", "", encoded.error()};
  return run_impl::RunWords(ctx, dir, words, limit, *encoded, true, env);
}

RunReport RunRaw(const Context& ctx, const std::string& dir, const std::vector<std::string>& words,
                 std::chrono::nanoseconds limit, std::string_view input) {
  return run_impl::RunWords(ctx, dir, words, limit, input, false);
}

RunReport RunRawInGroup(const Context& ctx, const std::string& dir,
                        const std::vector<std::string>& words, std::chrono::nanoseconds limit,
                        std::string_view input) {
  return run_impl::RunWords(ctx, dir, words, limit, input, true);
}

}  // namespace vexa::extension
