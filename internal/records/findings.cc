// Finding lines, understanding items, their threads and whether an item is settled.
#include "internal/records/findings.h"

#include <charconv>

#include "internal/base/format.h"
#include "internal/records/grammar.h"

namespace vexa::records {
namespace {

bool isFindingStatus(std::string_view s) {
  return s == "observed" || s == "inferred" || s == "confirmed";
}

bool isResponse(std::string_view s) {
  return s == "agree" || s == "amend" || s == "rethink" || s == "disagree" || s == "open";
}

// A decimal version number; nullopt when the text is not one or does not fit.
std::optional<int64_t> parseVersion(std::string_view s) {
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<Finding> parseFindingLine(std::string_view line) {
  std::string id, rest;
  if (!RE2::PartialMatch(Piece(line), grammar().findingLine, &id, &rest)) return std::nullopt;
  FieldList f = splitFields(rest);
  auto field = [&](const char* label) {
    auto it = f.fields.find(label);
    return it == f.fields.end() ? std::string() : it->second;
  };
  Finding finding;
  finding.ID = id;
  std::string evidence = field("evidence");
  std::string status = text::ToLowerUnicode(field("status"));
  if (f.head.empty() || evidence.empty() || !isFindingStatus(status)) {
    finding.Malformed = true;
    return finding;
  }
  finding.Claim = f.head;
  finding.Evidence = evidence;
  finding.Status = status;
  finding.Rung = field("rung");
  return finding;
}

std::vector<std::string> FindingRefs(std::string_view input) {
  return DistinctMatches(grammar().findingRef, input);
}

std::vector<UnderstandingItem> parseUnderstanding(const Lines& lines) {
  std::vector<UnderstandingItem> items;
  bool current = false;
  for (const std::string& line : lines) {
    std::string id, rest;
    if (RE2::PartialMatch(Piece(line), grammar().understand, &id, &rest)) {
      FieldList f = splitFields(rest);
      items.push_back(UnderstandingItem{id, f.head, f.fields, {}});
      current = true;
      continue;
    }
    if (text::TrimSpace(line).empty()) continue;
    if (current && (line[0] == ' ' || line[0] == '\t')) {
      items.back().Thread.push_back(line);
    } else {
      current = false;
    }
  }
  return items;
}

std::vector<ThreadEntry> UnderstandingItem::Entries() const {
  const Grammar& g = grammar();
  std::vector<ThreadEntry> entries;
  // The agent entry that part lines attach to, by index (entries grows).
  std::optional<std::size_t> agent;
  for (const std::string& line : Thread) {
    re2::StringPiece sp = Piece(line);
    std::string a, b, c;
    if (RE2::PartialMatch(sp, g.threadAI, &a)) {
      ThreadEntry e;
      e.Version = parseVersion(a).value_or(0);
      entries.push_back(std::move(e));
      agent = entries.size() - 1;
      continue;
    }
    bool comment = RE2::PartialMatch(sp, g.threadCommentDated, &a, &b, &c) ||
                   RE2::PartialMatch(sp, g.threadComment, &a, &b, &c);
    bool answer = !comment && (RE2::PartialMatch(sp, g.threadAnswerDated, &a, &b, &c) ||
                               RE2::PartialMatch(sp, g.threadAnswer, &a, &b, &c));
    if (comment || answer) {
      ThreadEntry e;
      e.Answer = answer;
      e.Who = Trim(a);
      e.Date = Trim(b);
      e.Text = answer ? TrimLower(c) : Trim(c);
      entries.push_back(std::move(e));
      agent.reset();
      continue;
    }
    if (agent && RE2::PartialMatch(sp, g.threadPart, &a, &b)) {
      entries[*agent].Parts.push_back(ThreadPart{a, b});
    }
  }
  return entries;
}

Unsettlement UnderstandingItem::Unsettled() const {
  auto field = [&](const char* label) -> std::optional<std::string> {
    auto it = Fields.find(label);
    if (it == Fields.end()) return std::nullopt;
    return it->second;
  };
  std::string written = field("response").value_or("");
  std::string response = text::ToLowerUnicode(written);
  if (response.empty()) response = "open";
  if (!isResponse(response)) {
    return {Sprintf("has response %q, which is not agree, amend, rethink, disagree or open",
                    written),
            true};
  }
  if (response == "disagree" && text::TrimSpace(field("reason").value_or("")).empty()) {
    return {"is disagreed without a reason", true};
  }
  int64_t answered = 1;
  if (auto version = field("version")) {
    auto n = parseVersion(*version);
    if (!n || *n <= 0 || std::to_string(*n) != *version) {
      return {Sprintf("has version %q, which is not a positive whole number", *version), true};
    }
    answered = *n;
  }
  const Grammar& g = grammar();
  int64_t latest = 0;
  bool pending = false;
  for (const std::string& line : Thread) {
    re2::StringPiece sp = Piece(line);
    std::string number;
    if (RE2::PartialMatch(sp, g.threadAI, &number)) {
      latest = parseVersion(number).value_or(0);
      pending = false;
    } else if (RE2::PartialMatch(sp, g.threadNote)) {
      pending = true;
    } else if (RE2::PartialMatch(sp, g.threadAnswer)) {
      pending = false;
    }
  }
  if (latest > 0 && latest < answered) {
    return {Sprintf("answers version %d, which its thread does not hold", answered), true};
  }
  if (response == "open" || response == "rethink" || response == "disagree") {
    return {"is high-impact and " + response, false};
  }
  if (pending) return {Sprintf("is high-impact and has a comment after version %d", latest), false};
  if (answered >= latest) return {"", false};
  return {Sprintf("is high-impact and answers version %d, but version %d is the latest", answered,
                  latest),
          false};
}

}  // namespace vexa::records
