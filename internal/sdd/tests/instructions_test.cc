// The built-in station texts and templates, one station's instructions written into a
// project, templates served, and the installs per agent profile.
#include "internal/sdd/instructions.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/records/findings.h"
#include "internal/records/inputs.h"
#include "internal/records/lines.h"
#include "internal/sdd/resources.h"
#include "internal/sdd/tests/workspace_fixture.h"

namespace vexa::sdd {
namespace {

class Instructions : public workspace_test::Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    const char* v = getenv(std::string(kInstructionsDirEnv).c_str());
    if (v != nullptr) saved_dir_ = v;
    unsetenv(std::string(kInstructionsDirEnv).c_str());
  }
  void TearDown() override {
    if (saved_dir_) {
      setenv(std::string(kInstructionsDirEnv).c_str(), saved_dir_->c_str(), 1);
    } else {
      unsetenv(std::string(kInstructionsDirEnv).c_str());
    }
    Scratch::TearDown();
  }
  std::string Header(const std::string& source, const std::string& station) const {
    return Sprintf(
        "<!-- Written by the vexa CLI %s from the %s text of the %s command. Regenerated on every run; company "
        "changes go in .vexa/commands/%s.md. -->\n\n",
        config::CommandVersion, source, station, station);
  }
  std::optional<std::string> saved_dir_;
};

TEST_F(Instructions, EmbeddedTree_HasTheStationsAndTemplates_InTheirFrame) {
  const std::vector<std::string> stations(AllCommandNames().begin(), AllCommandNames().end());
  EXPECT_EQ(text::Join(stations, ","),
            "analyze,build,checklist,clarify,conform,constitution,converge,deploy,discover,docs,harnesses,implement,"
            "inspect,issues,mode,plan,reliability,review,setup,ship,specify,status,tasks,visualize");
  const std::vector<std::string> templates(AllTemplateNames().begin(), AllTemplateNames().end());
  EXPECT_EQ(text::Join(templates, ","),
            "behaviour,checklist,concepts,constitution,docs-story-chapter-template.html,docs-story-template.html,"
            "docs-template.html,landscape,materials,mock-index,models,notes,plan,plan-visualize,research,"
            "review-checklist,scan,spec,spec-visualize,system-map,tasks,topic,understanding,vexa-style-guide");
  const std::set<std::string> known(stations.begin(), stations.end());
  MarketplaceBundle bundle = EmbeddedBundle();
  EXPECT_TRUE(bundle.CommitSHA.empty() && bundle.SourceURL.empty() && bundle.Version.empty());
  EXPECT_EQ(bundle.Templates.size(), 24u);
  for (const auto& [station, text] : bundle.Commands) {
    SCOPED_TRACE(station);
    EXPECT_TRUE(text.starts_with("---\ndescription: ")) << text.substr(0, 40);
    EXPECT_NE(text.find("\n---\n\n## User Input\n\n```text\n$ARGUMENTS\n```\n"), std::string::npos);
    // Slash references name stations only; handoffs name their commands.
    for (size_t at = text.find("/vexa:"); at != std::string::npos; at = text.find("/vexa:", at + 1)) {
      size_t end = at + 6;
      while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
      EXPECT_TRUE(known.contains(text.substr(at + 6, end - at - 6))) << text.substr(at, 20);
    }
    for (size_t at = text.find("agent: vexa."); at != std::string::npos; at = text.find("agent: vexa.", at + 1)) {
      size_t end = text.find('\n', at);
      EXPECT_TRUE(known.contains(text.substr(at + 12, end - at - 12)));
    }
  }
  EXPECT_NE(bundle.Commands.at("issues").find("\ntools:\n"), std::string::npos);
  for (const char* station : {"docs", "harnesses", "visualize"}) {
    EXPECT_NE(bundle.Commands.at(station).find("diagram_check.py"), std::string::npos) << station;
  }
}

