// Loading the run rules file: its limits, the strict reading and the order of the checks.
#include "internal/runrules/runrules.h"

#include "internal/base/format.h"
#include "internal/sdd/tests/workspace_fixture.h"

namespace vexa::runrules {
namespace {

class RunRules : public sdd::workspace_test::Scratch {
 protected:
  std::string File() const { return project + "/.vexa/run-rules.yaml"; }
  void Rules(const std::string& text) const { Put(".vexa/run-rules.yaml", text); }
  // The error text of a load that must fail.
  std::string Refusal() const {
    auto r = Load(project);
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : r.error().message();
  }
  static std::string Entries(const std::string& list, int n) {
    std::string out = "deny:\n  " + list + ":\n";
    for (int i = 0; i < n; ++i) out += "    - " + (list == "tools" ? Sprintf("tool_%d", i) : Sprintf("e%d", i)) + "\n";
    return out;
  }
};

TEST_F(RunRules, NoFile_EmptyRules) {
  auto r = Load(project);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->Files.empty() && r->Commands.empty() && r->Tools.empty());
}

TEST_F(RunRules, EntriesKeptAsWrittenInOrder) {
  Rules("# what agents must not touch\n"
        "deny:\n"
        "  files: [\"secrets/**\", \".env\", \".env\", \"d\u00e9j\u00e0/vu.txt\"]\n"
        "  commands:\n    - git push\n    - rm -rf\n"
        "  tools: [vexa_git_commit, vexa_services_deploy2]\n");
  auto r = Load(project);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Files, (std::vector<std::string>{"secrets/**", ".env", ".env", "d\u00e9j\u00e0/vu.txt"}));
  EXPECT_EQ(r->Commands, (std::vector<std::string>{"git push", "rm -rf"}));
  EXPECT_EQ(r->Tools, (std::vector<std::string>{"vexa_git_commit", "vexa_services_deploy2"}));
}

TEST_F(RunRules, EmptyOrCommentsOnly_EmptyRules) {
  for (std::string text : {"", "# nothing yet\n\n# still nothing\n", "deny:\n"}) {
    SCOPED_TRACE(text);
    Rules(text);
    auto r = Load(project);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->Files.empty() && r->Commands.empty() && r->Tools.empty());
  }
}

TEST_F(RunRules, SizeLimitIsExact) {
  const std::string head = "deny:\n  files: [a]\n";
  Rules(head + "#" + std::string(65536 - head.size() - 2, 'x') + "\n");
  ASSERT_EQ(std::filesystem::file_size(File()), 65536u);
  auto r = Load(project);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Files, std::vector<std::string>{"a"});

  Rules(head + "#" + std::string(65536 - head.size() - 1, 'x') + "\n");
  ASSERT_EQ(std::filesystem::file_size(File()), 65537u);
  EXPECT_EQ(Refusal(), Sprintf("run rules %s are larger than 65536 bytes", File()));
}

TEST_F(RunRules, UnknownMembersRefused) {
  for (std::string text : {"deny:\n  files: [a]\nallow:\n  files: [b]\n", "deny:\n  paths: [a]\n",
                           "deny: [a]\n", "deny:\n  files: a\n"}) {
    SCOPED_TRACE(text);
    Rules(text);
    std::string msg = Refusal();
    EXPECT_EQ(msg.rfind(Sprintf("run rules %s: yaml: ", File()), 0), 0u) << msg;
  }
}

TEST_F(RunRules, EntryCountLimitPerList) {
  Rules(Entries("files", 200));
  EXPECT_TRUE(Load(project).ok());
  for (std::string list : {"files", "commands", "tools"}) {
    SCOPED_TRACE(list);
    Rules(Entries(list, 201));
    EXPECT_EQ(Refusal(), Sprintf("run rules %s: deny.%s has more than 200 entries", File(), list));
  }
}

TEST_F(RunRules, EntriesChecked) {
  struct Case {
    std::string list;
    std::string yaml_entry;  // as written in the file
    std::string entry;       // as decoded; "" when it passes
  } cases[] = {
      {"files", "\"a(b\"", "a(b"},
      {"files", "\"a)b\"", "a)b"},
      {"commands", "\"a\\tb\"", "a\tb"},
      {"files", "\"a\\x7Fb\"", "a\x7f" "b"},
      {"files", "\"\"", ""},
      {"files", "\"" + std::string(257, 'f') + "\"", std::string(257, 'f')},
      {"tools", "Upper", "Upper"},
      {"tools", "has-hyphen", "has-hyphen"},
      {"tools", "\"1lead\"", "1lead"},
      {"tools", "\"\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml_entry);
    Rules("deny:\n  " + c.list + ":\n    - " + c.yaml_entry + "\n");
    EXPECT_EQ(Refusal(), Sprintf("run rules %s: %q is not a valid entry of deny.%s", File(), c.entry, c.list));
  }
  Rules("deny:\n  files: [\"" + std::string(256, 'f') + "\"]\n  tools: [a_1, z]\n");
  EXPECT_TRUE(Load(project).ok());
}

TEST_F(RunRules, FilesJudgedBeforeCommandsBeforeTools) {
  Rules("deny:\n  tools: [Bad]\n  commands: [\"x(\"]\n  files: [\"(y\"]\n");
  EXPECT_EQ(Refusal(), Sprintf("run rules %s: %q is not a valid entry of deny.files", File(), "(y"));
  Rules("deny:\n  tools: [Bad]\n  commands: [\"x(\"]\n");
  EXPECT_EQ(Refusal(), Sprintf("run rules %s: %q is not a valid entry of deny.commands", File(), "x("));
}

TEST(Plain, Limits) {
  EXPECT_TRUE(plain("a"));
  EXPECT_TRUE(plain(std::string(256, 'a')));
  EXPECT_TRUE(plain("caf\u00e9 \u2014 ok"));
  EXPECT_FALSE(plain(""));
  EXPECT_FALSE(plain(std::string(257, 'a')));
  EXPECT_FALSE(plain("a\nb"));
  EXPECT_FALSE(plain(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace vexa::runrules
