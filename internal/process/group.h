// Child processes run as whole trees: a command starts as the head of its own process group,
// and the group can be stopped or released as one, so that nothing it started outlives it.
//
//   process::Command cmd{.program = "mvn", .args = {"package"}, .dir = project};
//   cmd.stdout_ = process::Stdio::Pipe();
//   VEXA_TRY(process::Group g, process::StartGroup(cmd));
//   ... read g.StdoutFd() ...
//   VEXA_TRY(auto status, g.Wait());
//   g.Release();   // ends whatever the head left running
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace vexa::process {

// Where one standard stream of a child goes.
struct Stdio {
  enum class Kind {
    kInherit,  // the same stream as this program
    kNull,     // /dev/null
    kFd,       // a descriptor the caller owns (it stays open in the caller)
    kPipe,     // a pipe whose other end the Group hands to the caller
  };
  Kind kind = Kind::kInherit;
  int fd = -1;

  static Stdio Inherit() { return {}; }
  static Stdio Null() { return {Kind::kNull, -1}; }
  static Stdio Fd(int fd) { return {Kind::kFd, fd}; }
  static Stdio Pipe() { return {Kind::kPipe, -1}; }
};

// A command to start. It is always run from an argument vector, never through a shell, so no
// argument is ever interpreted.
struct Command {
  // A path, or a bare name looked up on this program's PATH.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // The working folder; empty keeps this program's.
  std::string dir;
  // When set, the child's whole environment ("NAME=value" entries); otherwise this program's.
  std::optional<std::vector<std::string>> env;
  Stdio stdin_;
  Stdio stdout_;
  Stdio stderr_;
};

// How the head process ended.
struct ExitStatus {
  int code = -1;    // the exit code, or -1 when a signal ended it
  int signal = 0;   // the signal that ended it, or 0
  bool Success() const { return code == 0; }
};

// What ties a set of processes together so that they can be ended as one. Here it is the
// process group the process heads: everything it starts stays in that group unless it leaves
// on purpose. `kill_on_close` makes Close() end every process still in the group;
// `breakaway` records that members may move to groups of their own, which a group never
// prevents anyway.
struct Job {
  int pgid = 0;
  bool breakaway = false;
  bool kill_on_close = false;

  // Lets go of the job: with kill_on_close, every process still in the group is killed.
  void Close() const;
};

// Makes `pid` the head of a job. The process must already head its own group, or be a child
// of this program that has not yet run its program (only then can its group be changed).
Result<Job> JoinJob(int pid, bool breakaway, bool kill_on_close);

// The job maker StartGroup uses; tests replace it to see how a group behaves without a job.
extern std::function<Result<Job>(int pid, bool breakaway, bool kill_on_close)> newJob;

// A started process group. Stop, Release and Wait may be called from different threads; the
// object itself must not be moved or destroyed while another thread uses it.
class Group {
 public:
  Group(Group&&) noexcept;
  Group& operator=(Group&&) noexcept;
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  // Closes the caller's pipe ends and releases the group: dropping a group lets go of it,
  // which ends whatever still runs in it.
  ~Group();

  int pid() const;
  bool HasJob() const;

  // The caller's end of a stream started as Stdio::Pipe(), or -1. The group owns it and
  // closes it when destroyed; Take* hands ownership to the caller instead.
  int StdinFd() const;
  int StdoutFd() const;
  int StderrFd() const;
  int TakeStdin();
  int TakeStdout();
  int TakeStderr();

  // Ends every process of the group. With a job, the group is asked to terminate (SIGTERM)
  // and given up to `grace` before it is killed; without one, the head's process tree is
  // killed at once. Safe to call at any time and more than once.
  void Stop(std::chrono::milliseconds grace);

  // Lets go of the job; because it kills on close, every process still in the group ends.
  // A second call does nothing; a later Stop falls back to the tree kill by process id.
  void Release();

  // Lets go of the group without ending it: its processes run on, and neither Release nor
  // destroying the object touches them any more. Wait still collects the head's status.
  void Detach();

  // Waits for the head process to end and collects its status (once collected, later calls
  // return the same status).
  Result<ExitStatus> Wait();

  struct State;

 private:
  friend Result<Group> StartGroup(const Command& cmd);
  explicit Group(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Starts `cmd` as the head of a new process group. When the calling thread is the main
// thread, the child is also set to be killed if this program dies.
Result<Group> StartGroup(const Command& cmd);

// Starts `cmd` detached from this program: the head of a new session (so neither this
// program's process group nor its terminal reaches it), with no death signal, so it outlives
// this program. Standard streams left to inherit (or asked as pipes) go to /dev/null; give the
// log descriptor for its output. Returns the process id; the caller collects its end
// (ReapOnExit) or leaves it to be adopted when this program ends.
Result<int> StartDetached(Command cmd);

// Collects the end of a child started here on a background thread, so that it does not stay
// a zombie; nothing is done with its status.
void ReapOnExit(int pid);

// LookPath could not find the program in any folder of PATH.
inline constexpr ErrorId kErrNotFound{"executable file not found in $PATH"};
// The program exists only in a folder PATH names relative to the current one (an empty entry
// counts as "."), and is refused: a cloned project could otherwise ship its own `git` or `mvn`
// and have it run.
inline constexpr ErrorId kErrDot{"cannot run executable found relative to current directory"};

// The path `program` would run as: itself when it contains a "/", otherwise the first
// executable of that name in an absolute folder of PATH. Empty and relative entries of PATH
// are never searched; a program found only there fails with kErrDot, one found nowhere with
// kErrNotFound (as "exec: \"mvn\": <reason>"). Every program this one starts by name goes
// through here.
Result<std::string> LookPath(const std::string& program);

}  // namespace vexa::process
