// Company probes: the list's rules, verification against the fetch record, and the merge with
// the project's own probes.
#include "internal/governance/probes.h"

#include <re2/re2.h>

#include <chrono>
#include <map>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/discovery/model/codec.h"
#include "internal/discovery/model/declared.h"
#include "internal/exitconditions/policy.h"
#include "internal/governance/store.h"
#include "internal/record/store/refresh_lock.h"

namespace vexa::governance {

namespace probes_impl {

constexpr std::chrono::minutes kMaxTimeout{10};

const RE2& ProgramPath() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9._-]*(/[A-Za-z0-9][A-Za-z0-9._-]*)*\\.[A-Za-z0-9]+$");
  return re;
}

}  // namespace probes_impl

std::string foldName(std::string_view name) {
  return text::ToLower(text::TrimSpace(name));
}

bool reservedName(std::string_view program) {
  static constexpr std::string_view kReserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",
                                                   "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1",
                                                   "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8",
                                                   "LPT9"};
  size_t start = 0;
  while (start <= program.size()) {
    size_t slash = program.find('/', start);
    std::string_view seg = program.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string stem = text::ToUpper(seg.substr(0, seg.find('.')));
    for (std::string_view r : kReserved) {
      if (stem == r) return true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

Result<std::vector<Probe>> policyProbes(const exitconditions::OrgPolicy& policy) {
  std::vector<Probe> out;
  const yaml::Node& list = policy.probes;
  if (!list || !list.IsSequence()) return out;
  if (list.size() > kMaxCompanyProbes) {
    return Errorf("the company policy declares %d probes; the limit is %d", list.size(), kMaxCompanyProbes);
  }
  std::map<std::string, std::string> programs;  // folded program -> as first written
  std::set<std::string> names;
  for (size_t i = 0; i < list.size(); ++i) {
    auto decoded = discovery::model::ReadProbeYAML(list[i].Resolve(), false);
    if (!decoded.ok()) return Errorf("company probe %d: %w", i, decoded.error());
    Probe p = std::move(*decoded);
    if (p.run.empty()) return Errorf("company probe %s names no program", p.name);
    if (!discovery::model::ProbeName(p.name)) return Errorf("company probe %d: %q is not a probe name", i, p.name);
    if (!names.insert(p.name).second) return Errorf("company probe %s is declared twice", p.name);
    const std::string& program = p.run[0];
    if (!RE2::FullMatch(program, probes_impl::ProgramPath()) || reservedName(program) ||
        text::ToLower(program) == "policy.yaml") {
      return Errorf("company probe %s names %q as its program; a program is a file with an extension in the policy's folder",
                    p.name, program);
    }
    if (p.timeout > probes_impl::kMaxTimeout || p.timeout.count() < 0) {
      return Errorf("company probe %s asks for %s; the limit is %s", p.name, FormatDuration(p.timeout),
                    FormatDuration(probes_impl::kMaxTimeout));
    }
    auto [it, fresh] = programs.emplace(text::ToLower(program), program);
    if (!fresh && it->second != program) {
      return Errorf("programs %s and %s differ only by case, so they name one file on some systems", it->second,
                    program);
    }
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<Probe>> companyProbes(const std::string& project_dir) {
  const std::string project = absolutePath(project_dir);
  VEXA_CHECK(refuseLinks(project));
  VEXA_CHECK(record::store::RefreshRunning(project));
  VEXA_TRY(std::optional<fetchRecord> record, readRecord(project));
  auto policy_text = readGoverned(project, "policy.yaml", kPolicyFileLimit);
  if (!policy_text.ok()) {
    if (!IsNotExist(policy_text.error())) return policy_text.error();
    if (!record) return std::vector<Probe>();
    return Error(
        "this project's company policy file is missing, but a fetch of it is recorded on this machine; run vexa "
        "specify governance refresh");
  }
  auto policy = exitconditions::ParsePolicy(*policy_text);
  if (!policy.ok()) return Errorf("the company policy in this project: %w", policy.error());
  VEXA_TRY(std::vector<Probe> probes, policyProbes(*policy));
  if (probes.empty()) return probes;
  VEXA_CHECK(refuseRecordInProject(project));
  if (!record) {
    return Error(
        "this project's company policy declares probes, but this machine has no record of a fetch; run vexa specify "
        "governance refresh");
  }
  if (digest(*policy_text) != record->Policy) {
    return Error(
        "the company policy in this project does not match the last fetch on this machine, so its probes are "
        "refused; run vexa specify governance refresh");
  }
  std::map<std::string, std::string> read;
  int64_t total = 0;
  const std::string dir = Dir(project);
  for (Probe& p : probes) {
    const std::string program = p.run[0];
    auto known = read.find(program);
    if (known == read.end()) {
      auto recorded = record->Programs.find(program);
      if (recorded == record->Programs.end()) {
        return Errorf(
            "company probe %s names program %s, which the last fetch did not include; run vexa specify governance "
            "refresh",
            p.name, program);
      }
      auto bytes = readGoverned(project, program, kProgramLimit);
      if (!bytes.ok()) return Errorf("company probe %s: %w", p.name, bytes.error());
      if (digest(*bytes) != recorded->second) {
        return Errorf(
            "the program of company probe %s does not match the last fetch on this machine, so it is refused; run "
            "vexa specify governance refresh",
            p.name);
      }
      total += static_cast<int64_t>(bytes->size());
      if (total > kProgramsReadLimit) {
        return Errorf("the company's programs are larger than %d bytes in all; run vexa specify governance refresh",
                      kProgramsReadLimit);
      }
      known = read.emplace(program, std::move(*bytes)).first;
    }
    p.run[0] = dir + "/" + program;
    p.source = std::string(discovery::model::kSourceCompany);
    p.program = known->second;
  }
  return probes;
}

CompanyNameSet companyNames(const std::string& project_dir) {
  const std::string project = absolutePath(project_dir);
  CompanyNameSet out;
  auto record = readRecord(project);
  if (!record.ok()) {
    out.err = record.error();
  } else if (*record) {
    for (const std::string& n : (*record)->Probes) out.names.insert(foldName(n));
  }
  auto text = readGoverned(project, "policy.yaml", kPolicyFileLimit);
  if (text.ok()) {
    auto policy = exitconditions::ParsePolicy(*text);
    if (policy.ok() && policy->probes && policy->probes.IsSequence()) {
      for (size_t i = 0; i < policy->probes.size(); ++i) {
        auto p = discovery::model::ReadProbeYAML(policy->probes[i].Resolve(), false);
        if (p.ok()) out.names.insert(foldName(p->name));
      }
    }
  }
  return out;
}

CompanyNameAnswer CompanyName(const std::string& project, std::string_view name) {
  CompanyNameSet set = companyNames(project);
  return CompanyNameAnswer{set.names.count(foldName(name)) > 0, set.err};
}

ProbeSet Probes(const std::string& project, const std::vector<Probe>& own) {
  ProbeSet out;
  auto company = companyProbes(project);
  if (!company.ok()) {
    out.notices.push_back(Errorf("the company's probes are not run: %w", company.error()));
  } else {
    out.probes = std::move(*company);
  }
  CompanyNameSet names = companyNames(project);
  if (names.err) {
    out.notices.push_back(Errorf(
        "the company policy's probe names could not all be read, so the project's probes are compared with those "
        "that could: %w",
        *names.err));
  }
  for (const Probe& p : out.probes) names.names.insert(foldName(p.name));
  for (const Probe& p : own) {
    if (names.names.count(foldName(p.name)) > 0) {
      out.notices.push_back(Errorf("probe %q is set by the company policy, so this project cannot declare or change it", p.name));
    } else if (discovery::model::BuiltIn(p.name)) {
      out.notices.push_back(Errorf("probe %q is built in, so this project cannot declare or change it", p.name));
    } else {
      out.probes.push_back(p);
    }
  }
  return out;
}

}  // namespace vexa::governance
