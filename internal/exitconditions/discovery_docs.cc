// The discovery readers and spec documents: which files a project's discovery
// workspace and specs/ hold, the findings they define, header marks, and the parse and schema
// and evidence checks of one spec.md.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/discovery/runlog/record.h"
#include "internal/exitconditions/discovery_auditors.h"
#include "internal/exitconditions/patterns.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/lines.h"
#include "internal/specreq/specreq.h"

namespace vexa::exitconditions {

namespace discovery_impl {

namespace fs = std::filesystem;

struct Patterns {
  RE2 headerField{R"(^\s*(?:[-*]\s+)?\*\*([^*:]+?)\s*(?::\s*\*\*|\*\*\s*:)\s*(.*?)\s*$)", Latin1()};
  RE2 bullet{R"(^\s*[-*]\s+(.*)$)", Latin1()};
  RE2 heading{R"(^\s*#{2,4}\s+(.*?)\s*$)", Latin1()};
  RE2 tableRow{R"(^\s*\|(.+)\|\s*$)", Latin1()};
  RE2 ruleRef{R"(\b((?:FR|SC)-\d+)\b)", Latin1()};
  RE2 obligation{R"(\b(MUST|SHALL|SHOULD|MAY)\b)", Latin1()};

  bool ok() const {
    return headerField.ok() && bullet.ok() && heading.ok() && tableRow.ok() && ruleRef.ok() &&
           obligation.ok();
  }
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

re2::StringPiece Piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

bool isRealDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file that may be read: not a folder, and a link only when it ends inside the project.
bool readableFile(const std::string& project, const std::string& path) {
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) != 0) return false;
  if (S_ISDIR(lst.st_mode)) return false;
  if (!S_ISLNK(lst.st_mode)) return true;
  if (!fsutil::IsFile(path)) return false;
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) return false;
  fs::path base = fs::canonical(project, ec);
  if (ec) return false;
  return fsutil::Within(base.string(), target.string());
}

// The folder entries of `dir` in name order; none when it cannot be listed.
std::vector<std::string> entryNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string joinParts(std::string base, const std::vector<std::string>& parts) {
  for (const auto& p : parts) base += "/" + p;
  return base;
}

// The lines of a file split at each LF with a CR left on its line; none when unreadable.
std::optional<records::Lines> rawLines(const std::string& path) {
  auto content = fsutil::ReadFile(path);
  if (!content.ok()) return std::nullopt;
  return text::Split(content.value(), "\n");
}

bool inSet(std::string_view word, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

}  // namespace discovery_impl

bool discoveryPatternsCompiled() { return discovery_impl::patterns().ok(); }

std::optional<std::string> bulletText(std::string_view line) {
  std::string rest;
  if (!RE2::FullMatch(discovery_impl::Piece(line), discovery_impl::patterns().bullet, &rest)) {
    return std::nullopt;
  }
  return rest;
}

bool hasDiscovery(const std::string& project) { return fsutil::IsDir(project + "/discovery"); }

std::vector<std::string> topicFiles(const std::string& project,
                                    const std::vector<std::string>& parts) {
  using namespace discovery_impl;
  std::vector<std::string> out;
  const std::string root = project + "/discovery";
  std::string top = joinParts(root, parts);
  if (readableFile(project, top)) out.push_back(top);
  for (const std::string& name : entryNames(root)) {
    std::string dir = root + "/" + name;
    if (!isRealDir(dir)) continue;
    std::string path = joinParts(dir, parts);
    if (readableFile(project, path)) out.push_back(path);
  }
  return out;
}

