// The built-in station texts and templates, and writing one station's instructions.
#include "internal/sdd/instructions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/fsutil/fsutil.h"
#include "internal/sdd/instructions_embed.h"
#include "internal/sdd/workspace_files.h"

namespace vexa::sdd {

namespace instructions_impl {

constexpr std::string_view kCheckerName = "diagram_check.py";
constexpr std::string_view kCheckerFile = "assets/diagram_check.py";
constexpr std::string_view kArgumentsBlock = "```text\n$ARGUMENTS\n```\n";
constexpr std::string_view kRealFolders = "the instructions are written only into real folders of the project";

// The built-in tree, read once at first use; the texts stay in the program's read-only data.
struct Tree {
  std::map<std::string, std::string_view> commands;   // file name to content
  std::map<std::string, std::string_view> templates;  // file name to content
  std::vector<std::string> command_names;
  std::vector<std::string> template_names;
  std::string_view checker;
};

const Tree& Embedded() {
  static const Tree tree = [] {
    Tree t;
    for (const instructions_embed::File& f : instructions_embed::Files()) {
      std::string_view name = f.name;
      if (name.starts_with("commands/")) {
        t.commands.emplace(std::string(name.substr(9)), f.content());
      } else if (name.starts_with("templates/")) {
        t.templates.emplace(std::string(name.substr(10)), f.content());
      } else if (name == kCheckerFile) {
        t.checker = f.content();
      }
    }
    for (const auto& [file, content] : t.commands) {
      std::string_view n = file;
      if (n.ends_with(".md")) n.remove_suffix(3);
      t.command_names.emplace_back(n);
    }
    for (const auto& [file, content] : t.templates) t.template_names.push_back(templateKey(file));
    std::sort(t.command_names.begin(), t.command_names.end());
    std::sort(t.template_names.begin(), t.template_names.end());
    return t;
  }();
  return tree;
}

bool Known(std::span<const std::string> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string JoinNames(std::span<const std::string> names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

struct Resolved {
  std::string text;
  std::string source;
};

// A company override is project text: one that a link leads out of the project is refused,
// so that no file of the machine is copied into the instructions an agent reads.
Result<std::string> OverridePath(const std::string& project, const std::string& station) {
  std::string path = project + "/" + std::string(kCommandsOverrideDir) + "/" + station + ".md";
  auto real = fsutil::ResolveLinks(path);
  if (!real.ok()) return path;
  VEXA_TRY(std::string real_project, fsutil::ResolveLinks(project));
  if (!fsutil::Within(real_project, *real)) {
    return Errorf("%s leads outside the project; a company override is read only from inside the project", path);
  }
  return *real;
}

Result<Resolved> ResolveText(const std::string& project, const std::string& station) {
  VEXA_TRY(std::string override_path, OverridePath(project, station));
  auto own = fsutil::ReadFile(override_path);
  if (own.ok()) return Resolved{std::move(*own), "override"};
  if (!IsNotExist(own.error())) return Errorf("reading override for %q: %w", station, own.error());
  const char* dir = std::getenv(std::string(kInstructionsDirEnv).c_str());
  if (dir != nullptr && *dir != '\0') {
    auto theirs = fsutil::ReadFile(std::string(dir) + "/commands/" + station + ".md");
    if (theirs.ok()) return Resolved{std::move(*theirs), "instructions-dir"};
    if (!IsNotExist(theirs.error())) {
      return Errorf("reading %s for %q: %w", kInstructionsDirEnv, station, theirs.error());
    }
  }
  return Resolved{std::string(Embedded().commands.at(station + ".md")), "embedded"};
}

// The text an agent reads: no front matter, the user input named instead of a placeholder,
// and a header saying where it came from.
std::string InstructionText(std::string text, const std::string& source, const std::string& station) {
  text = vexa::text::ReplaceAll(text, "\r\n", "\n");
  if (text.size() > 3 && text.starts_with("---\n")) {
    size_t close = text.find("\n---\n", 4);
    if (close != std::string::npos) {
      size_t rest = close + 5;
      while (rest < text.size() && text[rest] == '\n') ++rest;
      text.erase(0, rest);
    }
  }
  std::string out;
  for (size_t at = 0;;) {
    size_t found = text.find(kArgumentsBlock, at);
    if (found == std::string::npos) {
      out.append(text, at);
      break;
    }
    size_t end = found + kArgumentsBlock.size();
    while (end < text.size() && text[end] == '\n') ++end;
    out.append(text, at, found - at);
    out += "The user input is the text given with the command.\n\n";
    at = end;
  }
  out = vexa::text::ReplaceAll(out, "$ARGUMENTS", "the user's request");
  return Sprintf(
             "<!-- Written by the vexa CLI %s from the %s text of the %s command. Regenerated on every run; "
             "company changes go in .vexa/commands/%s.md. -->\n\n",
             config::CommandVersion, source, station, station) +
         out;
}

Result<void> WriteIgnoreAll(const std::string& project) {
  std::string path = project + "/" + std::string(kInstructionsDir) + "/.gitignore";
  if (auto wrote = fsutil::WriteAtomic(path, "*\n", 0644); !wrote.ok()) {
    return Errorf("writing %s/.gitignore: %w", kInstructionsDir, wrote.error());
  }
  return Ok();
}

// The built-in templates a station's text refers to, written where the project lacks them.
Result<void> WriteSupportingFiles(const std::string& project, std::string_view text) {
  const Tree& tree = Embedded();
  for (const auto& [file, content] : tree.templates) {
    bool referred = text.find(file) != std::string_view::npos ||
                    text.find(std::string(kTemplatesDir) + "/" + templateFileName(templateKey(file))) !=
                        std::string_view::npos;
    if (!referred) continue;
    VEXA_CHECK(workspace_files::RefuseLinksOnTheWay(project, kTemplatesDir, kRealFolders));
    std::string path = project + "/" + std::string(kTemplatesDir) + "/" + templateFileName(templateKey(file));
    if (workspace_files::Present(path)) continue;
    if (auto made = workspace_files::MakeFolder(project + "/" + std::string(kTemplatesDir)); !made.ok()) {
      return Errorf("creating %s: %w", kTemplatesDir, made.error());
    }
    if (auto wrote = fsutil::WriteAtomic(path, content, 0644); !wrote.ok()) {
      return Errorf("writing template %s: %w", path, wrote.error());
    }
  }
  if (text.find(kCheckerName) != std::string_view::npos) return writeDiagramChecker(project);
  return Ok();
}

}  // namespace instructions_impl

std::string InstructionResult::Json() const {
  json::Writer w(json::Pretty());
  w.BeginObject();
  w.Key("path").String(path);
  w.Key("cliVersion").String(cliVersion);
  w.Key("source").String(source);
  w.Key("name").String(name);
  w.EndObject();
  auto text = w.Finish();
  return text.ok() ? *text : std::string();
}

std::span<const std::string> AllCommandNames() { return instructions_impl::Embedded().command_names; }
std::span<const std::string> AllTemplateNames() { return instructions_impl::Embedded().template_names; }

std::string templateKey(std::string_view file_name) {
  if (file_name.ends_with(".md")) file_name.remove_suffix(3);
  if (file_name.ends_with("-template")) file_name.remove_suffix(9);
  return std::string(file_name);
}

std::string templateFileName(std::string_view template_name) {
  if (template_name.find('.') != std::string_view::npos) return std::string(template_name);
  return std::string(template_name) + ".md";
}

MarketplaceBundle EmbeddedBundle() {
  const instructions_impl::Tree& tree = instructions_impl::Embedded();
  MarketplaceBundle b;
  for (const auto& [file, content] : tree.commands) {
    std::string_view n = file;
    if (n.ends_with(".md")) n.remove_suffix(3);
    b.Commands.emplace(std::string(n), std::string(content));
  }
  for (const auto& [file, content] : tree.templates) b.Templates.emplace(templateKey(file), std::string(content));
  return b;
}

Result<InstructionResult> WriteInstruction(const std::string& project, const std::string& station) {
  if (!instructions_impl::Known(AllCommandNames(), station)) {
    return Errorf("unknown instruction %q; known names: %s", station, instructions_impl::JoinNames(AllCommandNames()));
  }
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(project.empty() ? "." : project, ec);
  if (ec) return Errorf("resolving directory: %w", SysError(ec.value(), "abs", project));
  std::string root = fsutil::CleanPath(abs.string());

  VEXA_CHECK(workspace_files::RefuseLinksOnTheWay(root, kInstructionsDir, instructions_impl::kRealFolders));
  VEXA_TRY(instructions_impl::Resolved resolved, instructions_impl::ResolveText(root, station));
  std::string dir = root + "/" + std::string(kInstructionsDir);
  if (auto made = workspace_files::MakeFolder(dir); !made.ok()) {
    return Errorf("creating %s: %w", kInstructionsDir, made.error());
  }
  VEXA_CHECK(instructions_impl::WriteIgnoreAll(root));
  VEXA_CHECK(instructions_impl::WriteSupportingFiles(root, resolved.text));
  std::string path = dir + "/" + station + ".md";
  std::string text = instructions_impl::InstructionText(resolved.text, resolved.source, station);
  if (auto wrote = fsutil::WriteAtomic(path, text, 0644); !wrote.ok()) {
    return Errorf("writing %s: %w", path, wrote.error());
  }
  return InstructionResult{path, std::string(config::CommandVersion), resolved.source, station};
}

Result<std::string> LoadTemplate(const std::string& project, const std::string& name) {
  if (!instructions_impl::Known(AllTemplateNames(), name)) {
    return Errorf("unknown template %q (available: %s)", name, instructions_impl::JoinNames(AllTemplateNames()));
  }
  auto own = fsutil::ReadFile(project + "/" + std::string(kTemplatesDir) + "/" + templateFileName(name));
  if (own.ok()) return std::move(*own);
  MarketplaceBundle bundle = EmbeddedBundle();
  return bundle.Templates.at(name);
}

Result<void> writeDiagramChecker(const std::string& project) {
  std::string_view checker = instructions_impl::Embedded().checker;
  if (checker.empty()) return Errorf("reading embedded diagram_check.py: %w", Error("file does not exist"));
  VEXA_CHECK(workspace_files::RefuseLinksOnTheWay(project, std::string(kInstructionsDir) + "/assets",
                                                  instructions_impl::kRealFolders));
  std::string dir = project + "/" + std::string(kInstructionsDir);
  if (auto made = workspace_files::MakeFolder(dir + "/assets"); !made.ok()) {
    return Errorf("creating %s/assets: %w", kInstructionsDir, made.error());
  }
  VEXA_CHECK(instructions_impl::WriteIgnoreAll(project));
  std::string path = dir + "/assets/diagram_check.py";
  if (auto wrote = fsutil::WriteAtomic(path, checker, 0644); !wrote.ok()) {
    return Errorf("writing %s: %w", path, wrote.error());
  }
  return Ok();
}

}  // namespace vexa::sdd
