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

}  // namespace vexa::record
