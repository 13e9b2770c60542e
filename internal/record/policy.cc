// The company policy above a project's ideas, the decisions rule it sets, run time limits, and
// the lock of a company policy refresh.
#include "internal/record/policy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/exitconditions/state.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/sdd/resources.h"

namespace vexa::record {
namespace policy_impl {

using store::Refuse;
using Clock = std::chrono::system_clock;

constexpr auto kRefreshStale = std::chrono::minutes(5);

struct LockFile {
  std::chrono::system_clock::time_point started;
  std::string token;
  bool readable = false;
};

Result<std::string> RandomToken() {
  unsigned char rnd[16];
  ssize_t n;
  do {
    n = ::getrandom(rnd, sizeof rnd, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof rnd)) return SysError(n < 0 ? errno : EIO, "getrandom");
  std::string out;
  for (unsigned char c : rnd) out += Sprintf("%02x", static_cast<unsigned>(c));
  return out;
}

// The lock's content, when the file exists (readable = false when it cannot be decoded).
Result<std::optional<LockFile>> ReadLock(const std::string& path) {
  auto bytes = fsutil::ReadFile(path);
  if (!bytes.ok()) {
    if (IsNotExist(bytes.error())) return std::optional<LockFile>();
    return bytes.error();
  }
  LockFile lock;
  auto doc = json::Parse(*bytes);
  if (doc.ok() && doc->is_object()) {
    auto s = doc->find("started");
    auto t = doc->find("token");
    if (s != doc->end() && s->is_string() && t != doc->end() && t->is_string()) {
      auto at = ParseRFC3339(s->get<std::string>());
      if (at.ok()) {
        lock.started = *at;
        lock.token = t->get<std::string>();
        lock.readable = true;
      }
    }
  }
  return std::optional<LockFile>(lock);
}

// Why a lock may be taken over, or "" while it is live.
std::string StaleNote(const std::string& path, const LockFile& lock, std::chrono::system_clock::time_point now) {
  if (!lock.readable) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - mtime > kRefreshStale) return "its contents cannot be read and it is older than five minutes";
    return "";
  }
  if (lock.started - now > std::chrono::seconds(1)) return "its start time is in the future";
  if (now - lock.started > kRefreshStale) {
    return "it is older than five minutes, so the refresh that took it is taken to have stopped";
  }
  return "";
}

}  // namespace policy_impl

Result<void> checkRunLimit(std::optional<int64_t> minutes) {
  if (!minutes || (*minutes >= 1 && *minutes <= kRunLimitMax)) return Ok();
  return store::Refuse(400, "", Sprintf("a run time limit is 1 to %d minutes, not %d", kRunLimitMax, *minutes));
}

Result<std::optional<int64_t>> parseRunLimit(std::string_view text) {
  if (text.empty()) return std::optional<int64_t>();
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !checkRunLimit(v).ok()) {
    return Errorf("run limit %q", text);
  }
  return std::optional<int64_t>(v);
}

std::string FormatMinutes(int64_t m) {
  int64_t h = m / 60, r = m % 60;
  if (h == 0) return Sprintf("%d min", r);
  if (r == 0) return Sprintf("%d h", h);
  return Sprintf("%d h %d min", h, r);
}

Result<std::optional<exitconditions::OrgPolicy>> orgPolicy(const std::string& root,
                                                            const std::string& fallback) {
  VEXA_TRY(sdd::PolicyPath path, sdd::EffectiveGovernancePolicyPath(root, fallback));
  if (path.path.empty()) return std::optional<exitconditions::OrgPolicy>();
  VEXA_TRY(exitconditions::OrgPolicy p, exitconditions::LoadPolicy(path.path));
  return std::optional<exitconditions::OrgPolicy>(std::move(p));
}

Result<bool> enforcedUnder(const std::string& root, const exitconditions::OrgPolicy* policy) {
  VEXA_TRY(exitconditions::ProjectState state, exitconditions::LoadState(root));
  return exitconditions::LabelMode(policy, &state).second != exitconditions::kModeALaCarte;
}

Result<bool> Enforced(const std::string& root, const std::string& fallback) {
  VEXA_TRY(auto policy, orgPolicy(root, fallback));
  return enforcedUnder(root, policy ? &*policy : nullptr);
}

std::optional<Error> DecisionsPolicy::refusal() const {
  if (agent) return std::nullopt;
  std::string k = kind.value_or("");
  if (k == "decisions-policy-unreadable") {
    return store::Refuse(503, k, reason.value_or(""),
                         "repair .vexa/governance/policy.yaml, or restore access to the company's "
                         "governance policy, then choose again");
  }
  return store::Refuse(403, k, reason.value_or(""),
                       "leave the idea's decisions with a person; the policy is the company's to change");
}

std::string DecisionsPolicy::JSON() const {
  json::Writer w;
  auto opt = [&](const char* key, const std::optional<std::string>& v) {
    w.Key(key);
    if (v) {
      w.String(*v);
    } else {
      w.Null();
    }
  };
  w.BeginObject().Key("agent").Bool(agent);
  opt("kind", kind);
  opt("policy", policy);
  opt("reason", reason);
  w.EndObject();
  return w.Finish().value_or("{}");
}

PolicyLoader defaultPolicyLoader() {
  return [](const std::string& root) { return orgPolicy(root, ""); };
}

