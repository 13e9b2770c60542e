// The company's probes: what a valid list of them is, whether those in a project may run on
// this machine (the policy file and every program still exactly what the last fetch here
// brought), and how they are put together with the probes a project declares itself, which can
// neither declare, change nor shadow a company or built-in probe.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/discovery/model/probe.h"

namespace vexa::exitconditions {
struct OrgPolicy;
}

namespace vexa::governance {

using Probe = discovery::model::Probe;

inline constexpr size_t kMaxCompanyProbes = 64;
inline constexpr int64_t kPolicyFileLimit = int64_t{1} << 20;
inline constexpr int64_t kProgramLimit = int64_t{8} << 20;
inline constexpr int64_t kProgramsReadLimit = int64_t{64} << 20;

// Name without surrounding white space, in lower case.
std::string foldName(std::string_view name);
// Whether a segment of the program path is a device name on some system (nul.sh, com1/x.py).
bool reservedName(std::string_view program);

// The policy's probes in order, or the first rule one of them breaks.
Result<std::vector<Probe>> policyProbes(const exitconditions::OrgPolicy& policy);

// The verified company probes of the project, in policy order: each with source "company",
// its command pointing at the program in the governance folder and its program's bytes.
Result<std::vector<Probe>> companyProbes(const std::string& project);

// The folded company probe names, from the fetch record and the project's policy file, and
// the error met reading the record.
struct CompanyNameSet {
  std::set<std::string> names;
  std::optional<Error> err;
};
CompanyNameSet companyNames(const std::string& project);

struct CompanyNameAnswer {
  bool company = false;
  std::optional<Error> err;
};
CompanyNameAnswer CompanyName(const std::string& project, std::string_view name);

// The probes that may run: the company's first, then the project's own that pass the name
// checks; every refusal is a notice, in the order found. Never fails as a whole.
struct ProbeSet {
  std::vector<Probe> probes;
  std::vector<Error> notices;
};
ProbeSet Probes(const std::string& project, const std::vector<Probe>& own);

}  // namespace vexa::governance
