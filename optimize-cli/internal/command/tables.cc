#include "optimize-cli/internal/command/tables.h"

#include <re2/re2.h>

namespace vexa::optimize::command {
namespace {

// Patterns are compiled on first use and kept for the process.
struct TablePattern {
  explicit TablePattern(const char* text) : re(text, Options()) {}
  static RE2::Options Options() {
    RE2::Options o;
    o.set_log_errors(false);
    return o;
  }
  RE2 re;
};

const RE2& ExactVersion() {
  static const TablePattern p("^(?i)v[1-9][0-9]*$");
  return p.re;
}
const RE2& Colours() {
  static const TablePattern p("\x1b\\[[0-9;]*m");
  return p.re;
}
const RE2& UUIDShape() {
  static const TablePattern p("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  return p.re;
}
const RE2& UUIDAnyCase() {
  static const TablePattern p(
      "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
  return p.re;
}
const RE2& IDs() {
  static const TablePattern p(
      "(sha256:[0-9a-f]+|\\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\b|"
      "\\b[0-9a-f]{32,}\\b)");
  return p.re;
}
const RE2& Instants() {
  static const TablePattern p("(\\b\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d+)?)?Z\\b)");
  return p.re;
}
const RE2& TrainerID() {
  static const TablePattern p("^[0-9a-f]{64}$");
  return p.re;
}
const RE2& Backbone() {
  static const TablePattern p("^\\^\\(\\?:(.+)\\)\\$$");
  return p.re;
}
const RE2& ModelFileName() {
  static const TablePattern p("^[A-Za-z0-9][A-Za-z0-9._-]{0,254}$");
  return p.re;
}

bool MatchesPattern(std::string_view text, const RE2& re) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

std::vector<std::string> AllMatches(std::string_view text, const RE2& re) {
  std::vector<std::string> found;
  re2::StringPiece rest(text.data(), text.size());
  std::string m;
  while (RE2::FindAndConsume(&rest, re, &m)) found.push_back(m);
  return found;
}

}  // namespace

std::string CursorMoversToSpaces(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\t') c = ' ';
  }
  return out;
}

std::string WithoutColours(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, Colours(), "");
  return out;
}

bool IsExactVersion(std::string_view text) { return MatchesPattern(text, ExactVersion()); }
bool IsUUIDShape(std::string_view text) { return MatchesPattern(text, UUIDShape()); }
bool IsUUID(std::string_view text) { return MatchesPattern(text, UUIDAnyCase()); }
bool IsTrainerID(std::string_view text) { return MatchesPattern(text, TrainerID()); }
bool IsModelFileName(std::string_view text) { return MatchesPattern(text, ModelFileName()); }
std::vector<std::string> IDsInText(std::string_view text) { return AllMatches(text, IDs()); }
std::vector<std::string> InstantsInText(std::string_view text) { return AllMatches(text, Instants()); }

std::optional<std::string> BackboneOf(std::string_view pattern) {
  std::string inner;
  if (!RE2::FullMatch(re2::StringPiece(pattern.data(), pattern.size()), Backbone(), &inner)) {
    return std::nullopt;
  }
  return inner;
}

}  // namespace vexa::optimize::command
