// Maven argument lists for test runs, and the test-name patterns every selection is checked
// against before it becomes an argument. Selections are argument-list elements, never shell
// text, and a checked name cannot begin with "-", so a selection can never pass an option.
//
//   VEXA_TRY(auto args, maven::MavenSelectionArgs("shop.OrdersTest", "shop.OrdersIT#creates"));
//   // {"verify", "-Dtest=shop.OrdersTest", "-Dit.test=shop.OrdersIT#creates"}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::maven {

// A test class name or class pattern: dot-separated parts of letters, digits, "_", "$", "*"
// and "?", none beginning with a digit.
inline constexpr const char* kTestClassNamePattern =
    R"(^[A-Za-z_$*?][\w$*?]*(\.[A-Za-z_$*?][\w$*?]*)*$)";
// A test method name or method pattern.
inline constexpr const char* kTestMethodNamePattern = R"(^[A-Za-z_$*?][\w$*?]*$)";

bool TestClassName(std::string_view s);
bool TestMethodName(std::string_view s);

// The arguments of a unit-test run: "test" alone without a class filter, else "test" and
// "-Dtest=<class>[#<method>]" once the filter is checked for characters a shell or cmd.exe
// would interpret.
Result<std::vector<std::string>> MavenTestArgs(std::string_view class_filter,
                                               std::string_view method_filter);
// The arguments of a run of unit and integration tests: "verify" alone without a filter, else
// "verify", "-Dit.test=<filter>" and "-Dtest=<filter>".
Result<std::vector<std::string>> MavenVerifyArgs(std::string_view filter);
// The arguments that run a unit selection and an integration selection, each a
// comma-separated list of entries "Class" or "Class#method+method" (names or patterns).
// Errors carry no HTTP status.
Result<std::vector<std::string>> MavenSelectionArgs(std::string_view unit,
                                                    std::string_view integration);

// True when no character of `filter` could be read by cmd.exe or a shell: none of & | < > ^ %
// " ' ` ; ( ) \\, no white space, no control character. "#", "*", ",", "+", "." and "$" pass.
bool ValidTestFilter(std::string_view filter);
// True for a comma-separated list of "Class" or "Class#method+method" items, each name
// matching its pattern.
bool ValidTestSelector(std::string_view selector);

// Fails with "no pom.xml found in <dir> — not a Maven project" when the folder holds none; any
// other failure to look lets the caller go on.
Result<void> CheckMavenProject(const std::string& dir);

// What a Maven run printed, both streams in the order they were written, and why it failed
// (a non-zero exit, or no `mvn` to start).
struct MavenRun {
  std::string output;
  std::optional<Error> error;
};
// Runs `mvn` from PATH with `args` in `dir`, in this program's environment, and waits for it.
// When `ctx` ends first, Maven and everything it started are stopped.
MavenRun RunMaven(const Context& ctx, const std::string& dir, const std::vector<std::string>& args);

// The trimmed "Tests run:" lines of an output, joined by line feeds ("" when none).
std::string ExtractTestSummary(std::string_view output);
// The last `limit` trimmed "[ERROR]" lines of an output; without any, its last `limit` lines
// as they stand.
std::string ExtractMavenErrors(std::string_view output, size_t limit);
// `text` when it has at most `limit` bytes, else "..." and about its last `limit` bytes, the
// cut moved forward so that it never falls inside a character.
std::string CutTail(std::string_view text, size_t limit);

}  // namespace vexa::maven
