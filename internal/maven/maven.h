// Maven argument lists for test runs, and the test-name patterns every selection is checked
// against before it becomes an argument. Selections are argument-list elements, never shell
// text, and a checked name cannot begin with "-", so a selection can never pass an option.
//
//   VEXA_TRY(auto args, maven::MavenSelectionArgs("shop.OrdersTest", "shop.OrdersIT#creates"));
//   // {"verify", "-Dtest=shop.OrdersTest", "-Dit.test=shop.OrdersIT#creates"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vexa::maven
