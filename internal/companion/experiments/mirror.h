// Making a step's effects real: the experiment's tag in the gateway's tagging ruleset, the use
// case's serving policy and the change record in the change register. The mirror remembers per
// experiment what it has done (mirror.json), so a step retried after a failure repeats none of
// the work that succeeded.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/companion/experiments/experiment.h"

namespace vexa::companion::experiments {

class Effects {
 public:
  virtual ~Effects() = default;
  virtual Result<void> Apply(const Context& ctx, const Experiment& x,
                             const std::vector<Effect>& effects) = 0;
};

// The serving-policy versions an effects implementation saw.
class Versioned {
 public:
  virtual ~Versioned() = default;
  virtual PolicyVersions Versions(const std::string& id) = 0;
};

class ChangeRecorded {
 public:
  virtual ~ChangeRecorded() = default;
  virtual std::string ChangeRecord(const std::string& id) = 0;
};

class NopEffects : public Effects {
 public:
  Result<void> Apply(const Context&, const Experiment&, const std::vector<Effect>&) override {
    return Ok();
  }
};

// Runs one reading optimisation command (argument list, never a shell line) and answers what
// it printed.
using ReadFunc = std::function<Result<std::string>(const Context&, const std::vector<std::string>&)>;
// Runs one writing optimisation command with the body, when there is one, on its standard input.
using WriteFunc = std::function<Result<void>(const Context&, const std::vector<std::string>&,
                                             const std::optional<std::string>& body)>;
// Sends one request to the change register; the path is relative to its change collection and
// the body is compact JSON.
using ChangesFunc = std::function<Result<void>(const Context&, const std::string& method,
                                               const std::string& path,
                                               const std::optional<std::string>& body)>;
using ReplayHook = std::function<void(const Context&, const Experiment&)>;

struct MirrorOptions {
  std::string Root;
  ReadFunc Read;
  WriteFunc Write;
  ChangesFunc Changes;
  std::function<Time()> Now;
  std::string Actor;
  std::function<double(const std::string& id)> Spend;
  ReplayHook Replay;
  std::function<void(const std::string& line)> Logf;
};

// What mirror.json holds for one experiment.
struct MirrorState {
  int64_t seq = 0, done = 0;
  bool tagged = false;
  std::optional<int64_t> before, promoted;
  std::string changeId;
  bool approved = false;
};

class Mirror : public Effects, public Versioned, public ChangeRecorded {
 public:
  explicit Mirror(MirrorOptions opts);

  // Carries out the effects not yet done, in order. A failed tagging or policy effect stops
  // here (the state written so far stays, so a retry resumes after the last done effect); a
  // failed change-record effect is logged and counted as done.
  Result<void> Apply(const Context& ctx, const Experiment& x,
                     const std::vector<Effect>& effects) override;
  PolicyVersions Versions(const std::string& id) override;
  std::string ChangeRecord(const std::string& id) override;
  void SetReplay(ReplayHook hook);

 private:
  Result<void> dispatch(const Context& ctx, const Experiment& x, const Effect& e, MirrorState& s);
  Result<void> tag(const Context& ctx, const Experiment& x, MirrorState& s);
  Result<void> policy(const Context& ctx, const Experiment& x, const Effect& e, MirrorState& s);
  Result<void> route(const Context& ctx, const Experiment& x, double canary, double shadow);
  Result<void> rollback(const Context& ctx, const std::string& useCase,
                        std::optional<int64_t> target, const std::string& reason);
  Result<void> publish(const Context& ctx, const std::string& useCase, const std::string& model,
                       const std::string& reason);
  Result<int64_t> policyOf(const Context& ctx, const std::string& useCase);
  Result<void> promote(const Context& ctx, const Experiment& x, MirrorState& s);
  Result<void> change(const Context& ctx, const Experiment& x, const Effect& e, MirrorState& s);
  Result<void> propose(const Context& ctx, const Experiment& x, const Effect& e, MirrorState& s);
  Result<void> approve(const Context& ctx, const Experiment& x, const Effect& e, MirrorState& s);
  Result<void> call(const Context& ctx, const std::string& method, const std::string& path,
                    const std::optional<std::string>& body);
  std::string stamp(const Effect& e) const;

  MirrorState load(const std::string& id) const;
  Result<void> save(const std::string& id, const MirrorState& s) const;

  MirrorOptions opts_;
  std::mutex mu_;
};

// The mirror's state file as text, and read back (anything unreadable is the empty state).
std::string MirrorStateJSON(const MirrorState& s);
MirrorState ParseMirrorState(std::string_view text);

}  // namespace vexa::companion::experiments
