// The project's open runs: every run of every idea that has started and not ended, as the
// record shows it, so that work which must not change the project under a run can wait for it.

#include <string>
#include <vector>

#include "internal/record/ideas.h"
#include "internal/record/runstore.h"
#include "internal/record/store/refusal.h"
#include "internal/record/visits.h"

namespace vexa::record {

Result<std::vector<store::ActiveRun>> OpenRuns(const std::string& root) {
  VEXA_TRY(std::vector<Idea> ideas, ListIdeas(root));
  std::vector<store::ActiveRun> open;
  for (const Idea& idea : ideas) {
    auto visits = ReadVisits(root, idea.id);
    if (!visits.ok()) {
      // An idea whose files cannot be read shows no run as open; its refusal is for the
      // commands that work on that idea, not for a project-wide question.
      const store::RecordError* refusal = store::AsRecordError(visits.error());
      if (refusal != nullptr && refusal->Kind == "damaged") continue;
      return visits.error();
    }
    for (const Visit& visit : *visits) {
      for (const Run& run : visit.Runs) {
        if (run.ended()) continue;
        open.push_back(store::ActiveRun{
            .Run = run.id,
            .Idea = idea.id,
            .Station = visit.Station,
            .Seq = visit.Seq,
            .Command = run.command,
            .Where = run.where.empty() ? "laptop" : run.where,
            .StartedAt = run.startedAt,
        });
      }
    }
  }
  return open;
}

}  // namespace vexa::record