TEST_F(Instructions, TemplateKeyAndFileName_PairUp) {
  EXPECT_EQ(templateKey("spec-template.md"), "spec");
  EXPECT_EQ(templateKey("vexa-style-guide.md"), "vexa-style-guide");
  EXPECT_EQ(templateKey("docs-template.html"), "docs-template.html");
  EXPECT_EQ(templateFileName("spec"), "spec.md");
  EXPECT_EQ(templateFileName("docs-template.html"), "docs-template.html");
}

TEST_F(Instructions, Write_Embedded_StripsFrontMatter_NamesTheInput_AndBringsTemplates) {
  auto r = WriteInstruction(project, "plan");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->path, project + "/.vexa/instructions/plan.md");
  EXPECT_EQ(r->source, "embedded");
  EXPECT_EQ(r->name, "plan");
  EXPECT_EQ(r->cliVersion, config::CommandVersion);
  std::string text = Get(".vexa/instructions/plan.md");
  ASSERT_TRUE(text.starts_with(Header("embedded", "plan") + "## User Input\n\nThe user input is the text given "
                                                              "with the command.\n\nConsider the user input"))
      << text.substr(0, 300);
  EXPECT_EQ(text.find("$ARGUMENTS"), std::string::npos);
  EXPECT_EQ(text.find("description:"), std::string::npos);
  EXPECT_EQ(Get(".vexa/instructions/.gitignore"), "*\n");
  EXPECT_EQ(Get(".vexa/templates/plan.md"), EmbeddedBundle().Templates.at("plan"));
  EXPECT_FALSE(Exists(".vexa/instructions/assets/diagram_check.py"));
  EXPECT_EQ(r->Json(), Sprintf("{\n  \"path\": \"%s\",\n  \"cliVersion\": \"%s\",\n  \"source\": \"embedded\",\n"
                               "  \"name\": \"plan\"\n}",
                               r->path, config::CommandVersion));
}

TEST_F(Instructions, Write_UnknownName_MatchedExactly_ListsTheKnownNames) {
  auto r = WriteInstruction(project, "Plan");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "unknown instruction \"Plan\"; known names: analyze, build, checklist, clarify, conform, constitution, "
            "converge, deploy, discover, docs, harnesses, implement, inspect, issues, mode, plan, reliability, "
            "review, setup, ship, specify, status, tasks, visualize");
  EXPECT_FALSE(Exists(".vexa"));
}

TEST_F(Instructions, Write_Sources_OverrideBeatsInstructionsDir_MissingFileFallsBack) {
  Put("plugin/commands/plan.md", "plugin text for $ARGUMENTS\n");
  setenv(std::string(kInstructionsDirEnv).c_str(), Path("plugin").c_str(), 1);
  auto from_dir = WriteInstruction(project, "plan");
  ASSERT_TRUE(from_dir.ok()) << from_dir.error().message();
  EXPECT_EQ(from_dir->source, "instructions-dir");
  EXPECT_EQ(Get(".vexa/instructions/plan.md"),
            Header("instructions-dir", "plan") + "plugin text for the user's request\n");

  auto tasks = WriteInstruction(project, "tasks");
  ASSERT_TRUE(tasks.ok());
  EXPECT_EQ(tasks->source, "embedded");

  // Windows line ends and front matter; no fenced input block.
  Put(".vexa/commands/plan.md", "---\r\ndescription: x\r\n---\r\n\r\nOwn text: $ARGUMENTS and $ARGUMENTS\r\n");
  auto own = WriteInstruction(project, "plan");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->source, "override");
  EXPECT_EQ(Get(".vexa/instructions/plan.md"),
            Header("override", "plan") + "Own text: the user's request and the user's request\n");
}

