#include "optimize-cli/internal/command/tables.h"

#include <re2/re2.h>

#include "optimize-cli/internal/cells/cells.h"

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
const RE2& UUIDAnyCase() {
  static const TablePattern p(
      "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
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
bool IsUUIDShape(std::string_view text) { return cells::IsUUIDShape(text); }
bool IsUUID(std::string_view text) { return MatchesPattern(text, UUIDAnyCase()); }
bool IsTrainerID(std::string_view text) { return MatchesPattern(text, TrainerID()); }
bool IsModelFileName(std::string_view text) { return MatchesPattern(text, ModelFileName()); }
std::vector<std::string> IDsInText(std::string_view text) { return cells::IDsInText(text); }
std::vector<std::string> InstantsInText(std::string_view text) {
  return cells::InstantsInText(text);
}

std::optional<std::string> BackboneOf(std::string_view pattern) {
  std::string inner;
  if (!RE2::FullMatch(re2::StringPiece(pattern.data(), pattern.size()), Backbone(), &inner)) {
    return std::nullopt;
  }
  return inner;
}

}  // namespace vexa::optimize::command
