// The experience standard: the grammar's skipped entries and fatal errors, the merge by
// precedence, the bounded reads of the loader, and the idea's choice and derive request.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/experience/experience.h"
#include "internal/experience/tests/project_folder.h"
#include "internal/yaml/parse.h"

namespace vexa::experience {
namespace {

Source parse(std::string_view origin, const std::string& text) {
  auto root = yaml::Parse(text);
  EXPECT_TRUE(root.ok()) << root.error().message();
  auto src = parseSection(origin, root.ok() ? *root : yaml::Node());
  EXPECT_TRUE(src.ok()) << src.error().message();
  return src.ok() ? *src : Source{};
}

std::string fatal(const std::string& text) {
  auto root = yaml::Parse(text);
  auto src = parseSection(kProject, *root);
  return src.ok() ? std::string("(no error)") : src.error().message();
}

std::string problems(const Source& s) {
  std::string out;
  for (const auto& p : s.problems) out += p.at + "@" + std::to_string(p.line) + ": " + p.message + "\n";
  return out;
}

std::vector<std::string> ids(const Source& s) {
  std::vector<std::string> out;
  for (const auto& r : s.rules) out.push_back(r.id);
  return out;
}

TEST(Grammar, SkippedEntriesAreReportedWithTheirPlaceAndLine) {
  struct Case {
    std::string yaml;
    std::vector<std::string> kept;
    std::string problems;
  };
  const std::string r400(400, 'x');
  const std::vector<Case> cases = {
      {"colours: []\nrules:\n- {id: R1, part: brand, rule: Use the logo}\n", {"R1"},
       "colours@1: colours is not part of a standard and is not read\n"},
      {"rules:\n- {id: R1, part: brand, rule: a, checkedBy: X}\n", {},
       "rules[0]@2: the rule is skipped: checkedBy is not one of its fields (id, part, rule, detail, group, "
       "checked_by)\n"},
      {"rules:\n- {id: R1, part: Brand, rule: a}\n", {},
       "rules[0]@2: the rule is skipped: rule R1: the part \"Brand\" is not design-system, brand, accessibility, "
       "writing or patterns\n"},
      {"rules:\n- {id: R1, part: brand, rule: " + r400 + "}\n- {id: R2, part: brand, rule: " + r400 + "y}\n",
       {"R1"}, "rules[1]@3: the rule is skipped: rule R2: the rule is longer than 400 characters\n"},
      {"rules:\n- {id: R1, part: brand, rule: a, detail: \"x\\ny\\tz\"}\n- {id: R2, part: brand, rule: a, detail: "
       "\"x\\ry\"}\n",
       {"R1"}, "rules[1]@3: the rule is skipped: rule R2: the detail has a control character\n"},
      {"rules:\n- {id: R1, part: brand, rule: a}\n- {id: R1, part: brand, rule: b}\n- {id: r1, part: brand, rule: "
       "c}\n",
       {"R1", "r1"}, "rules[1]@3: rule R1 is skipped: an earlier rule has its id\n"},
      {"rules:\n- {id: -x, part: brand, rule: a}\n- just text\n", {},
       "rules[0]@2: the rule is skipped: the id \"-x\" is not 1 to 64 letters, digits, dots, hyphens or "
       "underscores\nrules[1]@3: the rule is skipped: it is not a mapping\n"},
      {"base: &b {id: R1, part: writing, rule: Short sentences}\nrules: [*b]\n", {"R1"},
       "base@1: base is not part of a standard and is not read\n"},
      {"tokens:\n  colours:\n  - {name: a, value: '#abc'}\n  - {name: b, value: '#AABBCC'}\n  - {name: c, value: "
       "'#aabbccdd'}\n  - {name: d, value: '#abcd'}\n  - {name: A, value: '#fff'}\n  fonts: x\n",
       {},
       "tokens.colours[3]@6: the colour is skipped: its value \"#abcd\" is not a colour written #rgb, #rrggbb or "
       "#rrggbbaa\ntokens.colours[4]@7: the colour is skipped: an earlier colour has its name\ntokens.fonts@8: "
       "tokens.fonts is not a group of tokens and is not read\n"},
      {"tokens:\n  type:\n    family: Noto_Sans\n    scale:\n    - {name: body, size: 5, weight: 400}\n    - {name: "
       "h1, size: 200, weight: 450}\n    - {name: h2, size: big, weight: 400}\n",
       {},
       "tokens.type.family@3: the family is skipped: \"Noto_Sans\" has a character other than a letter, a digit, a "
       "space or a hyphen\ntokens.type.scale[0]@5: the step is skipped: its size 5 is not between 6 and 200 "
       "pixels\ntokens.type.scale[1]@6: the step is skipped: its weight 450 is not one of 100, 200 … 900\n"
       "tokens.type.scale[2]@7: the step is skipped: line 7: cannot unmarshal !!str `big` into int\n"},
      {"tokens:\n  shape:\n  - {name: r, kind: radius, px: 64}\n  - {name: s, kind: Radius, px: 0}\n  - {name: t, "
       "kind: line, px: 65}\n",
       {},
       "tokens.shape[1]@4: the shape rule is skipped: its kind \"Radius\" is not radius, spacing or line\n"
       "tokens.shape[2]@5: the shape rule is skipped: its size 65 is not between 0 and 64 pixels\n"},
      {"screens:\n- {name: Home, line: The start}\n- {name: home, line: Again}\n- {name: Orders, line: \"\"}\n", {},
       "screens[1]@3: the screen is skipped: an earlier screen has its name\nscreens[2]@4: the screen is skipped: "
       "its line is empty\n"},
  };
  for (const auto& c : cases) {
    Source s = parse(kProject, c.yaml);
    EXPECT_EQ(ids(s), c.kept) << c.yaml;
    EXPECT_EQ(problems(s), c.problems) << c.yaml;
  }
}

TEST(Grammar, IdsOfSkippedRulesAreStillRecorded) {
  Source s = parse(kCompany, "rules:\n- {id: C1, part: Brand, rule: a}\n- {id: C2, part: brand, rule: b}\n");
  EXPECT_EQ(s.ids, (std::set<std::string>{"C1", "C2"}));
  EXPECT_EQ(ids(s), std::vector<std::string>{"C2"});
}

TEST(Grammar, TokenGroupsAreSetEvenWhenEmpty_ButANullTypeSetsNothing) {
  Source s = parse(kProject, "tokens:\n  colours: []\n  shape:\n  type:\n");
  ASSERT_TRUE(s.colours.has_value());
  EXPECT_TRUE(s.colours->items.empty());
  ASSERT_TRUE(s.shapes.has_value());
  EXPECT_FALSE(s.typ.has_value());
}

TEST(Grammar, FatalErrorsEndTheSource) {
  EXPECT_EQ(fatal("- a\n"), "line 1: a standard is a mapping of rules, tokens and screens");
  EXPECT_EQ(fatal("rules: []\nscreens: []\nrules: []\n"), "line 3: rules is given twice");
  EXPECT_EQ(fatal("rules: x\n"), "line 1: rules is not a list");
  EXPECT_EQ(fatal("tokens: [a]\n"), "line 1: tokens is a mapping of colours, type and shape");
  EXPECT_EQ(fatal("tokens:\n  type: [a]\n"), "line 2: tokens.type is a mapping of family and scale");
}

TEST(Grammar, CapsReadOnlyTheFirstEntries) {
  std::string text = "rules:\n";
  for (int i = 0; i < 201; ++i) text += "- {id: R" + std::to_string(i) + ", part: brand, rule: a}\n";
  Source s = parse(kProject, text);
  EXPECT_EQ(s.rules.size(), 200u);
  EXPECT_EQ(problems(s), "rules@202: only the first 200 of 201 entries are read\n");
}

TEST(Grammar, FamilyLengthAndProblemCap) {
  Source s = parse(kProject, "tokens:\n  type:\n    family: " + std::string(61, 'a') + "\n");
  EXPECT_EQ(problems(s), "tokens.type.family@3: the family is skipped: it is longer than 60 characters\n");

  Source many;
  many.origin = std::string(kProject);
  for (int i = 0; i < 53; ++i) many.problem("x", 0, "  a\n  b  ");
  EXPECT_EQ(many.problems.size(), 50u);
  EXPECT_EQ(many.problems[0].message, "a b");
  EXPECT_EQ(many.dropped, 3);
}

TEST(Merge, PrecedenceOfRulesTokensAndScreens) {
  Source company = parse(kCompany,
                         "rules:\n- {id: C1, part: brand, rule: Company rule, group: g1}\n- {id: BAD, part: Brand, "
                         "rule: x}\ntokens:\n  colours: []\nscreens:\n- {name: Home, line: start}\n");
  Source project = parse(kProject,
                         "rules:\n- {id: C1, part: brand, rule: Mine}\n- {id: BAD, part: brand, rule: y}\n- {id: P1, "
                         "part: brand, rule: Project rule, group: g2}\ntokens:\n  colours:\n  - {name: a, value: "
                         "'#fff'}\n  shape: []\nscreens:\n- {name: HOME, line: mine}\n- {name: Orders, line: list}\n");
  Source idea;
  idea.origin = std::string(kIdea);
  idea.present = true;
  for (std::string id : {"P1", "I1"}) {
    Rule r;
    r.id = id;
    r.part = "brand";
    r.text = "Idea rule";
    r.group = "g3";
    r.set_by = std::string(kIdea);
    r.index = static_cast<int>(idea.rules.size());
    idea.rules.push_back(r);
    idea.ids.insert(id);
  }
  Standard s = merge(company, project, idea, nullptr);
  std::vector<std::string> brand;
  for (const auto& r : s.parts[1].rules) brand.push_back(r.id + "/" + r.set_by);
  EXPECT_EQ(brand, (std::vector<std::string>{"I1/idea", "P1/project", "C1/company"}));
  EXPECT_EQ(s.groups, (std::vector<std::string>{"g3", "g2", "g1"}));
  EXPECT_EQ(s.company.rules, 1);
  EXPECT_EQ(s.project.rules, 1);
  ASSERT_TRUE(s.idea.has_value());
  EXPECT_EQ(s.idea->rules, 1);
  ASSERT_TRUE(s.tokens.colours.has_value());
  EXPECT_EQ(s.tokens.colours->set_by, "company");
  EXPECT_EQ(s.tokens.shape->set_by, "project");
  ASSERT_EQ(s.screens.size(), 2u);
  EXPECT_EQ(s.screens[1].name, "Orders");
  std::string got;
  for (const auto& p : s.problems) got += p.source + " " + p.at + "@" + std::to_string(p.line) + ": " + p.message + "\n";
  EXPECT_EQ(got,
            "company rules[1]@3: the rule is skipped: rule BAD: the part \"Brand\" is not design-system, brand, "
            "accessibility, writing or patterns\n"
            "project rules[0]@2: rule C1 is skipped: the company has a rule with its id, and a project rule cannot "
            "change or replace one\n"
            "project rules[1]@3: rule BAD is skipped: the company has a rule with its id, and a project rule cannot "
            "change or replace one\n"
            "project tokens.colours@7: the company sets the brand colours; a project cannot change or add to them, "
            "and these are not read\n"
            "project screens[0]@10: screen \"HOME\" is skipped: the company has a screen with its name\n"
            "idea rules[0]@0: rule P1 is skipped: the company or the project has a rule with its id, and an idea's "
            "rule cannot change or replace one\n");
  // No conditions could be read: every check is unreadable and counts as unresolved.
  EXPECT_EQ(s.checked.total, 3);
  EXPECT_EQ(s.checked.read_only, 3);
}

TEST(Merge, DroppedProblemsAreCountedOnce) {
  for (auto [n, want] : {std::pair{53, "3 more problems are not listed"}, std::pair{51, "1 more problem is not listed"}}) {
    Source company, project, idea;
    company.origin = "company";
    project.origin = "project";
    idea.origin = "idea";
    for (int i = 0; i < n; ++i) project.problem("x", 1, "p");
    Standard s = merge(company, project, idea, nullptr);
    ASSERT_EQ(s.problems.size(), 51u);
    EXPECT_EQ(s.problems.back().message, want);
    EXPECT_EQ(s.problems.back().at, "problems");
    EXPECT_FALSE(s.idea.has_value());
  }
}

TEST(Merge, CheckReasons) {
  Conditions c;
  c.provenance = {{"LIB", "recommended-default"}, {"OWN", "developer"}, {"OFF", "corporate"}};
  c.applied = {"LIB", "OWN"};
  struct Case {
    std::string checked_by, set_by;
    bool applies;
    std::string reason;
  };
  for (const auto& k : std::vector<Case>{{"LIB", "company", true, ""},
                                         {"NONE", "project", false, "missing"},
                                         {"OWN", "company", false, "project-condition"},
                                         {"OWN", "project", true, ""},
                                         {"OFF", "project", false, "not-applied"}}) {
    Rule r;
    r.checked_by = k.checked_by;
    r.set_by = k.set_by;
    auto got = checkRule(&c, r);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->applies, k.applies) << k.checked_by;
    EXPECT_EQ(got->reason, k.reason) << k.checked_by;
  }
  Rule plain;
  EXPECT_FALSE(checkRule(&c, plain).has_value());
  plain.checked_by = "LIB";
  EXPECT_EQ(checkRule(nullptr, plain)->reason, "unreadable");
}

TEST(Model, SourceErrorsScrubAddresses) {
  Error e = SourceError(kCompany, Error("fetching (https://u:p@policy.example:8443/a/b?k=v#f): refused, see x://"));
  EXPECT_EQ(e.message(),
            "the company's experience standard could not be read: fetching (https://policy.example:8443/a/b): "
            "refused, see x://");
  ASSERT_NE(AsSourceError(e), nullptr);
  EXPECT_EQ(AsSourceError(e)->source, "company");
  EXPECT_EQ(SourceError("other", Error("x")).message(), "the project's experience standard could not be read: x");
  EXPECT_EQ(scrubAddresses("at http://%zz/):"), "at (an address)):");
  EXPECT_EQ(withoutCredentials("https://a:b@h/p?"), "https://h/p");
}

TEST(Model, EmptyStandardJson) {
  Source company, project, idea;
  company.origin = "company";
  project.origin = "project";
  idea.origin = "idea";
  Standard s = merge(company, project, idea, nullptr);
  EXPECT_FALSE(s.Find("x").has_value());
  json::Writer w;
  WriteStandard(w, s);
  EXPECT_EQ(*w.Finish(),
            R"({"company":{"rules":0,"standard":false,"policy":null,"source":null,"fetchedAt":null},)"
            R"("project":{"rules":0,"file":".vexa/experience.yaml","exists":false},)"
            R"("checked":{"total":0,"checked":0,"readOnly":0,"unresolved":0},"parts":[)"
            R"({"part":"design-system","name":"Design system","rules":[]},{"part":"brand","name":"Brand","rules":[]},)"
            R"({"part":"accessibility","name":"Accessibility","rules":[]},{"part":"writing","name":"Writing","rules":[]},)"
            R"({"part":"patterns","name":"Patterns","rules":[]}],"tokens":{"colours":null,"type":null,"shape":null},)"
            R"("groups":[],"screens":[],"problems":[]})");
}

// A throwaway project folder.
class Project : public testing::ProjectFolder {
 protected:
  std::string LoadError() {
    auto s = LoadIdea(dir_, "", "", "", nullptr);
    return s.ok() ? std::string("(no error)") : s.error().message();
  }
};

TEST_F(Project, NoPolicyAndNoFile) {
  auto p = locate(dir_, "none", true);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->path, "");
  auto s = Load(dir_, *p);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_FALSE(s->company.standard);
  EXPECT_FALSE(s->company.policy.has_value());
  EXPECT_FALSE(s->project.exists);
}

