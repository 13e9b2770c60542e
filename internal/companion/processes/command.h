// The console's child processes: a command bound to a context that ends its whole process
// group, output sinks, the exit error, Maven in a project and a free loopback port.
//
//   processes::Cmd cmd = processes::Command(ctx, "vexa", {"optimize", "runs", "list"});
//   auto out = std::make_shared<processes::Tail>();
//   cmd.Stdout = out;
//   VEXA_CHECK(cmd.Run());   // an exit status other than 0 is an error (ExitStatusOf)
//
// Processes are ended as process groups. A child that moves itself into a session or group of
// its own (setsid) leaves the group and is not ended with it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/process/group.h"

namespace vexa::companion::processes {

// Where a child's output goes. Writes come from a thread of the command's own.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view data) = 0;
};

// Keeps only the last 8192 bytes written, under its own lock, so that one thread may write
// while another reads. Each write is taken whole; the oldest bytes are dropped.
class Tail : public Writer {
 public:
  static constexpr size_t kKeep = 8192;
  void Write(std::string_view data) override;
  std::string String() const;
  // The kept text trimmed of white space at both ends, split at line feeds, the last `n`
  // lines joined by line feeds.
  std::string LastLines(int n) const;

 private:
  mutable std::mutex mu_;
  std::string kept_;
};

// A child that ended with an exit status other than 0 (or was ended by a signal).
struct ExitError : ErrorDetail {
  process::ExitStatus status;
};
// The status carried by an exit error, or null for any other error.
const process::ExitStatus* ExitStatusOf(const Error& err);

// A child-process command. Set the fields, then Start and Wait (or Run). A copy made before
// Start is an independent command; copies made after it share the one started child. Start
// may be called once.
class Cmd {
 public:
  // Program (a path, or a name looked up on PATH), arguments, working folder, environment.
  process::Command spec;
  // Text given to the child on its standard input, written by a thread of the command's own
  // and then closed; unset gives the child /dev/null. A child that ends without reading it
  // makes the write fail quietly (never a SIGPIPE for this program).
  std::optional<std::string> Stdin;
  // Output sinks; a missing one discards that stream. Without Stdin or Stdout, a descriptor
  // the caller set in spec (process::Stdio::Fd) is given to the child instead, so that the
  // caller can talk to it through a pipe of its own.
  std::shared_ptr<Writer> Stdout;
  std::shared_ptr<Writer> Stderr;
  // After the child has ended, how long its output is still awaited (grandchildren may hold
  // the pipes open); unset waits for the pipes to close.
  std::optional<std::chrono::milliseconds> WaitDelay;
  // What the context's end does with the started child; by default its whole group is
  // killed (SignalGroup with SIGKILL). Receives the process id (also the group id).
  std::function<void(int pid)> Cancel;

  Result<void> Start();
  // Waits for the child and its output; an exit status other than 0 gives an ExitError
  // ("exit status 2", "signal: killed").
  Result<void> Wait();
  Result<void> Run();
  // The process id once started, else 0.
  int Pid() const;
  // Sends `sig` to the child's whole process group (nothing once the child has been
  // collected and its group is empty). A child that could not be given a group of its own is
  // asked to end on its own, and killed with the processes found below it.
  void SignalGroup(int sig) const;
  // False when the started child could not be made the head of a process group.
  bool InGroup() const;
  const Context& context() const { return ctx_; }

  struct Running;

 private:
  friend Cmd Command(Context ctx, std::string program, std::vector<std::string> args);
  Context ctx_ = Context::Background();
  std::shared_ptr<Running> run_;
};

// A command for `program` with `args` bound to `ctx`: it runs in a new process group, the
// context's end kills the whole group, and its output is awaited for at most 5 seconds after
// it ends.
Cmd Command(Context ctx, std::string program, std::vector<std::string> args);

// The Maven program of a project: its executable "mvnw" wrapper by absolute path when that is
// a regular file, else "mvn" from the search path. The wrapper is the project's own script:
// it is run only because the user asked for the project's build or tests.
std::string MavenCommand(const std::string& folder);

// Runs Maven in `folder` with both outputs going to `out`; an exit status other than 0 is an
// ExitError, a program that cannot start the start error.
Result<void> Maven(const Context& ctx, const std::string& folder, std::shared_ptr<Writer> out,
                   const std::vector<std::string>& args);

// A port the system chose for a listener on 127.0.0.1, after closing it, or the listening
// error. Another program may take the port before it is used: a caller treats a failure to
// bind it as a reason to ask again.
Result<int> FreePort();

}  // namespace vexa::companion::processes
