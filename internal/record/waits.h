// The waits of an idea: the approvals its owner owes, a spec or tasks implement needs, the
// verdict Conform found, a run past the idea's run time limit (and the answer to it); and
// resolving raised waits against the visits (dropping those answered or beyond the idea's
// station, naming whom each waits on).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/derived.h"

namespace vexa::record {

// A wait of `kind` at `station`, with no id, no one named and no options.
Wait Raised(std::string kind, std::string station, std::string title, std::string detail, std::string ref,
            Time since, std::vector<std::string> answers);

// The event kinds that close a wait of `kind`; empty when no event does.
const std::vector<std::string>& closingEvents(std::string_view kind);

std::vector<Wait> approvalWaits(const std::vector<Visit>& visits, bool specAllowed);
// `tasks` is "unlinked" or "missing".
Wait specWait(const Idea& idea, const std::vector<Visit>& visits, std::string_view tasks);
std::vector<Wait> verdictWaits(const std::vector<Visit>& visits);
std::vector<Wait> resolveWaits(const std::vector<Wait>& raw, const std::vector<Visit>& visits,
                               std::string_view station, const Person* viewer, std::string_view owner);
std::string handedOverAt(const std::vector<Visit>& visits, std::string_view ref);
bool answered(const std::vector<Visit>& visits, const Wait& wait);

// When the run's clock reaches the limit: the later of its start and the last person's answer
// that did not stop it, plus the limit.
Time runLimitDue(const Visit& visit, const Run& run, int64_t limit);
std::optional<Wait> runLimitWait(const Idea& idea, const std::vector<Visit>& visits,
                                 const std::optional<Running>& running, Time now);
// A person's answer to a run past its limit: "keep-waiting", "stop" or "change-limit".
Result<Event> AnswerRunLimit(const std::string& root, std::string_view id, std::string_view run,
                             std::string_view answer, std::optional<int64_t> limit, const Person& by, Time t);

}  // namespace vexa::record
