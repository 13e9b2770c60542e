// The anatomy entry, the document's build with the rules of entities, workflows and views, the
// pruning of the overlay's diagrams and the staleness of the overlay.
#include "internal/companion/specify/design/anatomy.h"

#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/companion/specify/design/codegraph.h"
#include "internal/companion/specify/design/components.h"
#include "internal/companion/specify/design/javatext.h"
#include "internal/companion/specify/design/match.h"
#include "internal/companion/specify/design/patterns.h"
#include "internal/companion/specify/design/workflow.h"
#include "internal/discovery/model/source.h"
#include "internal/fsutil/fsutil.h"
#include "internal/process/git.h"

namespace vexa::companion::specify::design {
namespace {

using Json = nlohmann::json;

// An overlay larger than this is taken as none.
constexpr size_t kMaxOverlay = size_t{4} << 20;
// The configuration file is read no further than this.
constexpr size_t kMaxConf = size_t{1} << 20;
// An overlay nested deeper than this is taken as one that does not parse: deep nesting would
// exhaust the stack of whatever walks the document.
constexpr int kMaxOverlayDepth = 512;

struct AnatomyRes {
  std::unique_ptr<RE2> stateType =
      bytePattern(R"(\bextends\s+(?:EventSourcedEntity|KeyValueEntity|Workflow)<\s*(\w+(?:\.\w+)*))");
  std::unique_ptr<RE2> eventType =
      bytePattern(R"(\bextends\s+EventSourcedEntity<\s*\w+(?:\.\w+)*\s*,\s*(\w+(?:\.\w+)*)\s*>)");
  std::unique_ptr<RE2> rowType = bytePattern(R"(TableUpdater<\s*(\w+)\s*>)");
  std::unique_ptr<RE2> updaterClass = bytePattern(R"(class\s+(\w+)\s+extends\s+TableUpdater\s*<\s*(\w+)\s*>)");
  std::unique_ptr<RE2> query = bytePattern(
      R"re((?s)@Query\(\s*(?:"""(.*?)"""|"((?:\\.|[^"\\])*)")\s*\)\s*(?:(?:public|protected|private)\s+)?QueryEffect<([^\n(]+)>\s+(\w+)\s*\(([^)]*)\))re");
  std::unique_ptr<RE2> staleCommit = bytePattern(R"(^[0-9a-fA-F]{4,64}$)");
  std::unique_ptr<RE2> spaces = bytePattern(R"(\s+)");
};

const AnatomyRes& anatomyRes() {
  static const AnatomyRes* r = new AnatomyRes();
  return *r;
}

void capitalised(std::string_view text, std::vector<std::string>& seeds) {
  eachMatch(patterns().reCapitalised, text, [&](size_t, const auto& g) { seeds.push_back(str(g[1])); });
}

// Whether the JSON text nests arrays and objects deeper than `limit`, strings skipped.
bool nestsDeeper(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The overlay file's object, or none when it cannot be read or is no object.
std::optional<Json> readOverlay(const std::string& dir) {
  auto docs = fsutil::OpenBeneath(dir, {"docs"}, false);
  if (!docs.ok()) return std::nullopt;
  auto content = fsutil::ReadRegularAt(docs->get(), "components.json", kMaxOverlay, dir + "/docs/components.json");
  if (!content.ok() || content->size() > kMaxOverlay || nestsDeeper(*content, kMaxOverlayDepth)) return std::nullopt;
  Json doc = Json::parse(*content, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

std::string readConf(const std::string& dir) {
  auto folder = fsutil::OpenBeneath(dir, {"src", "main", "resources"}, false);
  if (!folder.ok()) return "";
  auto content = fsutil::ReadRegularAt(folder->get(), "application.conf", kMaxConf, "application.conf");
  if (!content.ok()) return "";
  std::string text = std::move(content).value();
  if (text.size() > kMaxConf) text.resize(kMaxConf);
  RE2::GlobalReplace(&text, patterns().reConfHash, "");
  return text;
}

// The overlay's value when it gives one, else the first match of the pattern; the document
// takes the match when it has no value of its own.
std::string setDefault(anatomyBuilder& b, Json& doc, const char* key, const RE2& re, std::string_view source) {
  std::string v = b.handString(key);
  if (auto g = firstMatch(re, source); !g.empty()) {
    if (v.empty()) v = str(g[1]);
    if (!doc.contains(key)) doc[key] = str(g[1]);
  }
  return v;
}

// Drops overlay commands whose method the component does not declare.
void declaredCommands(const anatomyBuilder& b, Json& doc) {
  if (!doc.contains("commands")) return;
  Json kept = Json::array();
  if (doc["commands"].is_array()) {
    for (const Json& c : doc["commands"]) {
      if (c.is_object() && b.hasMethod(b.comp.name, jsonText(c, "method"))) kept.push_back(c);
    }
  }
  doc["commands"] = std::move(kept);
}

void storeCommands(Json& doc, Json merged) {
  if (doc.contains("commands") || !merged.empty()) doc["commands"] = std::move(merged);
}

std::vector<std::string> entity(anatomyBuilder& b, Json& doc, const std::string& state, std::string_view source) {
  const std::string ev = setDefault(b, doc, "events", *anatomyRes().eventType, source);
  doc["eventList"] = eventList(b.src, ev);
  std::set<std::string> types;
  for (const Json& e : doc["eventList"]) types.insert(jsonText(e, "type"));
  declaredCommands(b, doc);
  storeCommands(doc, mergeCommands(codeCommands(b, nullptr), doc.contains("commands") ? doc["commands"] : Json()));
  if (doc.contains("commands")) {
    for (Json& c : doc["commands"]) {
      if (!c.is_object() || !c.contains("emits")) continue;
      Json kept = Json::array();
      if (c["emits"].is_array()) {
        for (const Json& e : c["emits"]) {
          if (e.is_string() && types.count(e.get<std::string>()) != 0) kept.push_back(e);
        }
      }
      c["emits"] = std::move(kept);
    }
  }
  if (doc.contains("lifecycle") && doc["lifecycle"].is_object()) doc["lifecycle"] = lifecycle(b, doc["lifecycle"], types);
  std::vector<std::string> seeds = {state};
  if (doc.contains("commands")) {
    for (const Json& c : doc["commands"]) {
      if (const std::string in = jsonText(c, "input"); !in.empty()) seeds.push_back(in);
    }
  }
  for (const Json& e : doc["eventList"]) {
    for (const Json& f : e["fields"]) capitalised(jsonText(f, "type"), seeds);
  }
  return seeds;
}

std::vector<std::string> keyValue(anatomyBuilder& b, Json& doc, const std::string& state) {
  declaredCommands(b, doc);
  storeCommands(doc, mergeCommands(codeCommands(b, nullptr), doc.contains("commands") ? doc["commands"] : Json()));
  std::vector<std::string> seeds = {state};
  std::set<std::string> allowed;
  if (doc.contains("commands")) {
    for (const Json& c : doc["commands"]) {
      allowed.insert(jsonText(c, "method"));
      if (const std::string in = jsonText(c, "input"); !in.empty()) seeds.push_back(in);
    }
  }
  if (doc.contains("lifecycle") && doc["lifecycle"].is_object()) doc["lifecycle"] = lifecycle(b, doc["lifecycle"], allowed);
  return seeds;
}

std::vector<std::string> workflow(anatomyBuilder& b, Json& doc, const std::string& state, std::string_view source,
                                  const std::string& file) {
  const std::vector<codeStep> steps = workflowSteps(source, b.comp.name);
  std::map<std::string, codeStep> byName;
  std::map<std::string, std::string> nameByMethod;
  std::set<std::string> names;
  for (const codeStep& s : steps) {
    byName.emplace(s.name, s);
    nameByMethod.emplace(s.method, s.name);
    names.insert(s.name);
  }
  auto [settings, perStep] = workflowSettings(source, steps);
  if (!settings.empty()) doc["settings"] = settings;
  auto finishStep = [&](Json& step, const std::string& name) {
    if (auto it = perStep.find(name); it != perStep.end()) {
      for (const auto& [k, v] : it->second.items()) step[k] = v;
    }
    if (auto it = byName.find(name); it != byName.end()) stepCode(b, file, it->second.method, step);
  };
  if (doc.contains("steps") && doc["steps"].is_array()) {
    std::set<std::string> removed;
    Json kept = Json::array();
    for (const Json& s : doc["steps"]) {
      if (!s.is_object()) continue;
      const std::string name = jsonText(s, "name");
      if (names.count(name) != 0) {
        kept.push_back(s);
      } else {
        removed.insert(name);
      }
    }
    for (Json& s : kept) {
      if (s.contains("calls")) s["calls"] = b.calls(s["calls"]);
      finishStep(s, jsonText(s, "name"));
    }
    doc["steps"] = std::move(kept);
    if (doc.contains("graph") && doc["graph"].is_object()) doc["graph"] = pruneGraph(doc["graph"], removed);
  } else {
    Json list = Json::array();
    for (const codeStep& s : steps) {
      Json step = {{"name", s.name}};
      finishStep(step, s.name);
      list.push_back(std::move(step));
    }
    doc["steps"] = std::move(list);
  }
  declaredCommands(b, doc);
  storeCommands(doc, mergeCommands(codeCommands(b, &nameByMethod), doc.contains("commands") ? doc["commands"] : Json()));
  if (doc.contains("commands")) {
    for (Json& c : doc["commands"]) {
      if (!c.is_object()) continue;
      for (const char* key : {"to", "orTo"}) {
        if (c.contains(key) && c[key].is_string() && names.count(c[key].get<std::string>()) == 0) c.erase(key);
      }
    }
  }
  if (!doc.contains("graph")) {
    if (auto graph = codeGraph(b, file, steps, doc.contains("commands") ? doc["commands"] : Json::array())) {
      doc["graph"] = std::move(*graph);
    }
  }
  filterExample(doc, "steps", "name", names);
  return {state};
}

std::string normalisedSQL(std::string sql) {
  std::string out;
  const std::string_view t = trimSpace(sql);
  size_t start = 0;
  while (start <= t.size()) {
    size_t lf = t.find('\n', start);
    if (lf == std::string_view::npos) lf = t.size();
    if (start != 0) out += "\n";
    out += trimSpace(t.substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

std::vector<std::string> view(anatomyBuilder& b, Json& doc, std::string_view source, const std::string& file) {
  Json queries = Json::array();
  eachMatch(*anatomyRes().query, source, [&](size_t, const auto& g) {
    std::string sql = matched(g[1]) && !g[1].empty() ? str(g[1]) : str(g[2]);
    std::string input = str(g[5]);
    RE2::GlobalReplace(&input, *anatomyRes().spaces, " ");
    queries.push_back({{"sql", normalisedSQL(sql)},
                       {"returns", str(g[3])},
                       {"method", str(g[4])},
                       {"input", std::string(trimSpace(input))}});
  });
  doc["queries"] = queries;
  const std::string row = setDefault(b, doc, "row", *anatomyRes().rowType, source);
  if (doc.contains("updates")) {
    Json kept = Json::array();
    if (doc["updates"].is_array()) {
      for (const Json& u : doc["updates"]) {
        if (u.is_object() && b.known(jsonText(u, "event"))) kept.push_back(u);
      }
    }
    doc["updates"] = std::move(kept);
  }
  if (doc.contains("ignored")) {
    Json kept = Json::array();
    if (doc["ignored"].is_array()) {
      for (const Json& e : doc["ignored"]) {
        if (e.is_string() && b.known(e.get<std::string>())) kept.push_back(e);
      }
    }
    doc["ignored"] = std::move(kept);
  }
  std::string updater;
  eachMatch(*anatomyRes().updaterClass, source, [&](size_t, const auto& g) {
    if (updater.empty() && str(g[2]) == row) updater = str(g[1]);
  });
  const Json events = consumedEvents(b, source, updater);
  codeLists got = codeUpdates(b, file, row, updater, doc.contains("updates") ? doc["updates"] : Json(), events);
  if (got.ok) {
    doc["updates"] = std::move(got.list);
    doc["ignored"] = std::move(got.ignored);
  }
  std::vector<std::string> seeds = {row};
  for (const Json& q : queries) {
    capitalised(jsonText(q, "returns"), seeds);
    for (const Field& f : parseParams(jsonText(q, "input"))) capitalised(f.type, seeds);
  }
  return seeds;
}

// Removes "calls" and "reads" lists that hold nothing from the records of the reach lists.
void pruneEmpty(Json& doc) {
  for (const char* key : {"routes", "tools", "steps", "handlers"}) {
    if (!doc.contains(key) || !doc[key].is_array()) continue;
    for (Json& e : doc[key]) {
      if (!e.is_object()) continue;
      for (const char* list : {"calls", "reads"}) {
        if (e.contains(list) && e[list].is_array() && e[list].empty()) e.erase(list);
      }
    }
  }
}

Json typesJson(const std::map<std::string, Shape>& shapes) {
  Json out = Json::object();
  for (const auto& [name, shape] : shapes) {
    if (shape.isEnum) {
      out[name] = {{"enum", shape.constants}};
      continue;
    }
    Json fields = Json::array();
    for (const Field& f : shape.fields) {
      Json field = {{"name", f.name}, {"type", f.type}};
      if (!f.desc.empty()) field["desc"] = f.desc;
      fields.push_back(std::move(field));
    }
    out[name] = {{"fields", std::move(fields)}};
  }
  return out;
}

// Ends the walk at the first newer file.
constexpr ErrorId kNewer{"newer source"};

bool newerSources(const std::string& dir) {
  struct stat overlay {};
  if (::stat((dir + "/docs/components.json").c_str(), &overlay) != 0) return false;
  discovery::model::TreeWalk walk;
  walk.other = [&overlay](const std::string& path, const std::string&) -> Result<void> {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const auto& a = st.st_mtim;
    const auto& o = overlay.st_mtim;
    if (a.tv_sec > o.tv_sec || (a.tv_sec == o.tv_sec && a.tv_nsec > o.tv_nsec)) return Error(kNewer);
    return {};
  };
  auto done = discovery::model::WalkTree(dir + "/src", walk);
  return !done.ok() && Is(done.error(), kNewer);
}

}  // namespace

Json lifecycle(const anatomyBuilder& b, const Json& diagram, const std::set<std::string>& allowed) {
  std::unordered_set<std::string> knownIds;
  for (const auto& [name, byFile] : b.src.enums) {
    for (const auto& [path, list] : byFile) knownIds.insert(list.begin(), list.end());
  }
  std::unordered_set<std::string> removed;
  Json nodes = Json::array(), edges = Json::array();
  if (diagram.contains("nodes") && diagram["nodes"].is_array()) {
    for (const Json& n : diagram["nodes"]) {
      if (!n.is_object()) continue;
      const std::string type = jsonText(n, "type");
      const std::string id = jsonText(n, "id");
      if (type == "stub" || type == "dot" || knownIds.count(id) != 0) {
        nodes.push_back(n);
      } else {
        removed.insert(id);
      }
    }
  }
  if (diagram.contains("edges") && diagram["edges"].is_array()) {
    for (const Json& e : diagram["edges"]) {
      if (!e.is_object()) continue;
      const std::string label = jsonText(e, "label");
      if (removed.count(jsonText(e, "from")) != 0 || removed.count(jsonText(e, "to")) != 0) continue;
      if (!label.empty() && allowed.count(label) == 0) continue;
      edges.push_back(e);
    }
  }
  return Json{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

Json pruneGraph(const Json& diagram, const std::set<std::string>& removed) {
  Json out = diagram.is_object() ? diagram : Json::object();
  Json nodes = Json::array(), edges = Json::array();
  if (diagram.contains("nodes") && diagram["nodes"].is_array()) {
    for (const Json& n : diagram["nodes"]) {
      if (n.is_object() && removed.count(jsonText(n, "id")) == 0) nodes.push_back(n);
    }
  }
  if (diagram.contains("edges") && diagram["edges"].is_array()) {
    for (const Json& e : diagram["edges"]) {
      if (e.is_object() && removed.count(jsonText(e, "from")) == 0 && removed.count(jsonText(e, "to")) == 0) {
        edges.push_back(e);
      }
    }
  }
  out["nodes"] = std::move(nodes);
  out["edges"] = std::move(edges);
  return out;
}

bool stale(const anatomyBuilder& b) {
  if (RE2::FullMatch(piece(b.commit), *anatomyRes().staleCommit)) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
    auto out = process::Git(ctx, b.dir, {"diff", "--name-only", "--relative", b.commit, "--", ".", ":(exclude)docs"});
    cancel();
    // Any failure of git (no repository, refused, unknown commit, too slow) falls back to
    // file times.
    if (out.ok()) return !trimSpace(*out).empty();
  }
  return newerSources(b.dir);
}

Json build(anatomyBuilder& b) {
  b.hand = std::make_shared<const Json>(b.relations());
  Json doc = *b.hand;
  const std::string source = b.text(b.comp.name);
  const std::string file = b.src.fileOf(b.comp.name);
  b.conf = readConf(b.dir);
  b.flat = flatConf(b.conf);
  doc["callers"] = b.src.callers(b.comp.name, b.names);
  const std::string state = setDefault(b, doc, "state", *anatomyRes().stateType, source);

  std::vector<std::string> seeds;
  const std::string& kind = b.comp.kind;
  if (kind == "Event sourced entity") {
    seeds = entity(b, doc, state, source);
  } else if (kind == "Key value entity") {
    seeds = keyValue(b, doc, state);
  } else if (kind == "Workflow") {
    seeds = workflow(b, doc, state, source, file);
  } else if (kind == "View") {
    seeds = view(b, doc, source, file);
  } else if (kind == "HTTP endpoint") {
    seeds = endpointAnatomy(b, source, doc);
  } else if (kind == "MCP endpoint") {
    mcpAnatomy(b, source, doc);
  } else if (kind == "Agent") {
    seeds = agentAnatomy(b, source, doc);
  } else if (kind == "Consumer") {
    consumerAnatomy(b, source, doc);
  } else if (kind == "Timed action") {
    timedAnatomy(b, doc);
  }
  std::erase_if(seeds, [](const std::string& s) { return s.empty(); });
  b.checkExample(doc);
  pruneEmpty(doc);
  doc["types"] = typesJson(b.src.types(seeds, file));
  if (b.hasFile && stale(b)) doc["relationsStale"] = true;
  return doc;
}

Result<Json> anatomy(const std::string& dir, const std::string& name) {
  VEXA_TRY(ComponentList list, components(dir));
  anatomyBuilder b;
  const ComponentView* found = nullptr;
  for (const ComponentView& c : list.components) {
    b.names.insert(c.name);
    if (c.name == name) found = &c;
  }
  if (found == nullptr) return Error(Sprintf("no component '%s'", name)).WithId(kErrNoComponent);
  VEXA_TRY(javaSources src, readJavaSources(dir));
  b.dir = dir;
  b.src = std::move(src);
  b.comp = *found;
  b.events = b.src.allEvents();
  if (auto overlay = readOverlay(dir)) {
    b.hasFile = true;
    if (auto it = overlay->find(name); it != overlay->end() && it->is_object()) {
      b.hand = std::make_shared<const Json>(*it);
    }
    b.commit = jsonText(*overlay, "commit");
  }
  return build(b);
}

}  // namespace vexa::companion::specify::design
