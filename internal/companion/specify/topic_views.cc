// Understanding items, mocks, raised decisions and the landscape of a topic.
#include "internal/companion/specify/topic_views.h"

#include <map>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/listing.h"
#include "internal/companion/specify/patterns.h"
#include "internal/records/inputs.h"

namespace vexa::companion::specify {
namespace {

std::string lowered(std::string_view s) { return text::ToLowerUnicode(text::TrimSpace(s)); }

// Which member of a restatement a part's label fills.
std::string VersionView::*partKey(std::string_view label) {
  static const std::map<std::string, std::string VersionView::*, std::less<>> keys = {
      {"what i think you mean", &VersionView::mean},
      {"why i am asking", &VersionView::why},
      {"my suggestion", &VersionView::suggestion},
      {"my recommendation", &VersionView::suggestion},
      {"an example", &VersionView::example},
      {"what changes if i am wrong", &VersionView::wrong},
  };
  auto it = keys.find(lowered(label));
  return it == keys.end() ? nullptr : it->second;
}

}  // namespace

std::string relativeTo(const std::string& projectDir, const std::string& path) {
  std::string base = projectDir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/') {
    return path.substr(base.size() + 1);
  }
  return path;
}

UnderstandingView understandingView(std::string_view topicID, const records::UnderstandingItem& item) {
  UnderstandingView v;
  v.id = item.ID;
  v.topic = std::string(topicID);
  v.text = item.Text;
  v.impact = lowered(fieldValue(item.Fields, "impact"));
  if (v.impact.empty()) v.impact = "normal";
  v.covers = splitList(fieldValue(item.Fields, "covers"), ",");
  v.conflict = splitList(fieldValue(item.Fields, "conflict"), ",");
  v.response = lowered(fieldValue(item.Fields, "response"));
  if (v.response.empty()) v.response = "open";
  v.reason = fieldValue(item.Fields, "reason");
  v.by = fieldValue(item.Fields, "by");
  v.date = fieldValue(item.Fields, "date");
  v.version = leadingNumber(fieldValue(item.Fields, "version"), 1);

  bool endsInComment = false;
  for (const records::ThreadEntry& e : item.Entries()) {
    if (e.Version > 0) {
      v.thread.push_back(ThreadView{"version", e.Version, "", "", ""});
      VersionView version;
      version.version = e.Version;
      for (const records::ThreadPart& part : e.Parts) {
        if (auto key = partKey(part.Label)) version.*key = part.Text;
      }
      v.versions.push_back(std::move(version));
      if (e.Version > v.latest) v.latest = e.Version;
      endsInComment = false;
    } else if (e.Answer) {
      v.thread.push_back(ThreadView{"answer", 0, e.Who, e.Date, e.Text});
      endsInComment = false;
    } else {
      v.thread.push_back(ThreadView{"comment", 0, e.Who, e.Date, e.Text});
      endsInComment = true;
    }
  }
  if (v.latest == 0) v.latest = v.version;

  if (v.response == "open" || v.response == "rethink") {
    v.state = v.response;
  } else if (endsInComment) {
    v.state = "commented";
  } else if (v.version < v.latest) {
    v.state = "outdated";
  } else {
    v.state = v.response;
  }
  v.needsYou = v.state == "open" || v.state == "rethink" || v.state == "commented" || v.state == "outdated";

  records::Unsettlement u = item.Unsettled();
  if (u.malformed) v.problem = item.ID + " " + u.message;
  return v;
}

std::vector<UnderstandingView> readUnderstanding(std::string_view topicID, const std::string& topicDir) {
  std::vector<UnderstandingView> out;
  auto lines = records::readLines(topicDir + "/understanding.md");
  if (!lines) return out;
  for (const records::UnderstandingItem& item : records::parseUnderstanding(*lines)) {
    out.push_back(understandingView(topicID, item));
  }
  return out;
}

std::vector<MockView> readMocks(const std::string& projectDir, std::string_view topicID,
                                const std::string& topicDir) {
  std::vector<MockView> out;
  const std::string folder = topicDir + "/mocks";
  auto lines = records::readLines(folder + "/index.md");
  if (!lines) return out;
  const std::string shownFolder = relativeTo(projectDir, folder);
  const Patterns& p = patterns();
  for (const std::string& line : *lines) {
    auto rec = records::ParseMockLine(line);
    if (!rec) continue;
    MockView m;
    m.id = rec->ID;
    m.topic = std::string(topicID);
    m.title = rec->Text;
    m.kind = fieldValue(rec->Fields, "kind");
    m.shows = splitList(fieldValue(rec->Fields, "shows"), ",");
    const std::string file = fieldValue(rec->Fields, "file");
    if (!file.empty()) m.file = shownFolder + "/" + file;
    m.version = leadingNumber(fieldValue(rec->Fields, "version"), 1);
    std::string decision, by, date;
    if (RE2::PartialMatch(Piece(fieldValue(rec->Fields, "approval")), p.approval, &decision, &by, &date)) {
      m.approval = text::ToLowerUnicode(decision);
      m.by = by;
      m.date = date;
    }
    m.needsYou = m.approval == "pending";
    out.push_back(std::move(m));
  }
  // Review lines may stand anywhere in the file, before or after their mock line.
  for (const std::string& line : *lines) {
    std::string id, version, decision, by, date, reason;
    if (!RE2::PartialMatch(Piece(line), p.mockReview, &id, &version, &decision, &by, &date, &reason)) {
      continue;
    }
    for (MockView& m : out) {
      if (m.id != id) continue;
      m.history.push_back(MockReview{leadingNumber(version, 0), text::ToLowerUnicode(decision), by, date, reason});
    }
  }
  return out;
}

