// The project's probe set: the probes that may run (the company's, then the project's own),
// and the changes a person makes to the project's own: declaring, replacing and removing a
// probe, and answering whether its program may run. Every change is made under the
// exit-condition lock, so the console and the commands never overwrite each other's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/discovery/model/probe.h"
#include "internal/exitconditions/state.h"

namespace vexa::probes {

using Probe = discovery::model::Probe;

// What the probe set asks of the company policy. The program's entry installs the policy's
// answers; until it does, there are no company probes.
struct CompanyProbes {
  // The company's probes, then the declared ones that bear neither a company probe's nor a
  // built-in name, with a notice for each refused probe. Never fails.
  std::function<std::pair<std::vector<Probe>, std::vector<Error>>(
      const std::string& root, const std::vector<Probe>& declared)>
      probes;
  // Whether `name`, case-folded, is one of the company's probes.
  std::function<Result<bool>(const std::string& root, std::string_view name)> companyName;
};
void SetCompanyProbes(CompanyProbes hooks);

struct ProbeSet {
  exitconditions::ProjectState state;
  std::vector<Probe> probes;  // the probes that may run
  std::vector<Error> notices;
};

Result<ProbeSet> Set(const std::string& root);
// Stores `probe`: a new one, or with `replace` in place of the project's probe of its name. A
// probe that cannot be approved or run as declared is refused with the reason CheckProbe gives.
Result<void> Declare(const std::string& root, bool replace, const Probe& probe);
Result<void> Remove(const std::string& root, std::string_view name);

struct Answered {
  Probe probe;
  std::optional<Error> err;
};
// Records a person's answer on whether the declared probe `name` may run; `seen` is the
// digest of what the person was shown.
Answered Answer(const std::string& root, std::string_view name, std::string_view seen,
                const exitconditions::ProbeApproval& answer);

}  // namespace vexa::probes
