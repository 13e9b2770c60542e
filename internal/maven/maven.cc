// The test-name patterns and the Maven argument builders.
#include "internal/maven/maven.h"

#include <re2/re2.h>

#include <sys/stat.h>

#include <cerrno>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/process/capture.h"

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

Error Unsafe(std::string_view filter) {
  return Errorf("%q has a character cmd.exe or a shell would interpret", filter);
}

// Each entry of a comma-separated selection: a class name, optionally "#" and method names
// joined with "+".
bool ValidSelectionImpl(std::string_view list) {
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

// One UTF-8 sequence at `s[i]`: its code point and length; an invalid byte is U+FFFD of
// length 1, as a decoder that replaces errors reads it.
std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return {c, 1};
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size() || !text::ValidUTF8(s.substr(i, n))) return {0xFFFD, 1};
  char32_t r = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {r, n};
}

bool WhiteSpace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

// The lines of `s` split at every line feed (a final line feed gives an empty last line).
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

std::string JoinLast(const std::vector<std::string_view>& lines, size_t limit) {
  size_t from = lines.size() > limit ? lines.size() - limit : 0;
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

bool ValidTestFilter(std::string_view filter) {
  for (size_t i = 0; i < filter.size();) {
    auto [r, n] = DecodeRune(filter, i);
    i += n;
    if (r <= 31 || (r >= 127 && r <= 159) || WhiteSpace(r)) return false;
    switch (r) {
      case '&': case '|': case '<': case '>': case '^': case '%': case '"': case '\'':
      case '`': case ';': case '(': case ')': case '\\':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool ValidTestSelector(std::string_view selector) { return ValidSelectionImpl(selector); }

Result<void> CheckMavenProject(const std::string& dir) {
  struct stat st {};
  if (::stat((dir + "/pom.xml").c_str(), &st) != 0 && errno == ENOENT) {
    return Errorf("no pom.xml found in %s — not a Maven project", dir);
  }
  return Ok();
}

MavenRun RunMaven(const Context& ctx, const std::string& dir, const std::vector<std::string>& args) {
  MavenRun run;
  process::Command cmd{.program = "mvn", .args = args, .dir = dir};
  // A cancelled call gives Maven a moment to stop its forked JVMs before the tree is killed.
  auto got = process::Capture(ctx, std::move(cmd),
                              process::CaptureOptions{.merge_stderr = true, .stop_grace = std::chrono::seconds(2)});
  if (!got.ok()) {
    run.error = got.error();
    return run;
  }
  run.output = std::move(got->out);
  if (got->status.signal != 0) {
    run.error = Errorf("signal: %d", got->status.signal);
  } else if (!got->status.Success()) {
    run.error = Errorf("exit status %d", got->status.code);
  }
  return run;
}

std::string ExtractTestSummary(std::string_view output) {
  std::string out;
  for (std::string_view line : SplitLines(output)) {
    line = text::TrimSpace(line);
    if (line.rfind("Tests run:", 0) != 0) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string ExtractMavenErrors(std::string_view output, size_t limit) {
  std::vector<std::string_view> lines = SplitLines(output);
  std::vector<std::string_view> errors;
  for (std::string_view line : lines) {
    line = text::TrimSpace(line);
    if (line.rfind("[ERROR]", 0) == 0) errors.push_back(line);
  }
  return JoinLast(errors.empty() ? lines : errors, limit);
}

std::string CutTail(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t from = text.size() - limit;
  for (int k = 0; k < 3 && from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80; ++k) ++from;
  return "..." + std::string(text.substr(from));
}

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
  if (!ValidTestFilter(filter)) return Unsafe(filter);
  return std::vector<std::string>{"test", "-Dtest=" + filter};
}

Result<std::vector<std::string>> MavenVerifyArgs(std::string_view filter) {
  if (filter.empty()) return std::vector<std::string>{"verify"};
  if (!ValidTestFilter(filter)) return Unsafe(filter);
  std::string f(filter);
  return std::vector<std::string>{"verify", "-Dit.test=" + f, "-Dtest=" + f};
}

Result<std::vector<std::string>> MavenSelectionArgs(std::string_view unit,
                                                    std::string_view integration) {
  for (std::string_view sel : {unit, integration}) {
    if (!sel.empty() && !ValidTestSelector(sel)) return Errorf("%q is not a test class selector", sel);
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
