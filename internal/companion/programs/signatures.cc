// Signatures under signer rules: the rule that governs a signing in progress, and the
// signature a login makes under it, or why it cannot sign.
#include "internal/base/text.h"
#include "internal/companion/programs/cycles.h"

namespace vexa::companion::programs {

Result<SignerRule> keptRule(const std::optional<SignerRule>& stored, size_t signatures, const std::string& file,
                            const SignerRule& now) {
  if (!stored) return now;
  auto check = [&]() -> Result<void> {
    VEXA_CHECK(validSignerRules({*stored}));
    if (stored->lockPoint != now.lockPoint) {
      return Error(Sprintf("it is for %s, not %s", stored->lockPoint, now.lockPoint));
    }
    if (static_cast<int64_t>(signatures) >= stored->signers) {
      return Error(Sprintf("it needs %d signers and %d signatures are kept with it", stored->signers,
                           static_cast<int64_t>(signatures)));
    }
    return Ok();
  };
  Result<void> r = check();
  if (!r.ok()) return damaged(file, Sprintf("the signer rule kept with its signatures: %s", r.error().message()));
  // The rule of the first signature stands even when the setup has changed since.
  return *stored;
}

Result<Signature> signer(const std::vector<Setup>& setups, const std::vector<Signature>& made, const SignerRule& rule,
                         const Stamp& st) {
  std::vector<std::string> candidates;
  if (rule.order == "in-order") {
    if (made.size() < rule.roles.size()) candidates.push_back(rule.roles[made.size()]);
  } else {
    candidates = rule.roles;
  }
  for (const std::string& role : candidates) {
    std::optional<Acting> a = ActsAs(setups, role, st.by, st.at);
    if (!a) continue;
    // A delegate stands for its holder: one person signs a lock once, in person or not.
    std::vector<std::string> mine = people(setups, st.by, st.at);
    for (const Signature& s : made) {
      std::vector<std::string> theirs = people(setups, s.by, s.at);
      theirs.push_back(s.forWhom.login);
      if (overlapFold(mine, theirs)) {
        return Refuse(409, "already-signed",
                      Sprintf("%s has signed this lock already, in person or through a delegate", a->forWhom.login),
                      "another signer signs next");
      }
    }
    return Signature{st.by, st.at, role, a->as, a->forWhom};
  }
  const std::string roles = text::Join(candidates, " or ");
  return Refuse(403, "not-role-holder", Sprintf("%s is not the holder or delegate in force of %s", st.by, roles),
                "a holder or delegate of " + roles + " signs it");
}

}  // namespace vexa::companion::programs
