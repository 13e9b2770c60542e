// `vexa specify init`: the command, the order of its steps and which of them may fail softly.
// The files themselves are written by the workspace setup and the code tooling.
#include "internal/specifycmd/init.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/codetool/codetool.h"
#include "internal/command/getenv.h"
#include "internal/config/system_config.h"
#include "internal/curlx/curlx.h"
#include "internal/printer/printer.h"
#include "internal/sdd/customize.h"
#include "internal/sdd/instructions.h"
#include "internal/sdd/mcp.h"
#include "internal/sdd/resources.h"
#include "internal/sdd/shown.h"
#include "internal/specifycmd/shared.h"
#include "internal/template/value.h"

namespace vexa::specifycmd {
namespace init_impl {

// The sample every new project starts from.
constexpr std::string_view kSampleRepository = "https://github.com/vexa/empty-service.git";
// A constitution server that never answers must not hold init, whose constitution step is soft.
constexpr std::chrono::seconds kConstitutionTimeout{60};
constexpr int kConstitutionRedirects = 10;

// Accepted for old scripts, never read.
constexpr std::string_view kRetiredInitFlags[] = {"marketplace-repo", "marketplace-ref"};

// The report structured output prints after a successful run.
struct sddInitReport {
  static constexpr std::string_view kTypeName = "main.sddInitReport";
  std::string directory;
  std::optional<mavenState> maven;  // none: the check was skipped

