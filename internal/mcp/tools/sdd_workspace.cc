// The workspace tools of the "sdd" toolset: the one-time set-up of a project for a coding
// agent, its refresh, the constitution, the templates and the per-station instruction files.
// Everything they lay into a project is written by the workspace library, the same steps
// `specify init` takes; the handlers choose the agent profile, call those steps in a fixed order
// and turn the outcome into one answer. Only a folder that cannot be used, a failed MCP
// configuration, resource install or Copilot instructions, and a failed context update fail a
// call; a failed download is a warning, so the agent can go on with what the project has.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/governance/refresh.h"
#include "internal/mcp/bridge.h"
#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/local_common.h"
#include "internal/mcp/tools/sdd.h"
#include "internal/record/store/places.h"
#include "internal/sdd/agents.h"
#include "internal/sdd/instructions.h"
#include "internal/sdd/mcp.h"
#include "internal/sdd/resources.h"

namespace vexa::mcp::tools {

namespace sdd_workspace_impl {

using local_impl::Dump;
using local_impl::Int;
using local_impl::Str;

std::mutex g_settings_mu;
SettingsSource g_settings;

config::SystemConfig settings() {
  std::lock_guard<std::mutex> lock(g_settings_mu);
  return g_settings ? g_settings() : config::GetSystemConfig();
}

// A folder this old without any download record counts as stale.
constexpr std::chrono::seconds kContextMaxAge = std::chrono::hours(24 * 7);

json::Any Bool(bool b) { return json::Any::Bool(b); }

json::Any Strings(const std::vector<std::string>& items) {
  json::Any list = json::Any::Array();
  for (const std::string& s : items) list.items.push_back(Str(s));
  return list;
}

// A path of the profile table with "/" between its names, as agents read it on every system.
std::string Slashed(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The call's `directory` made absolute, or the error result answered instead.
struct Folder {
  std::string path;
  std::optional<ToolResult> refusal;
};
Folder absoluteFolder(const CallToolRequest& req) {
  auto abs = local_impl::AbsDir(GetString(req, "directory", "."));
  if (!abs.ok()) return {"", ErrorResult(Sprintf("invalid directory: %v", abs.error()))};
  return {*abs, std::nullopt};
}

// As absoluteFolder, and a folder that is not there is refused; any other failure to look at it
// lets the call go on, so that the step that needs it reports the real cause.
Folder existingFolder(const CallToolRequest& req) {
  Folder f = absoluteFolder(req);
  if (f.refusal) return f;
  struct stat st {};
  if (::stat(f.path.c_str(), &st) != 0 && errno == ENOENT) {
    return {"", ErrorResult(Sprintf("directory does not exist: %s", f.path))};
  }
  return f;
}

// The profile named by `agent`, or detected in the folder when none is named.
struct Chosen {
  sdd::Agent agent;
  std::vector<std::string> notes;
  std::string detection;
};

// What the already-set-up answer adds about the SDK context folder's age and the freshness of
// what was downloaded.
void contextTest(json::Any& out, const std::string& project, const sdd::Agent& agent,
                 const config::SystemConfig& conf) {
  std::string folder = project + "/" + conf.ContextSubDir;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      out.members["context_stale"] = Bool(true);
      out.members["suggestion"] =
          Str("Vexa SDK context (vexa-context/) is missing. Run vexa_refresh to download the latest skills, "
              "templates, and documentation.");
    }
    return;
  }
  auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  auto age = std::chrono::system_clock::now() - modified;
  out.members["context_age_days"] = Int(std::chrono::duration_cast<std::chrono::hours>(age).count() / 24);
  if (!sdd::ReadDownloadMetadata(project).empty()) {
    std::vector<std::string> stale;
    for (const auto& [name, fresh] : sdd::CheckAllFreshness(project, agent, conf)) {
      if (!fresh) stale.push_back(name);
    }
    if (!stale.empty()) {
      out.members["context_stale"] = Bool(true);
      out.members["stale_resources"] = Strings(stale);
      out.members["suggestion"] =
          Str("Vexa SDK resources have been updated upstream. Run vexa_refresh to update skills, templates, "
              "documentation, and constitution.");
    }
    return;
  }
  if (age > kContextMaxAge) {
    out.members["context_stale"] = Bool(true);
    out.members["suggestion"] =
        Str("Vexa SDK context is more than 7 days old. Run vexa_refresh to update skills, templates, and "
            "documentation.");
  }
}

void addNotes(json::Any& out, const Chosen& chosen) {
  if (!chosen.notes.empty()) out.members["agent_warnings"] = Strings(chosen.notes);
  if (!chosen.detection.empty()) out.members["detection"] = Str(chosen.detection);
}

}  // namespace sdd_workspace_impl

