// The custom-role descriptor: strict reading of YAML and JSON, the role message conversions and
// the sorted YAML it is exported as.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "internal/customrole/descriptor.h"
#include "internal/yaml/tests/helpers.h"
#include "pelmo/organizations/v1/organizations.pb.h"

namespace vexa::customrole {
namespace {

using pelmo::organizations::v1::CustomRole;

constexpr char kExampleYaml[] = R"(id: project-deployer
description: Can view and deploy to all projects
rules:
  - resources:
      - projects/*
    permissions:
      - project.get
      - project.services.*
  - roles:
      - roles/organization/viewer
)";

Descriptor Example() {
  Descriptor d;
  d.id = "project-deployer";
  d.description = "Can view and deploy to all projects";
  d.rules.push_back({{"projects/*"}, {"project.get", "project.services.*"}, {}});
  d.rules.push_back({{}, {}, {"roles/organization/viewer"}});
  return d;
}

Descriptor MustParse(std::string_view text) {
  auto d = Parse(text);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().message()) << "\nfor:\n" << text;
  return d.ok() ? *d : Descriptor{};
}

TEST(CustomRole_Parse, ReadsTheExampleInYamlAndJson) {
  EXPECT_EQ(MustParse(kExampleYaml), Example());
  // JSON is read by the same path, compact or laid out with tabs.
  EXPECT_EQ(
      MustParse(R"({"id":"project-deployer","description":"Can view and deploy to all projects",)"
                R"("rules":[{"resources":["projects/*"],"permissions":["project.get",)"
                R"("project.services.*"]},{"roles":["roles/organization/viewer"]}]})"),
      Example());
  EXPECT_EQ(MustParse("{\n\t\"id\": \"project-deployer\",\n\t\"description\": \"Can view and "
                      "deploy to all projects\",\n\t\"rules\": [\n\t\t{\"resources\": "
                      "[\"projects\\/*\"], \"permissions\": [\"project.get\", "
                      "\"project.services.*\"]},\n\t\t{\"roles\": "
                      "[\"roles/organization/viewer\"]}\n\t]\n}\n"),
            Example());
}

TEST(CustomRole_Parse, AcceptsTheLooserFormsOfAValidDescriptor) {
  struct Case {
    const char* text;
    Descriptor want;
  };
  const std::vector<Case> cases = {
      {"id: r\n", {"r", "", {}}},
      {"id: r\nrules:\n", {"r", "", {}}},
      {"id: r\nrules: []\n", {"r", "", {}}},
      // An empty entry is an empty rule, not an error.
      {"id: r\nrules:\n  -\n  - {}\n", {"r", "", {Rule{}, Rule{}}}},
      {"id: r\nrules: [{roles: null, permissions: []}]\n", {"r", "", {Rule{}}}},
      // Anchors and merge keys are ordinary YAML and read as such.
      {"id: r\nrules:\n  - &base {resources: [a], roles: [x]}\n  - <<: *base\n    roles: [y]\n",
       {"r", "", {Rule{{"a"}, {}, {"x"}}, Rule{{"a"}, {}, {"y"}}}}},
      {"id: 42\ndescription: |\n  two\n  lines\n", {"42", "two\nlines\n", {}}},
      {"---\nid: r\n", {"r", "", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(MustParse(c.text), c.want) << c.text;
}

TEST(CustomRole_Parse, RefusesUnknownRepeatedAndMistypedKeys) {
  struct Case {
    const char* text;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"name: organizations/o/roles/r\n",
       "invalid custom role descriptor: yaml: unmarshal errors:\n"
       "  line 1: field name not found in type customrole.Descriptor"},
      {"id: r\nrules:\n  - permission: [a]\n",
       "invalid custom role descriptor: yaml: unmarshal errors:\n"
       "  line 3: field permission not found in type customrole.Rule"},
      {"id: a\ndescription: d\nid: b\n",
       "invalid custom role descriptor: yaml: unmarshal errors:\n"
       "  line 3: mapping key \"id\" already defined at line 1"},
      {"{\"id\": \"a\",\n \"id\": \"b\"}",
       "invalid custom role descriptor: yaml: unmarshal errors:\n"
       "  line 2: mapping key \"id\" already defined at line 1"},
      {"{\"id\": \"a\", \"rules\": [{\"roles\": [\"x\"],\n \"roles\": [\"y\"]}]}",
       "invalid custom role descriptor: yaml: unmarshal errors:\n"
       "  line 2: mapping key \"roles\" already defined at line 1"},
      {"id: r\nrules: all\n",
       "invalid custom role descriptor: yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!str `all` into []customrole.Rule"},
      {"id: r\nrules:\n  - roles: viewer\n",
       "invalid custom role descriptor: yaml: unmarshal errors:\n"
       "  line 3: cannot unmarshal !!str `viewer` into []string"},
      {"id: r\nrules:\n  - resources: [[a]]\n",
       "invalid custom role descriptor: yaml: unmarshal errors:\n"
       "  line 3: cannot unmarshal !!seq into string"},
      {"id: [r]\n",
       "invalid custom role descriptor: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into string"},
      {"- id: r\n",
       "invalid custom role descriptor: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into customrole.Descriptor"},
      {"id: r\n  x: y\n",
       "invalid custom role descriptor: yaml: line 2: mapping values are not allowed in this "
       "context"},
      // Every problem is reported at once, in the order of the text.
      {"id: r\nname: n\nrules:\n  - role: [a]\n",
       "invalid custom role descriptor: yaml: unmarshal errors:\n"
       "  line 2: field name not found in type customrole.Descriptor\n"
       "  line 4: field role not found in type customrole.Rule"},
  };
  for (const auto& c : cases) {
    auto d = Parse(c.text);
    ASSERT_FALSE(d.ok()) << c.text;
    EXPECT_EQ(d.error().message(), c.want) << c.text;
  }
}

TEST(CustomRole_Parse, RefusesADescriptorWithoutId) {
  for (const char* text : {"", "# nothing\n", "description: d\nrules: []\n", "id: \"\"\n", "id:\n",
                           "{}", "{\"description\": \"d\"}"}) {
    auto d = Parse(text);
    ASSERT_FALSE(d.ok()) << text;
    EXPECT_EQ(d.error().message(), "invalid custom role descriptor: id is required") << text;
  }
}

TEST(CustomRole_Parse, RefusesOversizedTextAndAliasBombs) {
  // Refused before any of it is read into the descriptor.
  auto d = Parse("id: r\n" + yaml::testing::AliasBomb());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(),
            "invalid custom role descriptor: yaml: document contains excessive aliasing");

  d = Parse("id: r\n" + yaml::testing::MergeBomb());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(),
            "invalid custom role descriptor: yaml: document contains excessive aliasing");

  std::string big = "id: r\ndescription: " + std::string(5 << 20, 'x') + "\n";
  d = Parse(big);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message().rfind("invalid custom role descriptor: yaml: input of ", 0), 0u)
      << d.error().message();
}

TEST(CustomRole_Marshal, WritesKeysAlphabeticallyAndLeavesOutEmptyMembers) {
  EXPECT_EQ(*Example().Marshal(),
            "description: Can view and deploy to all projects\n"
            "id: project-deployer\n"
            "rules:\n"
            "- permissions:\n"
            "  - project.get\n"
            "  - project.services.*\n"
            "  resources:\n"
            "  - projects/*\n"
            "- roles:\n"
            "  - roles/organization/viewer\n");
  // No description, no rules, and an empty rule.
  EXPECT_EQ(*(Descriptor{"r", "", {}}.Marshal()), "id: r\nrules: []\n");
  EXPECT_EQ(*(Descriptor{"r", "", {Rule{}}}.Marshal()), "id: r\nrules:\n- {}\n");
}

// Texts that YAML would read as something else, or that need quoting, come back unchanged.
TEST(CustomRole_Marshal, ReadsBackAsTheSameDescriptor) {
  const std::vector<std::string> awkward = {
      "",    "*",     "*.get",   "&x",     "!tag",        "- a",     "a: b",
      "#c",  "a #c",  "true",    "null",   "~",           "0x10",    "1e3",
      "'q'", "\"q\"", " lead",   "trail ", "line\nbreak", "tab\tin", "{a}",
      "[a]", "%x",    "@x",      "`x",     "|",           ">",       "? k",
      "---", "...",   "ünïcödé", "<<",     "yes",         "off"};
  Descriptor d;
  d.id = "id: with colon";
  d.description = "Multi\nline\n  indented\n";
  for (size_t i = 0; i < awkward.size(); ++i) {
    d.rules.push_back({{awkward[i]},
                       {awkward[(i + 1) % awkward.size()]},
                       {awkward[(i + 2) % awkward.size()], "x"}});
  }
  auto text = d.Marshal();
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(MustParse(*text), d) << *text;
}

TEST(CustomRole_Proto, ConvertsBothWaysAndExportThenUpdateSendsTheSameRole) {
  CustomRole role;
  role.set_name("organizations/acme/roles/project-deployer");
  role.set_description("Can view and deploy to all projects");
  auto* r1 = role.add_rules();
  r1->add_resources("projects/*");
  r1->add_permissions("project.get");
  r1->add_permissions("project.services.*");
  role.add_rules()->add_roles("roles/organization/viewer");

  Descriptor d = FromProto(role);
  EXPECT_EQ(d, Example());

  // The exported file, read back and sent: the same description and rules, no name.
  CustomRole sent = MustParse(*d.Marshal()).ToProto();
  EXPECT_EQ(sent.name(), "");
  role.clear_name();
  EXPECT_EQ(sent.SerializeAsString(), role.SerializeAsString()) << sent.DebugString();

  // An empty rule stays a rule; a role without rules exports an empty list.
  Descriptor withEmpty{"r", "", {Rule{}}};
  CustomRole m = withEmpty.ToProto();
  ASSERT_EQ(m.rules_size(), 1);
  EXPECT_EQ(m.rules(0).resources_size() + m.rules(0).permissions_size() + m.rules(0).roles_size(),
            0);

  CustomRole bare;
  bare.set_name("organizations/acme/roles/empty");
  EXPECT_EQ(*FromProto(bare).Marshal(), "id: empty\nrules: []\n");
}

TEST(CustomRole_Proto, NameOutsideTheRoleFormGivesAPlaceholderId) {
  CustomRole role;
  role.set_name("roles/organization/viewer");
  EXPECT_EQ(FromProto(role).id.rfind("<invalid ", 0), 0u) << FromProto(role).id;
  role.set_name("");
  EXPECT_EQ(FromProto(role).id.rfind("<empty ", 0), 0u) << FromProto(role).id;
}

// Random mutations of valid descriptors must only ever give a descriptor or an error, and any
// descriptor read must write and read back as itself. VEXA_FUZZ_SECONDS=60 runs for a minute
// instead of the fixed count.
TEST(CustomRole_Fuzz, MutatedDescriptorsNeverCrashAndRoundTrip) {
  const std::vector<std::string> seeds = {
      kExampleYaml,
      R"({"id":"r","description":"d","rules":[{"resources":["a"],"permissions":["b"],"roles":["c"]}]})",
      "id: &i r\ndescription: *i\nrules:\n  - &x {roles: [a, *i]}\n  - <<: *x\n    resources: "
      "[z]\n",
      "id: 'q'\ndescription: |\n  a\n  b\nrules: [{}, ~, {permissions: [\"\\t\", '']}]\n",
      "%YAML 1.1\n---\nid: !!str 1\nrules:\n- ? roles\n  : [!!binary aGk=]\n...\n",
  };
  const std::string alphabet = "-:[]{},&*!|>'\"%@`#?<> \n\t\\idrulesperm.~01";
  std::mt19937 rng(20250613);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  int64_t seconds = 0;
  if (const char* env = std::getenv("VEXA_FUZZ_SECONDS")) seconds = std::atoll(env);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int parsed = 0;
  long iterations = 0;
  for (int iter = 0; seconds > 0 ? std::chrono::steady_clock::now() < until : iter < 3000;
       ++iter, ++iterations) {
    std::string t = seeds[pick(seeds.size())];
    int edits = 1 + static_cast<int>(pick(6));
    for (int e = 0; e < edits; ++e) {
      size_t at = pick(t.size() + 1);
      switch (pick(5)) {
        case 0:
          t.insert(at, 1, alphabet[pick(alphabet.size())]);
          break;
        case 1:
          if (at < t.size()) t.erase(at, 1 + pick(3));
          break;
        case 2:
          t.insert(at, seeds[pick(seeds.size())].substr(pick(20), pick(16)));
          break;
        case 3:
          if (at < t.size()) t[at] = alphabet[pick(alphabet.size())];
          break;
        default:
          t.insert(at, 1, static_cast<char>(pick(256)));
          break;
      }
    }
    auto d = Parse(t);
    if (!d.ok()) {
      EXPECT_EQ(d.error().message().rfind("invalid custom role descriptor: ", 0), 0u);
      continue;
    }
    ++parsed;
    auto text = d->Marshal();
    ASSERT_TRUE(text.ok()) << text.error().message() << "\nfor:\n" << t;
    auto again = Parse(*text);
    ASSERT_TRUE(again.ok()) << again.error().message() << "\nwritten:\n"
                            << *text << "\nfrom:\n"
                            << t;
    ASSERT_EQ(*again, *d) << "written:\n" << *text << "\nfrom:\n" << t;
  }
  EXPECT_GT(parsed, 100);  // the mutations still reach the reader and writer
  if (seconds > 0) std::printf("%ld inputs, %d read\n", iterations, parsed);
}

}  // namespace
}  // namespace vexa::customrole
