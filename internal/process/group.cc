// Starting a command as the head of its own process group, and stopping, releasing and
// waiting for that group.
#include "internal/process/group.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "internal/base/format.h"
#include "internal/process/pid.h"

extern char** environ;  // NOLINT: the process environment, handed to children unchanged.

namespace vexa::process {

std::function<Result<Job>(int, bool, bool)> newJob = JoinJob;

void Job::Close() const {
  // ESRCH (nothing left in the group) is the usual, harmless answer.
  if (kill_on_close && pgid > 0) ::kill(-pgid, SIGKILL);
}

Result<Job> JoinJob(int pid, bool breakaway, bool kill_on_close) {
  if (pid <= 0) return SysError(ESRCH, "getpgid", std::to_string(pid));
  pid_t pg = ::getpgid(pid);
  if (pg < 0) return SysError(errno, "getpgid", std::to_string(pid));
  if (pg != pid && ::setpgid(pid, pid) != 0) {
    return SysError(errno, "setpgid", std::to_string(pid));
  }
  return Job{pid, breakaway, kill_on_close};
}

struct Group::State {
  int pid = 0;
  std::optional<Job> job;
  int fds[3] = {-1, -1, -1};

  std::mutex mu;
  bool reaped = false;
  bool lost = false;  // someone else collected the status (SIGCHLD ignored, or a stray wait)
  ExitStatus status;

  // Collects the head's status if it has ended, without blocking. Call with `mu` held.
  bool TryReapLocked() {
    if (reaped) return true;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      reaped = true;
      if (WIFEXITED(st)) {
        status.code = WEXITSTATUS(st);
      } else if (WIFSIGNALED(st)) {
        status.signal = WTERMSIG(st);
      }
      return true;
    }
    if (r < 0 && errno == ECHILD) {
      reaped = true;
      lost = true;
      return true;
    }
    return false;
  }
};

Group::Group(std::unique_ptr<State> s) : s_(std::move(s)) {}
Group::Group(Group&&) noexcept = default;

Group& Group::operator=(Group&& other) noexcept {
  if (this != &other) {
    Group dropped(std::move(*this));
    s_ = std::move(other.s_);
  }
  return *this;
}

Group::~Group() {
  if (!s_) return;
  for (int& fd : s_->fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool killed = s_->job.has_value() && s_->job->kill_on_close;
  Release();
  std::lock_guard<std::mutex> lock(s_->mu);
  if (!s_->TryReapLocked() && killed) {
    // The head was just sent SIGKILL: collect it so that no zombie stays behind.
    int st = 0;
    while (::waitpid(s_->pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

int Group::pid() const { return s_ ? s_->pid : 0; }

bool Group::HasJob() const {
  if (!s_) return false;
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->job.has_value();
}

int Group::StdinFd() const { return s_ ? s_->fds[0] : -1; }
int Group::StdoutFd() const { return s_ ? s_->fds[1] : -1; }
int Group::StderrFd() const { return s_ ? s_->fds[2] : -1; }
int Group::TakeStdin() { return s_ ? std::exchange(s_->fds[0], -1) : -1; }
int Group::TakeStdout() { return s_ ? std::exchange(s_->fds[1], -1) : -1; }
int Group::TakeStderr() { return s_ ? std::exchange(s_->fds[2], -1) : -1; }

void Group::Stop(std::chrono::milliseconds grace) {
  if (!s_) return;
  std::optional<Job> job;
  bool reaped;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    job = s_->job;
    reaped = s_->TryReapLocked();
  }
  if (!job) {
    // Once the head has been collected its id may already belong to someone else, so the
    // tree kill by id is only safe while it has not.
    if (!reaped) TerminateGroup(s_->pid);
    return;
  }
  // The group is asked to end first and given the grace period to do so, so that servers
  // can flush and remove what they own; whatever is left after it is killed.
  int pgid = job->pgid;
  if (::kill(-pgid, SIGTERM) != 0) return;
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      s_->TryReapLocked();
    }
    if (::kill(-pgid, 0) != 0) return;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(10), deadline - now));
  }
  ::kill(-pgid, SIGKILL);
}