TEST_F(Instructions, Write_FrontMatterNeverClosed_KeepsEverything) {
  Put(".vexa/commands/plan.md", "---\ndescription: x\nno end\n");
  ASSERT_TRUE(WriteInstruction(project, "plan").ok());
  EXPECT_EQ(Get(".vexa/instructions/plan.md"), Header("override", "plan") + "---\ndescription: x\nno end\n");
  // The closing line is looked for after the opening one: a second "---" right after it opens
  // nothing and closes nothing.
  Put(".vexa/commands/plan.md", "---\n---\nbody\n");
  ASSERT_TRUE(WriteInstruction(project, "plan").ok());
  EXPECT_EQ(Get(".vexa/instructions/plan.md"), Header("override", "plan") + "---\n---\nbody\n");
  Put(".vexa/commands/plan.md", "---\n\n---\n\n\nbody\n");
  ASSERT_TRUE(WriteInstruction(project, "plan").ok());
  EXPECT_EQ(Get(".vexa/instructions/plan.md"), Header("override", "plan") + "body\n");
}

TEST_F(Instructions, Write_UnreadableOverride_IsAnError) {
  std::filesystem::create_directories(Path(".vexa/commands/plan.md"));  // a folder cannot be read as text
  auto r = WriteInstruction(project, "plan");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("reading override for \"plan\": ")) << r.error().message();
}

TEST_F(Instructions, Write_EditedTemplateSurvives_AndPlantedLinkIsReplacedNotWrittenThrough) {
  ASSERT_TRUE(WriteInstruction(project, "plan").ok());
  Put(".vexa/templates/plan.md", "my own plan template\n");
  ASSERT_TRUE(WriteInstruction(project, "plan").ok());
  EXPECT_EQ(Get(".vexa/templates/plan.md"), "my own plan template\n");

  // A cloned project that links its instruction file into the home folder.
  std::filesystem::create_symlink(home + "/secret.txt", Path(".vexa/instructions/tasks.md"));
  std::ofstream(home + "/secret.txt") << "keep me\n";
  ASSERT_TRUE(WriteInstruction(project, "tasks").ok());
  EXPECT_EQ(workspace_test::ReadText(home + "/secret.txt"), "keep me\n");
  EXPECT_FALSE(std::filesystem::is_symlink(Path(".vexa/instructions/tasks.md")));
  // A dangling link where a template would go counts as present: nothing is written through it.
  std::filesystem::remove(Path(".vexa/templates/tasks.md"));
  std::filesystem::create_symlink(home + "/planted.md", Path(".vexa/templates/tasks.md"));
  ASSERT_TRUE(WriteInstruction(project, "tasks").ok());
  EXPECT_FALSE(std::filesystem::exists(home + "/planted.md"));
}

// A folder on the way to the written files that is a link would have them land wherever it
// leads: the write is refused, naming the link, and nothing lands there.
TEST_F(Instructions, Write_LinkedFolderOnTheWay_IsRefusedByName) {
  struct Case {
    const char* link;     // below the project
    const char* station;  // one whose files go below the link
  } cases[] = {
      {".vexa", "plan"},
      {".vexa/instructions", "plan"},
      {".vexa/templates", "plan"},
      {".vexa/instructions/assets", "docs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::filesystem::remove_all(Path(".vexa"));
    const std::string elsewhere = home + "/elsewhere";
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(std::filesystem::path(Path(c.link)).parent_path());
    std::filesystem::create_symlink(elsewhere, Path(c.link));
    auto r = WriteInstruction(project, c.station);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), Path(c.link) + " is a symbolic link; the instructions are written only into "
                                                  "real folders of the project");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
}

