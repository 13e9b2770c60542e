// The test-name patterns and the Maven argument builders.
#include "internal/maven/maven.h"

#include <re2/re2.h>

#include "internal/base/format.h"

namespace vexa::maven {
namespace {

RE2::Options Quiet() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

const RE2& ClassRe() {
  static const RE2 re(kTestClassNamePattern, Quiet());
  return re;
}

const RE2& MethodRe() {
  static const RE2 re(kTestMethodNamePattern, Quiet());
  return re;
}

// Characters a POSIX shell or cmd.exe gives a meaning to. "$" stays allowed: nested classes
// are named with it, and these arguments are never handed to a shell by this program.
bool ShellSafe(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
    switch (c) {
      case '&': case '|': case '<': case '>': case '^': case '%': case '!': case '"':
      case '\'': case '`': case ';': case '(': case ')': case '\\':
        return false;
      default:
        break;
    }
  }
  return true;
}

Error Unsafe(std::string_view filter) {
  return Errorf("%q has a character cmd.exe or a shell would interpret", filter);
}

// Each entry of a comma-separated selection: a class name, optionally "#" and method names
// joined with "+".
bool ValidSelection(std::string_view list) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string_view entry =
        list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    size_t hash = entry.find('#');
    if (!TestClassName(entry.substr(0, hash))) return false;
    if (hash != std::string_view::npos) {
      std::string_view methods = entry.substr(hash + 1);
      size_t m = 0;
      while (m <= methods.size()) {
        size_t plus = methods.find('+', m);
        std::string_view name = methods.substr(
            m, plus == std::string_view::npos ? std::string_view::npos : plus - m);
        if (!TestMethodName(name)) return false;
        if (plus == std::string_view::npos) break;
        m = plus + 1;
      }
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return true;
}

}  // namespace

bool TestClassName(std::string_view s) {
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), ClassRe());
}

bool TestMethodName(std::string_view s) {
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), MethodRe());
}

Result<std::vector<std::string>> MavenTestArgs(std::string_view class_filter,
                                               std::string_view method_filter) {
  if (class_filter.empty()) return std::vector<std::string>{"test"};
  std::string filter(class_filter);
  if (!method_filter.empty()) filter += "#" + std::string(method_filter);
  if (!ShellSafe(filter)) return Unsafe(filter);
  return std::vector<std::string>{"test", "-Dtest=" + filter};
}

Result<std::vector<std::string>> MavenVerifyArgs(std::string_view filter) {
  if (filter.empty()) return std::vector<std::string>{"verify"};
  if (!ShellSafe(filter)) return Unsafe(filter);
  std::string f(filter);
  return std::vector<std::string>{"verify", "-Dit.test=" + f, "-Dtest=" + f};
}

Result<std::vector<std::string>> MavenSelectionArgs(std::string_view unit,
                                                    std::string_view integration) {
  for (std::string_view sel : {unit, integration}) {
    if (!sel.empty() && !ValidSelection(sel)) return Errorf("%q is not a test class selector", sel);
  }
  std::string u(unit), i(integration);
  if (!u.empty() && i.empty()) return std::vector<std::string>{"test", "-Dtest=" + u};
  if (!u.empty()) return std::vector<std::string>{"verify", "-Dtest=" + u, "-Dit.test=" + i};
  if (!i.empty()) {
    return std::vector<std::string>{"verify", "-Dtest=no-unit-tests",
                                    "-Dsurefire.failIfNoSpecifiedTests=false", "-Dit.test=" + i};
  }
  return Error("no test is selected");
}

}  // namespace vexa::maven
