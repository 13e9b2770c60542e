// Concept files, visual blocks and the story's concept figures.
#include "internal/records/concepts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/grammar.h"

namespace vexa::records {
namespace {

// One entry of a folder listing, judged without following a link.
struct DirEntry {
  std::string name;
  bool folder = false;  // a real folder, never a link to one
  bool file = false;    // a regular file, or a link to one
  bool link = false;
};

// The entries of `dir` in byte order of their names; an unreadable folder lists nothing.
std::vector<DirEntry> listFolder(const std::string& dir) {
  std::vector<DirEntry> entries;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return entries;
  const int fd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DirEntry entry{name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)};
    if (S_ISLNK(st.st_mode)) {
      entry.link = true;
      struct stat target {};
      entry.file = ::fstatat(fd, name.c_str(), &target, 0) == 0 && S_ISREG(target.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// What one kind of visual takes: its line keys, each with a count range and the words its
// field may hold (`anyField` when the field is not tested; an empty list forbids any field).
struct VisualKey {
  const char* key;
  int min;
  int max;
  bool anyField;
  std::vector<std::string> words;
};
struct VisualKind {
  const char* kind;
  std::vector<VisualKey> keys;  // in byte order of the key
};

const std::vector<VisualKind>& visualKinds() {
  static const std::vector<VisualKind> kinds = {
      {"relationship", {{"focus", 1, 1, false, {}}, {"link", 1, 4, true, {}}}},
      {"flow", {{"step", 2, 4, true, {}}}},
      {"state", {{"move", 1, 4, true, {}}, {"state", 2, 4, false, {"focus", "end"}}}},
      {"comparison", {{"after", 1, 4, false, {"new"}}, {"before", 1, 4, false, {"dropped"}}}},
      {"timeline", {{"point", 2, 6, false, {"done", "now", "next"}}}},
  };
  return kinds;
}

bool isAccent(const VisualLine& line) {
  if (line.Key == "focus") return true;
  std::string field = text::ToLowerUnicode(line.Field);
  return field == "focus" || field == "new" || field == "now";
}

// Reads one folder's concept set; nothing when its concepts.md cannot be read.
std::optional<ConceptSet> visitConcepts(const std::string& folder, const std::string& topic) {
  auto lines = readLines(folder + "/concepts.md");
  if (!lines) return std::nullopt;
  auto topicLines = readLines(folder + "/topic.md");
  TopicHeader header = readTopicHeader(topicLines ? *topicLines : *lines);
  ConceptSet set;
  set.Topic = topic;
  set.Scope = header.Scope.empty() || topic.empty() ? "project" : header.Scope;
  set.Status = header.Status.empty() ? "settled" : header.Status;
  if (topic.empty()) {
    set.Shared = parseConceptRefs(*lines);
  } else {
    set.Code = header.Code;
  }
  set.Concepts = parseConcepts(*lines);
  return set;
}

// `root` is the project folder with its links resolved; a page that is a link is read only
// when it leads to a file inside it.
void walkStory(const std::string& root, const std::string& dir, const std::string& rel,
               std::map<std::string, std::string>& pages) {
  for (const DirEntry& e : listFolder(dir)) {
    std::string path = dir + "/" + e.name;
    std::string relPath = rel + "/" + e.name;
    if (e.folder) {
      walkStory(root, path, relPath, pages);
      continue;
    }
    if (!e.file) continue;
    std::size_t dot = e.name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : text::ToLower(e.name.substr(dot));
    if (ext != ".html" && ext != ".htm") continue;
    if (e.link) {
      auto real = fsutil::ResolveLinks(path);
      if (!real.ok() || !fsutil::Within(root, *real)) continue;
      path = *real;
    }
    auto content = fsutil::ReadFile(path);
    if (!content.ok()) continue;
    std::string page = std::move(*content);
    RE2::GlobalReplace(&page, grammar().htmlComment, "");
    pages[relPath] = std::move(page);
  }
}

}  // namespace

std::vector<ConceptSet> ReadConceptSets(const std::string& root) {
  std::vector<ConceptSet> sets;
  const std::string discovery = root + "/discovery";
  if (auto set = visitConcepts(discovery, "")) sets.push_back(std::move(*set));
  for (const DirEntry& e : listFolder(discovery)) {
    if (!e.folder) continue;
    if (auto set = visitConcepts(discovery + "/" + e.name, e.name)) {
      sets.push_back(std::move(*set));
    }
  }
  return sets;
}

std::vector<Concept> parseConcepts(const Lines& lines) {
  const Grammar& g = grammar();
  std::vector<Concept> concepts;
  std::optional<Concept> current;
  bool inBlock = false, seenBlock = false, skipBlock = false;
  Lines block;
  auto close = [&] {
    if (!current) return;
    const std::vector<Finding>& fs = current->Findings;
    current->Confirmed = !fs.empty() && std::all_of(fs.begin(), fs.end(), [](const Finding& f) {
      return !f.Malformed && f.Status == "confirmed";
    });
    concepts.push_back(std::move(*current));
    current.reset();
  };
  for (const std::string& line : lines) {
    re2::StringPiece sp = Piece(line);
    if (inBlock) {
      if (!RE2::PartialMatch(sp, g.fenceClose)) {
        block.push_back(line);
        continue;
      }
      inBlock = false;
      if (!skipBlock) {
        ParsedVisual parsed = parseVisual(block);
        current->Visual = std::move(parsed.visual);
        for (std::string& p : parsed.problems) current->Problems.push_back(std::move(p));
      }
      continue;
    }
    std::string id, name;
    if (RE2::PartialMatch(sp, g.conceptHeading, &id, &name)) {
      close();
      current = Concept{};
      current->ID = id;
      current->Name = name;
      seenBlock = skipBlock = false;
      continue;
    }
    if (RE2::PartialMatch(sp, g.anyHeading)) {
      close();
      continue;
    }
    if (!current) continue;
    if (RE2::PartialMatch(sp, g.fenceVisual)) {
      inBlock = true;
      block.clear();
      if (seenBlock) {
        current->Problems.push_back("more than one visual block");
        skipBlock = true;
      } else {
        seenBlock = true;
        skipBlock = false;
        current->Visual = records::Visual{};
      }
      continue;
    }
    if (auto finding = parseFindingLine(line)) {
      current->Findings.push_back(std::move(*finding));
      continue;
    }
    std::string label, factText;
    if (RE2::PartialMatch(sp, g.conceptFact, &label, &factText)) {
      current->Facts.push_back(ConceptFact{label, factText});
    }
  }
  if (inBlock && current) current->Problems.push_back("the visual block is not closed");
  close();
  return concepts;
}

std::vector<ConceptRef> parseConceptRefs(const Lines& lines) {
  std::vector<ConceptRef> refs;
  for (const std::string& line : lines) {
    std::string code, id;
    if (RE2::PartialMatch(Piece(line), grammar().conceptRef, &code, &id)) {
      refs.push_back(ConceptRef{code, id});
    }
  }
  return refs;
}

ParsedVisual parseVisual(const Lines& lines) {
  ParsedVisual out;
  Visual& v = out.visual;
  std::vector<std::string>& problems = out.problems;
  for (const std::string& raw : lines) {
    std::string_view line = text::TrimSpace(raw);
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    std::string key = colon == std::string_view::npos ? "" : TrimLower(line.substr(0, colon));
    if (key.empty()) {
      problems.push_back(Sprintf("line %q is not `key: value`", line));
      continue;
    }
    std::string_view rest = line.substr(colon + 1);
    std::size_t bar = rest.find('|');
    std::string value = Trim(rest.substr(0, bar));
    std::string field = bar == std::string_view::npos ? "" : Trim(rest.substr(bar + 1));
    if (value.empty()) {
      problems.push_back(Sprintf("%s has an empty value", key));
    } else if (key == "kind") {
      v.Kind = text::ToLowerUnicode(value);
    } else if (key == "title") {
      v.Title = value;
    } else {
      v.Lines.push_back(VisualLine{key, value, field});
    }
  }
  if (v.Kind.empty()) {
    problems.push_back("no kind line");
    return out;
  }
  const std::vector<VisualKind>& kinds = visualKinds();
  auto kind = std::find_if(kinds.begin(), kinds.end(),
                           [&](const VisualKind& k) { return v.Kind == k.kind; });
  if (kind == kinds.end()) {
    problems.push_back(Sprintf(
        "kind %q is not relationship, flow, state, comparison or timeline", v.Kind));
    return out;
  }
  if (v.Title.empty()) {
    problems.push_back("no title line");
  } else if (std::size_t n = text::RuneCount(v.Title); n > 60) {
    problems.push_back(Sprintf("the title is %d characters, keep it to 60", n));
  }
  std::map<std::string, int> counts;
  for (const VisualLine& line : v.Lines) {
    auto key = std::find_if(kind->keys.begin(), kind->keys.end(),
                            [&](const VisualKey& k) { return line.Key == k.key; });
    if (key == kind->keys.end()) {
      problems.push_back(Sprintf("%s is not a line a %s visual takes", line.Key, v.Kind));
      continue;
    }
    ++counts[line.Key];
    if (key->anyField || line.Field.empty()) continue;
    std::string field = text::ToLowerUnicode(line.Field);
    if (std::find(key->words.begin(), key->words.end(), field) == key->words.end()) {
      problems.push_back(Sprintf("%s %q has %q, which is not one of %s", line.Key, line.Value,
                                 line.Field, text::Join(key->words, ", ")));
    }
  }
  for (const VisualKey& key : kind->keys) {
    int count = counts[key.key];
    if (count < key.min || count > key.max) {
      problems.push_back(Sprintf("%d %s line(s), a %s visual takes %s", count, key.key, v.Kind,
                                 countRange(key.min, key.max)));
    }
  }
  if (v.Kind == "state") {
    for (std::string& p : checkMoves(v)) problems.push_back(std::move(p));
  }
  if (v.Kind == "timeline") {
    auto now = std::count_if(v.Lines.begin(), v.Lines.end(), [](const VisualLine& l) {
      return text::ToLowerUnicode(l.Field) == "now";
    });
    if (now >= 2) problems.push_back(Sprintf("%d points are marked now, at most one is", now));
  }
  auto accented = std::count_if(v.Lines.begin(), v.Lines.end(), isAccent);
  if (accented >= 3) {
    problems.push_back(
        Sprintf("%d accented lines (focus, new, now), a visual carries at most two", accented));
  }
  return out;
}

std::vector<std::string> checkMoves(const Visual& visual) {
  std::vector<std::string> problems;
  std::map<std::string, int> number;
  std::set<std::string> seen;
  for (const VisualLine& line : visual.Lines) {
    if (line.Key != "state") continue;
    std::string state = TrimLower(line.Value);
    number[state] = static_cast<int>(seen.size());
    seen.insert(state);
  }
  int returns = 0;
  for (const VisualLine& line : visual.Lines) {
    if (line.Key != "move") continue;
    std::string from, to;
    if (!RE2::PartialMatch(Piece(line.Value), grammar().move, &from, &to)) {
      problems.push_back(Sprintf("move %q needs the form `<from> -> <to>`", line.Value));
      continue;
    }
    auto f = number.find(TrimLower(from));
    auto t = number.find(TrimLower(to));
    if (f == number.end() || t == number.end()) {
      problems.push_back(Sprintf("move %q names a state the visual does not list", line.Value));
      continue;
    }
    if (t->second != f->second + 1) ++returns;
  }
  if (returns > 1) {
    problems.push_back(Sprintf(
        "%d moves do not go to the next state; the template draws one return move", returns));
  }
  return problems;
}

std::string countRange(int min, int max) {
  if (min == max) return Sprintf("exactly %d", min);
  return Sprintf("%d to %d", min, max);
}

std::optional<std::map<std::string, std::string>> storyPages(const std::string& root) {
  const std::string story = root + "/docs/story";
  if (!fsutil::IsDir(story)) return std::nullopt;
  std::map<std::string, std::string> pages;
  // The walk stays inside the project: it never follows a folder link, neither docs nor the
  // story folder included, and reads a linked page only when the link stays inside.
  auto real = fsutil::ResolveLinks(root);
  if (!real.ok() || !fsutil::OpenBeneath(*real, {"docs", "story"}, false).ok()) return pages;
  walkStory(*real, *real + "/docs/story", "docs/story", pages);
  return pages;
}

std::vector<std::string> StoryFigures(std::string_view html) {
  return DistinctMatches(grammar().storyFigure, html);
}

}  // namespace vexa::records
