// The MCP registration, the Copilot instructions and the neutral AGENTS.md.
#include "internal/sdd/mcp.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/sdd/instructions.h"
#include "internal/sdd/resources.h"
#include "internal/sdd/workspace_files.h"

namespace vexa::sdd {

namespace mcp_impl {

using RawMembers = std::map<std::string, std::string>;

struct Keys {
  std::string_view mine;
  std::string_view other;
};

Keys mcpTopLevelKeys(MCPShape shape) {
  if (shape == MCPShape::MCPShapeVSCodeServers) return {"servers", "mcpServers"};
  return {"mcpServers", "servers"};
}

std::string_view otherShapeAgentHint(MCPShape shape) {
  return shape == MCPShape::MCPShapeVSCodeServers ? "claude-code" : "vs-copilot";
}

std::string_view otherShapeVendor(MCPShape shape) {
  return shape == MCPShape::MCPShapeVSCodeServers ? "Claude Code / Cursor / Roo / Trae / Factory / Devin / Junie / Agy"
                                                  : "Visual Studio 2022 or VS Code Copilot";
}

std::string Entry(MCPShape shape) {
  return shape == MCPShape::MCPShapeVSCodeServers ? R"({"type":"stdio","command":"vexa","args":["mcp","serve"]})"
                                                  : R"({"command":"vexa","args":["mcp","serve"]})";
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the JSON string starting at `at` (its opening quote), past the closing quote.
size_t StringEnd(std::string_view s, size_t at) {
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The end of the JSON value starting at `at`, in a text already known to be valid JSON.
size_t ValueEnd(std::string_view s, size_t at) {
  if (s[at] == '"') return StringEnd(s, at);
  if (s[at] == '{' || s[at] == '[') {
    int depth = 0;
    for (size_t i = at; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        i = StringEnd(s, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  size_t i = at;
  while (i < s.size() && !Blank(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

// The members of a JSON object as their raw texts (the last of a repeated name wins), or
// nothing for a JSON null.
Result<std::optional<RawMembers>> DecodeRawObject(std::string_view text) {
  VEXA_TRY(nlohmann::ordered_json doc, json::Parse(text));
  if (doc.is_null()) return std::optional<RawMembers>();
  if (!doc.is_object()) return Errorf("json: cannot unmarshal %s into an object", doc.type_name());
  RawMembers out;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && Blank(text[i])) ++i;
  };
  skip();
  ++i;  // the opening brace
  for (;;) {
    skip();
    if (i >= text.size() || text[i] == '}') break;
    size_t key_end = StringEnd(text, i);
    std::string key = nlohmann::json::parse(text.substr(i, key_end - i)).get<std::string>();
    i = key_end;
    skip();
    ++i;  // the colon
    skip();
    size_t value_end = ValueEnd(text, i);
    out[key] = std::string(text.substr(i, value_end - i));
    i = value_end;
    skip();
    if (i < text.size() && text[i] == ',') ++i;
  }
  return std::optional<RawMembers>(std::move(out));
}

Result<std::string> EncodeMembers(const RawMembers& members) {
  json::Writer w(json::Pretty());
  w.BeginObject();
  for (const auto& [key, raw] : members) w.Key(key).Raw(raw);
  w.EndObject();
  return w.Finish();
}

Result<void> UpdateFile(const std::string& path, std::string_view rel, MCPShape shape) {
  Keys keys = mcpTopLevelKeys(shape);
  RawMembers top;
  auto existing = fsutil::ReadFile(path);
  if (existing.ok()) {
    auto decoded = DecodeRawObject(stripJSONC(*existing));
    if (!decoded.ok()) return Errorf("parsing existing %s: %w", rel, decoded.error());
    if (decoded->has_value()) top = std::move(**decoded);
    if (top.contains(std::string(keys.other)) && !top.contains(std::string(keys.mine))) {
      return Errorf("%s already uses the %q shape; refusing to overwrite with the %q shape "
                    "(pass --agent %s if this is a %s project)",
                    rel, keys.other, keys.mine, otherShapeAgentHint(shape), otherShapeVendor(shape));
    }
  } else if (!IsNotExist(existing.error())) {
    // Only a missing file counts as empty: replacing one that could not be read would drop
    // every other server registered in it.
    return Errorf("reading existing %s: %w", rel, existing.error());
  }

  RawMembers servers;
  if (auto it = top.find(std::string(keys.mine)); it != top.end()) {
    auto decoded = DecodeRawObject(it->second);
    if (!decoded.ok()) return Errorf("parsing %s in %s: %w", keys.mine, rel, decoded.error());
    if (decoded->has_value()) servers = std::move(**decoded);
  }
  servers[std::string(kMCPServerName)] = Entry(shape);
  auto block = EncodeMembers(servers);
  if (!block.ok()) return Errorf("marshaling %s block: %w", keys.mine, block.error());
  top[std::string(keys.mine)] = *block;
  auto whole = EncodeMembers(top);
  if (!whole.ok()) return Errorf("marshaling MCP config: %w", whole.error());
  if (auto wrote = fsutil::WriteAtomic(path, *whole + "\n", 0644); !wrote.ok()) {
    return Errorf("writing %s: %w", rel, wrote.error());
  }
  return Ok();
}

// Lets git see the MCP file inside a harness folder that the project ignores otherwise. Never
// creates `.gitignore` and never fails: the registration works without it.
void AddGitignoreExceptions(const std::string& project, std::string_view rel) {
  std::string path = project + "/.gitignore";
  auto content = fsutil::ReadFile(path);
  if (!content.ok()) return;
  std::set<std::string> have;
  for (const std::string& line : text::Split(*content, "\n")) have.insert(std::string(text::TrimSpace(line)));
  std::vector<std::string> parts = text::Split(rel, "/");
  std::vector<std::string> wanted;
  std::string folder;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    folder += (i == 0 ? "" : "/") + parts[i];
    wanted.push_back("!" + folder + "/");
    wanted.push_back(folder + "/*");
  }
  wanted.push_back("!" + std::string(rel));
  std::vector<std::string> add;
  for (std::string& line : wanted) {
    if (have.insert(line).second) add.push_back(std::move(line));
  }
  if (add.empty()) return;
  // Opened without following a link: a cloned project's .gitignore that points elsewhere is
  // not appended to.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  if (!content->empty() && content->back() != '\n') text += "\n";
  for (const std::string& line : add) text += line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace mcp_impl

std::string stripJSONC(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  enum class State { kCode, kString, kLine, kBlock } state = State::kCode;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (state) {
      case State::kString:
        out += c;
        if (c == '\\' && i + 1 < s.size()) {
          out += s[++i];
        } else if (c == '"') {
          state = State::kCode;
        }
        break;
      case State::kLine:
        if (c == '\n') {
          out += c;
          state = State::kCode;
        }
        break;
      case State::kBlock:
        if (c == '*' && i + 1 < s.size() && s[i + 1] == '/') {
          ++i;
          state = State::kCode;
        }
        break;
      case State::kCode:
        if (c == '"') {
          out += c;
          state = State::kString;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
          ++i;
          state = State::kLine;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          ++i;
          state = State::kBlock;
        } else if (c == ',') {
          size_t j = i + 1;
          while (j < s.size() && mcp_impl::Blank(s[j])) ++j;
          if (j < s.size() && (s[j] == '}' || s[j] == ']')) break;
          out += c;
        } else {
          out += c;
        }
        break;
    }
  }
  return out;
}

Result<void> WriteMCPConfig(const std::string& project, const Agent& agent) {
  const AgentProfile* p = LookupProfile(agent);
  if (p == nullptr || p->MCPRelPath.empty()) return Ok();
  std::string rel(p->MCPRelPath);
  std::string path = project + "/" + rel;
  std::string parent = path.substr(0, path.find_last_of('/'));
  if (auto made = workspace_files::MakeFolder(parent); !made.ok()) {
    return Errorf("creating parent directory for %s: %w", rel, made.error());
  }
  VEXA_CHECK(mcp_impl::UpdateFile(path, rel, p->MCPShape));
  if (p->MCPGitignoreException) mcp_impl::AddGitignoreExceptions(project, rel);
  return Ok();
}

bool MCPConfigInstalled(const std::string& project, const Agent& agent) {
  const AgentProfile* p = LookupProfile(agent);
  if (p == nullptr) return false;
  if (p->MCPRelPath.empty()) return true;
  auto text = fsutil::ReadFile(project + "/" + std::string(p->MCPRelPath));
  if (!text.ok()) return false;
  auto doc = json::Parse(*text);
  if (!doc.ok() || !doc->is_object()) return false;
  auto member = doc->find(std::string(mcp_impl::mcpTopLevelKeys(p->MCPShape).mine));
  if (member == doc->end() || !member->is_object()) return false;
  return member->contains(std::string(kMCPServerName));
}

Result<void> WriteCopilotInstructions(const std::string& project, const Agent& agent) {
  if (auto made = workspace_files::MakeFolder(project + "/.github"); !made.ok()) {
    return Errorf("creating .github directory: %w", made.error());
  }
  std::vector<std::string> stations;
  for (const std::string& name : InstalledCommandNames(project, agent)) {
    stations.push_back(Sprintf("- `/vexa-%s`", name));
  }
  std::string commands;
  for (const std::string& line : stations) commands += (commands.empty() ? "" : "\n") + line;
  const std::string lines[] = {
      "# Vexa SDK Development",
      "",
      "This project uses the Vexa SDK for building cloud-native services.",
      "",
      "## Resources",
      "",
      "- **AGENTS.md** — Vexa SDK development guidelines and conventions",
      "- **.vexa/constitution/** — Vexa SDK constitution and project conventions",
      "- **.vexa/templates/** — SDD (Spec-Driven Development) templates",
      "",
      "## Available Commands",
      "",
      "The following prompt files are available for the SDD workflow:",
      "",
      commands,
      "",
      "## MCP Server",
      "",
      "The Vexa MCP server provides tools for compiling, testing, running, and deploying",
      "Vexa services. Use the vexa_sdd_constitution tool to read the project constitution",
      "before starting implementation work.",
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (auto wrote = fsutil::WriteAtomic(project + "/.github/copilot-instructions.md", text, 0644); !wrote.ok()) {
    return Errorf("writing copilot-instructions.md: %w", wrote.error());
  }
  return Ok();
}

Result<bool> WriteNeutralAgentsMD(const std::string& project, bool force) {
  std::string target = project + "/AGENTS.md";
  if (!force && workspace_files::Present(target)) return false;
  VEXA_CHECK(DownloadResource(target, AgentsMDURL(), project, kResourceAgentsMD));
  return true;
}

}  // namespace vexa::sdd