TEST_F(Instructions, Write_OverrideLinkedOutOfTheProject_IsRefused_ALinkInsideIsRead) {
  std::ofstream(home + "/private.md") << "private notes\n";
  Put("docs/plan-override.md", "shared text\n");
  std::filesystem::create_directories(Path(".vexa/commands"));
  std::filesystem::create_symlink(home + "/private.md", Path(".vexa/commands/plan.md"));
  auto out = WriteInstruction(project, "plan");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), Path(".vexa/commands/plan.md") +
                                       " leads outside the project; a company override is read only from inside "
                                       "the project");
  EXPECT_FALSE(Exists(".vexa/instructions/plan.md"));

  // The whole commands folder linked out is the same.
  std::filesystem::remove_all(Path(".vexa/commands"));
  std::filesystem::create_directories(home + "/commands");
  std::ofstream(home + "/commands/plan.md") << "private notes\n";
  std::filesystem::create_symlink(home + "/commands", Path(".vexa/commands"));
  EXPECT_FALSE(WriteInstruction(project, "plan").ok());
  EXPECT_FALSE(Exists(".vexa/instructions/plan.md"));

  std::filesystem::remove(Path(".vexa/commands"));
  std::filesystem::create_directories(Path(".vexa/commands"));
  std::filesystem::create_symlink("../../docs/plan-override.md", Path(".vexa/commands/plan.md"));
  auto in = WriteInstruction(project, "plan");
  ASSERT_TRUE(in.ok()) << in.error().message();
  EXPECT_EQ(in->source, "override");
  EXPECT_EQ(Get(".vexa/instructions/plan.md"), Header("override", "plan") + "shared text\n");
}

TEST_F(Instructions, Write_Docs_BringsHtmlTemplateStyleGuideAndChecker) {
  ASSERT_TRUE(WriteInstruction(project, "docs").ok());
  EXPECT_TRUE(Exists(".vexa/templates/docs-template.html"));
  EXPECT_TRUE(Exists(".vexa/templates/vexa-style-guide.md"));
  EXPECT_TRUE(Exists(".vexa/templates/docs-story-chapter-template.html"));
  EXPECT_TRUE(Get(".vexa/instructions/assets/diagram_check.py").starts_with("#!/usr/bin/env python3\n"));
}

