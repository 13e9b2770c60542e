// The validators and the boolean environment reader, as tables of inputs and the exact texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/command/getenv.h"
#include "internal/command/validation.h"

namespace vexa::command {
namespace {

std::string ErrorText(const Result<void>& r) { return r.ok() ? "" : r.error().message(); }

TEST(ValidateHostFlag, AcceptsHostsAndRefusesWithTheirTexts) {
  struct Case {
    std::string host;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"localhost:9000", ""},
      {"127.0.0.1:9000", ""},
      {"api.vexa.io", ""},
      {"api.vexa.io:443", ""},
      {"http://localhost:9000", "host http://localhost:9000 has too many components (leading 'http://'?)"},
      {"http://localhost", "port //localhost invalid: must consist only of digits"},
      {"Localhost:9000",
       "hostname Localhost: name must consist of lower case alphanumeric characters, '.' or '-', "
       "and must start and end with an alphanumeric character"},
      {"localhost:90a0", "port 90a0 invalid: must consist only of digits"},
      {"localhost:", "port  invalid: must consist only of digits"},
      {"-bad.example", "hostname -bad.example: name must consist of lower case alphanumeric "
                       "characters, '.' or '-', and must start and end with an alphanumeric character"},
      {std::string(254, 'a'), "hostname " + std::string(254, 'a') + ": max size of name is 253 characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(ValidateHostFlag(c.host)), c.error) << c.host;
}

TEST(ValidateDNS1123, LengthIsCheckedBeforeThePattern) {
  EXPECT_EQ(ErrorText(ValidateDNS1123Label(std::string(63, 'a'))), "");
  EXPECT_EQ(ErrorText(ValidateDNS1123Label(std::string(64, 'A'))),
            "max length of label is 63 characters");
  EXPECT_EQ(ErrorText(ValidateDNS1123Label("a.b")),
            "label must consist of lower case alphanumeric characters or '-', and must start and "
            "end with an alphanumeric character");
  EXPECT_EQ(ErrorText(ValidateDNS1123Label("")),
            "label must consist of lower case alphanumeric characters or '-', and must start and "
            "end with an alphanumeric character");
  EXPECT_EQ(ErrorText(ValidateDNS1123Subdomain("a.b-c.d")), "");
  EXPECT_NE(ErrorText(ValidateDNS1123Subdomain("a..b")), "");
  EXPECT_NE(ErrorText(ValidateDNS1123Subdomain("a.")), "");
}

TEST(IsValidDNS1123SubdomainName, NeedsADot) {
  EXPECT_FALSE(IsValidDNS1123SubdomainName("localhost"));
  EXPECT_TRUE(IsValidDNS1123SubdomainName("registry.example"));
  EXPECT_FALSE(IsValidDNS1123SubdomainName("Registry.example"));
  EXPECT_FALSE(IsValidDNS1123SubdomainName(std::string(250, 'a') + ".com"));
}

TEST(ValidateEnvironmentVariableName, ListsEachProblemInOrder) {
  auto first = [&](const std::string& n) {
    return "Invalid variable name: " + n +
           " (NOTE: It cannot start with a digit, and should contain only alphanumeric and "
           "underscore characters)";
  };
  auto reserved = [](const std::string& n) {
    return "Invalid variable name: " + n +
           " (NOTE: It cannot start with the system reserved prefix \"AS_\" (case insensitive)";
  };
  struct Case {
    std::string name;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"PATH", {}},
      {"_x9", {}},
      {"as_path", {reserved("as_path")}},
      {"AS_PATH", {reserved("AS_PATH")}},
      {"9VAR", {first("9VAR")}},
      {"", {first("")}},
      {"as_a-b", {first("as_a-b"), reserved("as_a-b")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateEnvironmentVariableName(c.name), c.problems) << c.name;
  }
}

TEST(ValidateSecretKeyName, AllowsDotsDashesUnderscores) {
  EXPECT_TRUE(ValidateSecretKeyName("a.b-c_d9").empty());
  EXPECT_EQ(ValidateSecretKeyName("a/b"),
            std::vector<std::string>{"Invalid secret key name: a/b (Secret keys must only contain "
                                     "alphanumeric characters, _, - and .)"});
  EXPECT_EQ(ValidateSecretKeyName("").size(), 1u);
}

TEST(GetenvBool, ReadsTheBooleanWordsOnly) {
  struct Case {
    const char* value;  // null: unset
    bool ok;
    bool result;
  };
  const std::vector<Case> cases = {
      {nullptr, false, false}, {"", false, false},    {"1", true, true},     {"t", true, true},
      {"TRUE", true, true},    {"True", true, true},  {"0", true, false},    {"False", true, false},
      {"yes", false, false},   {"tRuE", false, false}, {" 1", false, false},
  };
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("VEXA_TEST_BOOL");
    } else {
      setenv("VEXA_TEST_BOOL", c.value, 1);
    }
    auto r = GetenvBool("VEXA_TEST_BOOL");
    EXPECT_EQ(r.ok(), c.ok) << (c.value ? c.value : "(unset)");
    if (r.ok()) {
      EXPECT_EQ(*r, c.result) << c.value;
    }
  }
  unsetenv("VEXA_TEST_BOOL");
  EXPECT_TRUE(Is(GetenvBool("VEXA_TEST_BOOL").error(), kErrEnvVarEmpty));
}

TEST(PromptsDisabled, FlagOrTrueEnvironmentWord) {
  DisablePrompt = false;
  setenv("VEXA_DISABLE_PROMPTS", "yes", 1);
  EXPECT_FALSE(PromptsDisabled());
  setenv("VEXA_DISABLE_PROMPTS", "TRUE", 1);
  EXPECT_TRUE(PromptsDisabled());
  unsetenv("VEXA_DISABLE_PROMPTS");
  EXPECT_FALSE(PromptsDisabled());
  DisablePrompt = true;
  EXPECT_TRUE(PromptsDisabled());
  DisablePrompt = false;
}

}  // namespace
}  // namespace vexa::command
