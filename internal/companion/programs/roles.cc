// Roles over time: the terms of each role drawn from the setup versions, the term in force at a
// moment, and whether a login acts in a role then.
#include "internal/base/timefmt.h"
#include "internal/base/unicode.h"
#include "internal/companion/programs/internal.h"

namespace vexa::companion::programs {

namespace {

// The from day at 00:00 UTC; a day that cannot be read (a hand-edited file) counts as the
// beginning of time.
Time DayStart(std::string_view day) {
  auto d = ParseDate(day);
  if (!d) return Time{};
  return Time(std::chrono::duration_cast<Clock::duration>(d->time_since_epoch()));
}

}  // namespace

bool samePerson(const std::optional<Person>& a, const std::optional<Person>& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  return text::EqualFold(a->login, b->login) && a->name == b->name;
}

bool sameTerm(const Term& t, const Role& r) {
  return t.from == r.from && samePerson(t.holder, r.holder) && samePerson(t.delegate, r.delegate);
}

std::vector<Term> history(const std::vector<Setup>& setups, const std::string& role) {
  std::vector<Term> terms;
  for (const Setup& s : setups) {
    const Role* found = nullptr;
    for (const Role& r : s.roles) {
      if (r.id == role) {
        found = &r;
        break;
      }
    }
    if (found != nullptr) {
      if (!terms.empty() && !terms.back().ended && sameTerm(terms.back(), *found)) continue;
      Term t;
      t.holder = found->holder;
      t.delegate = found->delegate;
      t.from = found->from;
      t.setupVersion = s.version;
      t.start = DayStart(found->from);
      if (s.locked && s.locked->at > t.start) t.start = s.locked->at;
      terms.push_back(std::move(t));
    } else if (!terms.empty() && !terms.back().ended && s.locked) {
      terms.back().ended = s.locked->at;
    }
  }
  for (size_t k = 0; k < terms.size(); ++k) terms[k].until = until(terms, k);
  return terms;
}

std::optional<Time> until(const std::vector<Term>& terms, size_t k) {
  std::optional<Time> u = terms[k].ended;
  for (size_t j = k + 1; j < terms.size(); ++j) {
    if (terms[j].start <= terms[k].start) return terms[k].start;  // it never took effect
    if (!u || terms[j].start < *u) u = terms[j].start;
  }
  return u;
}

std::optional<Term> inForce(const std::vector<Term>& terms, Time t) {
  for (const Term& term : terms) {
    if (term.start <= t && (!term.until || *term.until > t)) return term;
  }
  return std::nullopt;
}

std::optional<Acting> ActsAs(const std::vector<Setup>& setups, const std::string& role,
                             std::string_view login, Time t) {
  // The console daemon's own login never acts for a person.
  if (login.empty() || text::EqualFold(login, "vexa-daemon")) return std::nullopt;
  std::optional<Term> term = inForce(history(setups, role), t);
  if (!term) return std::nullopt;
  Acting a{role, "", term->holder, term->setupVersion};
  if (text::EqualFold(term->holder.login, login)) {
    a.as = "holder";
  } else if (term->delegate && text::EqualFold(term->delegate->login, login)) {
    a.as = "delegate";
  } else {
    return std::nullopt;
  }
  return a;
}

Result<void> requireOwner(const std::vector<Setup>& setups, std::string_view login, Time t,
                          std::string_view what) {
  if (ActsAs(setups, "owner", login, t)) return Ok();
  return Refuse(403, "not-role-holder",
                Sprintf("%s is not the holder or delegate of the program's owner role, so cannot %s", login, what),
                "the owner role's holder or delegate does this; the Roles screen names them");
}

}  // namespace vexa::companion::programs
