// Installing the templates and the station commands in the form each profile's harness reads.
#include <sys/stat.h>

#include <array>
#include <utility>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"
#include "internal/sdd/instructions.h"
#include "internal/sdd/resources.h"
#include "internal/sdd/workspace_files.h"

namespace vexa::sdd {

namespace install_impl {

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kDescriptions{{
    {"plan", "Plan implementation steps"},
    {"build", "Build, test, and run locally"},
    {"tasks", "Generate task list"},
    {"deploy", "Deploy to Vexa cloud"},
    {"issues", "Check for issues"},
    {"review", "Review implementation"},
    {"analyze", "Analyze codebase"},
    {"clarify", "Clarify requirements"},
    {"specify", "Design your Vexa feature (spec -> plan -> tasks)"},
    {"discover", "Discover and confirm what a spec rests on (research, landscape, concepts, system)"},
    {"checklist", "Generate checklist"},
    {"implement", "Implement tasks"},
    {"visualize", "Generate Mermaid diagrams from a feature spec and plan"},
}};

// Prompt files of the Copilot harnesses start with this block, which lets the prompt run as an
// agent with this program's MCP tools.
constexpr std::string_view kPromptBlock = "---\nagent: agent\ntools:\n  - vexa/*\n---\n\n";

// A station's text for the harness: the company's override when the project has one, with the
// cross-references rewritten into the harness's command names.
Result<std::string> StationText(const std::string& project, const MarketplaceBundle& bundle,
                                const std::string& station, std::string_view prefix) {
  std::string text;
  auto own = fsutil::ReadFile(project + "/" + std::string(kCommandsOverrideDir) + "/" + station + ".md");
  if (own.ok()) {
    text = std::move(*own);
  } else {
    auto it = bundle.Commands.find(station);
    if (it == bundle.Commands.end()) return Errorf("command %q not found in bundle", station);
    text = it->second;
  }
  std::string to = "/" + std::string(prefix);
  for (size_t at = text.find("/vexa:"); at != std::string::npos; at = text.find("/vexa:", at + to.size())) {
    text.replace(at, 6, to);
  }
  return text;
}

Result<void> InstallCommandFiles(const std::string& project, const MarketplaceBundle& bundle,
                                 const AgentProfile& p) {
  std::string dir = project + "/" + std::string(p.CommandsSubdir);
  if (auto made = workspace_files::MakeFolder(dir); !made.ok()) {
    return Errorf("creating commands directory: %w", made.error());
  }
  for (const std::string& station : AllCommandNames()) {
    VEXA_TRY(std::string text, StationText(project, bundle, station, p.CommandsPrefix));
    if (p.CommandsSuffix == ".prompt.md") text = std::string(kPromptBlock) + text;
    std::string path = dir + "/" + std::string(p.CommandsPrefix) + station + std::string(p.CommandsSuffix);
    if (auto wrote = fsutil::WriteAtomic(path, text, 0644); !wrote.ok()) {
      return Errorf("writing command %q: %w", station, wrote.error());
    }
  }
  return Ok();
}

Result<void> InstallSkills(const std::string& project, const MarketplaceBundle& bundle, const AgentProfile& p) {
  for (const std::string& station : AllCommandNames()) {
    VEXA_TRY(std::string text, StationText(project, bundle, station, p.CommandsPrefix));
    std::string skill = std::string(p.CommandsPrefix) + station;
    text = "---\nname: " + skill + "\ndescription: " + getCommandDescription(station) + "\n---\n\n" + text;
    std::string dir = project + "/.agents/skills/" + skill;
    if (auto made = workspace_files::MakeFolder(dir); !made.ok()) {
      return Errorf("creating directory for skill %q: %w", skill, made.error());
    }
    if (auto wrote = fsutil::WriteAtomic(dir + "/SKILL.md", text, 0644); !wrote.ok()) {
      return Errorf("writing skill %q: %w", station, wrote.error());
    }
  }
  return Ok();
}

}  // namespace install_impl

std::string getCommandDescription(std::string_view station) {
  for (const auto& [name, description] : install_impl::kDescriptions) {
    if (name == station) return std::string(description);
  }
  return Sprintf("Vexa SDK workflow skill for %s", station);
}

Result<void> InstallResources(const std::string& project, const Agent& agent, std::optional<bool> skip_commands) {
  if (auto done = InstallBundle(project, EmbeddedBundle(), agent, skip_commands); !done.ok()) {
    return Errorf("installing resources: %w", done.error());
  }
  return Ok();
}

Result<void> InstallBundle(const std::string& project, const MarketplaceBundle& bundle, const Agent& agent,
                           std::optional<bool> skip_commands) {
  std::string templates = project + "/" + std::string(kTemplatesDir);
  if (auto made = workspace_files::MakeFolder(templates); !made.ok()) {
    return Errorf("creating templates directory: %w", made.error());
  }
  for (const std::string& name : AllTemplateNames()) {
    std::string path = templates + "/" + templateFileName(name);
    if (workspace_files::Present(path)) continue;
    auto it = bundle.Templates.find(name);
    if (it == bundle.Templates.end()) return Errorf("template %q not found in bundle", name);
    if (auto wrote = fsutil::WriteAtomic(path, it->second, 0644); !wrote.ok()) {
      return Errorf("writing template %q: %w", name, wrote.error());
    }
  }
  if (!skip_commands.value_or(false)) {
    const AgentProfile* p = LookupProfile(agent);
    if (p == nullptr) return Errorf("unknown agent %q", agent);
    bool installed = false;
    if (p->UsesAgySkillsLayout) {
      VEXA_CHECK(install_impl::InstallSkills(project, bundle, *p));
      installed = true;
    } else if (!p->CommandsSubdir.empty()) {
      VEXA_CHECK(install_impl::InstallCommandFiles(project, bundle, *p));
      installed = true;
    }
    if (installed) VEXA_CHECK(writeDiagramChecker(project));
  }
  saveInstructionsMeta(project);
  return Ok();
}

std::vector<std::string> InstalledCommandNames(const std::string& project, const Agent& agent) {
  const AgentProfile* p = LookupProfile(agent);
  std::vector<std::string> out;
  if (p == nullptr) return out;
  for (const std::string& station : AllCommandNames()) {
    std::string path;
    if (p->UsesAgySkillsLayout) {
      path = project + "/.agents/skills/" + std::string(p->CommandsPrefix) + station + "/SKILL.md";
    } else if (p->CommandsSubdir.empty()) {
      return {};
    } else {
      path = project + "/" + std::string(p->CommandsSubdir) + "/" + std::string(p->CommandsPrefix) + station +
             std::string(p->CommandsSuffix);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) out.push_back(station);
  }
  return out;
}

}  // namespace vexa::sdd
