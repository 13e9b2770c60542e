// Starting a command as a process group, pumping its output to the sinks, ending the group
// when the context ends, and the small helpers around it (Tail, Maven, FreePort).
#include "internal/companion/processes/command.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/process/capture.h"
#include "internal/process/nosigpipe.h"
#include "internal/process/pid.h"

namespace vexa::companion::processes {

// ---- Tail ----

void Tail::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  if (data.size() >= kKeep) {
    kept_.assign(data.substr(data.size() - kKeep));
    return;
  }
  kept_.append(data);
  if (kept_.size() > kKeep) kept_.erase(0, kept_.size() - kKeep);
}

std::string Tail::String() const {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_;
}

std::string Tail::LastLines(int n) const {
  std::string all = String();
  std::vector<std::string> lines = text::Split(text::TrimSpace(all), "\n");
  size_t from = n <= 0 ? lines.size() : lines.size() > static_cast<size_t>(n) ? lines.size() - n : 0;
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += "\n";
    out += lines[i];
  }
  return out;
}

// ---- exit errors ----

const process::ExitStatus* ExitStatusOf(const Error& err) {
  const ExitError* e = As<ExitError>(err);
  return e != nullptr ? &e->status : nullptr;
}

namespace {

Error MakeExitError(const process::ExitStatus& st) {
  auto detail = std::make_shared<ExitError>();
  detail->status = st;
  std::string text = st.signal != 0
                         ? (st.signal == SIGKILL ? std::string("signal: killed")
                                                 : Sprintf("signal: %s", ::strsignal(st.signal)))
                         : Sprintf("exit status %d", st.code);
  return Error(text).WithDetail(detail);
}

}  // namespace

// ---- Cmd ----

struct Cmd::Running {
  std::optional<process::Group> group;
  int pid = 0;
  std::function<void(int)> cancel;
  Context::Registration reg;

  std::thread pump;
  int wake[2] = {-1, -1};
  std::thread feed;
  int feed_wake[2] = {-1, -1};
  std::mutex mu;
  std::condition_variable cv;
  bool pump_done = false;
  bool waited = false;
  std::optional<Error> result;

