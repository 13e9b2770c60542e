// Reading the Java source model and the questions asked of it.
#include "internal/companion/specify/design/sources.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "internal/base/error.h"
#include "internal/companion/specify/design/match.h"
#include "internal/companion/specify/design/patterns.h"
#include "internal/discovery/model/source.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::specify::design {
namespace {

using Pos = std::ptrdiff_t;

}  // namespace

Result<std::vector<std::string>> javaFiles(const std::string& root) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return SysError(errno, "lstat", root);
  }
  std::vector<std::string> out;
  discovery::model::TreeWalk walk;
  walk.stop_on_error = true;
  walk.other = [&out](const std::string& path, const std::string&) -> Result<void> {
    struct stat fst {};
    if (!path.ends_with(".java") || ::lstat(path.c_str(), &fst) != 0) return {};
    if (S_ISREG(fst.st_mode) && fst.st_size <= kMaxJavaFile) out.push_back(path);
    return {};
  };
  VEXA_CHECK(discovery::model::WalkTree(root, walk));
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::string> readJavaFile(const std::string& path) {
  // The file's own name is opened without following a link, so a file swapped for a link
  // after the walk is refused rather than read wherever it leads.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError(errno, "open", folder);
  const fsutil::DirFd dir(fd);
  VEXA_TRY(std::string content, fsutil::ReadRegularAt(dir.get(), path.substr(slash + 1),
                                                      static_cast<size_t>(kMaxJavaFile), path));
  // A file that grew past the bound since the walk is read no further than the bound.
  if (content.size() > static_cast<size_t>(kMaxJavaFile)) content.resize(static_cast<size_t>(kMaxJavaFile));
  return crlfToLF(content);
}

Result<javaSources> readJavaSources(const std::string& dir) {
  const Patterns& p = patterns();
  const std::string root = dir + "/src/main/java";
  VEXA_TRY(std::vector<std::string> files, javaFiles(root));
  javaSources m;
  for (const std::string& path : files) {
    VEXA_TRY(std::string content, readJavaFile(path));
    const std::string rel = discovery::model::RelativeSlash(root, path);
    m.rels.push_back(rel);
    m.text[rel] = stripComments(content);
  }
  std::sort(m.rels.begin(), m.rels.end());
  for (const std::string& rel : m.rels) {
    const std::string& t = m.text[rel];
    eachMatch(p.reDeclaration, t, [&](size_t, const auto& g) { m.declared.insert(str(g[1])); });
    eachMatch(p.reRecordHead, t, [&](size_t at, const auto& g) {
      const Pos open = static_cast<Pos>(at + g[0].size()) - 1;
      const Pos close = balanced(t, open, '(', ')');
      if (close < 0) return;
      m.records[str(g[1])][rel] =
          parseParams(std::string_view(t).substr(static_cast<size_t>(open) + 1,
                                                 static_cast<size_t>(close - open - 2)));
    });
    eachMatch(p.reEnumBody, t, [&](size_t, const auto& g) {
      std::vector<std::string> constants;
      for (const std::string& piece : splitTop(std::string_view(g[2].data(), g[2].size()))) {
        std::string_view c = trimSpace(piece);
        while (c.starts_with("@")) {
          const Pos end = std::min(annotationEnd(c, 0), static_cast<Pos>(c.size()));
          c = trimSpace(c.substr(static_cast<size_t>(end)));
        }
        re2::StringPiece name;
        if (RE2::PartialMatch(re2::StringPiece(c.data(), c.size()), p.reLeadingName, &name)) {
          constants.push_back(str(name));
        }
      }
      m.enums[str(g[1])][rel] = std::move(constants);
    });
  }
  return m;
}

std::string javaSources::fileOf(std::string_view cls) const {
  const std::string file = std::string(cls) + ".java";
  const std::string tail = "/" + file;
  for (const std::string& rel : rels) {
    if (rel == file || rel.ends_with(tail)) return rel;
  }
  return "";
}

std::map<std::string, Shape> javaSources::types(const std::vector<std::string>& roots,
                                                const std::string& context) const {
  const Patterns& p = patterns();
  std::map<std::string, Shape> out;
  std::vector<std::pair<std::string, std::string>> work;
  for (const std::string& r : roots) work.emplace_back(r, context);
  while (!work.empty()) {
    auto [name, ctx] = work.back();
    work.pop_back();
    if (out.count(name) != 0) continue;
    if (auto rec = records.find(name); rec != records.end()) {
      const std::string chosen = firstRel(rec->second, ctx);
      Shape shape;
      shape.fields = rec->second.at(chosen);
      for (const Field& f : shape.fields) {
        eachMatch(p.reCapitalised, f.type,
                  [&](size_t, const auto& g) { work.emplace_back(str(g[1]), chosen); });
      }
      out[name] = std::move(shape);
    } else if (auto en = enums.find(name); en != enums.end()) {
      Shape shape;
      shape.isEnum = true;
      shape.constants = en->second.at(firstRel(en->second, ctx));
      out[name] = std::move(shape);
    }
  }
  return out;
}