DecisionStatus decisionStatus(std::string_view statusText) {
  const Patterns& p = patterns();
  std::string_view t = text::TrimSpace(statusText);
  re2::StringPiece word;
  if (!p.statusWord.Match(Piece(t), 0, t.size(), RE2::ANCHOR_START, &word, 1)) word = re2::StringPiece();
  const std::string w = text::ToLowerUnicode(std::string_view(word.data(), word.size()));
  if (w == "decided") {
    std::string_view after = t.substr(word.size());
    re2::StringPiece day;
    if (!p.statusDate.Match(Piece(after), 0, after.size(), RE2::UNANCHORED, &day, 1)) day = re2::StringPiece();
    return {"decided", std::string(day.data(), day.size())};
  }
  if (w == "dropped") return {"dropped", ""};
  return {"open", ""};
}

std::vector<DecisionView> readRaisedDecisions(const std::string& projectDir, std::string_view /*topicID*/,
                                              const std::string& topicDir) {
  std::vector<DecisionView> out;
  const std::string path = topicDir + "/understanding.md";
  auto lines = records::readLines(path);
  if (!lines) return out;
  auto section = records::sectionLines(*lines, "decisions raised");
  if (!section) return out;
  const std::string source = relativeTo(projectDir, path);
  for (const std::string& line : *section) {
    std::string id, rest;
    if (!RE2::PartialMatch(Piece(line), patterns().decisionLine, &id, &rest)) continue;
    records::FieldList f = records::splitFields(rest);
    DecisionView d;
    d.id = id;
    d.question = f.head;
    d.recommendation = fieldValue(f.fields, "recommendation");
    d.owner = fieldValue(f.fields, "owner");
    d.answer = fieldValue(f.fields, "decision");
    d.findings = splitList(fieldValue(f.fields, "findings"), ",");
    DecisionStatus s = decisionStatus(fieldValue(f.fields, "status"));
    d.status = s.status;
    d.date = s.day;
    d.source = source;
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<LandscapeView> readLandscape(const std::string& path) {
  auto lines = records::readLines(path);
  if (!lines) return std::nullopt;
  const Patterns& p = patterns();
  LandscapeView v;
  if (auto q = records::sectionLines(*lines, "question being compared")) v.question = joinText(*q);

  if (auto options = records::sectionLines(*lines, "options")) {
    for (const auto& row : tableRows(*options).rows) {
      std::string id, name;
      const std::string first = row.empty() ? std::string() : row[0];
      if (!RE2::FullMatch(Piece(first), p.optionCell, &id, &name)) continue;
      LandscapeOpt o;
      o.id = id;
      o.name = name;
      if (row.size() > 1) o.kind = row[1];
      if (row.size() > 2) o.who = row[2];
      if (row.size() > 3) o.findings = records::FindingRefs(row[3]);
      v.options.push_back(std::move(o));
    }
  }

  if (auto dims = records::sectionLines(*lines, "dimensions")) {
    for (const std::string& line : *dims) {
      std::string_view t = text::TrimSpace(line);
      if (t.substr(0, 2) != "- ") continue;
      std::string_view rest = t.substr(2);
      const size_t colon = rest.find(':');
      std::string_view before = colon == std::string_view::npos ? rest : rest.substr(0, colon);
      std::string id, name;
      if (!RE2::FullMatch(Piece(text::TrimSpace(before)), p.dimCell, &id, &name)) continue;
      LandscapeDim d{id, name, ""};
      if (colon != std::string_view::npos) d.why = std::string(text::TrimSpace(rest.substr(colon + 1)));
      v.dimensions.push_back(std::move(d));
    }
  }

  if (auto comparison = records::sectionLines(*lines, "comparison")) {
    TableRowsResult table = tableRows(*comparison);
    for (const auto& row : table.rows) {
      std::string option, name;
      if (row.empty() || !RE2::FullMatch(Piece(row[0]), p.optionCell, &option, &name)) continue;
      LandscapeRow r{option, name, {}};
      for (size_t col = 1; col < table.heading.size(); col++) {
        LandscapeCell c;
        std::string dim, dimName;
        c.dimension = RE2::FullMatch(Piece(table.heading[col]), p.dimCell, &dim, &dimName) ? dim
                                                                                            : table.heading[col];
        const std::string cell = col < row.size() ? row[col] : std::string();
        c.findings = records::FindingRefs(cell);
        c.value = withoutRefs(cell, c.findings);
        r.cells.push_back(std::move(c));
      }
      v.rows.push_back(std::move(r));
    }
  }

  v.unknowns = unknowns(*lines);
  return v;
}

}  // namespace vexa::companion::specify