  void WriteJson(json::Writer& w) const {
    w.BeginObject();
    w.Key("directory").String(directory);
    w.Key("maven");
    maven ? maven->WriteJson(w) : void(w.Null());
    w.EndObject();
  }
  tmpl::Value TemplateValue() const {
    tmpl::Value m = tmpl::Value::Nil();
    if (maven) {
      m = tmpl::Value::MakeRecord(
          "main.mavenState",
          {{"Configured", tmpl::Value::Bool(maven->configured)},
           {"Repository", tmpl::Value::Bool(maven->repository)},
           {"PluginRepository", tmpl::Value::Bool(maven->pluginRepository)},
           {"Active", tmpl::Value::Bool(maven->active)},
           {"ResolverReachable",
            maven->resolverReachable ? tmpl::Value::Bool(*maven->resolverReachable) : tmpl::Value::Nil()},
           {"Detail", tmpl::Value::String(maven->detail)}});
    }
    return tmpl::Value::MakeRecord(std::string(kTypeName),
                                   {{"Directory", tmpl::Value::String(directory)}, {"Maven", std::move(m)}});
  }
};

struct InitOptions {
  std::string repo;
  std::string agent;
  bool skipCommands = false;
  bool skipTokenCheck = false;
  std::string channel;
  std::string constitutionURL;
  std::string retired[2];
};

// The agent the --agent text names; what ParseAgent had to say goes to `err` as warnings.
sdd::Agent parseSddAgent(std::string_view text, std::ostream& err) {
  sdd::ParsedAgent parsed = sdd::ParseAgent(text);
  for (const std::string& note : parsed.notes) err << Sprintf("warning: %s\n", note);
  return parsed.agent;
}

void warnRetiredInitFlags(std::ostream& err, cli::Command& cmd) {
  for (std::string_view name : kRetiredInitFlags) {
    if (!cmd.FlagChanged(name)) continue;
    err << Sprintf(
        "warning: --%s no longer affects init: instructions come from the CLI; set VEXA_INSTRUCTIONS_DIR to use a "
        "working copy\n",
        name);
  }
}

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

bool AdditionalConstitutionConfigured() {
  const std::string& url = config::GetSystemConfig().AdditionalConstitutionURL;
  return !url.empty() && url != "none";
}

Result<void> runSddInit(std::ostream& progress, const std::string& folder, const std::string& repo,
                        const sdd::Agent& agent, bool skipCommands) {
  progress << Sprintf("Cloning Vexa project from %s...\n", sdd::ShownOrNoAddress(repo));
  if (auto made = codetool::initProject(folder, codetool::Repository{.URL = repo}); !made.ok()) {
    return Errorf("failed to clone project: %w", made.error());
  }
  if (sdd::PomNeedsCustomization(folder + "/pom.xml")) {
    progress << "\nCustomizing project...\n";
    if (auto c = sdd::CustomizeProject(folder, sdd::SanitizeArtifactID(folder), std::string(sdd::kSampleGroupID));
        !c.ok()) {
      return Errorf("failed to customize project: %w", c.error());
    }
  }
  VEXA_TRY(bool kept, installSddSurfaces(progress, folder, agent, skipCommands));
  printSddSummary(progress, folder,
                  {.agent = agent, .skipCommands = skipCommands, .agentsMDKept = kept,
                   .additionalConstitution = AdditionalConstitutionConfigured()});
  return Ok();
}

Result<void> runSddInitInPlace(std::ostream& progress, const std::string& repo, const sdd::Agent& agent,
                               bool skipCommands) {
  struct stat st {};
  // Only a pom.xml that plainly is not there lets the sample in; anything unclear counts as a
  // project of the user's own.
  const bool cloned = ::lstat("pom.xml", &st) != 0 && errno == ENOENT;
  if (cloned) {
    progress << Sprintf("Cloning Vexa project from %s...\n", sdd::ShownOrNoAddress(repo));
    if (auto c = cloneRepoIntoCurrentDir(repo); !c.ok()) return Errorf("failed to clone project: %w", c.error());
  }
  if (sdd::PomNeedsCustomization("pom.xml")) {
    progress << "\nCustomizing project...\n";
    std::error_code ec;
    std::string base = std::filesystem::current_path(ec).filename().string();
    if (auto c = sdd::CustomizeProject(".", sdd::SanitizeArtifactID(base), std::string(sdd::kSampleGroupID));
        !c.ok()) {
      return Errorf("failed to customize project: %w", c.error());
    }
  }
  VEXA_TRY(bool kept, installSddSurfaces(progress, ".", agent, skipCommands));
  printSddInPlaceSummary(progress, cloned,
                         {.agent = agent, .skipCommands = skipCommands, .agentsMDKept = kept,
                          .additionalConstitution = AdditionalConstitutionConfigured()});
  return Ok();
}

constexpr std::string_view kLongHelp =
    "Initialize a Vexa project for AI-assisted, specification-driven development.\n"
    "\n"
    "This command:\n"
    "  1. Clones a Vexa sample project (or uses the current directory with '.')\n"
    "  2. Downloads the Vexa SDK constitution, and the additional constitution if configured\n"
    "  3. Installs SDD templates and, when --agent selects a slash-command harness, per-harness slash\n"
    "     commands or rules\n"
    "  4. Configures the MCP server for AI agent integration\n"
    "\n"
    "Agents that get AGENTS.md and the Vexa MCP tools only: neutral (the default), generic, factory,\n"
    "devin, junie, warp, jules, zed, codex, copilot-agent. Agents that also get per-harness slash\n"
    "commands or rules: claude-code, cursor, vscode-copilot, vs-copilot, roo, trae, agy.\n"
    "\n"
    "Building the project needs the Vexa resolver in Maven's settings.xml; init guides you through\n"
    "setting it up first. --skip-token-check bypasses the check, for scripts and pre-provisioned\n"
    "containers. With --disable-prompt (or VEXA_DISABLE_PROMPTS=true) nothing is asked: a missing\n"
    "resolver is reported and the project is initialized without it.\n"
    "\n"
    "With -o json, standard output holds only the JSON report of the project directory and the\n"
    "resolver state, and progress goes to standard error; -o json refuses to set up a missing\n"
    "resolver unless --disable-prompt is also given.\n"
    "\n"
    "Then open your AI coding agent in the project directory.";

constexpr std::string_view kExample =
    "  vexa specify init my-service --agent claude-code\n"
    "  cd my-service && claude\n"
    "\n"
    "  vexa specify init .";

Result<void> Run(command::Env& env, const InitOptions& o, cli::Command& cmd, const std::string& arg) {
  // Structured output keeps standard output for the report alone.
  const bool text = cmd.GetString("output") == "text";
  std::ostream& progress = text ? cmd.OutOrStdout() : cmd.ErrOrStderr();
  std::ostream& err = cmd.ErrOrStderr();

  sdd::Agent agent = parseSddAgent(o.agent, err);
  if (!cmd.FlagChanged("agent") && arg == ".") {
    std::error_code ec;
    std::string here = std::filesystem::current_path(ec).string();
    sdd::Detection found = sdd::DetectAgent(ec ? std::string(".") : here);
    if (!found.agent.empty()) {
      progress << Sprintf("Detected %s \u2014 installing %s profile. Pass --agent to override.\n", found.markers[0],
                          found.agent);
      agent = found.agent;
    } else if (found.markers.size() > 1) {
      progress << Sprintf("Multiple harness markers found (%s); installing neutral profile. Pass --agent to select "
                          "one.\n",
                          text::Join(found.markers, ", "));
    }
  }
  warnRetiredInitFlags(err, cmd);
  VEXA_CHECK(applySddChannel(o.channel, o.constitutionURL));

  std::optional<mavenState> maven;
  if (!o.skipTokenCheck) {
    const MavenSetup* setup = text ? &mavenSetup() : nullptr;
    VEXA_TRY(mavenState state,
             prepareMaven(progress, command::PromptsDisabled(), codetool::testMavenSetup, setup, cmd.InOrStdin()));
    maven = std::move(state);
  }

  if (arg == ".") {
    VEXA_CHECK(runSddInitInPlace(progress, o.repo, agent, o.skipCommands));
  } else if (codetool::isValidDirName(arg)) {
    VEXA_CHECK(runSddInit(progress, arg, o.repo, agent, o.skipCommands));
  } else {
    return Errorf("'%s' is not a valid directory name", arg);
  }
  if (text) return Ok();

  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(arg, ec);
  if (ec) return SysError(ec.value(), "abs", arg);
  sddInitReport report{.directory = abs.lexically_normal().string(), .maven = std::move(maven)};
  if (report.directory.size() > 1 && report.directory.ends_with("/")) report.directory.pop_back();
  VEXA_TRY(printer::Printer * p, env.Print());
  return p->Object(printer::Output::Record(report));
}

}  // namespace init_impl

Result<void> applySddChannel(const std::string& channel, const std::string& constitutionURL) {
  bool stable = false;
  if (channel.empty() || channel == "stable") {
    stable = true;
  } else if (channel != "edge") {
    return Errorf("unknown --channel %q (expected stable or edge)", channel);
  }
  if (!constitutionURL.empty()) {
    ::setenv("VEXA_CONSTITUTION_URL", constitutionURL.c_str(), 1);
    return Ok();
  }
  if (stable && !init_impl::Set("VEXA_CONSTITUTION_URL") && !init_impl::Set("VEXA_CONSTITUTION_REF")) {
    ::setenv("VEXA_CONSTITUTION_URL", std::string(sdd::kSDKConstitutionURL).c_str(), 1);
  }
  return Ok();
}

std::string agentFlagHelp() {
  std::string help = "AI agent to configure (omit for AGENTS.md + .mcp.json only).";
  for (sdd::ProfileCategory c : {sdd::ProfileCategory::CategoryVerified, sdd::ProfileCategory::CategoryAgentsMDNative,
                                 sdd::ProfileCategory::CategoryAgentsMDAlias}) {
    std::vector<std::string> names;
    for (std::string_view n : sdd::ProfileNamesByCategory(c)) names.emplace_back(n);
    if (names.empty()) continue;
    help += Sprintf("\n  %s:\n    %s.", sdd::Heading(c), text::Join(names, ", "));
  }
  std::vector<std::string> pending(sdd::PendingAgents().begin(), sdd::PendingAgents().end());
  help += Sprintf("\n  Scaffolded (installs agent-neutral files with a warning):\n    %s.", text::Join(pending, ", "));
  return help;
}

Result<void> downloadConstitution(const std::string& project) {
  const std::string address = resolveConstitutionURL();
  curlx::Request req;
  req.url = address;
  req.timeout = init_impl::kConstitutionTimeout;
  req.max_redirects = init_impl::kConstitutionRedirects;
  req.on_redirect = curlx::AnyHost;
  req.max_body = sdd::kMaxDownloadBytes;
  bool head = false;
  req.on_head = [&head](const curlx::Response&) {
    head = true;
    return Ok();
  };
  auto resp = curlx::Do(Context::Background(), req);
  if (!resp.ok()) {
    // The reason alone: the address may carry a credential, and the warning names none.
    std::string reason = sdd::FailureReason(address, Error(curlx::Cause(resp.error())));
    return Errorf(head ? "reading constitution: %s" : "fetching constitution: %s", reason);
  }
  if (resp->status != 200) return Errorf("fetching constitution: HTTP %d", resp->status);
  if (resp->truncated) {
    return Errorf("reading constitution: the document is larger than %d bytes", sdd::kMaxDownloadBytes);
  }
  return sdd::WriteVexaSDKConstitution(project, resp->body);
}

Result<bool> installSddSurfaces(std::ostream& progress, const std::string& project, const sdd::Agent& agent,
                                bool skipCommands) {
  const config::SystemConfig& settings = config::GetSystemConfig();
  const sdd::AgentProfile* profile = sdd::LookupProfile(agent);
  bool kept = false;

  sdd::SaveInitAgent(project, agent);

  progress << "Downloading Vexa AI context...\n";
  if (auto c = codetool::downloadVexaAIContext(codetool::formatAndCleanDirectory(project, settings), settings);
      !c.ok()) {
    progress << Sprintf("Warning: failed to download Vexa AI context: %v\n", c.error());
  }

  const auto assistant = profile != nullptr ? profile->AssistantDownload : sdd::AssistantDownload::AssistantNone;
  if (assistant == sdd::AssistantDownload::AssistantNone) {
    progress << "Downloading AGENTS.md...\n";
    auto wrote = sdd::WriteNeutralAgentsMD(project, false);
    if (!wrote.ok()) {
      progress << Sprintf("Warning: failed to write AGENTS.md: %v\n", wrote.error());
    } else if (!*wrote) {
      progress << "AGENTS.md already exists \u2014 leaving unchanged.\n";
      kept = true;
    }
  } else {
    progress << "Downloading assistant files...\n";
    auto tool = assistant == sdd::AssistantDownload::AssistantClaude ? codetool::assistantTool::ClaudeCode
                                                                     : codetool::assistantTool::Generic;
    if (auto d = codetool::downloadAssistantFiles(project, tool); !d.ok()) {
      progress << Sprintf("Warning: failed to download assistant files: %v\n", d.error());
    }
  }

  progress << "Downloading Vexa SDK constitution...\n";
  if (auto d = downloadConstitution(project); !d.ok()) {
    progress << Sprintf("Warning: failed to download constitution (will use embedded fallback): %v\n", d.error());
  }

  if (settings.AdditionalConstitutionEnabled()) {
    progress << "Downloading additional constitution...\n";
    if (auto d = sdd::DownloadAdditionalConstitution(project, settings.AdditionalConstitutionURL); !d.ok()) {
      progress << Sprintf("Warning: failed to download additional constitution: %v\n", d.error());
    } else if (auto n = sdd::AppendAdditionalConstitutionNote(project); !n.ok()) {
      progress << Sprintf("Warning: failed to append constitution note: %v\n", n.error());
    }
  }

  downloadGovernancePolicyIfConfigured(progress, project);

  progress << "Installing SDD resources...\n";
  if (auto i = sdd::InstallResources(project, agent, skipCommands); !i.ok()) {
    return Errorf("failed to install SDD resources: %w", i.error());
  }

  if (profile != nullptr && !profile->MCPRelPath.empty()) {
    progress << "Configuring MCP server...\n";
    if (auto m = sdd::WriteMCPConfig(project, agent); !m.ok()) return Errorf("failed to write MCP config: %w", m.error());
  } else if (profile != nullptr) {
    progress << profile->MCPHint << "\n";
  }

  if (profile != nullptr && profile->WritesCopilotInstructions) {
    progress << "Writing Copilot instructions...\n";
    if (auto w = sdd::WriteCopilotInstructions(project, agent); !w.ok()) {
      return Errorf("failed to write copilot instructions: %w", w.error());
    }
  }
  return kept;
}

cli::Command sddInitCommand(command::Env& env) {
  auto o = std::make_shared<init_impl::InitOptions>();
  cli::Command cmd({
      .use = "init [directory]",
      .short_help = "Initialize a new Vexa project for AI-assisted development.",
      .long_help = std::string(init_impl::kLongHelp),
      .example = std::string(init_impl::kExample),
      .args = [](cli::Command&, const cli::Args& args) -> Result<void> {
        if (args.empty()) {
          return Error(
              "missing directory\n"
              "\n"
              "  Usage:\n"
              "    vexa specify init <directory>   create a new project in <directory>\n"
              "    vexa specify init .              install in current directory");
        }
        if (args.size() > 1) return Errorf("expected one argument, got %d", args.size());
        return Ok();
      },
      .run = [o, &env](cli::Command& c, const cli::Args& args) -> Result<void> {
        return init_impl::Run(env, *o, c, args[0]);
      },
      .silence_usage = true,
  });
  cli::FlagSet& f = cmd.Flags();
  f.String(&o->repo, "repo", std::string(init_impl::kSampleRepository), "Vexa sample repository to clone.").Hidden();
  f.String(&o->agent, "agent", "", agentFlagHelp());
  f.Bool(&o->skipCommands, "skip-commands", false,
         "Skip slash-command installation (use when commands are provided by a plugin).");
  f.Bool(&o->skipTokenCheck, "skip-token-check", false,
         "Skip the Maven resolver/token check (for scripted or pre-provisioned environments).");
  f.String(&o->channel, "channel", "",
           "Release channel for the Vexa SDK constitution: stable (default; docs site) or edge (main branch). "
           "Commands and templates are built into the CLI and do not depend on the channel.");
  f.String(&o->constitutionURL, "constitution-url", "", "Override the full URL used to download the Vexa SDK constitution.")
      .Hidden();
  for (size_t i = 0; i < 2; ++i) {
    f.String(&o->retired[i], std::string(init_impl::kRetiredInitFlags[i]), "", "Retired: no longer affects init.")
        .Hidden();
  }
  return cmd;
}

}  // namespace vexa::specifycmd