LoadedFindings loadFindings(const std::string& project) {
  using namespace discovery_impl;
  LoadedFindings out;
  std::vector<std::string> paths;
  std::error_code ec;
  const std::string root = project + "/discovery";
  if (!isRealDir(root) && !fsutil::IsDir(root)) return out;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string path = it->path().string();
    if (isRealDir(path)) continue;
    std::string name = it->path().filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || text::ToLower(name.substr(dot)) != ".md") continue;
    if (!readableFile(project, path)) continue;
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    auto lines = records::readLines(path);
    if (!lines) continue;
    for (const auto& line : *lines) {
      auto f = records::parseFindingLine(line);
      if (!f) continue;
      if (out.byID.count(f->ID) != 0) {
        out.duplicates.push_back(f->ID);
      } else {
        out.byID.emplace(f->ID, *f);
      }
    }
  }
  return out;
}

RungClaim rungProbe(std::string_view rung) {
  std::string r = text::ToLowerUnicode(text::TrimSpace(rung));
  if (!r.starts_with("exercised")) return {};
  std::vector<std::string> words;
  std::string cur;
  for (char c : r.substr(std::string_view("exercised").size())) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      cur += c;
    } else if (!cur.empty()) {
      words.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  size_t i = 0;
  if (!words.empty() && words[0] == "by") i = 1;
  RungClaim claim;
  claim.claimed = true;
  if (i < words.size()) claim.probe = words[i];
  return claim;
}

std::optional<std::map<std::string, std::string>> headerFields(std::string_view line) {
  using discovery_impl::patterns;
  using discovery_impl::Piece;
  std::map<std::string, std::string> fields;
  bool any = false;
  for (const std::string& piece : text::Split(line, "|")) {
    std::string key, value;
    if (!RE2::FullMatch(Piece(piece), patterns().headerField, &key, &value)) continue;
    std::string_view v = value;
    while (!v.empty() && (v.front() == '[' || v.front() == ']' || v.front() == ' ')) {
      v.remove_prefix(1);
    }
    while (!v.empty() && (v.back() == '[' || v.back() == ']' || v.back() == ' ')) {
      v.remove_suffix(1);
    }
    fields[text::ToLowerUnicode(key)] = std::string(text::TrimSpace(v));
    any = true;
  }
  if (!any) return std::nullopt;
  return fields;
}

std::string firstWord(std::string_view s) {
  std::string word;
  while (!s.empty()) {
    auto d = text::DecodeRune(s);
    bool part = d.rune == '-' || d.rune == '_' ||
                (d.rune != text::kRuneError && (text::IsLetter(d.rune) || text::IsDigit(d.rune)));
    if (part) {
      word.append(s.substr(0, d.size));
    } else if (!word.empty()) {
      break;
    }
    s.remove_prefix(d.size);
  }
  return word;
}

bool specMarked(const std::string& path, std::string_view key) {
  auto lines = records::readLines(path);
  if (!lines) return false;
  for (const auto& line : *lines) {
    auto fields = headerFields(line);
    if (!fields) continue;
    auto it = fields->find(std::string(key));
    if (it == fields->end()) continue;
    std::string w = text::ToLowerUnicode(firstWord(it->second));
    if (w == "yes" || w == "true") return true;
  }
  return false;
}

std::vector<std::string> markedSpecs(const std::string& project, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& path : findSpecs(project)) {
    if (specMarked(path, key)) out.push_back(path);
  }
  return out;
}

// ---- Specification documents ---------------------------------------------------------------

std::string specDoc::rel(const std::string& project) const {
  std::error_code ec;
  auto r = std::filesystem::relative(Path, project, ec);
  if (ec || r.empty()) return Path;
  return r.generic_string();
}