void SetWorkspaceSettings(SettingsSource source) {
  std::lock_guard<std::mutex> lock(sdd_workspace_impl::g_settings_mu);
  sdd_workspace_impl::g_settings = std::move(source);
}

namespace sdd_impl {

Result<ToolResult> handleSDDInit(const CallContext&, const CallToolRequest& req) {
  using namespace sdd_workspace_impl;
  Folder dir = existingFolder(req);
  if (dir.refusal) return *dir.refusal;
  const std::string& project = dir.path;
  const config::SystemConfig conf = settings();

  std::string named(text::TrimSpace(GetString(req, "agent", "")));
  sdd::ParsedAgent parsed = sdd::ParseAgent(named);
  Chosen chosen{parsed.agent, parsed.notes, ""};
  if (named.empty()) {
    sdd::Detection found = sdd::DetectAgent(project);
    if (!found.agent.empty()) chosen.agent = found.agent;
    chosen.detection = sdd::DescribeDetection(chosen.agent, found.markers, "installed");
  }
  const sdd::AgentProfile* profile = sdd::LookupProfile(chosen.agent);

  struct stat st {};
  std::string constitution = project + "/" + std::string(sdd::kSDKConstitutionFile);
  if (::stat(constitution.c_str(), &st) == 0 && sdd::MCPConfigInstalled(project, chosen.agent)) {
    json::Any out = json::Any::Object();
    out.members["status"] = Str("already_initialized");
    out.members["directory"] = Str(project);
    out.members["note"] = Str("SDD resources already present. No changes made.");
    addNotes(out, chosen);
    contextTest(out, project, chosen.agent, conf);
    return TextResult(Dump(out));
  }

  json::Any out = json::Any::Object();
  if (auto m = sdd::WriteMCPConfig(project, chosen.agent); !m.ok()) {
    return ErrorResult(Sprintf("failed to write MCP config: %v", m.error()));
  }
  if (auto i = sdd::InstallResources(project, chosen.agent); !i.ok()) {
    return ErrorResult(Sprintf("failed to install SDD resources: %v", i.error()));
  }
  sdd::SaveInitAgent(project, chosen.agent);
  if (auto d = sdd::DownloadVexaSDKConstitution(project); !d.ok()) {
    out.members["warning"] = Str(Sprintf("Vexa SDK constitution download failed (using embedded fallback): %v", d.error()));
  }
  if (conf.AdditionalConstitutionEnabled()) {
    if (auto d = sdd::DownloadAdditionalConstitution(project, conf.AdditionalConstitutionURL); !d.ok()) {
      out.members["additional_warning"] = Str(Sprintf("Additional constitution download failed: %v", d.error()));
    } else if (auto n = sdd::AppendAdditionalConstitutionNote(project); !n.ok()) {
      out.members["additional_warning"] = Str(Sprintf("Failed to append constitution note: %v", n.error()));
    }
  }
  if (conf.GovernancePolicyEnabled()) {
    if (auto f = governance::FetchPolicy(project, conf.GovernancePolicyURL); !f.ok()) {
      out.members["governance_warning"] = Str(Sprintf("Governance policy download failed: %v", f.error()));
    }
  }
  std::string agentsMD;
  if (profile != nullptr && profile->AssistantDownload == sdd::AssistantDownload::AssistantNone) {
    auto wrote = sdd::WriteNeutralAgentsMD(project, false);
    if (!wrote.ok()) {
      out.members["agents_md_warning"] = Str(Sprintf("AGENTS.md download failed: %v", wrote.error()));
    } else {
      agentsMD = *wrote ? "AGENTS.md" : "AGENTS.md (existing, kept)";
    }
  }
  if (profile != nullptr && profile->WritesCopilotInstructions) {
    if (auto w = sdd::WriteCopilotInstructions(project, chosen.agent); !w.ok()) {
      return ErrorResult(Sprintf("failed to write copilot instructions: %v", w.error()));
    }
  }

  // The templates entry counts what the built-in set laid in; templates the project already
  // had were kept and are among them.
  std::vector<std::string> resources = {
      std::string(sdd::kSDKConstitutionFile),
      Sprintf("%s/ (%d templates)", sdd::kTemplatesDir, sdd::AllTemplateNames().size()),
  };
  if (profile != nullptr && !profile->MCPRelPath.empty()) resources.push_back(Slashed(profile->MCPRelPath));
  if (!agentsMD.empty()) resources.push_back(agentsMD);
  if (conf.AdditionalConstitutionEnabled()) resources.emplace_back(sdd::kAdditionalConstitutionFile);
  if (conf.GovernancePolicyEnabled()) resources.emplace_back(sdd::kGovernancePolicyFile);
  if (profile != nullptr && !profile->CommandsSubdir.empty()) {
    resources.push_back(Sprintf("%s/ (%d %s)", Slashed(profile->CommandsSubdir),
                                sdd::InstalledCommandNames(project, chosen.agent).size(), profile->CommandsNoun));
  }
  if (profile != nullptr && profile->WritesCopilotInstructions) resources.emplace_back(".github/copilot-instructions.md");

  out.members["status"] = Str("initialized");
  out.members["directory"] = Str(project);
  out.members["agent"] = Str(chosen.agent);
  out.members["resources"] = Strings(resources);
  if (profile != nullptr && !profile->MCPHint.empty()) out.members["mcp_note"] = Str(std::string(profile->MCPHint));
  addNotes(out, chosen);
  return TextResult(Dump(out));
}

Result<ToolResult> handleSDDConstitution(const CallContext&, const CallToolRequest& req) {
  using namespace sdd_workspace_impl;
  Folder dir = absoluteFolder(req);
  if (dir.refusal) return *dir.refusal;
  auto text = sdd::ComposedConstitution(dir.path);
  if (!text.ok()) return ErrorResult(Sprintf("failed to read constitution: %v", text.error()));
  return TextResult(*text);
}

Result<ToolResult> handleSDDGetTemplate(const CallContext&, const CallToolRequest& req) {
  using namespace sdd_workspace_impl;
  auto name = RequireString(req, "name");
  if (!name.ok()) return ErrorResult(name.error().message());
  Folder dir = absoluteFolder(req);
  if (dir.refusal) return *dir.refusal;
  auto text = sdd::LoadTemplate(dir.path, *name);
  if (!text.ok()) return ErrorResult(Sprintf("template not found: %v", text.error()));
  return TextResult(*text);
}

Result<ToolResult> handleSDDInstructions(const CallContext&, const CallToolRequest& req) {
  using namespace sdd_workspace_impl;
  auto name = RequireString(req, "name");
  if (!name.ok()) return ErrorResult(name.error().message());
  std::string given = GetString(req, "directory", ".");
  // The nearest enclosing project; a folder in none is written into as it was given.
  auto root = record::store::ProjectRoot(given);
  auto written = sdd::WriteInstruction(root.ok() ? *root : given, *name);
  if (!written.ok()) return ErrorResult(Sprintf("instructions not written: %v", written.error()));
  return TextResult(written->Json());
}

Result<ToolResult> handleSDDListTemplates(const CallContext&, const CallToolRequest&) {
  using namespace sdd_workspace_impl;
  std::vector<std::string> names(sdd::AllTemplateNames().begin(), sdd::AllTemplateNames().end());
  return TextResult(Dump(Strings(names)));
}

Result<ToolResult> handleRefresh(const CallContext& call, const CallToolRequest& req) {
  using namespace sdd_workspace_impl;
  std::string named(text::TrimSpace(GetString(req, "agent", "")));
  sdd::ParsedAgent parsed = sdd::ParseAgent(named);
  std::vector<std::string> warnings = parsed.notes;
  Folder dir = existingFolder(req);
  if (dir.refusal) return *dir.refusal;
  const std::string& project = dir.path;
  const config::SystemConfig conf = settings();
  const bool force = GetBool(req, "force", false);

  sdd::Agent agent = parsed.agent;
  std::string detection;
  if (named.empty()) {
    if (std::optional<sdd::Agent> recorded = sdd::ReadInitAgent(project)) {
      agent = std::string(text::TrimSpace(*recorded));
      detection = Sprintf("no agent specified; refreshed the %s profile recorded at init", agent);
    } else {
      sdd::Detection found = sdd::DetectAgent(project);
      agent = found.agent;
      detection = sdd::DescribeDetection(agent, found.markers, "refreshed");
    }
  }
  // A recorded name no profile has fails the install below and skips every step that reads
  // the profile.
  const sdd::AgentProfile* profile = sdd::LookupProfile(agent);

  if (!force && !sdd::ReadDownloadMetadata(project).empty() &&
      sdd::AllFresh(sdd::CheckAllFreshness(project, agent, conf))) {
    json::Any out = json::Any::Object();
    out.members["status"] = Str("already_up_to_date");
    out.members["directory"] = Str(project);
    out.members["note"] = Str(
        "All tracked resources match the upstream versions \u2014 no download needed. Use force=true to "
        "re-download unconditionally.");
    return TextResult(Dump(out));
  }

  std::vector<std::string> updated;
  std::vector<std::string> notices;

  bool commandsStale = force;
  if (!commandsStale) {
    auto fresh = sdd::CheckInstructionsFreshness(project);
    commandsStale = !fresh.ok() || !*fresh;
  }
  if (commandsStale) {
    if (auto i = sdd::InstallResources(project, agent); !i.ok()) {
      warnings.push_back(Sprintf("Command and template refresh failed: %v", i.error()));
    } else if (profile != nullptr && !profile->CommandsSubdir.empty()) {
      updated.push_back(Sprintf("%s/ (%s)", Slashed(profile->CommandsSubdir), profile->CommandsNoun));
    }
  }

  const auto assistant = profile != nullptr ? profile->AssistantDownload : sdd::AssistantDownload::AssistantNone;
  std::vector<std::string> args = {"code", "context-update", project, "--force"};
  if (assistant == sdd::AssistantDownload::AssistantClaude) {
    args.insert(args.end(), {"--assistant", "claude-code"});
  } else if (assistant == sdd::AssistantDownload::AssistantAgentsMD) {
    args.insert(args.end(), {"--assistant", "generic"});
  }
  VEXA_TRY(ToolResult context, ExecVexa(call, std::move(args)));
  if (context.is_error) {
    std::string output = context.content.empty() ? "" : context.content[0].text;
    return ErrorResult("Failed to update context.\n" + output);
  }
  updated.emplace_back("vexa-context/");
  if (assistant == sdd::AssistantDownload::AssistantAgentsMD) updated.emplace_back("AGENTS.md");
  if (assistant == sdd::AssistantDownload::AssistantClaude) updated.insert(updated.end(), {"AGENTS.md", "CLAUDE.md"});

  if (profile != nullptr && profile->AssistantDownload == sdd::AssistantDownload::AssistantNone) {
    if (auto w = sdd::WriteNeutralAgentsMD(project, true); !w.ok()) {
      warnings.push_back(Sprintf("AGENTS.md refresh failed: %v", w.error()));
    } else {
      updated.emplace_back("AGENTS.md");
    }
  }
  if (profile != nullptr && profile->WritesCopilotInstructions) {
    if (auto w = sdd::WriteCopilotInstructions(project, agent); !w.ok()) {
      warnings.push_back(Sprintf("Copilot instructions refresh failed: %v", w.error()));
    } else {
      updated.emplace_back(".github/copilot-instructions.md");
    }
  }
  if (auto d = sdd::DownloadVexaSDKConstitution(project); !d.ok()) {
    warnings.push_back(Sprintf("Constitution download failed (using existing): %v", d.error()));
  } else {
    updated.emplace_back(sdd::kSDKConstitutionFile);
  }

  // A freshness test that cannot tell counts as stale: the download then decides.
  auto stale = [&](std::string_view resource) {
    if (force) return true;
    auto fresh = sdd::checkResourceFreshness(project, resource, conf);
    return !fresh.ok() || !*fresh;
  };
  if (conf.AdditionalConstitutionEnabled() && stale(sdd::kResourceAdditionalConstitution)) {
    if (auto d = sdd::DownloadAdditionalConstitution(project, conf.AdditionalConstitutionURL); !d.ok()) {
      warnings.push_back(Sprintf("Additional constitution download failed (using existing): %v", d.error()));
    } else {
      updated.emplace_back(sdd::kAdditionalConstitutionFile);
      if (auto n = sdd::AppendAdditionalConstitutionNote(project); !n.ok()) {
        warnings.push_back(Sprintf("Failed to append constitution note: %v", n.error()));
      }
    }
  }
  if (conf.GovernancePolicyEnabled() && stale(sdd::kResourceGovernancePolicy)) {
    auto r = governance::Refresh(project, conf.GovernancePolicyURL);
    if (!r.ok()) {
      warnings.push_back(Sprintf("Governance policy download failed (using existing): %v", r.error()));
    } else {
      updated.emplace_back(sdd::kGovernancePolicyFile);
      if (!r->StaleLock.empty()) notices.push_back("a stale refresh lock was replaced: " + r->StaleLock);
      notices.insert(notices.end(), r->Warnings.begin(), r->Warnings.end());
    }
  }

  json::Any out = json::Any::Object();
  out.members["status"] = Str("refreshed");
  out.members["directory"] = Str(project);
  out.members["agent"] = Str(agent);
  out.members["updated"] = Strings(updated);
  if (!warnings.empty()) out.members["warnings"] = Strings(warnings);
  if (!notices.empty()) out.members["notices"] = Strings(notices);
  if (!detection.empty()) out.members["detection"] = Str(detection);
  return TextResult(Dump(out));
}

}  // namespace sdd_impl
}  // namespace vexa::mcp::tools
