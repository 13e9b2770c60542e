// The decision on an agent's permission request: the paths a tool call names, its shell
// command, and the tools and shells named in its title, judged against the run's policy.
#include <algorithm>
#include <array>
#include <string_view>

#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/skills/policy.h"

namespace vexa::companion::skills {
namespace {

using J = nlohmann::ordered_json;

constexpr std::array<std::string_view, 10> kToolKinds = {
    "read", "edit", "delete", "move", "search", "execute", "think", "fetch", "switch_mode", "other"};
constexpr std::array<std::string_view, 4> kLookingKinds = {"read", "search", "think", "fetch"};
constexpr std::array<std::string_view, 12> kPathKeys = {
    "path",   "file_path",   "filePath", "filepath", "notebook_path", "old_path",
    "new_path", "source", "destination", "from", "to", "directory"};
constexpr std::array<std::string_view, 6> kShells = {"bash", "sh", "zsh", "cmd", "powershell", "pwsh"};

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& table, std::string_view s) {
  return std::find(table.begin(), table.end(), s) != table.end();
}

std::optional<J> ParseRaw(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  auto v = json::Parse(raw);
  if (!v.ok()) return std::nullopt;
  return std::move(*v);
}

// The words of `s` between runs of white space.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    auto r = text::DecodeRune(s.substr(i));
    bool space = text::IsSpaceRune(r.rune);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.size;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string JoinFields(std::string_view s) {
  std::string out;
  for (std::string_view w : Fields(s)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// The words of a title: every character that is not a letter, a digit or "_" separates them.
std::vector<std::string_view> TitleWords(std::string_view title) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < title.size()) {
    auto r = text::DecodeRune(title.substr(i));
    bool word = r.rune == '_' || text::IsLetter(r.rune) || text::IsDigit(r.rune);
    if (!word && start != std::string_view::npos) {
      out.push_back(title.substr(start, i - start));
      start = std::string_view::npos;
    } else if (word && start == std::string_view::npos) {
      start = i;
    }
    i += r.size;
  }
  if (start != std::string_view::npos) out.push_back(title.substr(start));
  return out;
}

void MovePaths(const J& v, std::vector<std::string>* out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if ((it.key() == "move_path" || it.key() == "movePath") && it->is_string() &&
          !it->get<std::string>().empty()) {
        out->push_back(it->get<std::string>());
      } else {
        MovePaths(*it, out);
      }
    }
  } else if (v.is_array()) {
    for (const auto& e : v) MovePaths(e, out);
  }
}

std::string ShellIn(const J& v) {
  if (v.is_object() || v.is_array()) {
    for (const auto& e : v) {
      std::string found = ShellIn(e);
      if (!found.empty()) return found;
    }
    return "";
  }
  if (v.is_string()) {
    auto words = Fields(v.get_ref<const std::string&>());
    if (!words.empty()) return shellName(words.front());
  }
  return "";
}

Decision Refused(std::string reason) { return Decision{false, std::move(reason)}; }
Decision Allowed(std::string reason) { return Decision{true, std::move(reason)}; }

}  // namespace

std::vector<std::string> toolPaths(const acp::ToolCall& call) {
  std::vector<std::string> out;
  for (const acp::Location& l : call.Locations) out.push_back(l.Path);
  auto input = ParseRaw(call.RawInput);
  if (!input || !input->is_object()) return out;
  for (std::string_view key : kPathKeys) {
    auto it = input->find(std::string(key));
    if (it != input->end() && it->is_string() && !it->get<std::string>().empty()) {
      out.push_back(it->get<std::string>());
    }
  }
  if (auto it = input->find("paths"); it != input->end() && it->is_array() &&
                                      std::all_of(it->begin(), it->end(), [](const J& e) { return e.is_string(); })) {
    for (const auto& e : *it) out.push_back(e.get<std::string>());
  }
  if (auto it = input->find("changes"); it != input->end() && it->is_object()) {
    for (auto c = it->begin(); c != it->end(); ++c) {
      out.push_back(c.key());
      MovePaths(*c, &out);
    }
    std::sort(out.begin(), out.end());
  }
  return out;
}

std::string commandOf(std::string_view rawInput) {
  auto input = ParseRaw(rawInput);
  if (!input || !input->is_object()) return "";
  for (const char* key : {"command", "cmd"}) {
    auto it = input->find(key);
    if (it == input->end()) continue;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_array() && std::all_of(it->begin(), it->end(), [](const J& e) { return e.is_string(); })) {
      std::vector<std::string> words;
      for (const auto& e : *it) words.push_back(e.get<std::string>());
      return text::Join(words, " ");
    }
  }
  return "";
}

