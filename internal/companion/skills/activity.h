// What a running agent is doing, minute by minute, for the run and for each of its
// sub-agents, fed from the agent's own stream; and the usage an agent reports when its run
// ends.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/record/store/types.h"

namespace vexa::companion::skills {

using Time = record::store::Time;

// A tool call as an ACP agent reports it; only these members are read.
struct ACPToolCall {
  std::string id;
  std::string title;
  std::string kind;
  std::string status;
};

// The live activity of one run. Every operation takes the object's lock for its whole course.
class RunActivity {
 public:
  static constexpr size_t kMaxAgents = 100;
  static constexpr size_t kMaxCalls = 1000;
  static constexpr int kMinutes = 10;

  explicit RunActivity(std::function<Time()> now);

  // One stream-JSON line of Claude Code.
  void claude(std::string_view line);
  // One session update of an ACP agent: its kind and, for tool calls, the tool call.
  void acp(std::string_view kind, const ACPToolCall* call);

  // The run's activity and each sub-agent's, the last ten minutes oldest first.
  std::pair<record::store::Activity, std::map<std::string, record::store::Activity>> served() const;

  struct Minute {
    int64_t at = -1;
    int64_t turns = 0;
    int64_t toolCalls = 0;
    int64_t tokens = 0;
  };
  struct Of {
    std::optional<Time> last;
    std::string kind;
    std::string what;
    std::string open;
    bool reported = false;
    std::array<Minute, kMinutes> minutes;
  };

 private:
  Of* AgentLocked(const std::string& id);
  void Started(const std::string& id, const std::string& parent, const std::string& prompt);
  void Tokens(const std::string& id, int64_t total, Time now);

  std::function<Time()> now_;
  mutable std::mutex mu_;
  Of run_;
  std::map<std::string, Of> agents_;
  std::map<std::string, std::string> calls_;
  std::deque<std::string> callOrder_;
  std::map<std::string, std::string> messages_;
  std::map<std::string, int64_t> tokens_;
  bool replying_ = false;

  friend struct ActivityFeed;
};

// The kind of a Claude Code tool use ("read", "edit", "command", "test", "tool") and its
// one-line detail; `input` is the tool input as raw JSON.
std::pair<std::string, std::string> claudeKind(std::string_view name, std::string_view input);
std::pair<std::string, std::string> acpKind(const ACPToolCall& call);
// The kind of a shell command and its short form: "./mvnw -q verify" is ("test", "mvnw verify").
std::pair<std::string, std::string> commandKind(std::string_view command);
// The first line of `text`, trimmed, cut to at most 200 bytes on a character start.
std::string oneLine(std::string_view text);

// The usage of Claude Code's result frame (`line`; none when no result came) under the model
// its init frame named.
std::optional<record::store::Usage> claudeCodeUsage(const std::optional<std::string>& line,
                                                    const std::string& model);

// A cost an ACP agent reported.
struct ReportedCost {
  double amount = 0;
  std::string currency;
};
// The usage of an ACP agent's prompt answer (raw JSON) and its reported cost.
record::store::Usage agentUsage(std::string_view answer, const std::optional<ReportedCost>& cost,
                                const std::string& model, bool inputHoldsCached,
                                bool thoughtsApart);

}  // namespace vexa::companion::skills