TEST_F(Project, ProjectFileRefusals) {
  std::ofstream(top_ + "/outside.yaml") << "rules: []\n";
  ASSERT_EQ(::symlink((top_ + "/outside.yaml").c_str(), (dir_ + "/.vexa/experience.yaml").c_str()), 0);
  EXPECT_EQ(LoadError(),
            "the project's experience standard could not be read: .vexa/experience.yaml leads outside the project's "
            "folder");
  std::filesystem::remove(dir_ + "/.vexa/experience.yaml");
  std::filesystem::create_directories(dir_ + "/.vexa/experience.yaml");
  EXPECT_EQ(LoadError(), "the project's experience standard could not be read: .vexa/experience.yaml is not a file");
  std::filesystem::remove(dir_ + "/.vexa/experience.yaml");
  Write(".vexa/experience.yaml", "rules: []\n---\nrules: []\n");
  EXPECT_EQ(LoadError(),
            "the project's experience standard could not be read: .vexa/experience.yaml holds more than one YAML "
            "document");
  Write(".vexa/experience.yaml", std::string(kProjectBound + 1, '#'));
  EXPECT_EQ(LoadError(),
            "the project's experience standard could not be read: .vexa/experience.yaml is larger than 262144 bytes");
  Write(".vexa/experience.yaml", "rules: [\n");
  EXPECT_EQ(LoadError().rfind("the project's experience standard could not be read: .vexa/experience.yaml: yaml:", 0),
            0u);
}