void Group::Release() {
  if (!s_) return;
  std::optional<Job> job;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    job.swap(s_->job);
  }
  if (job) job->Close();
}

void Group::Detach() {
  if (!s_) return;
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->job.reset();
}

Result<ExitStatus> Group::Wait() {
  if (!s_) return SysError(ECHILD, "wait");
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      if (s_->TryReapLocked()) {
        if (s_->lost) return SysError(ECHILD, "wait", std::to_string(s_->pid));
        return s_->status;
      }
    }
    // Block without collecting, so that a Stop on another thread may collect it instead.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(s_->pid), &info, WEXITED | WNOWAIT) != 0 &&
        errno != EINTR && errno != ECHILD) {
      return SysError(errno, "wait", std::to_string(s_->pid));
    }
  }
}

Result<std::string> LookPath(const std::string& program) {
  if (program.empty()) return Errorf("exec: no command");
  if (program.find('/') != std::string::npos) return program;
  auto executable = [](const std::string& candidate) {
    struct stat st {};
    return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
  };
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "";
  bool relative_match = false;
  for (;;) {
    size_t end = path.find(':');
    std::string dir(path.substr(0, end));
    if (dir.empty() || dir[0] != '/') {
      // Looked at only to say why the program is refused.
      if (!relative_match) relative_match = executable((dir.empty() ? "." : dir) + "/" + program);
    } else if (std::string candidate = dir + "/" + program; executable(candidate)) {
      return candidate;
    }
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return Errorf("exec: %q: %w", program, Error(relative_match ? kErrDot : kErrNotFound));
}

namespace group_child {

enum Stage : int { kSetup = 1, kChdir = 2, kExec = 3 };

// Runs in the forked child: only async-signal-safe calls from here on, and everything it
// needs was prepared before the fork.
[[noreturn]] void Run(const char* path, char* const* argv, char* const* envp, const char* dir,
                      const int child_fds[3], int report_fd, bool death_signal, pid_t parent,
                      bool new_session) {
  auto fail = [&](int stage) {
    int msg[2] = {stage, errno};
    ssize_t ignored = ::write(report_fd, msg, sizeof msg);
    (void)ignored;
    ::_exit(127);
  };
  // Blocked signals survive exec; this program may block some for its own signal handling.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored SIGPIPE also survives exec, and would make the child miss closed pipes.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);

  if (new_session) {
    if (::setsid() < 0) fail(kSetup);
  } else if (::setpgid(0, 0) != 0) {
    fail(kSetup);
  }
  if (death_signal) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the death signal was armed.
    if (::getppid() != parent) ::_exit(127);
  }
  // Move every source out of the way first, so that one stream's source is never overwritten
  // by another's target.
  int moved[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (child_fds[i] < 0) continue;
    moved[i] = ::fcntl(child_fds[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) fail(kSetup);
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) fail(kSetup);
  }
  // Only the three standard streams go to the child: a descriptor leaked into a long-lived
  // child (a listening socket, a lock) would stay busy for as long as it runs.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  if (dir[0] != '\0' && ::chdir(dir) != 0) fail(kChdir);
  ::execve(path, argv, envp);
  fail(kExec);
  ::_exit(127);
}

void CloseAll(std::initializer_list<int*> fds) {
  for (int* fd : fds) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace group_child

namespace {

struct Spawned {
  int pid = 0;
  int parent_fds[3] = {-1, -1, -1};
};

// Forks and execs `cmd` as the head of a new process group, or of a new session when
// `new_session`; the death signal is armed only for a group started from the main thread.
Result<Spawned> spawn(const Command& cmd, bool new_session) {
  VEXA_TRY(std::string path, LookPath(cmd.program));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const std::string& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envv;
  char* const* envp = environ;
  if (cmd.env) {
    for (const std::string& e : *cmd.env) envv.push_back(const_cast<char*>(e.c_str()));
    envv.push_back(nullptr);
    envp = envv.data();
  }

  int child_fds[3] = {-1, -1, -1};
  int parent_fds[3] = {-1, -1, -1};
  int owned[3] = {-1, -1, -1};  // child ends this function opened and must close
  int null_fd = -1;
  auto cleanup = [&] {
    group_child::CloseAll({&owned[0], &owned[1], &owned[2], &parent_fds[0], &parent_fds[1],
                           &parent_fds[2], &null_fd});
  };
  const Stdio* streams[3] = {&cmd.stdin_, &cmd.stdout_, &cmd.stderr_};
  for (int i = 0; i < 3; ++i) {
    switch (streams[i]->kind) {
      case Stdio::Kind::kInherit:
        break;
      case Stdio::Kind::kNull:
        if (null_fd < 0) null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd < 0) {
          int e = errno;
          cleanup();
          return SysError(e, "open", "/dev/null");
        }
        child_fds[i] = null_fd;
        break;
      case Stdio::Kind::kFd:
        if (streams[i]->fd < 0) {
          cleanup();
          return SysError(EBADF, "fork/exec", path);
        }
        child_fds[i] = streams[i]->fd;
        break;
      case Stdio::Kind::kPipe: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) {
          int e = errno;
          cleanup();
          return SysError(e, "pipe");
        }
        // Stream 0 is read by the child; 1 and 2 are written by it.
        owned[i] = i == 0 ? p[0] : p[1];
        parent_fds[i] = i == 0 ? p[1] : p[0];
        child_fds[i] = owned[i];
        break;
      }
    }
  }

  // The child reports a failure before exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    cleanup();
    return SysError(e, "pipe");
  }
  // The death signal follows the thread that forked, not the process: armed from a worker
  // thread it would kill the child as soon as that thread ends. The main thread ends only
  // with the program.
  bool death_signal = !new_session && ::syscall(SYS_gettid) == ::getpid();
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    cleanup();
    return SysError(e, "fork/exec", path);
  }
  if (pid == 0) {
    group_child::Run(path.c_str(), argv.data(), envp, cmd.dir.c_str(), child_fds, report[1],
                     death_signal, parent, new_session);
  }
  ::close(report[1]);
  group_child::CloseAll({&owned[0], &owned[1], &owned[2], &null_fd});
  int msg[2] = {0, 0};
  size_t got = 0;
  while (got < sizeof msg) {
    ssize_t n = ::read(report[0], reinterpret_cast<char*>(msg) + got, sizeof msg - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(report[0]);
  if (got == sizeof msg) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    cleanup();
    if (msg[0] == group_child::kChdir) return SysError(msg[1], "chdir", cmd.dir);
    return SysError(msg[1], "fork/exec", path);
  }

  Spawned out;
  out.pid = pid;
  for (int i = 0; i < 3; ++i) out.parent_fds[i] = parent_fds[i];
  return out;
}

}  // namespace

Result<Group> StartGroup(const Command& cmd) {
  VEXA_TRY(Spawned sp, spawn(cmd, false));
  int pid = sp.pid;
  auto state = std::make_unique<Group::State>();
  state->pid = pid;
  for (int i = 0; i < 3; ++i) state->fds[i] = sp.parent_fds[i];
  // A group without a job still works; it is then stopped by killing the head's tree.
  auto job = newJob(pid, false, true);
  if (job.ok()) state->job = *job;
  return Group(std::move(state));
}

Result<int> StartDetached(Command cmd) {
  // Nothing of this program's own streams reaches a detached child: they may be a protocol.
  for (Stdio* s : {&cmd.stdin_, &cmd.stdout_, &cmd.stderr_}) {
    if (s->kind == Stdio::Kind::kInherit || s->kind == Stdio::Kind::kPipe) *s = Stdio::Null();
  }
  VEXA_TRY(Spawned sp, spawn(cmd, true));
  return sp.pid;
}

void ReapOnExit(int pid) {
  if (pid <= 0) return;
  std::thread([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace vexa::process
