// The decisions an agent records from inside the console run it works in (approvals, answers,
// send-backs and sign-offs of exit conditions), a person's reversal of one, the send-back applied
// when its run ends, and the agent's sign-offs in the project's exit-condition state with their
// withdrawal.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/exitconditions/state.h"
#include "internal/record/derived.h"
#include "internal/record/sendback.h"
#include "internal/record/standing.h"

namespace vexa::record {

struct DecideOptions {
  std::string Run;
  std::string Decision;
  std::string Subject;
  std::string Text;
  std::string Reason;
  bool Ask = false;
  std::string ConsoleRun;  // the run the console started the calling process for
  Time Now{};
};

// Records the decision, or returns the one recorded with the same id; with Ask, records nothing
// and returns the recorded one, if any.
Result<std::optional<AgentDecision>> Decide(const std::string& root, const DecideOptions& opts);
// Every agent decision of the idea, with whether each send-back has been applied.
std::vector<AgentDecision> AgentDecisions(const Derived& d);
Result<AgentDecision> ReverseDecision(const std::string& root, std::string_view id, std::string_view decision,
                                      std::string_view note, const Person& p, Time now);
// Applies the first send-back the run decided, once it ended ok. Never fails: a problem is the
// result's reason.
std::optional<ClosedSendBack> agentSendBackHeld(const std::string& root, std::string_view id, std::string_view run,
                                                Time ended);
// Whether a send-back decision has been applied.
bool sentBackBy(const std::vector<Visit>& visits, std::string_view decision);
// The agent's name: the run's harness trimmed, or "agent".
std::string agentName(const Run& run);
std::string AgentDecisionJSON(const AgentDecision& d);

// How a decision's event is appended to its run (appendRunEvent). Replaced in tests to make the
// append fail after a sign-off was saved.
using RunEventAppender = std::function<Result<void>(const std::string& root, std::string_view id,
                                                    std::string_view run, int64_t seq,
                                                    std::string_view station, const Event& e)>;
class ScopedRunEventAppender {
 public:
  explicit ScopedRunEventAppender(RunEventAppender appender);
  ~ScopedRunEventAppender();
  ScopedRunEventAppender(const ScopedRunEventAppender&) = delete;
  ScopedRunEventAppender& operator=(const ScopedRunEventAppender&) = delete;

 private:
  RunEventAppender saved_;
};

// The company policy path sign-offs are judged against.
Result<std::string> signoffPolicy(const std::string& root);
// The project's exit-condition lock and, inside it, the idea's lock.
Result<void> withConditionsAndIdeaLock(const std::string& root, std::string_view id,
                                       const std::function<Result<void>()>& step);
// Whether the agent may sign the condition off; the loaded project state when it may.
Result<exitconditions::ProjectState> signoffState(const std::string& root, const std::string& policyPath,
                                                  const std::string& id);
// Records the sign-off in `state`, saves it, then runs `then`; a failing `then` puts the state
// file and the approval files back as they were.
Result<void> signOff(const std::string& root, exitconditions::ProjectState& state, const std::string& id,
                     const std::function<Result<void>()>& then, const exitconditions::SignoffRecord& record);
Result<void> saveThen(const std::string& root, exitconditions::ProjectState& state,
                      const std::function<Result<void>()>& then);
Result<void> withdrawSignoff(const std::string& root, const Person& p, const std::function<Result<void>()>& then,
                             const AgentDecision& d, std::string_view note, Time t);
// Takes back the sign-offs of a run that did not end ok.
Result<void> withdrawRunSignoffs(const std::string& root, std::string_view id, std::string_view run);

}  // namespace vexa::record