TEST_F(Project, CommentOnlyFileExistsAndIsEmpty) {
  Write(".vexa/experience.yaml", "# our rules\r\n  # come later\r\n");
  auto read = readProject(dir_);
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_TRUE(read->document.has_value());
  EXPECT_EQ(read->document->head_comment, "# our rules\n# come later");
  auto s = LoadIdea(dir_, "", "", "", nullptr);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->project.exists);
  EXPECT_TRUE(s->problems.empty());
}

TEST_F(Project, CompanyPolicyRulesWinAndMetadataIsShownWithoutCredentials) {
  Write(".vexa/governance/policy.yaml",
        "kind: OrgPolicy\nexperience:\n  rules:\n  - {id: C1, part: writing, rule: Plain words, checked_by: "
        "EC-NOPE}\n");
  Write(".vexa/download-metadata.json",
        R"({"governance_policy": {"downloaded_at": "2026-01-02T03:04:05+01:00", "source_url": "https://u@corp.example/p.yaml?t=1"}})");
  Write(".vexa/experience.yaml", "rules:\n- {id: C1, part: writing, rule: Mine}\n- {id: P1, part: brand, rule: Ours}\n");
  auto p = locate(dir_, "none", true);
  ASSERT_TRUE(p.ok());
  auto s = Load(dir_, *p);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_TRUE(s->company.standard);
  EXPECT_EQ(*s->company.policy, ".vexa/governance/policy.yaml");
  EXPECT_EQ(*s->company.source, "https://corp.example/p.yaml");
  EXPECT_EQ(*s->company.fetched_at, "2026-01-02T03:04:05+01:00");
  EXPECT_EQ(s->Find("C1")->set_by, "company");
  EXPECT_EQ(s->Find("C1")->check->reason, "missing");
  EXPECT_EQ(s->checked.unresolved, 1);
  ASSERT_EQ(s->problems.size(), 1u);
  EXPECT_EQ(s->problems[0].at, "rules[0]");
  EXPECT_EQ(s->problems[0].line, 2);
}

TEST_F(Project, PolicyLookupFetchesOnlyWhenAllowed) {
  auto onDisk = locate(dir_, "https://corp.example/policy.yaml", false);
  ASSERT_FALSE(onDisk.ok());
  EXPECT_EQ(onDisk.error().message(),
            "the company's experience standard could not be read: the company's governance policy has not been "
            "fetched into .vexa/governance; vexa specify init fetches it");
  SetFetchPolicyOnly(nullptr);
  EXPECT_EQ(locate(dir_, "https://corp.example/policy.yaml", true).error().message(),
            "the company's experience standard could not be read: fetching the governance policy: no fetch is "
            "linked into this program");
  int calls = 0;
  SetFetchPolicyOnly([&](const std::string& project, const std::string&) -> Result<void> {
    ++calls;
    std::filesystem::create_directories(project + "/.vexa/governance");
    std::ofstream(project + "/.vexa/governance/policy.yaml") << "kind: OrgPolicy\n";
    return Ok();
  });
  for (int i = 0; i < 2; ++i) {
    auto p = locate(dir_, "https://corp.example/policy.yaml", true);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->path, dir_ + "/.vexa/governance/policy.yaml");
  }
  EXPECT_EQ(calls, 1);
  SetFetchPolicyOnly(nullptr);
}

