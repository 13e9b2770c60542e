// The contract through which outside programs answer: an auditor decides an exit condition, a
// declared probe examines a system. The program gets one JSON request on its standard input
// and answers with one JSON value on its standard output; its standard error is free for
// prose, and its exit status says whether it ran.
//
//   extension::Request req = ...;
//   extension::RunReport run = extension::RunInGroup(ctx, root, words, req, limit);
//   if (run.failed) ...;
//   VEXA_TRY(extension::Result answer, extension::ReadResult(run.stdout_text));
//
// Note that this namespace's Result is the probe's answer; the error-or-value type is
// vexa::Result.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::extension {

// The contract version this build speaks and sends.
inline constexpr int64_t kVersion = 1;
// The time limit of a run given none.
inline constexpr std::chrono::seconds kDefaultLimit{120};

inline constexpr ErrorId kErrNoAnswer{"the extension wrote no answer"};
inline constexpr ErrorId kErrOutputCut{
    "the command exited zero, but a process it started held its output past the exit, which "
    "was cut"};

// The request's kind.
inline constexpr std::string_view kKindAuditor = "auditor";
inline constexpr std::string_view kKindProbe = "probe";

struct Project {
  std::string root;
  std::string module;  // left out when empty
};

// The exit condition an auditor decides.
struct Condition {
  std::string id;
  std::string invariant;
  std::string pass;
  std::string params;  // a JSON object as text; left out when empty
};

// The probe a declared probe's program runs as.
struct ProbeAsk {
  std::string name;
  std::string study;  // left out when empty
};

struct Element {
  std::string kind;
  std::string name;
  std::string from;  // left out when empty
  int64_t line = 0;  // left out when 0
};

struct Request {
  std::string kind;
  int64_t version = kVersion;
  Project project;
  std::optional<Condition> condition;
  std::optional<ProbeAsk> probe;
  // Capability name to its members ("source" → {"root": ...}); left out when empty.
  std::map<std::string, std::map<std::string, std::string>> capabilities;
  std::vector<Element> elements;
};

// The request as the bytes a program reads.
vexa::Result<std::string> EncodeRequest(const Request& req);

// An auditor's answer.
struct Verdict {
  int64_t version = 0;
  std::string status;  // open, green or red
  std::string reason;
  std::string detail;  // a JSON object as text (keys sorted), or empty
};

struct Finding {
  std::string element;
  std::string says;
  std::string evidence;
};

// A declared probe's answer.
struct Result {
  int64_t version = 0;
  std::string probe;
  int64_t examined = 0;
  std::vector<Finding> findings;
  std::vector<Element> elements;
  std::string detail;  // a JSON object as text (keys sorted), or empty
};

// What a run of a program gives back.
struct RunReport {
  bool failed = false;        // it did not run, or did not exit zero
  std::string stdout_text;
  std::string stderr_text;
  std::optional<Error> err;
};

// How the program ended when it ran to its end but not successfully; carried by the error of
// a non-zero exit ("exit status 2") or a fatal signal ("signal: killed").
struct ExitErrorDetail : ErrorDetail {
  int code = -1;   // -1 when a signal ended it
  int signal = 0;
};

// Runs `words` (the program, then its arguments) in `dir` with the encoded request on its
// standard input, for at most `limit` (0 or less: 120 seconds). The program heads a process
// group of its own; at the deadline, when `ctx` ends, and when the run is over, the whole
// group is ended, so no process it started is left behind. Output that processes it started
// keep open is waited for at most 5 seconds after it exits; RunInGroup then reports the cut
// (kErrOutputCut), Run does not.
RunReport Run(const Context& ctx, const std::string& dir, const std::vector<std::string>& words,
              const Request& req, std::chrono::nanoseconds limit);
// `env`, when given, is the program's whole environment ("NAME=value" entries) instead of
// this program's.
RunReport RunInGroup(const Context& ctx, const std::string& dir,
                     const std::vector<std::string>& words, const Request& req,
                     std::chrono::nanoseconds limit,
                     const std::optional<std::vector<std::string>>& env = std::nullopt);
// The same with `input` as the program's standard input.
RunReport RunRaw(const Context& ctx, const std::string& dir, const std::vector<std::string>& words,
                 std::chrono::nanoseconds limit, std::string_view input);
RunReport RunRawInGroup(const Context& ctx, const std::string& dir,
                        const std::vector<std::string>& words, std::chrono::nanoseconds limit,
                        std::string_view input);

// Reads standard output as an auditor's or a probe's answer.
vexa::Result<Verdict> ReadVerdict(std::string_view stdout_text);
vexa::Result<Result> ReadResult(std::string_view stdout_text);

// The first line of `text` that is not blank, trimmed and cut to 200 bytes; else `fallback`.
std::string FirstLine(std::string_view text, std::string_view fallback);

}  // namespace vexa::extension
