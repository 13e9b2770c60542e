// The console's write journal as the host keeps it until the journal area of its own takes
// over: one JSON line per write the console makes outside itself, appended to
// console/writes.jsonl, and the two hooks the areas are given to fill it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace vexa::companion {

// One write to an optimisation environment, as the write runner reports it.
struct EnvironmentWrite {
  std::string ID;
  std::string Address;
  std::string Action;
  std::string Login;
  std::string User;
  std::string Outcome;  // "started", "ok", "failed" or "unknown"
  std::string Digest;
};

class PlainJournal {
 public:
  explicit PlainJournal(std::string file) : file_(std::move(file)) {}
  // A write into a system's project folder: {"at","system","action","paths"}.
  Result<void> Record(const std::string& system, const std::string& action,
                      const std::vector<std::string>& paths);
  // A write to an optimisation environment: {"at","action","id","address","login","user",
  // "outcome","digest"}, each member only when not empty (but "at" and "action").
  Result<void> RecordEnvironment(const EnvironmentWrite& w);
  const std::string& file() const { return file_; }

 private:
  Result<void> Append(const std::string& line);
  std::string file_;
  std::mutex mu_;
};

using Logf = std::function<void(const std::string& line)>;

// The hook given to the areas that write project files: records the write and, when that
// fails, only logs "writes journal: <action> in <system> is not recorded: <error>".
std::function<void(const std::string& system, const std::string& action,
                   const std::vector<std::string>& paths)>
JournalHook(PlainJournal* journal, Logf log);

// The audit hook of the optimisation write runner: fills the console's login and user, records
// the write, logs "writes journal: <action> at <address> is not recorded: <error>" on failure
// and returns the journal's error.
std::function<Result<void>(EnvironmentWrite)> AuditHook(PlainJournal* journal, Logf log,
                                                         std::function<std::string()> login,
                                                         std::function<std::string()> user);

}  // namespace vexa::companion