// The checker runs with the system's python3 (skipped when there is none): a clean page passes,
// a page with faults lists them, a missing page cannot be checked.
TEST_F(Instructions, DiagramChecker_ExitCodes) {
  if (system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  ASSERT_TRUE(writeDiagramChecker(project).ok());
  Put("good.html",
      "<html><body><svg viewBox=\"0 0 10 10\"><title>Flow</title><rect/><text>ok</text></svg></body></html>");
  Put("bad.html", "<svg><line/><text font-size=\"8\">x</text></svg>");
  auto run = [&](const std::string& page) {
    std::string cmd = "cd '" + project + "' && python3 .vexa/instructions/assets/diagram_check.py " + page +
                      " >/dev/null 2>&1";
    int status = system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("good.html"), 0);
  EXPECT_EQ(run("bad.html"), 1);
  EXPECT_EQ(run("missing.html"), 2);
}

TEST_F(Instructions, LoadTemplate_ProjectCopyWins_NamesExact) {
  Put(".vexa/templates/spec.md", "own spec\n");
  Put(".vexa/templates/docs-template.html", "<p>own</p>\n");
  EXPECT_EQ(*LoadTemplate(project, "spec"), "own spec\n");
  EXPECT_EQ(*LoadTemplate(project, "docs-template.html"), "<p>own</p>\n");
  EXPECT_EQ(*LoadTemplate(project, "tasks"), EmbeddedBundle().Templates.at("tasks"));
  auto bad = LoadTemplate(project, "spec-template");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(
      bad.error().message().starts_with("unknown template \"spec-template\" (available: behaviour, checklist, "));
}

// The record lines the discovery templates show in their comments are what the discovery
// readers accept.
TEST_F(Instructions, DiscoveryTemplates_ShowRecordLinesTheReadersAccept) {
  MarketplaceBundle bundle = EmbeddedBundle();
  int checked = 0;
  for (const char* name : {"behaviour", "concepts", "landscape", "materials", "mock-index", "notes", "research",
                           "scan", "system-map", "topic", "understanding"}) {
    SCOPED_TRACE(name);
    const std::string& text = bundle.Templates.at(name);
    size_t open = text.find("<!--");
    ASSERT_NE(open, std::string::npos);
    std::string comment = text.substr(open, text.find("-->", open) - open);
    for (const std::string& raw : text::Split(comment, "\n")) {
      std::string line(text::TrimSpace(raw));
      if (!line.starts_with("- [")) continue;
      SCOPED_TRACE(line);
      ++checked;
      switch (line[3]) {
        case 'F': {
          auto f = records::parseFindingLine(line);
          ASSERT_TRUE(f.has_value());
          EXPECT_FALSE(f->Malformed);
          break;
        }
        case 'N': EXPECT_TRUE(records::ParseNoteLine(line).has_value()); break;
        case 'M': EXPECT_TRUE(records::ParseMockLine(line).has_value()); break;
        case 'W': EXPECT_TRUE(records::ParseWantedLine(line).has_value()); break;
        case 'S': {
          auto m = records::ParseMaterialLine(line);
          ASSERT_TRUE(m.has_value());
          EXPECT_EQ(m->Problem, "");
          break;
        }
        case 'U': EXPECT_EQ(records::parseUnderstanding({line}).size(), 1u); break;
        default: ADD_FAILURE() << "no reader for this line";
      }
    }
  }
  EXPECT_EQ(checked, 10);
  // The topic's notes on its header stand below the header, so they are not read as fields.
  const std::vector<std::string> topic = text::Split(bundle.Templates.at("topic"), "\n");
  records::TopicHeader header = records::readTopicHeader(topic);
  EXPECT_EQ(header.Title, "[Title]");
  EXPECT_EQ(header.Status, "active");
  EXPECT_EQ(header.Code, "[CODE]");
  EXPECT_EQ(records::ReadStart(topic).Scan, "");
  auto choices = std::find_if(topic.begin(), topic.end(),
                              [](const std::string& l) { return l.find("**Choices**") != std::string::npos; });
  ASSERT_NE(choices, topic.end());
  records::StartRecord start = records::ReadStart({std::string(text::TrimSpace(*choices))});
  EXPECT_EQ(start.Scan, "skipped");
  EXPECT_EQ(start.SkippedBy, "Name");
}

// --- Installs per agent ---

struct InstallCase {
  std::string agent;
  std::string first_file;  // the plan station's file, "" when the profile gets none
  std::string prefix;      // how a /vexa: reference reads after the rewrite
  bool checker;
};

TEST_F(Instructions, Install_PerProfileKind_WritesTheRightFiles) {
  const InstallCase cases[] = {
      {"claude-code", ".claude/commands/vexa.plan.md", "/vexa.", true},
      {"cursor", ".cursor/rules/vexa-plan.md", "/vexa-", true},
      {"roo", ".roo/rules/vexa-plan.md", "/vexa-", true},
      {"vscode-copilot", ".github/prompts/vexa-plan.prompt.md", "/vexa-", true},
      {"vs-copilot", ".github/prompts/vexa-plan.prompt.md", "/vexa-", true},
      {"agy", ".agents/skills/vexa-plan/SKILL.md", "/vexa-", true},
      {"", "", "", false},
      {"generic", "", "", false},
      {"junie", "", "", false},
      {"codex", "", "", false},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE("agent " + c.agent);
    std::filesystem::remove_all(project);
    std::filesystem::create_directories(project);
    ASSERT_TRUE(InstallResources(project, c.agent).ok());
    for (const std::string& name : AllTemplateNames()) EXPECT_TRUE(Exists(".vexa/templates/" + templateFileName(name)));
    EXPECT_EQ(Exists(".vexa/instructions/assets/diagram_check.py"), c.checker);
    EXPECT_EQ(ReadDownloadMetadata(project).count("instructions"), 1u);
    std::vector<std::string> installed = InstalledCommandNames(project, c.agent);
    if (c.first_file.empty()) {
      EXPECT_TRUE(installed.empty());
      continue;
    }
    EXPECT_EQ(installed.size(), 24u);
    std::string text = Get(c.first_file);
    EXPECT_EQ(text.find("/vexa:"), std::string::npos);
    EXPECT_NE(text.find(c.prefix + "tasks"), std::string::npos);
    EXPECT_NE(text.find("$ARGUMENTS"), std::string::npos);
    EXPECT_EQ(text.find("<!--"), std::string::npos);
  }
}

TEST_F(Instructions, Install_PromptFilesAndSkills_StartWithTheirBlocks) {
  ASSERT_TRUE(InstallResources(project, "vscode-copilot").ok());
  EXPECT_TRUE(Get(".github/prompts/vexa-plan.prompt.md")
                  .starts_with("---\nagent: agent\ntools:\n  - vexa/*\n---\n\n---\ndescription: "));
  ASSERT_TRUE(InstallResources(project, "agy").ok());
  EXPECT_TRUE(Get(".agents/skills/vexa-specify/SKILL.md")
                  .starts_with("---\nname: vexa-specify\ndescription: Design your Vexa feature (spec -> plan -> "
                               "tasks)\n---\n\n---\ndescription: "));
  EXPECT_TRUE(Get(".agents/skills/vexa-status/SKILL.md")
                  .starts_with("---\nname: vexa-status\ndescription: Vexa SDK workflow skill for status\n---\n\n"));
}

TEST_F(Instructions, Install_OverrideRewritten_EditedTemplateKept_RemovedTemplateRestored) {
  Put(".vexa/commands/plan.md", "Company plan; next /vexa:tasks\n");
  ASSERT_TRUE(InstallResources(project, "claude-code").ok());
  EXPECT_EQ(Get(".claude/commands/vexa.plan.md"), "Company plan; next /vexa.tasks\n");
  Put(".vexa/templates/spec.md", "edited by the user\n");
  std::filesystem::remove(Path(".vexa/templates/tasks.md"));
  ASSERT_TRUE(InstallResources(project, "claude-code").ok());
  EXPECT_EQ(Get(".vexa/templates/spec.md"), "edited by the user\n");
  EXPECT_EQ(Get(".vexa/templates/tasks.md"), EmbeddedBundle().Templates.at("tasks"));
}

TEST_F(Instructions, Install_Skip_NoProfileIsNoError_TemplatesAndRecordOnly) {
  ASSERT_TRUE(InstallResources(project, "no-such-agent", true).ok());
  EXPECT_TRUE(Exists(".vexa/templates/spec.md"));
  EXPECT_FALSE(Exists(".vexa/instructions"));
  EXPECT_EQ(ReadDownloadMetadata(project).at("instructions").version, config::CommandVersion);
  auto unknown = InstallResources(project, "no-such-agent");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "installing resources: unknown agent \"no-such-agent\"");
}

TEST_F(Instructions, Install_MissingTemplateInBundle_Named) {
  MarketplaceBundle bundle = EmbeddedBundle();
  bundle.Templates.erase("spec");
  auto r = InstallBundle(project, bundle, "claude-code");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "template \"spec\" not found in bundle");
}

TEST_F(Instructions, InstalledCommandNames_DeletedFileIsLeftOut) {
  ASSERT_TRUE(InstallResources(project, "cursor").ok());
  std::filesystem::remove(Path(".cursor/rules/vexa-plan.md"));
  std::vector<std::string> names = InstalledCommandNames(project, "cursor");
  EXPECT_EQ(names.size(), 23u);
  EXPECT_EQ(std::find(names.begin(), names.end(), "plan"), names.end());
  EXPECT_TRUE(InstalledCommandNames(project, "nobody").empty());
}

TEST_F(Instructions, CommandDescriptions) {
  EXPECT_EQ(getCommandDescription("plan"), "Plan implementation steps");
  EXPECT_EQ(getCommandDescription("discover"),
            "Discover and confirm what a spec rests on (research, landscape, concepts, system)");
  EXPECT_EQ(getCommandDescription("ship"), "Vexa SDK workflow skill for ship");
}

}  // namespace
}  // namespace vexa::sdd