DecisionsPolicy decisionsPolicy(const std::string& root, const exitconditions::OrgPolicy* policy,
                                const std::optional<Error>& failure) {
  std::optional<Error> err = failure;
  std::optional<exitconditions::OrgPolicy> own;
  if (!err && policy == nullptr) {
    std::string path = root + "/.vexa/governance/policy.yaml";
    if (fsutil::IsFile(path)) {
      auto loaded = exitconditions::LoadPolicy(path);
      if (loaded.ok()) {
        own = std::move(*loaded);
        policy = &*own;
      } else {
        err = loaded.error();
      }
    }
  }
  DecisionsPolicy out;
  if (err) {
    out.agent = false;
    out.kind = "decisions-policy-unreadable";
    out.reason = Sprintf("the company's governance policy cannot be read, so an idea's decisions "
                         "stay with a person: %v",
                         *err);
    return out;
  }
  if (policy == nullptr) return out;
  const auto& allowed = policy->decisions.allowed;
  if (allowed.empty() || std::find(allowed.begin(), allowed.end(), "agent") != allowed.end()) {
    return out;
  }
  std::string label = exitconditions::PolicyLabel(*policy);
  out.agent = false;
  out.kind = "decisions-locked";
  if (!label.empty()) out.policy = label;
  std::string reason = "the company's governance policy";
  if (!label.empty()) reason += " " + label;
  reason += " allows only a person's decisions on an idea";
  auto unknown = policy->decisions.Unknown();
  if (!unknown.empty()) {
    reason += Sprintf("; its decisions.allowed lists %s, which this vexa CLI does not know",
                      text::Join(unknown, ", "));
  }
  out.reason = reason;
  return out;
}

DecisionsPolicy readDecisionsPolicy(const std::string& root, const PolicyLoader& loader) {
  auto loaded = loader(root);
  if (!loaded.ok()) return decisionsPolicy(root, nullptr, loaded.error());
  return decisionsPolicy(root, *loaded ? &**loaded : nullptr, std::nullopt);
}

DecisionsPolicy readDecisionsPolicy(const std::string& root) {
  return readDecisionsPolicy(root, defaultPolicyLoader());
}

Result<void> checkDecisions(const std::string& root, std::string_view value,
                            const PolicyLoader& loader) {
  if (value != "person" && value != "agent") {
    return store::Refuse(400, "", Sprintf("decisions must be person or agent, not %q", value));
  }
  if (value == "agent") {
    if (auto refused = readDecisionsPolicy(root, loader).refusal()) return *refused;
  }
  return Ok();
}

Result<void> checkDecisions(const std::string& root, std::string_view value) {
  return checkDecisions(root, value, defaultPolicyLoader());
}

Result<RefreshLock> AcquireRefreshLock(const std::string& project, std::chrono::system_clock::time_point now) {
  VEXA_TRY(std::string path, store::LocalFile(project, "governance.lock"));
  std::string dir = std::filesystem::path(path).parent_path().string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return SysError(ec.value(), "mkdir", dir);
  ::chmod(dir.c_str(), 0755);
  std::string note;
  for (int attempt = 0; attempt < 3; ++attempt) {
    VEXA_TRY(std::string token, policy_impl::RandomToken());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      json::Writer w;
      w.BeginObject().Key("started").String(FormatRFC3339(now)).Key("token").String(token).EndObject();
      std::string body = w.Finish().value_or("{}") + "\n";
      bool ok = ::fchmod(fd, 0644) == 0 &&
                ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
      int err = errno;
      ::close(fd);
      if (!ok) {
        ::unlink(path.c_str());
        return SysError(err, "write", path);
      }
      RefreshLock lock;
      lock.note = note;
      lock.release = [path, token]() -> Result<void> {
        auto held = policy_impl::ReadLock(path);
        if (!held.ok()) return held.error();
        if (!*held || !(*held)->readable || (*held)->token != token) {
          return Errorf("the refresh lock at %s is no longer this refresh's, so it was left in place", path);
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysError(errno, "remove", path);
        return Ok();
      };
      return lock;
    }
    if (errno != EEXIST) return SysError(errno, "create", path);
    VEXA_TRY(auto held, policy_impl::ReadLock(path));
    if (!held) continue;
    std::string stale = policy_impl::StaleNote(path, *held, now);
    if (stale.empty()) {
      std::string taken = held->readable ? FormatRFC3339(held->started) : "an unknown time";
      return Errorf("another refresh of the company policy holds this project's lock, taken at %s; "
                    "wait for it to finish, or remove %s if no refresh is running",
                    taken, path);
    }
    note = stale;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysError(errno, "remove", path);
  }
  return Errorf("the company policy refresh lock at %s kept changing while it was being taken; run "
                "the refresh again",
                path);
}

Result<RefreshLock> AcquireRefreshLock(const std::string& project) {
  return AcquireRefreshLock(project, std::chrono::system_clock::now());
}

Result<void> RefreshRunning(const std::string& project, std::chrono::system_clock::time_point now) {
  VEXA_TRY(std::string path, store::LocalFile(project, "governance.lock"));
  VEXA_TRY(auto held, policy_impl::ReadLock(path));
  if (!held || !policy_impl::StaleNote(path, *held, now).empty()) return Ok();
  if (!held->readable) {
    // Unreadable and younger than five minutes: a refresh is writing it right now.
    return Errorf("a refresh of the company policy is running in this project, since %s (%s); wait "
                  "for it to finish",
                  FormatRFC3339(now), "its lock is younger than five minutes");
  }
  return Errorf("a refresh of the company policy is running in this project, since %s (%s); wait for "
                "it to finish",
                FormatRFC3339(held->started), "its lock is younger than five minutes");
}

Result<void> RefreshRunning(const std::string& project) { return RefreshRunning(project, std::chrono::system_clock::now()); }

}  // namespace vexa::record
