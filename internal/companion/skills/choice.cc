#include "internal/companion/skills/choice.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/skills/claude.h"
#include "internal/companion/usersettings/usersettings.h"
#include "internal/process/group.h"

namespace vexa::companion::skills {
namespace {

// The address of the protocol's page on session modes; copilot's modes are named by it.
constexpr const char* kSessionModes = "https://agentclientprotocol.com/protocol/session-modes";

constexpr const char* kGeminiPolicy =
    "[[rule]]\n"
    "toolName = \"run_shell_command\"\n"
    "argsPattern = \".*\"\n"
    "decision = \"ask_user\"\n"
    "priority = 999\n"
    "\n"
    "[[rule]]\n"
    "toolName = \"*\"\n"
    "decision = \"ask_user\"\n"
    "priority = 998\n";

std::string Names() {
  std::vector<std::string> names;
  for (const auto& a : knownAgents()) names.push_back(a.name);
  return text::Join(names, ", ");
}

Result<std::string> Look(const LookPathFn& look, const std::string& program) {
  return look ? look(program) : process::LookPath(program);
}

}  // namespace

const std::vector<KnownAgent>& knownAgents() {
  static const std::vector<KnownAgent> agents = {
      {"claude", "Claude Code", {"claude-agent-acp"}, "claude", "@agentclientprotocol/claude-agent-acp", "0.112.0"},
      {"copilot", "GitHub Copilot", {"copilot", "--acp", "--stdio"}, "", "", ""},
      {"gemini", "Gemini CLI", {"gemini", "--acp"}, "", "", ""},
      {"codex", "Codex", {"codex-acp"}, "codex", "@agentclientprotocol/codex-acp", "2.12.0"},
  };
  return agents;
}

AgentSetup setupOf(const std::string& kind) {
  AgentSetup s;
  if (kind == "claude") {
    s.meta = R"({"claudeCode":{"options":{"settingSources":[],"allowDangerouslySkipPermissions":false}}})";
    s.mode = "default";
    s.modes = {"default", "plan"};
  } else if (kind == "gemini") {
    s.args = {"--approval-mode", "default", "--allowed-tools", "", "--policy", "{policy}"};
    s.env = {"GEMINI_CLI_TRUST_WORKSPACE=false"};
    s.policy = kGeminiPolicy;
    s.mode = "default";
    s.modes = {"default", "plan"};
    s.usage = {true, true};
  } else if (kind == "copilot") {
    s.unset = {"COPILOT_ALLOW_ALL", "COPILOT_ASSISTED_APPROVAL"};
    s.mode = std::string(kSessionModes) + "#agent";
    s.modes = {s.mode, std::string(kSessionModes) + "#plan"};
    s.config = {{"allow_all", "off"}};
  } else if (kind == "codex") {
    s.mode = "read-only";
    s.modes = {"read-only"};
  }
  return s;
}

std::vector<std::string> agentEnv(const std::vector<std::string>& env, const AgentSetup& setup) {
  std::vector<std::string> drop = setup.unset;
  for (const auto& e : setup.env) drop.push_back(usersettings::EnvName(e));
  std::vector<std::string> out;
  for (const auto& entry : env) {
    std::string name = usersettings::EnvName(entry);
    bool dropped = false;
    for (const auto& d : drop) dropped = dropped || usersettings::SameEnvName(d, name);
    if (!dropped) out.push_back(entry);
  }
  out.insert(out.end(), setup.env.begin(), setup.env.end());
  return out;
}

std::string ACPEngine::headersVar() const {
  return kind == "claude" ? "ANTHROPIC_CUSTOM_HEADERS" : "";
}

std::string ACPEngine::name() const {
  return "acp:" + agent + (start.via == "npx" ? "@npx" : "");
}

Reach ACPEngine::reach() const {
  return {"the console does not follow an ACP agent's sub-agents, so their activity is not known",
          "an ACP session takes one prompt at a time, and the run's command holds it until the run ends",
          "the console does not follow an ACP agent's sub-agents, so it cannot stop one; stopping the "
          "run stops all of them"};
}

std::pair<AgentStart, std::string> resolveAgent(const KnownAgent& row, const LookPathFn& look) {
  if (Look(look, row.command.front()).ok()) return {{row.command, "path", ""}, ""};
  if (!row.npmPackage.empty() && Look(look, row.cli).ok()) {
    if (Look(look, "npx").ok()) {
      return {{{"npx", "-y", row.npmPackage + "@" + row.adapterVersion}, "npx", row.adapterVersion}, ""};
    }
    return {{}, Sprintf("npm is not installed, so the %s adapter cannot run", row.label)};
  }
  return {{}, ""};
}

Result<std::shared_ptr<RunEngine>> claudeEngine(const profilesfile::AskSettings& ask,
                                                const LookPathFn& look) {
  if (Look(look, ask.Claude).ok()) return std::shared_ptr<RunEngine>(std::make_shared<ClaudeCodeEngine>());
  std::string last = ask.Claude;
  if (size_t slash = last.find_last_of("/\\"); slash != std::string::npos) last = last.substr(slash + 1);
  return Errorf("Claude Code (%s) was not found on this machine", last);
}

Result<std::shared_ptr<ACPEngine>> acpAgent(const std::vector<std::string>& argv,
                                            const std::string& kind, const LookPathFn& look) {
  if (argv.empty()) return Error("the ACP agent's command line is empty");
  std::string name = argv[0];
  if (size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  if (argv.size() == 1) {
    for (const auto& row : knownAgents()) {
      if (row.name != argv[0]) continue;
      auto [start, reason] = resolveAgent(row, look);
      if (!reason.empty()) return Error(reason);
      if (start.argv.empty()) {
        if (!row.npmPackage.empty()) {
          return Errorf("%s was not found on this machine: neither its ACP adapter %s nor %s is installed",
                        row.label, row.command.front(), row.cli);
        }
        return Errorf("%s (%s) was not found on this machine", row.label, row.command.front());
      }
      auto e = std::make_shared<ACPEngine>();
      e->agent = row.name;
      e->kind = row.name;
      e->start = std::move(start);
      return e;
    }
  }
  if (!Look(look, argv[0]).ok()) return Errorf("the ACP agent %s was not found on this machine", name);
  std::string k = kind;
  if (k.empty()) {
    for (const auto& row : knownAgents()) {
      if (text::EqualFoldASCII(row.command.front(), name)) {
        k = row.name;
        break;
      }
    }
  }
  auto e = std::make_shared<ACPEngine>();
  e->agent = name;
  e->kind = k;
  e->start = {argv, "path", ""};
  return e;
}

Result<std::shared_ptr<RunEngine>> chooseEngine(const profilesfile::AskSettings& ask,
                                                const std::vector<std::string>& agent,
                                                const LookPathFn& look) {
  const std::string& engine = ask.Engine;
  auto acp = [](Result<std::shared_ptr<ACPEngine>> r) -> Result<std::shared_ptr<RunEngine>> {
    if (!r.ok()) return r.error();
    return std::shared_ptr<RunEngine>(*r);
  };
  if (engine == "claude-code" || (engine.empty() && agent.empty())) return claudeEngine(ask, look);
  if (!agent.empty() && (engine.empty() || engine == "acp")) return acp(acpAgent(agent, "", look));
  for (const auto& row : knownAgents()) {
    if (row.name == engine) {
      return acp(acpAgent(agent.empty() ? std::vector<std::string>{row.name} : agent, row.name, look));
    }
  }
  if (engine == "acp") {
    return Errorf("the ask engine acp in profiles.json names no agent: set ask.agent, or set ask.engine to one of %s",
                  Names());
  }
  return Errorf("the ask engine %q in profiles.json is not acp, claude-code or one of %s", engine, Names());
}

}  // namespace vexa::companion::skills
