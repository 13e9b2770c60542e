// The process manager and the process tree: children keyed by owner and label, a watcher per
// child, and group-wide ending.
#include "internal/companion/processes/manager.h"

#include <signal.h>

#include <thread>
#include <vector>

#include "internal/base/format.h"

namespace vexa::companion::processes {

// ---- Signal ----

void Signal::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool Signal::Closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

void Signal::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return closed_; });
}

bool Signal::WaitFor(std::chrono::milliseconds d) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, d, [&] { return closed_; });
}

// ---- Manager ----

struct Manager::Entry {
  Cmd cmd;
  int pid = 0;
  std::shared_ptr<Signal> exited = std::make_shared<Signal>();
  std::shared_ptr<Tail> tail;  // null when the caller brought its own sinks
  std::thread watcher;
  mutable std::mutex mu;
  bool running = true;
  int exit_code = 0;

  ~Entry() {
    if (watcher.joinable()) watcher.join();
  }
};

Manager::~Manager() { StopAll(); }

Process Manager::Snapshot(const Entry& e) {
  Process p;
  p.PID = e.pid;
  p.Exited = e.exited;
  {
    std::lock_guard<std::mutex> lock(e.mu);
    p.Running = e.running;
    p.ExitCode = e.exit_code;
  }
  if (e.tail) p.Output = e.tail->String();
  return p;
}

Result<Process> Manager::Start(const std::string& owner, const std::string& label, Cmd cmd) {
  std::shared_ptr<Entry> replaced;
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find({owner, label});
    if (it != entries_.end()) {
      std::lock_guard<std::mutex> elock(it->second->mu);
      if (it->second->running) {
        return Errorf("%s of %s is already running as process %d", label, owner, it->second->pid);
      }
    }
    entry = std::make_shared<Entry>();
    if (!cmd.Stdout && !cmd.Stderr) {
      entry->tail = std::make_shared<Tail>();
      cmd.Stdout = entry->tail;
      cmd.Stderr = entry->tail;
    }
    if (!cmd.WaitDelay) cmd.WaitDelay = std::chrono::seconds(1);
    VEXA_CHECK(cmd.Start());
    entry->cmd = cmd;
    entry->pid = cmd.Pid();
    Entry* raw = entry.get();
    entry->watcher = std::thread([raw] {
      auto r = raw->cmd.Wait();
      int code = 0;
      if (!r.ok()) {
        const process::ExitStatus* st = ExitStatusOf(r.error());
        code = st != nullptr ? st->code : -1;
      }
      {
        std::lock_guard<std::mutex> lock(raw->mu);
        raw->running = false;
        raw->exit_code = code;
      }
      raw->exited->Close();
    });
    if (it != entries_.end()) replaced = std::move(it->second);
    entries_[{owner, label}] = entry;
  }
  replaced.reset();  // an ended child: its watcher is done
  return Snapshot(*entry);
}

std::pair<Process, bool> Manager::Get(const std::string& owner, const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find({owner, label});
  if (it == entries_.end()) return {Process{}, false};
  return {Snapshot(*it->second), true};
}

namespace {

void EndEntry(Manager::Entry& e, std::chrono::milliseconds wait) {
  if (e.exited->Closed()) return;
  e.cmd.SignalGroup(SIGTERM);
  if (!e.exited->WaitFor(wait)) {
    e.cmd.SignalGroup(SIGKILL);
    e.exited->WaitFor(wait);
  }
}

}  // namespace

void Manager::StopEntries(std::vector<std::pair<Key, std::shared_ptr<Entry>>> entries) {
  std::vector<std::thread> stoppers;
  for (auto& [key, entry] : entries) {
    Entry* raw = entry.get();
    stoppers.emplace_back([raw, wait = StopWait] { EndEntry(*raw, wait); });
  }
  for (auto& t : stoppers) t.join();
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [key, entry] : entries) {
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second == entry) entries_.erase(it);
  }
}

Result<void> Manager::Stop(const std::string& owner, const std::string& label) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find({owner, label});
    if (it == entries_.end()) return Errorf("%s runs no process %s", owner, label);
    entry = it->second;
  }
  StopEntries({{{owner, label}, entry}});
  return Ok();
}

void Manager::StopOwner(const std::string& owner) {
  std::vector<std::pair<Key, std::shared_ptr<Entry>>> mine;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [key, entry] : entries_) {
      if (key.first == owner) mine.emplace_back(key, entry);
    }
  }
  StopEntries(std::move(mine));
}

void Manager::StopAll() {
  std::vector<std::pair<Key, std::shared_ptr<Entry>>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [key, entry] : entries_) all.emplace_back(key, entry);
  }
  StopEntries(std::move(all));
}

// ---- Tree ----

Result<void> Tree::Start(Cmd& cmd) {
  VEXA_CHECK(cmd.Start());
  if (!cmd.InGroup() && Logf) {
    Logf(Sprintf("process %d is in no process group: ending it ends only the processes found "
                 "below it",
                 cmd.Pid()));
  }
  std::lock_guard<std::mutex> lock(mu_);
  cmd_ = cmd;
  // A group of its own is what lets End reach every descendant.
  if (ended_) KillLocked();
  return Ok();
}

void Tree::KillLocked() {
  if (cmd_ && !closed_) cmd_->SignalGroup(SIGKILL);
}

void Tree::End() {
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  KillLocked();
}

void Tree::Kill() {
  std::lock_guard<std::mutex> lock(mu_);
  KillLocked();
}

void Tree::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  if (Ending) Ending->Wait();
}

}  // namespace vexa::companion::processes
