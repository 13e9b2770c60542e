#include "internal/specifycmd/shared.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/config/system_config.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/state.h"
#include "internal/record/policy.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/sdd/resources.h"
#include "internal/specifycmd/project.h"

namespace vexa::specifycmd {

Result<void> ecMutate(const std::string& dir,
                      const std::function<Result<void>(exitconditions::ProjectState&)>& change) {
  return record::store::WithConditionsLock(dir, [&]() -> Result<void> {
    auto state = exitconditions::LoadState(dir);
    if (!state.ok()) return state.error();
    VEXA_CHECK(change(*state));
    return exitconditions::Save(*state, dir);
  });
}

Result<std::string> policyPathNoted(const std::string& dir, const std::string& policy, std::ostream& err) {
  auto path = sdd::EffectiveGovernancePolicyPath(dir, policy);
  if (!path.ok()) return path.error();
  if (path->company && !policy.empty()) {
    err << "note: --policy is ignored — the org governance floor (governance-policy-url) is enforced and cannot "
           "be overridden\n";
  }
  return path->path;
}

Result<exitconditions::ProjectResolution> ecResolveStatic(const std::string& dir, const std::string& policy,
                                                          std::ostream& err) {
  VEXA_TRY(std::string path, policyPathNoted(dir, policy, err));
  return exitconditions::ResolveProjectStatic(dir, path);
}

void downloadGovernancePolicyIfConfigured(std::ostream& out, const std::string& dir) {
  const config::SystemConfig& settings = config::GetSystemConfig();
  const std::string& url = settings.GovernancePolicyURL;
  if (url.empty() || url == "none") return;
  out << "Downloading org governance policy...\n";
  const sdd::FetchPolicyOnlyFunc& fetch = sdd::FetchPolicyOnly();
  Result<void> r = fetch ? fetch(dir, url) : Result<void>(Error("no company policy fetch is part of this build"));
  if (!r.ok()) out << Sprintf("Warning: failed to download governance policy: %v\n", r.error());
}

std::string resolveConstitutionURL() {
  const char* url = std::getenv("VEXA_CONSTITUTION_URL");
  if (url != nullptr && *url != '\0') return url;
  const char* ref = std::getenv("VEXA_CONSTITUTION_REF");
  std::string r = ref != nullptr && *ref != '\0' ? ref : "main";
  return "https://raw.githubusercontent.com" +
         Sprintf("/vexa/vexa-sdk/%s/docs/src/modules/ROOT/attachments/constitution.md", r);
}

Result<std::string> projectRoot(const std::string& dir) {
  auto root = record::store::ProjectRoot(dir.empty() ? "." : dir);
  if (!root.ok()) {
    return Errorf("%w: run the command in the project, the folder holding .vexa/ or a git repository, or pass --dir",
                  root.error());
  }
  return root;
}

Error ideaErr(const Error& err) {
  const record::store::RecordError* re = record::store::AsRecordError(err);
  if (re == nullptr || re->Remedy.empty()) return err;
  return Errorf("%s; %s", re->Msg, re->Remedy);
}

Result<void> refuseConsoleOverrides(cli::Command& cmd, const std::string& folder) {
  const char* run = std::getenv("VEXA_RUN_ID");
  if (run == nullptr || *run == '\0') return Ok();
  if (cmd.LookupFlag("policy") != nullptr && cmd.FlagChanged("policy")) {
    return Error("a command the console started takes no --policy: it runs under its project's policy");
  }
  std::vector<std::string> named{folder};
  if (cmd.LookupFlag("dir") != nullptr && cmd.FlagChanged("dir")) named.push_back(cmd.GetString("dir"));
  auto root = record::store::ProjectRoot(".");
  if (!root.ok()) return root.error();
  for (const std::string& n : named) {
    if (n.empty()) continue;
    if (!record::store::SameFolder(n, *root)) {
      return Errorf("a command the console started runs only in the console run's project, not %s", n);
    }
  }
  return Ok();
}

Result<std::optional<double>> parseLimit(std::string_view text) {
  if (text.empty() || text == "none") return std::optional<double>();
  std::string_view t = text;
  if (t.starts_with("$")) t.remove_prefix(1);
  std::string s(t);
  char* end = nullptr;
  errno = 0;
  double v = s.empty() ? NAN : std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || std::isnan(v) || std::isinf(v) || errno == ERANGE) {
    return Errorf("a limit is a number of US dollars or none, not %q", text);
  }
  return std::optional<double>(v);
}

Result<std::optional<int64_t>> parseRunLimit(std::string_view text) {
  if (text.empty() || text == "none") return std::optional<int64_t>();
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(s.c_str(), &end, 10);
  bool digits = !s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) ||
                               ((s[0] == '-' || s[0] == '+') && s.size() > 1));
  if (digits && end == s.c_str() + s.size() && errno == 0) return std::optional<int64_t>(n);
  auto d = ParseDuration(text);
  if (!d.ok() || d->count() % 60'000'000'000LL != 0) {
    return Errorf("a run limit is a duration in whole minutes, such as 90m or 2h, or none, not %q", text);
  }
  return std::optional<int64_t>(d->count() / 60'000'000'000LL);
}

std::string stateLabel(std::string_view state, std::string_view with) {
  if (state == "with") return "with " + std::string(with);
  if (state == "needs") return "needs you";
  return std::string(state);
}

std::string usd(const std::optional<double>& amount) { return amount ? Sprintf("$%.2f", *amount) : "-"; }

std::string orDash(std::string_view text) { return text.empty() ? "-" : std::string(text); }

std::string runLimitText(const std::optional<int64_t>& minutes) {
  return minutes ? record::FormatMinutes(*minutes) : "none";
}

std::function<std::chrono::system_clock::time_point()>& ideaNow() {
  static std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  return now;
}

bool stdinTerminal() {
  struct termios t;
  return ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &t) == 0;
}

std::function<bool()>& stdinIsTerminal() {
  static std::function<bool()> test = stdinTerminal;
  return test;
}

std::function<bool()>& approverAtTerminal() {
  static std::function<bool()> test = stdinTerminal;
  return test;
}

}  // namespace vexa::specifycmd
