// The project's probe set over the exit-condition state.
#include "internal/probes/probes.h"

#include <mutex>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/discovery/model/declared.h"
#include "internal/record/store/lock.h"

namespace vexa::probes {
namespace probes_impl {

namespace model = discovery::model;

constexpr size_t kMaxNote = 500;

// No company policy: no company probes, and the project's own minus those bearing a
// built-in name.
CompanyProbes NoCompany() {
  CompanyProbes c;
  c.probes = [](const std::string&, const std::vector<Probe>& declared) {
    std::pair<std::vector<Probe>, std::vector<Error>> out;
    for (const Probe& p : declared) {
      if (model::BuiltIn(p.name)) {
        out.second.push_back(
            Errorf("probe %q is built in, so this project cannot declare or change it", p.name));
        continue;
      }
      out.first.push_back(p);
    }
    return out;
  };
  c.companyName = [](const std::string&, std::string_view) -> Result<bool> { return false; };
  return c;
}

struct Hooks {
  std::mutex mu;
  CompanyProbes company = NoCompany();
};

Hooks& TheHooks() {
  static Hooks hooks;
  return hooks;
}

CompanyProbes Company() {
  auto& h = TheHooks();
  std::lock_guard<std::mutex> lock(h.mu);
  return h.company;
}

Result<void> checkOwn(const std::string& root, std::string_view name) {
  if (model::BuiltIn(name)) {
    return Errorf("%w: %s is built in, and fixed", Error(model::kErrReserved), name);
  }
  auto company = Company().companyName(root, name);
  if (!company.ok()) {
    return Errorf("the company policy's probe names could not be read, so no project probe is "
                  "changed: %w",
                  company.error());
  }
  if (*company) {
    return Errorf("%w: %s is set by the company policy, and changed in the company's repository",
                  Error(model::kErrReserved), name);
  }
  return {};
}

bool HasControl(std::string_view s) {
  while (!s.empty()) {
    auto r = text::DecodeRune(s);
    char32_t c = r.rune;
    if (c <= 31 || (c >= 127 && c <= 159)) return true;
    s.remove_prefix(r.size > 0 ? r.size : 1);
  }
  return false;
}

}  // namespace probes_impl

void SetCompanyProbes(CompanyProbes hooks) {
  auto& h = probes_impl::TheHooks();
  std::lock_guard<std::mutex> lock(h.mu);
  CompanyProbes fallback = probes_impl::NoCompany();
  if (!hooks.probes) hooks.probes = fallback.probes;
  if (!hooks.companyName) hooks.companyName = fallback.companyName;
  h.company = std::move(hooks);
}

Result<ProbeSet> Set(const std::string& root) {
  VEXA_TRY(exitconditions::ProjectState state, exitconditions::LoadState(root));
  auto [probes, notices] = probes_impl::Company().probes(root, state.DeclaredProbes());
  return ProbeSet{std::move(state), std::move(probes), std::move(notices)};
}

Result<void> Declare(const std::string& root, bool replace, const Probe& probe) {
  namespace model = discovery::model;
  auto checked = model::CheckDeclared(probe);
  if (!checked.ok()) {
    return Errorf("%w: %s", Error(model::kErrInvalid), checked.error().message());
  }
  VEXA_CHECK(probes_impl::checkOwn(root, probe.name));
  // A probe that could never be approved or run (its command names a file outside the
  // project, say) is refused now, in the words a run would give, rather than stored.
  if (exitconditions::ProbeCheck check = exitconditions::CheckProbe(root, probe); check.uncovered) {
    return *check.uncovered;
  }
  return record::store::WithConditionsLock(root, [&]() -> Result<void> {
    VEXA_TRY(exitconditions::ProjectState state, exitconditions::LoadState(root));
    if (!replace && state.DeclaredProbes().size() >= model::kMaxDeclaredProbes) {
      return Errorf("%w: %d", Error(model::kErrTooMany), model::kMaxDeclaredProbes);
    }
    VEXA_CHECK(state.DeclareProbe(replace, probe));
    return exitconditions::Save(state, root);
  });
}

Result<void> Remove(const std::string& root, std::string_view name) {
  VEXA_CHECK(probes_impl::checkOwn(root, name));
  return record::store::WithConditionsLock(root, [&]() -> Result<void> {
    VEXA_TRY(exitconditions::ProjectState state, exitconditions::LoadState(root));
    VEXA_CHECK(state.RemoveProbe(std::string(name)));
    return exitconditions::Save(state, root);
  });
}

Answered Answer(const std::string& root, std::string_view name, std::string_view seen,
                const exitconditions::ProbeApproval& answer) {
  namespace model = discovery::model;
  Answered out;
  if (text::TrimSpace(answer.by).empty() || answer.note.size() > probes_impl::kMaxNote ||
      probes_impl::HasControl(answer.note) || probes_impl::HasControl(answer.by)) {
    out.err = Errorf("%w: an answer names who gives it, and its note is one line of at most %d bytes",
                     Error(model::kErrInvalid), probes_impl::kMaxNote);
    return out;
  }
  auto done = record::store::WithConditionsLock(root, [&]() -> Result<void> {
    VEXA_TRY(ProbeSet set, Set(root));
    const Probe* found = nullptr;
    std::vector<Probe> all = model::Catalogue(set.probes);
    for (const Probe& p : all) {
      if (p.name == name) {
        found = &p;
        break;
      }
    }
    if (found == nullptr) return Errorf("%w: %s", Error(model::kErrUnknown), name);
    if (found->run.empty()) return Errorf("%w: %s is built in", Error(model::kErrNoApproval), name);
    out.probe = *found;
    VEXA_CHECK(set.state.AnswerProbe(root, seen, out.probe, answer));
    return exitconditions::Save(set.state, root);
  });
  if (!done.ok()) out.err = done.error();
  return out;
}

}  // namespace vexa::probes
