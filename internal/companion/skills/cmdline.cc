#include "internal/companion/skills/cmdline.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "internal/base/text.h"
#include "internal/companion/skills/stream_detail.h"
#include "internal/companion/usersettings/usersettings.h"
#include "internal/stationtools/stationtools.h"

namespace vexa::companion::skills {
namespace {

constexpr std::string_view kTool = "mcp__vexa__";

constexpr std::array<std::string_view, 6> kSkillTools = {"Skill", "Read", "Grep",
                                                         "Glob",  "Write", "Edit"};
constexpr std::array<std::string_view, 5> kSkillAllowedHead = {"Skill", "Read(./**)", "Grep(./**)",
                                                               "Glob(./**)", "Edit(./**)"};
constexpr std::array<std::string_view, 13> kSkillDenied = {
    "Edit(./.vexa/**)",
    "Edit(./.git/**)",
    "Edit(./.claude/**)",
    "Edit(./.mcp.json)",
    "mcp__vexa__vexa_ec_approve",
    "mcp__vexa__vexa_ec_waive_surface",
    "mcp__vexa__vexa_harness_attest",
    "mcp__vexa__vexa_git_checkout",
    "mcp__vexa__vexa_git_merge",
    "mcp__vexa__vexa_local_stop",
    "mcp__vexa__vexa_services_deploy",
    "mcp__vexa__vexa_services_undeploy",
    "mcp__vexa__vexa_projects_delete",
};
constexpr std::array<std::string_view, 30> kShellDenied = {
    "Bash(git push:*)",
    "Bash(git checkout:*)",
    "Bash(git switch:*)",
    "Bash(git reset:*)",
    "Bash(git commit:*)",
    "Bash(git add:*)",
    "Bash(git diff:*)",
    "Bash(git status:*)",
    "Bash(vexa specify idea approve:*)",
    "Bash(vexa specify idea decline:*)",
    "Bash(vexa specify idea limit:*)",
    "Bash(vexa specify idea lane:*)",
    "Bash(vexa specify idea advance:*)",
    "Bash(vexa specify idea resume:*)",
    "Bash(vexa specify idea pause:*)",
    "Bash(vexa specify idea drop:*)",
    "Bash(vexa specify idea owner:*)",
    "Bash(vexa specify idea decisions:*)",
    "Bash(vexa specify idea reverse:*)",
    "Bash(vexa specify idea run-limit:*)",
    "Bash(vexa specify mode enforced:*)",
    "Bash(vexa specify mode a-la-carte:*)",
    "Bash(vexa specify signoff:*)",
    "Bash(vexa specify strike:*)",
    "Bash(vexa specify waive:*)",
    "Bash(vexa specify attest:*)",
    "Bash(vexa specify probes approve:*)",
    "Bash(vexa specify probes decline:*)",
    "Bash(vexa specify probes target:*)",
    "Bash(vexa specify conditions approve:*)",
};
constexpr std::array<std::string_view, 7> kSubagentDenied = {
    "Agent(Explore)", "Agent(Plan)",      "Agent(statusline-setup)", "Agent(claude-code-guide)",
    "Agent(claude)",  "Agent(web-fetch)", "Agent(fork)",
};

std::string ShellRule(std::string_view words) { return "Bash(vexa " + std::string(words) + ":*)"; }

}  // namespace

std::string_view bareCommand(std::string_view command) {
  if (!command.empty() && command.front() == '/') command.remove_prefix(1);
  return command;
}

std::span<const std::string_view> skillDenied() { return kSkillDenied; }
std::span<const std::string_view> shellDenied() { return kShellDenied; }

std::vector<std::string> shellFor(std::string_view command, bool station) {
  command = bareCommand(command);
  if (!station) return {};
  auto own = stationtools::Shell(command);
  if (!own) return {};
  std::vector<std::string> out = {"Bash(mvn:*)"};
  for (auto w : stationtools::ShellEvery()) out.push_back(ShellRule(w));
  for (auto w : *own) out.push_back(ShellRule(w));
  return out;
}

std::string pathRule(std::string_view tool, std::string_view folder) {
  std::string path(folder);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    path = "/" + std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])))) +
           path.substr(2);
  }
  if (!path.empty() && path.back() == '/') path.pop_back();
  return std::string(tool) + "(/" + path + "/**)";
}

