// Appending journal lines: one compact JSON object per write, appended whole under a lock.
#include "internal/companion/journal.h"

#include <chrono>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion {
namespace journal_impl {

std::string Now() {
  return FormatRFC3339Nano(std::chrono::system_clock::now());
}

void MaybeString(json::Writer& w, const char* key, const std::string& value) {
  if (!value.empty()) w.Key(key).String(value);
}

}  // namespace journal_impl

Result<void> PlainJournal::Append(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  return fsutil::AppendFile(file_, line, 0600);
}

Result<void> PlainJournal::Record(const std::string& system, const std::string& action,
                                  const std::vector<std::string>& paths) {
  json::Writer w;
  w.BeginObject().Key("at").String(journal_impl::Now());
  journal_impl::MaybeString(w, "system", system);
  w.Key("action").String(action);
  if (!paths.empty()) {
    w.Key("paths").BeginArray();
    for (const auto& p : paths) w.String(p);
    w.EndArray();
  }
  w.EndObject();
  VEXA_TRY(std::string line, w.Finish());
  return Append(line + "\n");
}

Result<void> PlainJournal::RecordEnvironment(const EnvironmentWrite& e) {
  json::Writer w;
  w.BeginObject().Key("at").String(journal_impl::Now()).Key("action").String(e.Action);
  journal_impl::MaybeString(w, "id", e.ID);
  journal_impl::MaybeString(w, "address", e.Address);
  journal_impl::MaybeString(w, "login", e.Login);
  journal_impl::MaybeString(w, "user", e.User);
  journal_impl::MaybeString(w, "outcome", e.Outcome);
  journal_impl::MaybeString(w, "digest", e.Digest);
  w.EndObject();
  VEXA_TRY(std::string line, w.Finish());
  return Append(line + "\n");
}

std::function<void(const std::string&, const std::string&, const std::vector<std::string>&)>
JournalHook(PlainJournal* journal, Logf log) {
  return [journal, log](const std::string& system, const std::string& action,
                        const std::vector<std::string>& paths) {
    auto r = journal->Record(system, action, paths);
    if (!r.ok() && log) {
      log(Sprintf("writes journal: %s in %s is not recorded: %v", action, system, r.error()));
    }
  };
}

std::function<Result<void>(EnvironmentWrite)> AuditHook(PlainJournal* journal, Logf log,
                                                         std::function<std::string()> login,
                                                         std::function<std::string()> user) {
  return [journal, log, login, user](EnvironmentWrite e) -> Result<void> {
    e.Login = login ? login() : "";
    e.User = user ? user() : "";
    auto r = journal->RecordEnvironment(e);
    if (!r.ok() && log) {
      log(Sprintf("writes journal: %s at %s is not recorded: %v", e.Action, e.Address, r.error()));
    }
    return r;
  };
}

}  // namespace vexa::companion
