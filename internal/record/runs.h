// Opening, starting and closing station runs: the checks a start passes (writable, within its
// limit, approvals and the station order in Enforced mode), the run's identifier and its local
// store, and the close that records outcome, outputs, changed files and the Conform manifest
// before it moves the run into the idea's record; with the questions a run may end with, the
// options they offer, and the files a station command is expected to have written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/derived.h"
#include "internal/record/sendback.h"
#include "internal/record/start.h"
#include "internal/record/visits.h"

namespace vexa::record {

// A request to start a run.
struct RunStart {
  std::string Idea;
  std::string Station;
  std::string Command;
  std::string Args;
  std::string Task;
  std::string Where;  // "laptop" (also when empty) or "console"
  std::string Harness;
  std::string Sandbox;
  std::string HarnessVersion;
  std::string Service;
  Person By;
  std::string Caller;
  bool Enforced = false;
  Time Now{};
};

// A request to open a run: a start whose mode is worked out, from a process that may belong to
// a console run.
struct RunOpen : RunStart {
  std::string Policy;
  std::string ConsoleRun;
};

struct Started {
  std::string Idea;
  std::string Station;
  int64_t Seq = 0;
  Run run;
  std::vector<std::string> Bypassed;
  void Write(json::Writer& w) const;  // the members, without braces
  std::string JSON() const;
};

struct Opened {
  bool Recorded = false;
  std::string Reason;
  std::optional<Started> started;
  std::string JSON() const;
};

// A refusal as callers show it.
struct Refusal {
  std::string Refused;
  std::string Message;
  std::string Remedy;
};
std::optional<Refusal> RefusalOf(const Error& err);
// 409 "console-run": a console-started command may record only its own run.
Error consoleRunRefusal(std::string_view consoleRun);

Result<Opened> OpenRun(const std::string& root, const RunOpen& req);
Result<Started> StartRun(const std::string& root, const RunStart& req);
// "r-YYYYMMDD-HHMM-" and four random hex digits.
Result<std::string> newRunID(Time t);

// The questions a run may end with.
std::vector<QuestionOption> plainOptions(const std::vector<QuestionOption>& options);
Result<void> checkOptions(const std::vector<QuestionOption>& options, std::string_view station,
                          std::string_view command);
bool openQuestion(const std::vector<Visit>& visits, const Visit& visit, const Run& run);
std::vector<Wait> questionWaits(const std::vector<Visit>& visits);
// For a Review run that ended ok with a send-back that would be refused now: turns the run
// into a waiting one that asks whether to send the idea back.
Result<std::optional<ClosedSendBack>> waitOnRefusedSendBack(const std::string& root, std::string_view id,
                                                            const Visit& visit, Run& run,
                                                            const std::vector<Visit>& visits, Time t);

struct OptionAnswer {
  std::string Text;
  Person By;
  Time At{};
};
struct AnsweredOption {
  Event event;
  std::optional<SentBack> sentBack;
};
Result<AnsweredOption> AnswerOption(const std::string& root, std::string_view id, std::string_view run,
                                    std::string_view key, const OptionAnswer& answer);

// What a run was expected to write and did not, as the run's error text; "" when nothing.
std::string missingOutput(const Run& run, std::string_view writtenSpec, std::string_view said, bool mockDone);
std::string missingStep(const Run& run, std::string_view said, bool complete, bool mockDone);
bool mockStepDone(const std::string& root, std::string_view id, const Run& run);
std::string withSaid(std::string_view message, std::string_view said);

// A request to close a run.
struct CloseRequest {
  std::string Idea;
  std::string Run;
  std::string Outcome;
  std::string Error;
  std::string Question;
  std::string Gate;
  std::vector<QuestionOption> Options;
  std::string ExperienceQuestion;
  std::optional<std::vector<std::string>> Files;
  std::optional<std::vector<std::string>> Tasks;
  std::string Manifest;
  std::string ConsoleRun;
  bool ByConsole = false;
  std::string Policy;
  std::string Said;
  Time At{};
};

struct SpecLink {
  std::string spec;
  bool linked = false;
  std::string reason;
  std::string replaced;
};

struct Closed {
  std::string idea;
  std::string station;
  int64_t seq = 0;
  Run run;
  std::optional<ExitConditions> exitConditions;
  std::string exitConditionsReason;
  std::optional<std::vector<std::string>> refusedOutputs;
  std::optional<SpecLink> specLink;
  std::optional<ClosedSendBack> sendBack;
  std::string JSON() const;
};

// Closes a run. On a failure after the run was recorded the result is returned with the error.
struct CloseResult {
  std::optional<Closed> closed;
  std::optional<Error> error;
};
CloseResult CloseRun(const std::string& root, const CloseRequest& req);

std::vector<Output> outputs(const std::string& root, const std::vector<std::string>& paths,
                            const std::string& commit);
std::vector<Output> onePerPath(const std::vector<Output>& outputs);
std::optional<FilesChanged> filesChanged(const std::string& root, const std::string& commit,
                                         const std::optional<std::map<std::string, std::string>>& baseline);
std::optional<SpecLink> linkSpec(const std::string& root, std::string_view id, std::string_view spec, Time t,
                                 const Person& by);
// The experience question `xq` must be asked by the (plain) question.
Result<void> asksExperience(const std::string& root, std::string_view id, std::string_view xq,
                            std::string_view question);
// Every question the idea's runs asked, with its answer.
struct RunQuestion {
  std::string station;
  int64_t visit = 0;
  std::string run;
  std::string question;
  std::vector<QuestionOption> options;
  std::optional<std::string> answer;
  std::string option;
  std::string JSON() const;
};
std::vector<RunQuestion> RunQuestions(const Derived& d);

// What closing a run uses of the experience standard. Unset, an idea has no experience question
// to ask, and a mock step is never done through the topic's experience view.
struct CloseHooks {
  // The text of the open experience question `id` of `topic`; `unreadable` is set when the
  // failure is that an experience file cannot be read.
  std::function<Result<std::string>(const std::string& root, std::string_view topic, std::string_view id,
                                    bool* unreadable)>
      openExperienceQuestion;
  // Whether the topic's experience view exists and has no screens; none when it cannot be read.
  std::function<std::optional<bool>(const std::string& root, std::string_view topic)> experienceWithoutScreens;
};
void SetCloseHooks(CloseHooks hooks);

}  // namespace vexa::record