std::vector<std::string> skillArgs(const std::string& model, const std::string& plugin,
                                   bool station, const std::string& mcpConfig,
                                   const std::string& command, bool subagents) {
  std::string_view cmd = bareCommand(command);
  std::vector<std::string> shell = shellFor(cmd, station);
  bool agents = subagents && stationtools::FansOut(cmd);
  std::vector<std::string> own;
  for (auto t : stationtools::Of(cmd)) own.push_back(std::string(kTool) + std::string(t));

  std::vector<std::string> args = {"-p",           "--output-format",   "stream-json", "--verbose",
                                   "--setting-sources", "",             "--plugin-dir", plugin,
                                   "--permission-mode", "dontAsk",      "--strict-mcp-config",
                                   "--mcp-config", mcpConfig};
  std::vector<std::string> tools(kSkillTools.begin(), kSkillTools.end());
  if (!shell.empty()) tools.push_back("Bash");
  if (agents) tools.push_back("Agent");
  args.push_back("--tools");
  args.push_back(text::Join(tools, ","));

  args.push_back("--allowedTools");
  for (auto r : kSkillAllowedHead) args.emplace_back(r);
  for (auto t : stationtools::Every()) args.push_back(std::string(kTool) + std::string(t));
  args.insert(args.end(), own.begin(), own.end());
  args.insert(args.end(), shell.begin(), shell.end());
  if (agents) args.emplace_back("Agent(general-purpose)");
  for (auto t : {"Read", "Grep", "Glob"}) args.push_back(pathRule(t, plugin));

  args.push_back("--disallowedTools");
  for (auto r : kSkillDenied) {
    if (std::find(own.begin(), own.end(), r) == own.end()) args.emplace_back(r);
  }
  if (!shell.empty()) {
    for (auto r : kShellDenied) args.emplace_back(r);
  }
  if (agents) {
    for (auto r : kSubagentDenied) args.emplace_back(r);
  }
  if (!model.empty()) {
    args.emplace_back("--model");
    args.push_back(model);
  }
  return args;
}

Result<std::string> writeTempJSON(std::string_view pattern, std::string_view json) {
  return usersettings::WriteTemp(pattern, json);
}

void LineWriter::Write(std::string_view data) {
  while (!data.empty()) {
    size_t nl = data.find('\n');
    std::string_view piece = nl == std::string_view::npos ? data : data.substr(0, nl + 1);
    data.remove_prefix(piece.size());
    bool ends = !piece.empty() && piece.back() == '\n';
    if (!dropping_) {
      if (partial_.size() + piece.size() > kMaxStreamLine) {
        dropping_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
      } else {
        partial_.append(piece);
      }
    }
    if (ends) {
      std::string line;
      line.swap(partial_);
      bool dropped = dropping_;
      dropping_ = false;
      line_(dropped ? std::string_view() : std::string_view(line));
    }
  }
}

void LineWriter::Finish() {
  std::string line;
  line.swap(partial_);
  bool dropped = dropping_;
  dropping_ = false;
  line_(dropped ? std::string_view() : std::string_view(line));
}

// ---- stream frames ----

std::optional<Frame> parseStreamLine(std::string_view line) {
  line = text::TrimSpace(line);
  if (line.empty()) return std::nullopt;
  auto doc = json::Parse(line);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

namespace {

const Frame* ContentOf(const Frame& frame) {
  auto msg = frame.find("message");
  if (msg == frame.end() || !msg->is_object()) return nullptr;
  auto content = msg->find("content");
  if (content == msg->end() || !content->is_array()) return nullptr;
  return &*content;
}

std::string StringMember(const Frame& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::string describeTool(std::string_view name, const Frame* input) {
  if (name == "Skill") return {};
  if (name == "Read" || name == "Edit" || name == "Glob" || name == "Grep" || name == "Write") {
    std::string line = text::ToLower(name) + " ";
    if (input != nullptr) {
      auto fp = input->find("file_path");
      auto pat = input->find("pattern");
      if (fp != input->end() && fp->is_string()) {
        line += fp->get<std::string>();
      } else if (pat != input->end() && pat->is_string()) {
        line += pat->get<std::string>();
      }
    }
    return std::string(text::TrimSpace(line));
  }
  return std::string(name);
}

std::vector<std::string> toolSteps(const Frame& frame) {
  std::vector<std::string> out;
  const Frame* content = ContentOf(frame);
  if (content == nullptr) return out;
  for (const auto& block : *content) {
    if (!block.is_object() || StringMember(block, "type") != "tool_use") continue;
    auto in = block.find("input");
    const Frame* input = in != block.end() && in->is_object() ? &*in : nullptr;
    std::string line = describeTool(StringMember(block, "name"), input);
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> assistantLines(const Frame& frame) {
  std::vector<std::string> out;
  if (const Frame* content = ContentOf(frame)) {
    for (const auto& block : *content) {
      if (!block.is_object() || StringMember(block, "type") != "text") continue;
      std::string whole = StringMember(block, "text");
      std::string_view t = text::TrimSpace(whole);
      if (!t.empty()) out.emplace_back(t);
    }
  }
  auto steps = toolSteps(frame);
  out.insert(out.end(), steps.begin(), steps.end());
  return out;
}

std::optional<std::vector<std::string>> initCommands(const Frame& frame) {
  std::optional<std::vector<std::string>> out;
  for (const char* key : {"slash_commands", "skills"}) {
    auto it = frame.find(key);
    if (it == frame.end() || !it->is_array()) continue;
    if (!out) out.emplace();
    for (const auto& v : *it) {
      if (!v.is_string()) continue;
      std::string name = v.get<std::string>();
      if (!name.empty() && name.front() == '/') name.erase(0, 1);
      out->push_back(std::move(name));
    }
  }
  return out;
}

}  // namespace vexa::companion::skills
