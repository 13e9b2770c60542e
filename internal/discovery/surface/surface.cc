// The surface analysis: the adapter table, the Python, Go and Node rows, and the walk that
// hands each file to the rows that read it.
#include "internal/discovery/surface/surface.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/discovery/surface/adapters.h"
#include "internal/discovery/surface/patterns.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::surface {
namespace surface_impl {

// Larger files are not read; they are named in the unread-files gap instead.
constexpr int64_t kMaxRead = 2000000;

const RE2& Pat(int which) {
  static const RE2* const table[] = {
      // pythonRoutes
      new RE2(R"re(@\w+\.route\(\s*["']([^"']+)["'])re", PatternOptions()),
      new RE2(R"re(add_(?:org_)?resource\(\s*\w+\s*,\s*["']([^"']+)["'])re", PatternOptions()),
      new RE2(R"re(@\w+\.(?:get|post|put|patch|delete)\(\s*["']([^"']+)["'])re", PatternOptions()),
      // goRoutes
      new RE2(R"re((?:HandleFunc|Handle)\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(\.\s*(?:GET|POST|PUT|PATCH|DELETE|Get|Post|Put|Patch|Delete)\(\s*"(/[^"]*)")re",
              PatternOptions()),
      // nodeRoutes
      new RE2(R"re(\b(?:app|router|api)\s*\.\s*(?:get|post|put|patch|delete|all)\(\s*["'`]([^"'`]+))re",
              PatternOptions()),
      // pythonConfig, goConfig, nodeConfig
      new RE2(R"re(os\.environ(?:\.get)?[\(\[]\s*["']([A-Z][A-Z0-9_]{2,})["'])re", PatternOptions()),
      new RE2(R"re(os\.Getenv\(\s*"([A-Z][A-Z0-9_]{2,})")re", PatternOptions()),
      new RE2(R"re(process\.env\.([A-Z][A-Z0-9_]{2,}))re", PatternOptions()),
      // methodPrefix
      new RE2(R"re(^(?:GET|POST|PUT|PATCH|DELETE|HEAD|OPTIONS)\s+)re", PatternOptions()),
  };
  return *table[which];
}

enum : int {
  kPyRoute1 = 0, kPyRoute2, kPyRoute3, kGoRoute1, kGoRoute2, kNodeRoute,
  kPyConfig, kGoConfig, kNodeConfig, kMethodPrefix, kPatternCount
};

std::vector<Element> RouteElements(const std::string& rel, std::string_view text, const char* via,
                                   std::initializer_list<int> patterns) {
  std::vector<Element> out;
  for (int p : patterns) {
    EachMatch(Pat(p), text, [&](const Found& f) {
      std::string_view route = f.group[0];
      Found prefix;
      if (FirstMatch(Pat(kMethodPrefix), route, &prefix)) route.remove_prefix(prefix.whole.size());
      if (!route.empty() && route.front() == '/') {
        out.push_back(Element{"route", std::string(route), rel, LineAt(text, f.start), via});
      }
      return true;
    });
  }
  return out;
}

void ConfigElements(const std::string& rel, std::string_view text, const char* via, int pattern,
                    std::vector<Element>* out) {
  EachMatch(Pat(pattern), text, [&](const Found& f) {
    out->push_back(Element{"config", std::string(f.group[0]), rel, LineAt(text, f.start), via});
    return true;
  });
}

// Whether any source file under `root` bears one of `names` as its base name. The walk runs
// to its end, as every marker detection does.
bool MarkerDetect(const std::string& root, const std::vector<std::string>& names) {
  bool found = false;
  (void)model::WalkSource(root, [&](const std::string&, const model::FileInfo& info) {
    if (std::find(names.begin(), names.end(), info.name) != names.end()) found = true;
    return Result<void>();
  });
  return found;
}

std::function<bool(const std::string&)> Markers(std::vector<std::string> names) {
  return [names = std::move(names)](const std::string& root) { return MarkerDetect(root, names); };
}

}  // namespace surface_impl

std::vector<Element> extractPython(const std::string& rel, std::string_view text) {
  using namespace surface_impl;  // NOLINT: the row's patterns
  std::vector<Element> out = RouteElements(rel, text, "python", {kPyRoute1, kPyRoute2, kPyRoute3});
  ConfigElements(rel, text, "python", kPyConfig, &out);
  return out;
}

std::vector<Element> extractGo(const std::string& rel, std::string_view text) {
  using namespace surface_impl;  // NOLINT: the row's patterns
  std::vector<Element> out = RouteElements(rel, text, "go", {kGoRoute1, kGoRoute2});
  ConfigElements(rel, text, "go", kGoConfig, &out);
  return out;
}

std::vector<Element> extractNode(const std::string& rel, std::string_view text) {
  using namespace surface_impl;  // NOLINT: the row's patterns
  std::string ext = ExtOf(rel);
  std::vector<Element> out;
  if (ext == ".js" || ext == ".ts" || ext == ".mjs") out = RouteElements(rel, text, "node", {kNodeRoute});
  if (ext == ".js" || ext == ".ts") ConfigElements(rel, text, "node", kNodeConfig, &out);
  for (Element& e : nextRoute(rel)) out.push_back(std::move(e));
  return out;
}

std::vector<Element> nextRoute(const std::string& rel) {
  std::string ext = ExtOf(rel);
  if (ext != ".ts" && ext != ".js" && ext != ".tsx" && ext != ".jsx") return {};
  size_t api = rel.find("/api/");
  if (api == std::string::npos) return {};
  std::string_view before = std::string_view(rel).substr(0, api);
  bool under = before.ends_with("/pages") || before.ends_with("/app") ||
               before == "pages" || before == "app";
  if (!under) return {};
  std::string rest = rel.substr(api + 5);
  if (rest.ends_with(ext)) rest.resize(rest.size() - ext.size());
  std::string route = "/api/" + rest;
  if (route.ends_with("/route")) route.resize(route.size() - 6);
  if (route.ends_with("/index")) route.resize(route.size() - 6);
  return {Element{"route", model::NormalizeRoute(route), rel, 0, "node"}};
}

std::vector<const RE2*> SurfacePatterns() {
  std::vector<const RE2*> out;
  for (int i = 0; i < surface_impl::kPatternCount; ++i) out.push_back(&surface_impl::Pat(i));
  return out;
}

std::vector<Adapter> adapters() {
  using surface_impl::Markers;
  std::vector<Adapter> rows;
  rows.push_back({"python", Markers({"pyproject.toml", "requirements.txt", "setup.py"}), {".py"},
                  extractPython, true});
  rows.push_back({"go", Markers({"go.mod"}), {".go"}, extractGo, true});
  rows.push_back({"node", Markers({"package.json"}), {".js", ".ts", ".mjs", ".jsx", ".tsx"},
                  extractNode, true});
  rows.push_back({"dotnet", hasDotnetProject, {".cs", ".json"}, extractDotnet, true});
  rows.push_back({"java", Markers({"pom.xml", "build.gradle", "build.gradle.kts"}),
                  {".java", ".xml", ".properties", ".yml", ".yaml"}, extractJava, true});
  rows.push_back({"sql", nullptr,
                  {".sql", ".pks", ".pkb", ".pls", ".plsql", ".prc", ".fnc", ".trg", ".vw", ".xml",
                   ".yaml", ".yml"},
                  extractSQL, false});
  return rows;
}

Result<model::SurfaceResult> Surface(const std::string& root) {
  std::vector<Adapter> rows = adapters();
  std::map<std::string, std::vector<const Adapter*>> by_ext;
  for (const Adapter& row : rows) {
    for (const std::string& ext : row.exts) by_ext[ext].push_back(&row);
  }
  model::SurfaceResult result;
  std::set<std::string> ecosystems;
  std::set<std::pair<std::string, std::string>> seen;
  std::map<std::string, std::vector<std::string>> unread;
  Result<void> walked = model::walkSource(
      root, true, [&](const std::string& path, const model::FileInfo& info) -> Result<void> {
        std::string_view eco = model::markers(info.name);
        if (!eco.empty()) ecosystems.emplace(eco);
        auto it = by_ext.find(ExtOf(path));
        if (it == by_ext.end()) return {};
        std::string rel = model::RelativeSlash(root, path);
        std::string text;
        bool read = false;
        if (info.size <= surface_impl::kMaxRead) {
          auto content = fsutil::ReadFile(path);
          // A file that grew past the limit since it was examined is not read either.
          if (content.ok() && static_cast<int64_t>(content->size()) <= surface_impl::kMaxRead) {
            text = std::move(*content);
            read = true;
          }
        }
        for (const Adapter* row : it->second) {
          if (!read) {
            unread[row->ecosystem].push_back(rel);
            continue;
          }
          for (Element& e : row->extract(rel, text)) {
            if (e.kind == "gap") {
              result.gaps.push_back(e.via + ": " + e.name);
              continue;
            }
            e.name = std::string(text::TrimSpace(e.name));
            if (e.name.empty() || !seen.emplace(e.kind, e.name).second) continue;
            ++result.counts[e.kind];
            result.elements.push_back(std::move(e));
          }
        }
        return {};
      });
  if (!walked.ok()) return walked.error();
  result.ecosystems.assign(ecosystems.begin(), ecosystems.end());
  for (const auto& [eco, files] : unread) {
    result.gaps.push_back(Sprintf("%s: %d files not read (first: %s)", eco, files.size(), files[0]));
  }
  for (const Adapter& row : rows) {
    if (!row.routes) continue;
    bool has_route = std::any_of(result.elements.begin(), result.elements.end(), [&](const Element& e) {
      return e.kind == "route" && e.via == row.ecosystem;
    });
    if (!has_route && row.detect && row.detect(root)) result.gaps.push_back(row.ecosystem);
  }
  for (std::string& g : DotnetGaps(root)) result.gaps.push_back(std::move(g));
  for (const Adapter& row : rows) {
    if (row.ecosystem == "java" && row.detect && row.detect(root)) {
      for (std::string& g : JavaGaps(root)) result.gaps.push_back(std::move(g));
    }
  }
  std::sort(result.gaps.begin(), result.gaps.end());
  std::sort(result.ecosystems.begin(), result.ecosystems.end());
  model::SortElements(result.elements);
  return result;
}

Result<std::shared_ptr<const model::ProbeResult>> SurfaceProbe(const model::Environment& env) {
  if (env.source_root.empty()) return Error("no source to read the interface from");
  VEXA_TRY(model::SurfaceResult r, Surface(env.source_root));
  return std::shared_ptr<const model::ProbeResult>(std::make_shared<model::SurfaceResult>(std::move(r)));
}

}  // namespace vexa::discovery::surface