bool startsWith(std::string_view command, std::string_view prefix) {
  std::string c = text::ToLower(command);
  std::string p = text::ToLower(JoinFields(prefix));
  return c == p || (c.size() > p.size() && c.compare(0, p.size(), p) == 0 && c[p.size()] == ' ');
}

bool plainCommand(std::string_view command) {
  char quote = 0;
  for (unsigned char c : command) {
    if (quote == 0) {
      if (c == '\'' || c == '"') {
        quote = static_cast<char>(c);
        continue;
      }
      if (c >= 0x80) return false;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
      if (std::string_view(" -_./=,:@+#*\\").find(static_cast<char>(c)) != std::string_view::npos) continue;
      return false;
    }
    if (c == static_cast<unsigned char>(quote)) {
      quote = 0;
      continue;
    }
    if (std::string_view("$();|&<>`\r\n").find(static_cast<char>(c)) != std::string_view::npos) return false;
    if (quote == '\'' && (c == '%' || c == '!')) return false;
  }
  return quote == 0;
}

bool namesTool(std::string_view title, std::string_view tool) {
  const std::string suffix = "__" + std::string(tool);
  for (std::string_view w : TitleWords(title)) {
    if (w == tool) return true;
    if (w.size() >= suffix.size() && w.substr(w.size() - suffix.size()) == suffix) return true;
  }
  return false;
}

bool vexaTool(std::string_view title) {
  for (std::string_view w : TitleWords(title)) {
    if (w.substr(0, 5) == "vexa_" || w.substr(0, 11) == "mcp__vexa__") return true;
  }
  return false;
}

std::string shellName(std::string_view s) {
  std::string t(s);
  std::replace(t.begin(), t.end(), '\\', '/');
  size_t slash = t.rfind('/');
  if (slash != std::string::npos) t = t.substr(slash + 1);
  t = text::ToLower(t);
  if (t.size() >= 4 && t.compare(t.size() - 4, 4, ".exe") == 0) t.resize(t.size() - 4);
  return OneOf(kShells, t) ? t : "";
}

std::string namesShell(const acp::ToolCall& call) {
  for (std::string_view w : Fields(call.Title)) {
    std::string name = shellName(w);
    if (!name.empty()) return name;
  }
  auto input = ParseRaw(call.RawInput);
  return input ? ShellIn(*input) : "";
}

Decision Policy::shellDecision(const std::string& command) const {
  const std::string joined = JoinFields(command);
  if (joined.empty()) return Refused("the command could not be read");
  for (const std::string& c : rules.Commands) {
    if (startsWith(joined, c)) return Refused("rules: commands " + c);
  }
  if (shell.empty()) return Refused("this run has no shell");
  if (!plainCommand(command)) {
    return Refused("a shell command with more than plain arguments is not one of the commands this run may start");
  }
  for (const std::string& c : noShell) {
    if (startsWith(joined, c)) return Refused("a console run does not run " + c);
  }
  for (const std::string& c : shell) {
    if (startsWith(joined, c)) return Allowed("this run may start " + c);
  }
  return Refused("not one of the commands this run may start");
}

Decision Policy::decide(const std::vector<std::string>& extra, const acp::ToolCall& call) const {
  const std::string kind = OneOf(kToolKinds, call.Kind) ? call.Kind : "other";
  if (kind == "switch_mode") return Refused("a console run does not change the agent's mode");
  std::vector<std::string> paths = toolPaths(call);
  paths.insert(paths.end(), call.DiffPaths.begin(), call.DiffPaths.end());
  paths.insert(paths.end(), extra.begin(), extra.end());
  if ((kind == "edit" || kind == "delete" || kind == "move") && paths.empty()) {
    return Refused("the call names no path, so it cannot be confined to the project");
  }
  const bool changing = !OneOf(kLookingKinds, kind);
  for (const std::string& p : paths) {
    auto abs = resolve(p);
    if (!abs.ok()) return Refused(abs.error().message());
    std::string why = refuse(*abs, changing);
    if (!why.empty()) return Refused(why);
  }
  if (kind == "execute") return shellDecision(commandOf(call.RawInput));
  if (kind == "fetch") return Refused("a console run has no network tool");
  for (const std::string& t : rules.Tools) {
    if (namesTool(call.Title, t)) return Refused("rules: tools " + t);
  }
  for (const std::string& t : never) {
    if (namesTool(call.Title, t)) return Refused("a console run does not call " + t);
  }
  if (kind == "other" && !vexaTool(call.Title)) {
    std::string sh = namesShell(call);
    if (sh.empty()) return Allowed("a tool of kind other is not confined in this release");
    return Refused("a tool that runs a shell (" + sh + ") is not one of the commands this run may start");
  }
  return Allowed("the person confirmed the run");
}

}  // namespace vexa::companion::skills
