// The client side of one run on an Agent Client Protocol agent: the agent's session updates
// become the run's output lines, transcript and activity; each permission request is answered
// by the run's policy, shown and recorded; the agent's file requests go through the policy;
// and an agent that leaves the modes in which it asks before every call raises the signal that
// stops the run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/acp/acp.h"
#include "internal/companion/skills/activity.h"
#include "internal/companion/skills/contract.h"
#include "internal/companion/skills/policy.h"
#include "internal/record/store/types.h"

namespace vexa::companion::skills {

// Paths remembered for one tool call, and tool calls remembered at once.
inline constexpr size_t kMaxCallPaths = 256;
inline constexpr size_t kMaxKnownCalls = 1000;

class ACPHandler : public acp::Handler {
 public:
  // Records one permission answer: what was asked, the call's kind, the verdict recorded
  // ("allowed" or "refused") and the reason.
  using Recorder = std::function<void(const std::string& what, const std::string& toolKind,
                                      const std::string& verdict, const std::string& rule)>;

  ACPHandler(Policy policy, std::shared_ptr<RunActivity> activity, Recorder record,
             std::vector<std::string> modes, bool final, TokenSemantics tokens,
             std::shared_ptr<record::store::AgentTranscript> transcript);

  // Set before the connection exists and never changed afterwards.
  std::function<void(const std::vector<std::string>&)> out;
  // Called once, when the agent first reports a mode outside the asking modes.
  std::function<void()> onLeave;

  Result<std::string> ReadTextFile(const Context& ctx, const acp::ReadTextFileRequest& req) override;
  Result<acp::PermissionOutcome> RequestPermission(const Context& ctx,
                                                   const acp::PermissionRequest& req) override;
  void Update(const Context& ctx, const acp::SessionUpdate& update) override;
  Result<void> WriteTextFile(const Context& ctx, const acp::WriteTextFileRequest& req) override;

  // Sends the unfinished last line of the agent's message text.
  void flush();
  // Trims each line, drops the empty ones and hands the rest to `out` as one list.
  void send(const std::vector<std::string>& lines);
  void setModel(const std::string& model);
  // The mode the agent left the asking modes for; empty while it has not.
  std::string leftMode() const;
  // Whether the leaving signal was raised (also for a mode change that named no mode).
  bool leaving() const;
  void answered(const std::string& raw);
  record::store::Usage usage() const;
  const std::shared_ptr<record::store::AgentTranscript>& transcript() const { return transcript_; }

  // The line a tool call gives in the run's output; empty for none.
  std::string step(const acp::ToolCall& call) const;
  // The remembered paths of a tool call and whether it named more than are remembered.
  std::pair<std::vector<std::string>, bool> pathsOf(const std::string& id) const;

 private:
  void remember(const std::string& raw);
  void forgetLocked(const std::string& id);
  void message(const std::string& text);
  void modeCheck(const std::string& raw);

  const Policy policy_;
  const std::shared_ptr<RunActivity> activity_;
  const Recorder record_;
  const std::vector<std::string> modes_;
  const bool final_;
  const TokenSemantics tokens_;
  const std::shared_ptr<record::store::AgentTranscript> transcript_;
  std::once_flag leaveOnce_;

  mutable std::mutex mu_;
  std::string sessionModel_;
  std::string pending_;
  std::string left_;
  bool leaving_ = false;
  std::optional<ReportedCost> cost_;
  std::string answer_;
  std::map<std::string, std::vector<std::string>> known_;
  std::vector<std::string> knownOrder_;
  std::set<std::string> overflowed_;
};

}  // namespace vexa::companion::skills