std::string refusal(const std::string& posted, const std::string& project = "/") {
  auto c = NewChoice(posted, project);
  return c.ok() ? std::string("(accepted)") : c.error().message();
}

TEST(Choice, IdsAreNumberedWithinEachPart) {
  auto c = NewChoice(R"({"screens":"has","rules":[{"part":"brand","rule":" Logo top left ","group":""},)"
                     R"({"part":"design-system","rule":"Use the grid"},{"part":"design-system","rule":"8px steps"}]})",
                     "/");
  ASSERT_TRUE(c.ok()) << c.error().message();
  std::vector<std::string> got;
  for (const auto& r : c->rules) got.push_back(r.id);
  EXPECT_EQ(got, (std::vector<std::string>{"IXP-BR-1", "IXP-DS-1", "IXP-DS-2"}));
  EXPECT_EQ(c->rules[0].rule, "Logo top left");
}

TEST(Choice, Refusals) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += std::string(i ? "," : "") + R"({"part":"writing","rule":"r"})";
  const std::string members =
      "experience is {screens, rules: [{part, rule, group}], derive: {source, at, limit, screens, study}}, and "
      "takes no test account";
  EXPECT_EQ(refusal(R"({"screens":"has","rules":[)" + twenty + "]}"), "(accepted)");
  EXPECT_EQ(refusal(R"({"screens":"has","rules":[)" + twenty + R"(,{"part":"writing","rule":"r"}]})"),
            "an idea has at most 20 rules of its own");
  EXPECT_EQ(refusal(R"({"screens":"has","rules":[{"part":"writing","rule":"password = hunter22"}]})"),
            "the experience looks like it holds a secret; secrets are not recorded");
  EXPECT_EQ(refusal(R"({"screens":"has","extra":1})"), members);
  EXPECT_EQ(refusal(R"({"screens":"has","rules":[{"part":"writing","rule":"r","x":1}]})"), members);
  EXPECT_EQ(refusal(R"({"screens":"has","derive":{"source":"website","x":1}})"), members);
  EXPECT_EQ(refusal(R"({"screens":"has"} {"screens":"has"})"), "experience is one object");
  EXPECT_EQ(refusal(R"({"screens":"maybe","rules":[{"part":"Brand","rule":"r"}]})"),
            "rules[0]: the part is design-system, brand, accessibility, writing or patterns, and the rule and its "
            "group are each one line of at most 400 characters");
  EXPECT_EQ(refusal(R"({"screens":"none"})"), "(accepted)");
  EXPECT_EQ(refusal(R"({"screens":"none","rules":[{"part":"writing","rule":"r"}]})"),
            "an idea with no screens has no experience rules and derives no standard");
  EXPECT_EQ(refusal(R"({"screens":"none","derive":{"source":"folder","at":"/no/such/folder","limit":1,"study":["tokens"]}})"),
            "derive.at is not a folder on this machine");
}