  ~Running() {
    reg = Context::Registration();
    StopPump();
    StopFeed();
    for (int fd : {wake[0], wake[1], feed_wake[0], feed_wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void StopFeed() {
    if (!feed.joinable()) return;
    if (feed_wake[1] >= 0) (void)!::write(feed_wake[1], "x", 1);
    feed.join();
  }

  // Writes `text` to the child's standard input and closes it; gives up when the child closed
  // its end or when woken (the command was waited for).
  void Feed(int in, std::string text) {
    size_t written = 0;
    int flags = ::fcntl(in, F_GETFL);
    if (flags >= 0) ::fcntl(in, F_SETFL, flags | O_NONBLOCK);
    while (written < text.size()) {
      pollfd pfds[2] = {{in, POLLOUT, 0}, {feed_wake[0], POLLIN, 0}};
      if (::poll(pfds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (pfds[1].revents != 0) break;
      if ((pfds[0].revents & (POLLERR | POLLNVAL)) != 0) break;
      ssize_t w = process::WriteNoSigpipe(in, text.data() + written, text.size() - written);
      if (w > 0) {
        written += static_cast<size_t>(w);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    ::close(in);
  }

  void SignalGroup(int sig) {
    if (pid <= 0) return;
    if (group->HasJob()) {
      ::kill(-pid, sig);
      return;
    }
    // Without a group the head is asked alone; a kill reaches the processes below it. Once
    // the head has been collected its id may belong to another process.
    {
      std::lock_guard<std::mutex> lock(mu);
      if (waited) return;
    }
    if (sig == SIGKILL) {
      process::TerminateGroup(pid);
    } else {
      ::kill(pid, sig);
    }
  }

  void StopPump() {
    if (!pump.joinable()) return;
    if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
    pump.join();
  }

  void Pump(int out, int err, std::shared_ptr<Writer> so, std::shared_ptr<Writer> se) {
    (void)process::PumpOutputs(out, err, wake[0], [&](int stream, std::string_view piece) {
      (stream == 1 ? so : se)->Write(piece);
    });
    for (int fd : {out, err}) {
      if (fd >= 0) ::close(fd);
    }
    std::lock_guard<std::mutex> lock(mu);
    pump_done = true;
    cv.notify_all();
  }
};

Cmd Command(Context ctx, std::string program, std::vector<std::string> args) {
  Cmd cmd;
  cmd.ctx_ = std::move(ctx);
  cmd.spec.program = std::move(program);
  cmd.spec.args = std::move(args);
  cmd.WaitDelay = std::chrono::seconds(5);
  return cmd;
}

Result<void> Cmd::Start() {
  if (run_) return Error("the command was already started");
  if (auto err = ctx_.Err()) return *err;
  process::Command c = spec;
  // A descriptor the caller put in `spec` stays: the caller talks to the child through it.
  auto own = [](const process::Stdio& s) { return s.kind == process::Stdio::Kind::kFd ? s : process::Stdio::Null(); };
  c.stdin_ = Stdin ? process::Stdio::Pipe() : own(spec.stdin_);
  c.stdout_ = Stdout ? process::Stdio::Pipe() : own(spec.stdout_);
  c.stderr_ = Stderr ? process::Stdio::Pipe() : process::Stdio::Null();
  auto run = std::make_shared<Running>();
  if (::pipe2(run->wake, O_CLOEXEC | O_NONBLOCK) != 0) return SysError(errno, "pipe");
  if (Stdin && ::pipe2(run->feed_wake, O_CLOEXEC | O_NONBLOCK) != 0) return SysError(errno, "pipe");
  VEXA_TRY(process::Group group, process::StartGroup(c));
  run->pid = group.pid();
  int out = group.TakeStdout();
  int err = group.TakeStderr();
  int in = Stdin ? group.TakeStdin() : -1;
  run->group.emplace(std::move(group));
  run->cancel = Cancel;
  if (in >= 0) {
    Running* raw = run.get();
    run->feed = std::thread([raw, in, text = *Stdin] { raw->Feed(in, text); });
  }
  if (out >= 0 || err >= 0) {
    Running* raw = run.get();
    run->pump = std::thread([raw, out, err, so = Stdout, se = Stderr] { raw->Pump(out, err, so, se); });
  } else {
    run->pump_done = true;
  }
  std::weak_ptr<Running> weak = run;
  run->reg = ctx_.OnDone([weak] {
    if (auto r = weak.lock()) {
      bool ended;
      {
        std::lock_guard<std::mutex> lock(r->mu);
        ended = r->waited;
      }
      if (ended) return;
      if (r->cancel) {
        r->cancel(r->pid);
      } else {
        r->SignalGroup(SIGKILL);
      }
    }
  });
  run_ = std::move(run);
  return Ok();
}

Result<void> Cmd::Wait() {
  if (!run_) return Error("the command was not started");
  Running& r = *run_;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.waited) {
      if (r.result) return *r.result;
      return Ok();
    }
  }
  auto status = r.group->Wait();
  {
    std::unique_lock<std::mutex> lock(r.mu);
    if (WaitDelay) {
      r.cv.wait_for(lock, *WaitDelay, [&] { return r.pump_done; });
    } else {
      r.cv.wait(lock, [&] { return r.pump_done; });
    }
  }
  r.StopPump();
  r.StopFeed();
  r.reg = Context::Registration();
  std::optional<Error> result;
  if (!status.ok()) {
    result = status.error();
  } else if (!status->Success()) {
    // A child the context's end killed reports why the context ended.
    result = ctx_.Done() ? *ctx_.Err() : MakeExitError(*status);
  }
  std::lock_guard<std::mutex> lock(r.mu);
  r.waited = true;
  r.result = result;
  if (result) return *result;
  return Ok();
}

Result<void> Cmd::Run() {
  VEXA_CHECK(Start());
  return Wait();
}

int Cmd::Pid() const { return run_ ? run_->pid : 0; }

bool Cmd::InGroup() const { return run_ && run_->group->HasJob(); }

void Cmd::SignalGroup(int sig) const {
  if (run_) run_->SignalGroup(sig);
}

// ---- Maven and ports ----

std::string MavenCommand(const std::string& folder) {
  std::string wrapper = folder + "/mvnw";
  struct stat st {};
  if (::stat(wrapper.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
    char buf[PATH_MAX];
    if (::realpath(wrapper.c_str(), buf) != nullptr) return buf;
  }
  return "mvn";
}

Result<void> Maven(const Context& ctx, const std::string& folder, std::shared_ptr<Writer> out,
                   const std::vector<std::string>& args) {
  Cmd cmd = Command(ctx, MavenCommand(folder), args);
  cmd.spec.dir = folder;
  cmd.Stdout = out;
  cmd.Stderr = out;
  return cmd.Run();
}

Result<int> FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SysError(errno, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    int e = errno;
    ::close(fd);
    return SysError(e, "listen", "tcp 127.0.0.1:0");
  }
  socklen_t len = sizeof addr;
  int rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int e = errno;
  ::close(fd);
  if (rc != 0) return SysError(e, "getsockname");
  return static_cast<int>(ntohs(addr.sin_port));
}

}  // namespace vexa::companion::processes
