// Note, material, mock, wish and start lines.
#include "internal/records/inputs.h"

#include <algorithm>

#include "internal/fsutil/fsutil.h"
#include "internal/records/grammar.h"

namespace vexa::records {
namespace {

std::optional<RecordLine> parseRecordLine(const RE2& re, std::string_view line) {
  std::string id, rest;
  if (!RE2::PartialMatch(Piece(line), re, &id, &rest)) return std::nullopt;
  FieldList f = splitFields(rest);
  return RecordLine{id, f.head, f.fields};
}

std::string fieldOf(const Fields& fields, const char* label) {
  auto it = fields.find(label);
  return it == fields.end() ? std::string() : it->second;
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The comma-separated pieces of `value`, trimmed (and lower-cased when asked), empty ones left
// out.
std::vector<std::string> commaList(std::string_view value, bool lower) {
  std::vector<std::string> out;
  for (const std::string& piece : text::Split(value, ",")) {
    std::string p = lower ? TrimLower(piece) : Trim(piece);
    if (!p.empty()) out.push_back(std::move(p));
  }
  return out;
}

// The folder part of a cleaned path, cleaned: "a/b" gives "a", "a" gives ".", "/a" gives "/".
std::string parentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return fsutil::CleanPath(path.substr(0, slash));
}

}  // namespace

std::optional<RecordLine> ParseNoteLine(std::string_view line) {
  return parseRecordLine(grammar().noteLine, line);
}

std::optional<RecordLine> ParseMockLine(std::string_view line) {
  return parseRecordLine(grammar().mockLine, line);
}

std::optional<WantedRecord> ParseWantedLine(std::string_view line) {
  auto r = parseRecordLine(grammar().wantedLine, line);
  if (!r) return std::nullopt;
  return WantedRecord{std::move(r->ID), std::move(r->Text), std::move(r->Fields)};
}

std::vector<std::string> WantedRecord::Settles() const {
  return commaList(fieldOf(Fields, "settles"), false);
}

const std::vector<std::string>& MaterialKinds() {
  static const std::vector<std::string> kinds = {
      "file", "link", "codebase", "database", "competitor", "inspiration", "person"};
  return kinds;
}

const std::vector<std::string>& MaterialFeeds() {
  static const std::vector<std::string> feeds = {"research", "concepts", "landscape", "system"};
  return feeds;
}

const std::vector<std::string>& MaterialStatuses() {
  static const std::vector<std::string> statuses = {"not-read", "read", "unreachable"};
  return statuses;
}

std::vector<std::string> MaterialRecord::Feeds() const {
  std::vector<std::string> feeds = commaList(fieldOf(Fields, "feeds"), true);
  if (!feeds.empty()) return feeds;
  std::string kind = text::ToLowerUnicode(fieldOf(Fields, "kind"));
  if (kind == "file" || kind == "link") return {"research", "concepts"};
  if (kind == "person") return {"research"};
  if (kind == "codebase" || kind == "database") return {"system"};
  if (kind == "competitor" || kind == "inspiration") return {"landscape"};
  return {};
}

std::optional<MaterialRecord> ParseMaterialLine(std::string_view line) {
  auto r = parseRecordLine(grammar().materialLine, line);
  if (!r) return std::nullopt;
  MaterialRecord m{std::move(r->ID), std::move(r->Text), std::move(r->Fields), ""};
  std::string kind = text::ToLowerUnicode(fieldOf(m.Fields, "kind"));
  std::string status = text::ToLowerUnicode(fieldOf(m.Fields, "status"));
  if (status.empty()) status = "not-read";
  std::string location = fieldOf(m.Fields, "location");
  std::vector<std::string> feeds = m.Feeds();
  if (m.Name.empty()) {
    m.Problem = "the record has no name";
  } else if (!contains(MaterialKinds(), kind)) {
    m.Problem = "kind must be one of " + text::Join(MaterialKinds(), ", ");
  } else if (!contains(MaterialStatuses(), status)) {
    m.Problem = "status must be one of " + text::Join(MaterialStatuses(), ", ");
  } else if (location.empty() &&
             (kind == "file" || kind == "link" || kind == "codebase" || kind == "database")) {
    m.Problem = "a " + kind + " needs a location";
  } else if (kind == "database" && !EnvironmentName(location)) {
    m.Problem = "a database's location is the name of the environment variable that holds its "
                "address";
  } else if (std::any_of(feeds.begin(), feeds.end(),
                         [](const std::string& f) { return !contains(MaterialFeeds(), f); })) {
    m.Problem = "feeds must name " + text::Join(MaterialFeeds(), ", ");
  }
  return m;
}

bool LooksLikeAddress(std::string_view s) {
  return s.find("://") != std::string_view::npos || s.find('@') != std::string_view::npos ||
         (s.find(';') != std::string_view::npos && s.find('=') != std::string_view::npos) ||
         text::ToLowerUnicode(s).find("password") != std::string::npos;
}

bool EnvironmentName(std::string_view s) {
  return RE2::PartialMatch(Piece(s), grammar().envName) && !LooksLikeAddress(s);
}

std::vector<std::string> MaterialRefs(std::string_view input) {
  return DistinctMatches(grammar().materialRef, input);
}

bool IsMaterialsFolder(std::string_view root, std::string_view path) {
  std::string clean = fsutil::CleanPath(path);
  std::size_t slash = clean.rfind('/');
  std::string last = slash == std::string::npos ? clean : clean.substr(slash + 1);
  if (last != "materials") return false;
  return parentOf(parentOf(clean)) == fsutil::CleanPath(root);
}

std::string StartLine(const StartRecord& s) {
  std::vector<std::string> parts;
  if (!s.Scan.empty()) parts.push_back("scan: " + s.Scan);
  if (s.Probes) {
    parts.push_back("probes: " + (s.Probes->empty() ? std::string("none")
                                                     : text::Join(*s.Probes, ", ")));
  }
  if (!s.Web.empty()) {
    parts.push_back("web: " + s.Web);
    if (!s.WebOn.empty()) parts.push_back("web-on: " + s.WebOn);
  }
  if (s.Scan == "skipped") {
    if (!s.SkippedBy.empty()) parts.push_back("skipped-by: " + s.SkippedBy);
    if (!s.SkippedOn.empty()) parts.push_back("skipped-on: " + s.SkippedOn);
  }
  if (parts.empty()) return "";
  return "**Choices**: " + text::Join(parts, " | ");
}

bool IsChoicesLine(std::string_view line) {
  return text::TrimSpace(line).rfind("**Choices**:", 0) == 0;
}

StartRecord ReadStart(const Lines& lines) {
  static constexpr std::string_view kMark = "**Choices**:";
  StartRecord s;
  for (const std::string& line : lines) {
    std::string_view trimmed = text::TrimSpace(line);
    if (trimmed.rfind("## ", 0) == 0) break;
    if (trimmed.rfind(kMark, 0) != 0) continue;
    for (const std::string& piece : text::Split(trimmed.substr(kMark.size()), "|")) {
      std::size_t colon = piece.find(':');
      if (colon == std::string::npos) continue;
      std::string key = TrimLower(std::string_view(piece).substr(0, colon));
      std::string value = Trim(std::string_view(piece).substr(colon + 1));
      if (key == "scan") {
        s.Scan = text::ToLowerUnicode(value);
      } else if (key == "web") {
        s.Web = text::ToLowerUnicode(value);
      } else if (key == "web-on") {
        s.WebOn = value;
      } else if (key == "skipped-by") {
        s.SkippedBy = value;
      } else if (key == "skipped-on") {
        s.SkippedOn = value;
      } else if (key == "probes") {
        s.Probes.emplace();
        for (std::string& p : commaList(value, false)) {
          if (p != "none") s.Probes->push_back(std::move(p));
        }
      }
    }
  }
  return s;
}

}  // namespace vexa::records
