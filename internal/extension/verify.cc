// The extension verifier's checks and how each outcome is judged.
#include "internal/extension/verify.h"

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"

namespace vexa::extension {
namespace verify_impl {

struct Timed {
  RunReport run;
  std::chrono::nanoseconds took{0};
};

Timed RunTimed(const Context& ctx, const std::string& dir, const std::vector<std::string>& words,
               std::chrono::nanoseconds limit, const vexa::Result<std::string>& input) {
  if (!input.ok()) return Timed{RunReport{true, "", "", input.error()}, {}};
  auto start = std::chrono::steady_clock::now();
  RunReport run = RunRaw(ctx, dir, words, limit, *input);
  return Timed{std::move(run), std::chrono::steady_clock::now() - start};
}

// What a run's standard output reads as, in the request's kind.
struct Reading {
  std::optional<Verdict> verdict;
  std::optional<Result> result;
  std::optional<Error> err;
  bool read() const { return verdict.has_value() || result.has_value(); }
};

Reading Read(bool auditor, std::string_view out) {
  Reading r;
  if (auditor) {
    auto v = ReadVerdict(out);
    if (v.ok()) {
      r.verdict = *v;
    } else {
      r.err = v.error();
    }
  } else {
    auto res = ReadResult(out);
    if (res.ok()) {
      r.result = *res;
    } else {
      r.err = res.error();
    }
  }
  return r;
}

CheckResult Check(std::string_view name, std::string_view severity, bool passed,
                  std::string detail) {
  return CheckResult{std::string(name), std::string(severity), passed, std::move(detail)};
}

CheckResult JudgeAnswers(const Reading& r, std::string_view out) {
  if (r.read()) return Check("answers", kMust, true, "wrote an answer this contract recognises");
  if (Is(*r.err, kErrNoAnswer)) {
    std::string_view t = text::TrimSpace(out);
    if (!t.empty() && !json::Parse(t).ok()) {
      return Check("answers", kMust, false,
                   "wrote no answer, and standard output carries more than one thing; the engine "
                   "reads all of standard output, so prose belongs on standard error");
    }
    return Check("answers", kMust, false,
                 "wrote no answer; a command written before this contract is read by its exit "
                 "status instead");
  }
  return Check("answers", kMust, false, r.err->message());
}

CheckResult JudgeHostile(std::string_view name, bool auditor, const RunReport& run) {
  Reading r = Read(auditor, run.stdout_text);
  if (auditor) {
    if (r.verdict) {
      if (r.verdict->status == "open") {
        return Check(name, kMust, true, "answered open, establishing nothing");
      }
      return Check(name, kMust, false,
                   Sprintf("answered %s, stating something about a project it was not told about",
                           r.verdict->status));
    }
    if (run.failed) {
      return Check(name, kMust, false,
                   "exited non-zero without an answer, which the engine reads as the condition "
                   "failing");
    }
    return Check(name, kMust, false,
                 "exited zero without an answer, which the engine reads as the condition passing");
  }
  if (r.result) {
    if (!r.result->findings.empty()) {
      return Check(name, kMust, false,
                   Sprintf("reported %d finding(s) about a request it could not have read",
                           r.result->findings.size()));
    }
    return Check(name, kMust, true, "reported no findings");
  }
  if (run.failed) return Check(name, kMust, true, "the run failed, and is recorded as failed");
  return Check(name, kMust, false,
               "exited zero without an answer, so the run is recorded as having succeeded");
}

CheckResult JudgeRepeatable(bool auditor, const RunReport& first, const RunReport& second) {
  Reading a = Read(auditor, first.stdout_text);
  Reading b = Read(auditor, second.stdout_text);
  if (a.verdict && b.verdict) {
    if (a.verdict->status == b.verdict->status) {
      return Check("repeatable", kShould, true,
                   Sprintf("the same request answered %s twice", a.verdict->status));
    }
    return Check("repeatable", kShould, false,
                 Sprintf("the same request answered %s and then %s", a.verdict->status,
                         b.verdict->status));
  }
  if (a.result && b.result) {
    size_t fa = a.result->findings.size(), fb = b.result->findings.size();
    if (a.result->examined == b.result->examined && fa == fb) {
      return Check("repeatable", kShould, true,
                   Sprintf("the same request examined %d and found %d, twice", a.result->examined,
                           fa));
    }
    return Check("repeatable", kShould, false,
                 Sprintf("the same request examined %d then %d, and found %d then %d",
                         a.result->examined, b.result->examined, fa, fb));
  }
  if (first.failed == second.failed) {
    return Check("repeatable", kShould, true, "two runs of the same request ended the same way");
  }
  return Check("repeatable", kShould, false,
               "two runs of the same request ended differently: one failed and one did not");
}

bool ExitedNonZero(const RunReport& run) {
  if (!run.failed || !run.err) return false;
  const auto* exit = As<ExitErrorDetail>(*run.err);
  return exit != nullptr && (exit->code != 0 || exit->signal != 0);
}

}  // namespace verify_impl

VerifyReport Verify(const Context& ctx, const std::string& dir,
                    const std::vector<std::string>& words, std::chrono::nanoseconds limit,
                    const Request& req) {
  VerifyReport report;
  report.kind = req.kind;
  report.words = words;
  const bool auditor = req.kind == kKindAuditor;

  verify_impl::Timed first = verify_impl::RunTimed(ctx, dir, words, limit, EncodeRequest(req));
  report.took = first.took;
  if (first.run.failed && !verify_impl::ExitedNonZero(first.run)) {
    report.checks.push_back(verify_impl::Check(
        "completes", kMust, false,
        Sprintf("did not run: %v", first.run.err ? first.run.err->message() : std::string())));
    return report;
  }
  auto ms = std::chrono::round<std::chrono::milliseconds>(first.took);
  report.checks.push_back(verify_impl::Check(
      "completes", kMust, true,
      Sprintf("answered in %s", FormatDuration(std::chrono::nanoseconds(ms)))));

  verify_impl::Reading reading = verify_impl::Read(auditor, first.run.stdout_text);
  CheckResult answers = verify_impl::JudgeAnswers(reading, first.run.stdout_text);
  bool answered = answers.passed;
  report.checks.push_back(std::move(answers));
  if (answered) {
    if (!first.run.failed) {
      report.checks.push_back(verify_impl::Check("exit-status", kMust, true,
                                                 "exited zero, reporting that it ran"));
    } else {
      std::string detail =
          "wrote an answer and exited non-zero; exit status reports whether the extension ran, "
          "and the verdict belongs in the answer";
      std::string line = FirstLine(first.run.stderr_text, "");
      if (!line.empty()) detail += " (" + line + ")";
      report.checks.push_back(verify_impl::Check("exit-status", kMust, false, std::move(detail)));
    }
  }

  Request future = req;
  future.version = 2;
  const std::pair<const char*, vexa::Result<std::string>> hostile[] = {
      {"malformed-request", std::string("this is not JSON")},
      {"empty-request", std::string()},
      {"future-version", EncodeRequest(future)},
  };
  for (const auto& [name, input] : hostile) {
    verify_impl::Timed t = verify_impl::RunTimed(ctx, dir, words, limit, input);
    report.checks.push_back(verify_impl::JudgeHostile(name, auditor, t.run));
  }

  verify_impl::Timed again = verify_impl::RunTimed(ctx, dir, words, limit, EncodeRequest(req));
  report.checks.push_back(verify_impl::JudgeRepeatable(auditor, first.run, again.run));

  Request elsewhere = req;
  elsewhere.project.root =
      req.project.root.empty() ? "no-such-directory" : req.project.root + "/no-such-directory";
  verify_impl::Timed other = verify_impl::RunTimed(ctx, dir, words, limit, EncodeRequest(elsewhere));
  if (other.run.stdout_text != first.run.stdout_text) {
    report.checks.push_back(verify_impl::Check("reads-the-request", kShould, true,
                                               "answered a request naming a different project "
                                               "differently"));
  } else {
    report.checks.push_back(verify_impl::Check(
        "reads-the-request", kShould, false,
        "answered a request naming a different project identically, so it may not be reading "
        "its input"));
  }
  return report;
}

}  // namespace vexa::extension
