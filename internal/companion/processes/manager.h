// The console's long-running children, one per (owner, label), and the process trees of agent
// runs: started, looked at, and stopped as whole process groups.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "internal/base/result.h"
#include "internal/companion/processes/command.h"

namespace vexa::companion::processes {

// A signal that is raised once and stays raised.
class Signal {
 public:
  void Close();
  bool Closed() const;
  void Wait() const;
  // False when `d` passed before the signal was raised.
  bool WaitFor(std::chrono::milliseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

// A snapshot of a managed child.
struct Process {
  int PID = 0;
  bool Running = false;
  int ExitCode = 0;                 // meaningful once it no longer runs (-1 after a signal)
  std::shared_ptr<Signal> Exited;   // raised when the child has ended
  std::string Output;               // the kept tail of its output
};

class Manager {
 public:
  Manager() = default;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  // Stops every child still running.
  ~Manager();

  // Starts `cmd` under (owner, label). Refused with "%s of %s is already running as process
  // %d" while that key's child runs; an ended child is replaced. A command without output
  // sinks gets one Tail for both, one without a wait delay 1 second.
  Result<Process> Start(const std::string& owner, const std::string& label, Cmd cmd);
  // The key's child; found stays true for an ended child until it is stopped or replaced.
  std::pair<Process, bool> Get(const std::string& owner, const std::string& label) const;
  // Ends the key's process group (asked to end, up to 10 seconds, then killed and awaited up
  // to 10 seconds more) and forgets it; "%s runs no process %s" for an unknown key.
  Result<void> Stop(const std::string& owner, const std::string& label);
  // Stops every child of `owner` at the same time and returns when all are done.
  void StopOwner(const std::string& owner);
  // Stops every child.
  void StopAll();

  // How long Stop waits after asking a child to end, and again after killing it.
  std::chrono::milliseconds StopWait = std::chrono::seconds(10);

  struct Entry;

 private:
  using Key = std::pair<std::string, std::string>;
  static Process Snapshot(const Entry& e);
  void StopEntries(std::vector<std::pair<Key, std::shared_ptr<Entry>>> entries);
  mutable std::mutex mu_;
  std::map<Key, std::shared_ptr<Entry>> entries_;
};

// A child process and its descendants, ended as one. Safe to use from several threads.
class Tree {
 public:
  // Optional log of what could not be done (a formatted line).
  std::function<void(const std::string& line)> Logf;
  // Optional: raised when the child's run is over; Close waits for it after letting go.
  std::shared_ptr<Signal> Ending;

  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Starts `cmd` in a new process group and remembers it. When End came first, the new tree
  // is killed at once. A start failure is returned and nothing is held.
  Result<void> Start(Cmd& cmd);
  // Marks the tree ended and kills every process of it (while it is held).
  void End();
  // Kills every process of the tree without marking it ended.
  void Kill();
  // Lets go of the tree (the first call only), then waits for Ending when it is set.
  void Close();

 private:
  void KillLocked();
  std::mutex mu_;
  std::optional<Cmd> cmd_;  // shares the started child
  bool ended_ = false;
  bool closed_ = false;
};

}  // namespace vexa::companion::processes
