// Phase locks: a signature toward the lock of an open phase, checked in a fixed order, and the
// lock that the last signature completes, which freezes the phase's work and opens the next.
#include "internal/companion/programs/cycles.h"

namespace vexa::companion::programs {

Result<void> ready(const cycleFile& c, const Phase& p, const Stamp& st, const loaded& l) {
  if (p.phase == "assess") return Ok();
  if (p.phase == "find") return readyFind(l.f, p);
  if (p.phase == "author") return readyControls(l.f, p);
  if (p.phase == "assemble") return readyDraft(l.f, p, l.inForce());
  if (p.phase == "review") return readyReview(l.f, c, p, st.at);
  // The other phases' checks come with their work; until then their locks never pass.
  return Refuse(501, "not-built", "not built");
}

Result<Answer> signPhase(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                         const std::string& program, const std::string& number, const std::string& phase) {
  auto work = [&](const loaded& l, const Stamp& st, openedCycle& o) -> Result<void> {
    Phase& p = o.phase();
    if (p.phase == "sign") {
      return Refuse(409, "phase-not-open", "the bundle is signed in the Sign phase's own routes");
    }
    if (p.state != "open") {
      std::string remedy = p.state == "waiting"                            ? "lock the phases before it first"
                           : p.state == "locked" || p.state == "carried" ? "reopen it to change it"
                                                                           : "";
      return Refuse(409, "phase-not-open", Sprintf("%s is %s; its lock is signed while it is open", phase, p.state),
                    remedy);
    }
    const std::string file = "cycles/" + std::to_string(o.cycle.number) + "/cycle.yaml";
    VEXA_TRY(SignerRule rule,
             keptRule(p.rule, p.signatures.size(), file, ruleFor(phaseLockPoint(p.phase), l.inForce())));
    VEXA_TRY(Signature sig, signer(l.setups, p.signatures, rule, st));
    if (rule.notAuthor && overlapFold(p.authors, people(l.setups, st.by, st.at))) {
      return Refuse(403, "author-signs",
                    Sprintf("%s prepared %s, or acts for who did, and its signer rule separates the author from the signer",
                            st.by, phase),
                    "someone who did not prepare it, nor acts for who did, signs it");
    }
    p.rule = rule;
    VEXA_CHECK(ready(o.cycle, p, st, l));
    p.signatures.push_back(sig);
    if (static_cast<int64_t>(p.signatures.size()) < rule.signers) {
      VEXA_CHECK(writeCycle(l.f, o.cycle));
    } else {
      p.state = "locked";
      p.locked = st;
      for (Output& out : p.outputs) out.frozen = true;
      p.history.push_back({"locked", st.by, st.at});
      VEXA_CHECK(openNext(l, o.cycle, st));
    }
    return Ok();
  };
  return phaseChange(api, w, r, program, number, phase, work);
}

}  // namespace vexa::companion::programs
