// Picking the exchanges to grade and grading them one at a time on the caller's thread.
#include "internal/companion/experiments/grade.h"

#include <algorithm>
#include <map>

namespace vexa::companion::experiments {

namespace {

bool eligible(const Exchange& e, std::string_view arm, const std::set<std::string>& graded) {
  return e.Arm == arm && !graded.count(e.ID) && e.Status != 0 && !e.Failed() && !e.Output.empty();
}

// The eligible exchanges of the arm, oldest first (equal moments keep their order), at most n.
std::vector<const Exchange*> oldestEligible(const std::vector<Exchange>& exchanges,
                                            std::string_view arm,
                                            const std::set<std::string>& graded, int64_t n) {
  std::vector<const Exchange*> out;
  for (const Exchange& e : exchanges)
    if (eligible(e, arm, graded)) out.push_back(&e);
  std::stable_sort(out.begin(), out.end(),
                   [](const Exchange* a, const Exchange* b) { return a->At < b->At; });
  if (n < 0) n = 0;
  if (out.size() > static_cast<size_t>(n)) out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::vector<Exchange> toGrade(const std::vector<Exchange>& exchanges,
                              const std::set<std::string>& graded, int64_t n,
                              const Experiment& x) {
  std::vector<Exchange> out;
  std::set<std::string> added;
  auto add = [&](const Exchange& e) {
    if (graded.count(e.ID) || !added.insert(e.ID).second) return;
    out.push_back(e);
  };
  if (x.stage == "shadow") {
    std::vector<Exchange> fleet;
    for (const Exchange& e : exchanges)
      if (e.Arm == "fleet") fleet.push_back(e);
    std::map<std::string, Exchange> byConversation;
    for (const Exchange& e : firstOfConversation(fleet))
      if (!e.Conversation.empty() && !e.Failed() && !e.Output.empty())
        byConversation.emplace(e.Conversation, e);
    for (const Exchange* s : oldestEligible(exchanges, "shadow", graded, n)) {
      add(*s);
      if (auto it = byConversation.find(s->Conversation);
          !s->Conversation.empty() && it != byConversation.end())
        add(it->second);
    }
    return out;
  }
  for (std::string_view arm : {"fleet", "canary"})
    for (const Exchange* e : oldestEligible(exchanges, arm, graded, n)) add(*e);
  return out;
}

Graded gradeNew(const Context& ctx, Grader& grader, const std::vector<Exchange>& exchanges,
                int64_t n, const Experiment& x, const std::vector<Score>& stored, Time now) {
  std::set<std::string> graded;
  for (const Score& s : stored) graded.insert(s.exchange);
  Graded out;
  for (const Exchange& e : toGrade(exchanges, graded, n, x)) {
    GradeRequest req{e.Input, e.Output, "", e.Model, e.Region, e.UseCase};
    auto r = grader.Grade(ctx, req);
    if (!r.ok()) {
      out.error = r.error();
      break;
    }
    out.scores.push_back({e.ID, e.Conversation, e.Arm, e.Region, e.Model, r->score, r->judge, now});
  }
  return out;
}

}  // namespace vexa::companion::experiments