TEST(Choice, RecordedChoicesThatFailBecomeProblems) {
  auto [none, noProblem] = Recorded(std::nullopt);
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(noProblem.has_value());
  struct Case {
    std::string stored, message;
  };
  for (const auto& k : std::vector<Case>{
           {R"({"screens":"has","rules":[{"id":"IXP-W-1","part":"writing","rule":" spaced ","group":""}]})",
            "rules[0]: the rule is not one plain sentence"},
           {R"({"screens":"has","rules":[{"id":"A","part":"writing","rule":"a","group":""},{"id":"A","part":"writing","rule":"b","group":""}]})",
            "rules[1]: the id is not one id of a rule"},
           {R"({"screens":"sometimes","rules":[]})", "experience.screens is has or none"}}) {
    auto [choice, problem] = Recorded(k.stored);
    EXPECT_FALSE(choice.has_value());
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->message, "the idea's experience choice is not read: " + k.message);
    EXPECT_EQ(problem->at, "experience");
  }
}

TEST(Derive, AddressesScreensAndStudy) {
  struct Case {
    std::string source, at;
    int64_t limit;
    std::vector<std::string> screens, study;
    std::string want;
  };
  const std::string running = "a running system is an http or https address of localhost, 127.0.0.1 or [::1]";
  const std::string website = "a website is an https address of a host name, not of an IP address or localhost";
  const std::string alone = "derive.at is the scheme, host, port and path alone, with no user, password, query or fragment";
  const std::vector<Case> cases = {
      {"running", "http://[::1]:8080/app", 1, {}, {"tokens"}, ""},
      {"running", "https://localhost:8443", 1, {}, {"tokens"}, ""},
      {"running", "http://LOCALHOST:8080", 1, {}, {"tokens"}, running},
      {"website", "https://127.0.0.1", 1, {}, {"tokens"}, website},
      {"website", "https://intranet", 1, {}, {"tokens"}, website},
      {"website", "https://app.localhost", 1, {}, {"tokens"}, website},
      {"website", "HTTPS://shop.example", 1, {}, {"tokens"}, alone},
      {"website", "https://shop.example/?", 1, {}, {"tokens"}, alone},
      {"website", "https://shop.example/#x", 1, {}, {"tokens"}, alone},
      {"website", "https://u@shop.example/", 1, {}, {"tokens"}, alone},
      {"website", "https://shop.example/a;b", 1, {}, {"tokens"}, "derive.at has a ; or a backslash in its path"},
      {"website", "https://shop.example/a/../b", 1, {}, {"tokens"}, "derive.at has a . or .. step in its path"},
      {"website", "https://shop.example/app/", 3, {"/app", "/app/orders"}, {"tokens"}, ""},
      {"website", "https://shop.example/app/", 3, {"/apples"}, {"tokens"}, "derive.screens[0] lies outside the address's own path"},
      {"website", "https://shop.example/app/", 3, {"//app"}, {"tokens"},
       "derive.screens[0] is a path on the source's host, beginning with a single /"},
      {"website", "https://shop.example", 3, {"/a", "/a"}, {"tokens"}, "derive.screens[1] names a screen an earlier one names"},
      {"website", "https://shop.example", 3, {"/a b"}, {"tokens"},
       "derive.screens[0] is a path, with no scheme, drive, query, fragment, %, ;, space or backslash"},
      {"folder", "app", 3, {"/settings"}, {"tokens"}, "derive.screens[0] is a path relative to the folder"},
      {"folder", "app", 3, {"settings/profile"}, {"tokens"}, ""},
      {"folder", "a#b", 3, {}, {"tokens"}, "derive.at is a folder relative to the project, or to the home folder as ~/..."},
      {"ftp", "x", 3, {}, {"tokens"}, "derive.source is website, running or folder"},
      {"folder", ".", 0, {}, {"tokens"}, "derive.limit is the most screens to study, from 1 to 40"},
      {"folder", ".", 41, {}, {"tokens"}, "derive.limit is the most screens to study, from 1 to 40"},
      {"folder", ".", 3, {"a", "b", "c", "d"}, {"tokens"}, "derive.screens names more screens than derive.limit"},
      {"folder", ".", 3, {}, {}, "derive.study names at least one of tokens, components, wording, accessibility, patterns"},
      {"folder", ".", 3, {}, {"tokens", "tokens"},
       "derive.study names each of tokens, components, wording, accessibility, patterns at most once, and nothing else"},
      {"folder", ".", 3, {}, {"colour"},
       "derive.study names each of tokens, components, wording, accessibility, patterns at most once, and nothing else"},
  };
  for (const auto& c : cases) {
    Derive d{c.source, c.at, c.limit, c.screens, c.study};
    auto r = d.shape();
    EXPECT_EQ(r.ok() ? std::string() : r.error().message(), c.want) << c.source << " " << c.at;
  }
  Derive ordered{"folder", "~/src", 1, {}, {"patterns", "tokens"}};
  ASSERT_TRUE(ordered.shape().ok());
  EXPECT_EQ(ordered.study, (std::vector<std::string>{"tokens", "patterns"}));
  Derive site{"website", "https://shop.example", 1, {}, {"tokens"}};
  EXPECT_EQ(*site.FolderPath("/p"), "");
}

TEST_F(Project, FolderRequestsAreStoredRelativeToTheProject) {
  std::filesystem::create_directories(dir_ + "/web/app");
  Derive d{"folder", dir_ + "/web/app", 2, {}, {"tokens"}};
  ASSERT_TRUE(d.start(dir_).ok());
  EXPECT_EQ(d.at, "web/app");
  EXPECT_EQ(*d.FolderPath(dir_), dir_ + "/web/app");
  Derive self{"folder", dir_, 2, {}, {"tokens"}};
  ASSERT_TRUE(self.start(dir_).ok());
  EXPECT_EQ(self.at, ".");
  Derive messy{"folder", dir_ + "/web/", 2, {}, {"tokens"}};
  EXPECT_EQ(messy.start(dir_).error().message(),
            "derive.at is written plainly, with no . or .. step and no doubled or trailing separator");
  Derive outside{"folder", "/proc", 2, {}, {"tokens"}};
  EXPECT_EQ(outside.start(dir_).error().message(), "derive.at is a folder in the project or in your home folder");
}

}  // namespace
}  // namespace vexa::experience
