// Requirement items read line by line. The patterns are compiled once, in Latin-1 mode, so that
// a byte of broken UTF-8 in a document never hides the requirement it sits in.
#include "internal/specreq/specreq.h"

#include <re2/re2.h>

#include "internal/base/text.h"

namespace vexa::specreq {
namespace {

struct Patterns {
  static RE2::Options Options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    return o;
  }
  RE2 ruleBullet{R"(^\s*[-*]\s*\*\*((?:FR|SC)-\d+)\*\*\s*(?:\(([^)]*)\))?\s*:\s*(.*)$)", Options()};
  RE2 experienceBullet{R"(^\s*[-*]\s*\*\*(XR-\d+)\*\*\s*(?:\(([^)]*)\))?\s*:\s*(.*)$)",
                       Options()};
  RE2 itemStart{R"(^\s*[-*]\s)", Options()};
  RE2 breakLine{R"(^\s*(#|\|))", Options()};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

re2::StringPiece piece(const std::string& s) { return re2::StringPiece(s.data(), s.size()); }

}  // namespace

std::string ItemText(const std::vector<std::string>& lines, std::size_t index) {
  const std::string& first = lines[index];
  std::size_t end = first.find_last_not_of(" \t\r");
  std::string item = end == std::string::npos ? std::string() : first.substr(0, end + 1);
  const Patterns& p = patterns();
  if (!RE2::PartialMatch(piece(first), p.itemStart)) return item;
  for (std::size_t i = index + 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string_view trimmed = text::TrimSpace(line);
    if (trimmed.empty() || RE2::PartialMatch(piece(line), p.itemStart) ||
        RE2::PartialMatch(piece(line), p.breakLine)) {
      break;
    }
    item += ' ';
    item += trimmed;
  }
  return item;
}

std::optional<Rule> RuleAt(const std::vector<std::string>& lines, std::size_t index) {
  const Patterns& p = patterns();
  if (!RE2::PartialMatch(piece(lines[index]), p.ruleBullet)) return std::nullopt;
  Rule rule;
  rule.Item = ItemText(lines, index);
  std::string text;
  if (!RE2::PartialMatch(piece(rule.Item), p.ruleBullet, &rule.ID, &rule.Annotation, &text)) {
    return std::nullopt;
  }
  rule.Text = std::string(text::TrimSpace(text));
  rule.Line = static_cast<int>(index) + 1;
  return rule;
}

std::vector<Rule> Rules(const std::vector<std::string>& lines) {
  std::vector<Rule> rules;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto rule = RuleAt(lines, i)) rules.push_back(std::move(*rule));
  }
  return rules;
}

std::vector<ExperienceRequirement> Experience(const std::vector<std::string>& lines) {
  const Patterns& p = patterns();
  std::vector<ExperienceRequirement> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!RE2::PartialMatch(piece(lines[i]), p.experienceBullet)) continue;
    std::string item = ItemText(lines, i);
    std::string id, rule, text;
    if (!RE2::PartialMatch(piece(item), p.experienceBullet, &id, &rule, &text)) continue;
    out.push_back(ExperienceRequirement{std::move(id), std::string(text::TrimSpace(rule)),
                                        std::string(text::TrimSpace(text)),
                                        static_cast<int>(i) + 1});
  }
  return out;
}

}  // namespace vexa::specreq