std::vector<std::string> findSpecs(const std::string& project) {
  using namespace discovery_impl;
  std::vector<std::string> out;
  const std::string root = project + "/specs";
  for (const std::string& name : entryNames(root)) {
    std::string dir = root + "/" + name;
    if (!isRealDir(dir)) continue;
    std::string path = dir + "/spec.md";
    if (fsutil::IsFile(path)) out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

specDoc parseSpec(const std::string& path) {
  using namespace discovery_impl;
  specDoc doc;
  doc.Path = path;
  auto read = rawLines(path);
  if (!read) return doc;
  const records::Lines& lines = *read;
  const Patterns& p = patterns();
  static constexpr std::string_view kMarker = "[NEEDS CLARIFICATION";
  bool inTrace = false;
  std::set<std::string> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string headingText;
    if (RE2::PartialMatch(Piece(line), p.heading, &headingText)) {
      inTrace = text::ToLowerUnicode(headingText).find("traceability") != std::string::npos;
      continue;
    }
    for (size_t at = line.find(kMarker); at != std::string::npos;
         at = line.find(kMarker, at + kMarker.size())) {
      ++doc.Markers;
    }
    if (inTrace) {
      std::string inner;
      if (!RE2::PartialMatch(Piece(line), p.tableRow, &inner)) continue;
      auto cells = records::splitRow(inner);
      std::string id;
      if (cells.size() >= 3 && RE2::PartialMatch(Piece(cells[0]), p.ruleRef, &id)) {
        doc.Trace[id] = traceRow{cells[1], cells[2], static_cast<int>(i) + 1};
      }
      continue;
    }
    if (auto rule = specreq::RuleAt(lines, i)) {
      if (!seen.insert(rule->ID).second) doc.Duplicates.push_back(rule->ID);
      specRule r;
      r.ID = rule->ID;
      r.Line = static_cast<int>(i) + 1;
      std::string annot(text::TrimSpace(rule->Annotation));
      if (!annot.empty()) {
        for (const std::string& raw : text::Split(annot, ",")) {
          std::string piece = text::ToLowerUnicode(text::TrimSpace(raw));
          std::string key = piece, value;
          if (auto colon = piece.find(':'); colon != std::string::npos) {
            key = std::string(text::TrimSpace(std::string_view(piece).substr(0, colon)));
            value = std::string(text::TrimSpace(std::string_view(piece).substr(colon + 1)));
          }
          if (inSet(key, {"decided", "constrained", "observed"})) {
            r.Provenance = key;
          } else if (inSet(key, {"inspected", "documented", "exercised"})) {
            r.Evidence = key;
            r.Probe = value;
          } else if (!key.empty()) {
            doc.BadAnnot.push_back(Sprintf("%s: unknown annotation %q", r.ID, key));
          }
        }
      }
      doc.Rules.push_back(std::move(r));
      continue;
    }
    std::string_view trimmed = text::TrimSpace(line);
    if (trimmed.starts_with("-") && RE2::PartialMatch(Piece(line), p.obligation) &&
        line.find(kMarker) == std::string::npos &&
        !RE2::PartialMatch(Piece(specreq::ItemText(lines, i)), p.ruleRef)) {
      doc.Unidentified.push_back(static_cast<int>(i) + 1);
    }
  }
  return doc;
}

std::vector<std::string> schemaViolations(const specDoc& doc, const std::string& project) {
  std::vector<std::string> out;
  const std::string name = doc.rel(project);
  for (const auto& id : doc.Duplicates) out.push_back(name + ": " + id + " is used more than once");
  for (int line : doc.Unidentified) {
    out.push_back(Sprintf("%s:%d: requirement has no identifier", name, line));
  }
  for (const auto& bad : doc.BadAnnot) out.push_back(bad);
  std::set<std::string> ruleIDs;
  for (const auto& r : doc.Rules) {
    ruleIDs.insert(r.ID);
    auto it = doc.Trace.find(r.ID);
    if (it == doc.Trace.end()) {
      out.push_back(name + ": " + r.ID + " is not in the traceability table");
    } else if (text::TrimSpace(it->second.Source).empty()) {
      out.push_back(name + ": " + r.ID + " traces to no source");
    } else if (text::TrimSpace(it->second.Test).empty()) {
      out.push_back(name + ": " + r.ID + " traces to no test");
    }
  }
  for (const auto& [id, row] : doc.Trace) {
    if (ruleIDs.count(id) == 0) {
      out.push_back(name + ": traceability names " + id + ", which is not a requirement");
    }
  }
  if (doc.Markers > 0) {
    out.push_back(Sprintf("%s: %d unresolved clarification marker(s)", name, doc.Markers));
  }
  return out;
}

RanProbes ranProbes(const std::string& project) {
  RanProbes out;
  auto rec = discovery::runlog::ReadRecord(project);
  if (!rec) return out;
  out.read = true;
  for (const auto& name : rec->selected) {
    if (rec->failed.count(name) == 0) out.names.insert(name);
  }
  return out;
}

std::vector<std::string> evidenceViolations(const specDoc& doc, const std::string& project) {
  std::vector<std::string> out;
  const std::string name = doc.rel(project);
  RanProbes ran = ranProbes(project);
  for (const auto& r : doc.Rules) {
    if (r.Provenance.empty() || r.Provenance == "decided") continue;
    if (r.Evidence.empty()) {
      out.push_back(Sprintf("%s: %s is %s but records no evidence", name, r.ID, r.Provenance));
    } else if (ran.read && !r.Probe.empty() && ran.names.count(r.Probe) == 0) {
      out.push_back(
          Sprintf("%s: %s claims %s by %q, which did not run", name, r.ID, r.Evidence, r.Probe));
    }
  }
  return out;
}

AuditAnswer report(const std::vector<std::string>& problems, const std::string& summary) {
  if (problems.empty()) return {std::string(kStatusGreen), summary};
  std::string detail;
  for (size_t i = 0; i < problems.size() && i < 3; ++i) {
    if (i > 0) detail += "; ";
    detail += problems[i];
  }
  if (problems.size() > 3) detail += Sprintf("; and %d more", static_cast<int>(problems.size() - 3));
  return {std::string(kStatusRed), detail};
}

AuditAnswer overSpecs(const std::string& project,
                      const std::function<void(const specDoc&, std::vector<std::string>&)>& check,
                      const std::function<std::string(int specs, int rules)>& summary) {
  auto specs = findSpecs(project);
  if (specs.empty()) return {std::string(kStatusOpen), "no specification found under specs/"};
  std::vector<std::string> problems;
  int rules = 0;
  for (const auto& path : specs) {
    specDoc doc = parseSpec(path);
    rules += static_cast<int>(doc.Rules.size());
    check(doc, problems);
  }
  return report(problems, summary(static_cast<int>(specs.size()), rules));
}

AuditAnswer auditSpecSchema(const std::string& project) {
  return overSpecs(
      project,
      [&](const specDoc& doc, std::vector<std::string>& problems) {
        auto found = schemaViolations(doc, project);
        problems.insert(problems.end(), found.begin(), found.end());
      },
      [](int specs, int) { return Sprintf("%d specification(s) well-formed", specs); });
}

AuditAnswer auditRuleEvidence(const std::string& project) {
  return overSpecs(
      project,
      [&](const specDoc& doc, std::vector<std::string>& problems) {
        auto found = evidenceViolations(doc, project);
        problems.insert(problems.end(), found.begin(), found.end());
      },
      [](int, int rules) { return Sprintf("%d requirement(s) account for their evidence", rules); });
}

// ---- The scope of one idea -------------------------------------------------------------------

std::string SpecScope::unreadable(const std::string& project) const {
  if (Idea.empty()) return "";
  if (Spec.empty()) return "idea " + Idea + " links no spec";
  const std::string dir = project + "/specs/" + Spec;
  if (!fsutil::IsDir(dir)) return "idea " + Idea + " links specs/" + Spec + ", which does not exist";
  if (!fsutil::IsFile(dir + "/spec.md")) {
    return "idea " + Idea + " links specs/" + Spec + ", which has no spec.md";
  }
  return "";
}

std::vector<std::string> SpecScope::specs(const std::string& project) const {
  if (Idea.empty()) return findSpecs(project);
  return {project + "/specs/" + Spec + "/spec.md"};
}

std::vector<std::string> SpecScope::marked(const std::string& project,
                                           std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& path : specs(project)) {
    if (specMarked(path, key)) out.push_back(path);
  }
  return out;
}

}  // namespace vexa::exitconditions
