// SIGINT and SIGTERM turned into context cancellation. The handler only writes the signal
// number into a pipe; one background thread reads it and cancels the contexts waiting on it,
// since nothing else may safely run inside a signal handler.
#include "internal/process/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa::process {
namespace signals_impl {

struct Registry {
  std::mutex mu;
  std::map<uint64_t, std::function<void()>> cancels;
  uint64_t next = 1;
  bool installed = false;
  struct sigaction old_int {};
  struct sigaction old_term {};
  int read_fd = -1;
};

// Never destroyed: the handler and the reader thread may run during static destruction.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}

std::atomic<int> write_fd{-1};

extern "C" void OnSignal(int sig) {
  int saved = errno;
  int fd = write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t n = ::write(fd, &b, 1);
    (void)n;
  }
  errno = saved;
}

void InstallLocked(Registry& r) {
  if (r.installed) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &r.old_int);
  ::sigaction(SIGTERM, &sa, &r.old_term);
  r.installed = true;
}

// Gives the two signals back to whatever handled them before (normally the default, which
// ends the program).
void RestoreLocked(Registry& r) {
  if (!r.installed) return;
  ::sigaction(SIGINT, &r.old_int, nullptr);
  ::sigaction(SIGTERM, &r.old_term, nullptr);
  r.installed = false;
}

void ReadLoop(int fd) {
  Registry& r = Reg();
  for (;;) {
    unsigned char b = 0;
    ssize_t n = ::read(fd, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::vector<std::function<void()>> cancels;
    {
      std::lock_guard<std::mutex> lock(r.mu);
      for (auto& [id, cancel] : r.cancels) cancels.push_back(std::move(cancel));
      r.cancels.clear();
      RestoreLocked(r);
    }
    for (auto& cancel : cancels) cancel();
  }
}

// Starts the reader thread once; false when the pipe cannot be made.
bool StartReaderLocked(Registry& r) {
  if (r.read_fd >= 0) return true;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  // The handler must never block, even when the reader is behind.
  ::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) | O_NONBLOCK);
  r.read_fd = p[0];
  write_fd.store(p[1]);
  std::thread(ReadLoop, p[0]).detach();
  return true;
}

}  // namespace signals_impl

std::pair<Context, std::function<void()>> SignalContext() {
  auto [ctx, cancel] = WithCancel(Context::Background());
  signals_impl::Registry& r = signals_impl::Reg();
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    if (signals_impl::StartReaderLocked(r)) {
      id = r.next++;
      r.cancels[id] = cancel;
      signals_impl::InstallLocked(r);
    }
  }
  auto stop = [id, cancel = cancel] {
    signals_impl::Registry& reg = signals_impl::Reg();
    {
      std::lock_guard<std::mutex> lock(reg.mu);
      reg.cancels.erase(id);
      if (reg.cancels.empty()) signals_impl::RestoreLocked(reg);
    }
    cancel();
  };
  return {ctx, stop};
}

}  // namespace vexa::process