std::map<std::string, std::vector<std::string>> javaSources::callers(
    const std::string& component, const std::set<std::string>& components) const {
  std::map<std::string, std::vector<std::string>> out;
  const auto ref = bytePattern("\\b" + RE2::QuoteMeta(component) + "::(\\w+)");
  for (const std::string& rel : rels) {
    const std::string base = classOfFile(rel);
    if (base == component) continue;
    const std::string& t = text.at(rel);
    std::set<std::string> seen;
    std::vector<std::string> calling;
    bool callingKnown = false;
    eachMatch(*ref, t, [&](size_t, const auto& g) {
      const std::string method = str(g[1]);
      if (!seen.insert(method).second) return;
      if (!callingKnown) {
        callingKnown = true;
        if (components.count(base) != 0) {
          calling.push_back(base);
        } else {
          // A supporting class calls on behalf of every component that names it.
          const auto named = bytePattern("\\b" + RE2::QuoteMeta(base) + "\\b");
          for (const std::string& c : components) {
            const std::string f = fileOf(c);
            if (!f.empty() && RE2::PartialMatch(text.at(f), *named)) calling.push_back(c);
          }
        }
      }
      std::vector<std::string>& list = out[method];
      for (const std::string& c : calling) {
        if (c != component && std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
      }
    });
  }
  for (auto& [method, list] : out) std::sort(list.begin(), list.end());
  return out;
}

std::vector<EventRecord> javaSources::eventsOf(std::string_view cls) const {
  std::vector<EventRecord> out;
  const std::string f = fileOf(cls);
  if (f.empty()) return out;
  const std::string& t = text.at(f);
  eachMatch(patterns().reTypeName, t, [&](size_t at, const auto& g) {
    const Pos open = static_cast<Pos>(at + g[0].size()) - 1;
    const Pos close = balanced(t, open, '(', ')');
    if (close < 0) return;
    out.push_back({str(g[1]), str(g[2]),
                   parseParams(std::string_view(t).substr(static_cast<size_t>(open) + 1,
                                                          static_cast<size_t>(close - open - 2)))});
  });
  return out;
}

std::map<std::string, std::string> javaSources::allEvents() const {
  std::map<std::string, std::string> out;
  for (const std::string& rel : rels) {
    eachMatch(patterns().reTypeName, text.at(rel),
              [&](size_t, const auto& g) { out[str(g[1])] = str(g[2]); });
  }
  return out;
}

std::map<std::string, std::string> flatConf(std::string_view content) {
  auto trimQuotes = [](std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
  };
  std::map<std::string, std::string> out;
  std::vector<std::string> stack;
  const std::string t = crlfToLF(content);
  size_t start = 0;
  while (start <= t.size()) {
    size_t lf = t.find('\n', start);
    if (lf == std::string::npos) lf = t.size();
    const std::string_view line = trimSpace(std::string_view(t).substr(start, lf - start));
    start = lf + 1;
    if (line.starts_with("}")) {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (line.ends_with("{")) {
      std::string_view head = line.substr(0, line.size() - 1);
      head = head.substr(0, head.find('='));
      stack.emplace_back(trimQuotes(trimSpace(head)));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view value = trimSpace(line.substr(eq + 1));
    if (value.starts_with("${")) continue;
    const std::string key(trimQuotes(trimSpace(line.substr(0, eq))));
    std::string full;
    for (const std::string& s : stack) full += s + ".";
    full += key;
    out.emplace(full, std::string(trimQuotes(value)));
  }
  return out;
}

const std::set<std::string>& javaKeywords() {
  static const std::set<std::string> words = {"if",  "for",   "while", "switch", "catch", "return", "synchronized",
                                              "try", "new",   "super", "this",   "throw", "assert"};
  return words;
}

const std::set<std::string>& javaBuiltins() {
  static const std::set<std::string> names = {"Done", "String", "Boolean", "Integer", "Long", "Double", "Void"};
  return names;
}

const std::map<std::string, std::vector<std::string>>& relationKeys() {
  static const std::map<std::string, std::vector<std::string>> keys = {
      {"Event sourced entity", {"state", "events", "commands", "lifecycle", "example"}},
      {"Key value entity", {"state", "key", "commands", "lifecycle", "example"}},
      {"Workflow", {"state", "commands", "steps", "graph", "example"}},
      {"View", {"table", "row", "source", "updates", "ignored", "example"}},
      {"HTTP endpoint", {"acl", "routes", "example"}},
      {"MCP endpoint", {"acl", "tools", "example"}},
      {"Agent", {"method", "input", "output", "memory", "session", "onFailure", "tools", "example"}},
      {"Consumer", {"source", "handlers", "targetId", "example"}},
      {"Timed action",
       {"method", "inputType", "scheduler", "timer", "deadlineConfig", "schedule", "deadline", "calls", "results",
        "example"}},
  };
  return keys;
}

}  // namespace vexa::companion::specify::design
