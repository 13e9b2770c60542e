// A project's exit conditions resolved for one request, shared by the catalogue, its changes,
// the condition test and the sign-off. Private to this library.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/result.h"
#include "internal/companion/specify/api.h"
#include "internal/exitconditions/policy.h"
#include "internal/exitconditions/resolved.h"
#include "internal/exitconditions/state.h"

namespace vexa::companion::specify {
namespace conditions_impl {

namespace ec = exitconditions;

// A project's conditions resolved for one request.
struct Resolved {
  std::vector<ec::ResolvedCondition> conds;
  std::map<std::string, std::string> gates;  // id to the ship tier before the project's own
  std::optional<ec::OrgPolicy> policy;
  ec::ProjectState state;

  const ec::OrgPolicy* org() const { return policy ? &*policy : nullptr; }
  const ec::ResolvedCondition* find(const std::string& id) const {
    for (const auto& c : conds) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
  // The condition when the project may change it.
  Result<const ec::ResolvedCondition*> changeable(const std::string& id) const {
    const ec::ResolvedCondition* c = find(id);
    if (c == nullptr) return httpError(404, Sprintf("no exit condition %s", id));
    if (c->locked) {
      return httpError(409, Sprintf("%s is %s and cannot be changed in this project", id, c->level));
    }
    return c;
  }
};

}  // namespace conditions_impl

// The library, the company policy and the project's own and generated conditions resolved,
// with the project's strikes, includes, gates and waivers laid on.
Result<conditions_impl::Resolved> projectConditions(const std::string& dir);
// The catalogue answer of resolved conditions; `added` names a condition just added.
Result<Value> catalogueOf(const std::string& dir, const conditions_impl::Resolved& r,
                          const std::string& added = "");

}  // namespace vexa::companion::specify
