// Which engine runs a console run: Claude Code in its one-prompt mode, or a coding agent
// spoken to over the Agent Client Protocol, found on the search path or through npx; and the
// per-agent setup that makes each known agent ask before every tool call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/companion/profilesfile/profilesfile.h"
#include "internal/companion/skills/contract.h"

namespace vexa::companion::skills {

// Finds a program on the search path; every call looks afresh.
using LookPathFn = std::function<Result<std::string>(const std::string& program)>;

// How an ACP agent is started: its command line, "path" or "npx", and the pinned adapter
// version when it runs through npx.
struct AgentStart {
  std::vector<std::string> argv;
  std::string via;
  std::string version;
};

struct KnownAgent {
  std::string name;
  std::string label;
  std::vector<std::string> command;
  std::string cli;
  std::string npmPackage;
  std::string adapterVersion;
};
// claude, copilot, gemini, codex, in this order.
const std::vector<KnownAgent>& knownAgents();

// What an ACP run sets up for one kind of agent.
struct AgentSetup {
  std::optional<std::string> meta;  // raw JSON of session/new's "_meta"
  std::vector<std::string> args;    // "{policy}" stands for the written policy file
  std::vector<std::string> env;
  std::vector<std::string> unset;
  std::string policy;
  std::string mode;
  std::vector<std::string> modes;
  std::vector<std::pair<std::string, std::string>> config;
  TokenSemantics usage;
};
AgentSetup setupOf(const std::string& kind);

// `env` without the entries the setup unsets or sets, followed by the setup's entries.
std::vector<std::string> agentEnv(const std::vector<std::string>& env, const AgentSetup& setup);

// An ACP agent as a run engine (begin and its session live in acp_engine.cc).
class ACPEngine : public RunEngine {
 public:
  std::string agent;
  std::string kind;
  AgentStart start;

  // The package npx is to run, or empty when the agent is started directly.
  std::string npxPackage() const;
  // Whether the command line is the agent's own, which takes the setup's arguments.
  bool ownCommand() const;

  Result<std::unique_ptr<Session>> begin(const Context& ctx, const SessionInput& in) override;
  std::string headersVar() const override;
  std::string name() const override;
  Reach reach() const override;
  std::string version() const override { return start.version; }
};

// The way to start one known agent and, when there is none, possibly the reason.
std::pair<AgentStart, std::string> resolveAgent(const KnownAgent& row, const LookPathFn& look);
Result<std::shared_ptr<RunEngine>> claudeEngine(const profilesfile::AskSettings& ask,
                                                const LookPathFn& look);
Result<std::shared_ptr<ACPEngine>> acpAgent(const std::vector<std::string>& argv,
                                            const std::string& kind, const LookPathFn& look);
// The engine of `ask` and ask.agent (`agent`, a command line).
Result<std::shared_ptr<RunEngine>> chooseEngine(const profilesfile::AskSettings& ask,
                                                const std::vector<std::string>& agent,
                                                const LookPathFn& look);

}  // namespace vexa::companion::skills
