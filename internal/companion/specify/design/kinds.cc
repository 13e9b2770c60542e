// The anatomies of HTTP endpoints, MCP endpoints, agents, consumers and timed actions.
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "internal/companion/specify/design/anatomy.h"
#include "internal/companion/specify/design/codegraph.h"
#include "internal/companion/specify/design/javatext.h"
#include "internal/companion/specify/design/match.h"
#include "internal/companion/specify/design/members.h"
#include "internal/companion/specify/design/patterns.h"
#include "internal/companion/specify/design/walker.h"
#include "internal/companion/specify/design/workflow.h"

namespace vexa::companion::specify::design {
namespace {

using Json = nlohmann::json;
using Pos = std::ptrdiff_t;

struct KindRes {
  std::unique_ptr<RE2> httpPrefix = bytePattern(R"re(@HttpEndpoint\("([^"]*)"\))re");
  std::unique_ptr<RE2> httpVerb = bytePattern(R"(@(Get|Post|Put|Delete|Patch)\b)");
  std::unique_ptr<RE2> authRole = bytePattern(R"(values = (\w+)\.(\w+))");
  std::unique_ptr<RE2> issuerRef = bytePattern(R"(bearerTokenIssuers\s*=\s*(\w+)\.(\w+))");
  std::unique_ptr<RE2> roleConst = bytePattern(R"re(String (\w+) = "([^"]+)";)re");
  std::unique_ptr<RE2> stringConst = bytePattern(R"re(String (\w+) =\s*((?:"[^"]*"\s*\+?\s*)+);)re");
  std::unique_ptr<RE2> methodSig = bytePattern(
      R"(^\s*(?:(?:public|protected|private|static|final)\s+)*([\w.]+(?:<[^\n(]*>)?(?:\[\])?)\s+(\w+)\s*\()");
  std::unique_ptr<RE2> paramDesc = bytePattern(R"(@Description\((\w+)\))");
  std::unique_ptr<RE2> toolAnnot = bytePattern(R"(ToolAnnotation\.(\w+))");
  std::unique_ptr<RE2> sanitizer = bytePattern(R"(predefined = (\w+))");
  std::unique_ptr<RE2> guardrail = bytePattern(R"re((?s)"([^"]+)" \{[^}]*?agents = \[([^\]]*)\])re");
  std::unique_ptr<RE2> consumeFrom = bytePattern(R"(@Consume\.FromEventSourcedEntity\((\w+)\.class\))");
  std::unique_ptr<RE2> eventType =
      bytePattern(R"(\bextends\s+EventSourcedEntity<\s*\w+(?:\.\w+)*\s*,\s*(\w+(?:\.\w+)*)\s*>)");
  std::unique_ptr<RE2> toolName = bytePattern(R"re(name\s*=\s*"(\w+)")re");
};

const KindRes& kindRes() {
  static const KindRes* r = new KindRes();
  return *r;
}

std::string_view from(std::string_view text, Pos at) {
  return at >= static_cast<Pos>(text.size()) ? std::string_view() : text.substr(static_cast<size_t>(at));
}

std::string_view span(std::string_view text, Pos a, Pos b) {
  const Pos n = static_cast<Pos>(text.size());
  a = std::min(a, n);
  b = std::min(std::max(a, b), n);
  return text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

// The cleaned overlay's table under `key`, or an empty object.
Json overlayTable(const anatomyBuilder& b, const char* key) {
  if (!b.hand || !b.hand->is_object()) return Json::object();
  auto it = b.hand->find(key);
  return it != b.hand->end() && it->is_object() ? *it : Json::object();
}

// A method signature at the start of `rest`: its groups, and the offset of its "(" in `rest`.
struct Signature {
  std::string ret, name;
  Pos open = -1;
};
std::optional<Signature> signatureAt(std::string_view rest) {
  auto g = firstMatch(*kindRes().methodSig, rest);
  if (g.empty()) return std::nullopt;
  return Signature{str(g[1]), str(g[2]), static_cast<Pos>(g[0].data() - rest.data() + g[0].size()) - 1};
}

void issuer(const anatomyBuilder& b, std::string_view text, Json& doc) {
  auto g = firstMatch(*kindRes().issuerRef, text);
  if (g.empty()) return;
  if (std::string v = constant(b, str(g[1]), str(g[2])); !v.empty()) doc["issuer"] = v;
}

void mergePairs(Json& entry, const Json& pairs) {
  if (!pairs.empty()) entry["calls"] = orderLike(pairs, entry.contains("calls") ? entry["calls"] : Json(), pairKey);
}

// The flat value of an agent setting under the long prefix, else the short one.
std::optional<std::string> agentSetting(const anatomyBuilder& b, const std::string& key) {
  for (const std::string& prefix : {std::string("vexa.javasdk.agent."), std::string("agent.")}) {
    if (auto it = b.flat.find(prefix + key); it != b.flat.end()) return it->second;
  }
  return std::nullopt;
}

// Keeps the entries whose event maps to a record that `text` names after a "." (or after
// `qualifier` and a "." when one is given).
Json keepNamedEvents(const anatomyBuilder& b, const Json& list, std::string_view text, const std::string& qualifier) {
  Json kept = Json::array();
  if (!list.is_array()) return kept;
  for (const Json& e : list) {
    if (!e.is_object()) continue;
    auto it = b.events.find(jsonText(e, "event"));
    if (it == b.events.end() || it->second.empty()) continue;
    if (text.find(qualifier + "." + it->second) == std::string_view::npos) continue;
    kept.push_back(e);
  }
  return kept;
}

}  // namespace

std::string constant(const anatomyBuilder& b, const std::string& cls, const std::string& name) {
  const std::string file = b.src.fileOf(cls);
  if (file.empty()) return "";
  std::string out;
  bool found = false;
  eachMatch(*kindRes().roleConst, b.src.text.at(file), [&](size_t, const auto& g) {
    if (!found && str(g[1]) == name) {
      out = str(g[2]);
      found = true;
    }
  });
  return out;
}

std::vector<std::string> annotations(std::string_view text) {
  std::vector<std::string> out;
  eachMatch(*kindRes().toolAnnot, text, [&](size_t, const auto& g) { out.push_back(str(g[1])); });
  return out;
}

std::vector<std::string> endpointAnatomy(anatomyBuilder& b, const std::string& text, Json& doc) {
  std::string base;
  if (auto g = firstMatch(*kindRes().httpPrefix, text); !g.empty()) base = str(g[1]);
  doc["base"] = base;
  issuer(b, text, doc);
  const Json overlay = overlayTable(b, "routes");
  const std::string file = b.src.fileOf(b.comp.name);
  std::vector<std::string> seeds;
  Json routes = Json::array();
  std::vector<std::pair<Pos, std::pair<Pos, std::string>>> verbs;
  eachMatch(*kindRes().httpVerb, text, [&](size_t at, const auto& g) {
    verbs.push_back({static_cast<Pos>(at), {static_cast<Pos>(at + g[0].size()), str(g[1])}});
  });
  for (const auto& [start, rest] : verbs) {
    const auto& [end, verb] = rest;
    const Pos g = annotationEnd(text, start);
    std::string role;
    Pos h = g;
    while (true) {
      h = skipSpace(text, h, static_cast<Pos>(text.size()));
      if (h >= static_cast<Pos>(text.size()) || text[static_cast<size_t>(h)] != '@') break;
      const Pos e = annotationEnd(text, h);
      if (auto m = firstMatch(*kindRes().authRole, span(text, h, e)); !m.empty()) role = constant(b, str(m[1]), str(m[2]));
      h = std::max(e, h + 1);
    }
    const auto sig = signatureAt(from(text, h));
    if (!sig) continue;
    std::string upper = verb;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Json route = {{"verb", upper}, {"path", base + literals(span(text, end, g))}, {"method", sig->name}, {"role", role}};
    if (auto it = overlay.find(sig->name); it != overlay.end() && it->is_object()) {
      for (const auto& [k, v] : it->items()) route[k] = v;
      if (it->contains("calls")) route["calls"] = b.calls((*it)["calls"]);
    }
    if (auto m = ownMethod(b, file, sig->name)) codeRoute(b, route, file, *m);
    seeds.push_back(jsonText(route, "request"));
    seeds.push_back(jsonText(route, "response"));
    if (route.contains("responses") && route["responses"].is_array()) {
      for (const Json& r : route["responses"]) {
        if (r.is_array() && r.size() == 2) seeds.push_back(r[1].is_string() ? r[1].get<std::string>() : "");
      }
    }
    routes.push_back(std::move(route));
  }
  doc["routes"] = std::move(routes);
  return seeds;
}

void mcpAnatomy(anatomyBuilder& b, const std::string& text, Json& doc) {
  const size_t at = text.find("@McpEndpoint");
  if (at == std::string::npos) return;
  const std::string_view a = span(text, static_cast<Pos>(at), annotationEnd(text, static_cast<Pos>(at)));
  for (const char* key : {"path", "serverName", "serverVersion"}) {
    const auto re = bytePattern(std::string(key) + R"re(\s*=\s*"([^"]*)")re");
    if (auto g = firstMatch(*re, a); !g.empty()) doc[key] = str(g[1]);
  }
  if (const size_t i = a.find("instructions"); i != std::string_view::npos) doc["instructions"] = literals(a.substr(i));
  if (auto g = firstMatch(*kindRes().authRole, text); !g.empty()) doc["role"] = constant(b, str(g[1]), str(g[2]));
  issuer(b, text, doc);
  std::map<std::string, std::string> constants;
  eachMatch(*kindRes().stringConst, text, [&](size_t, const auto& g) { constants[str(g[1])] = literals(str(g[2])); });
  const Json overlay = overlayTable(b, "tools");
  const std::string file = b.src.fileOf(b.comp.name);
  const auto toolRe = bytePattern(R"(@McpTool\b)");
  std::vector<Pos> starts;
  eachMatch(*toolRe, text, [&](size_t o, const auto&) { starts.push_back(static_cast<Pos>(o)); });
  Json tools = Json::array();
  std::set<std::string> noted;
  for (const Pos o : starts) {
    const Pos h = annotationEnd(text, o);
    const std::string_view t = span(text, o, h);
    const std::string_view rest = from(text, h);
    const auto sig = signatureAt(rest);
    const auto name = firstMatch(*kindRes().toolName, t);
    if (!sig || name.empty()) continue;
    const Pos close = balanced(rest, sig->open, '(', ')');
    if (close < 0) continue;
    Json params = Json::array();
    for (const std::string& part : splitTop(span(rest, sig->open + 1, close - 1))) {
      const auto parsed = parseParams(part);
      if (parsed.empty()) continue;
      std::string desc = parsed[0].desc;
      if (auto g = firstMatch(*kindRes().paramDesc, part); !g.empty()) {
        auto it = constants.find(str(g[1]));
        desc = it == constants.end() ? "" : it->second;
      }
      params.push_back({{"name", parsed[0].name}, {"type", parsed[0].type}, {"desc", desc}});
    }
    Json tool = {{"name", str(name[1])}, {"method", sig->name}, {"returns", sig->ret},
                 {"annotations", annotations(t)}, {"params", std::move(params)}};
    // The description stands before the annotation list in the tool annotation.
    const size_t d = t.find("description"), an = t.find("annotations");
    if (d != std::string_view::npos && an != std::string_view::npos && d < an) tool["desc"] = literals(t.substr(d, an - d));
    if (auto it = overlay.find(str(name[1])); it != overlay.end() && it->is_object()) {
      for (const auto& [k, v] : it->items()) tool[k] = v;
      if (it->contains("reads")) tool["reads"] = b.calls((*it)["reads"]);
    }
    codeToolReach(b, tool, file, sig->name);
    noted.insert(str(name[1]));
    tools.push_back(std::move(tool));
  }
  doc["tools"] = std::move(tools);
  if (doc.contains("example") && doc["example"].is_object() && doc["example"].contains("tool") &&
      noted.count(jsonText(doc["example"], "tool")) == 0) {
    doc.erase("example");
  }
}

std::vector<std::string> agentAnatomy(anatomyBuilder& b, const std::string& text, Json& doc) {
  if (auto lines = b.systemMessage(text); lines && !lines->empty()) doc["systemMessage"] = *lines;
  const Json overlay = overlayTable(b, "tools");
  const std::string file = b.src.fileOf(b.comp.name);
  const auto toolRe = bytePattern(R"(@FunctionTool\b)");
  std::vector<Pos> starts;
  eachMatch(*toolRe, text, [&](size_t o, const auto&) { starts.push_back(static_cast<Pos>(o)); });
  std::vector<std::string> seeds;
  Json tools = Json::array();
  std::set<std::string> names;
  for (const Pos o : starts) {
    const Pos a = annotationEnd(text, o);
    const std::string_view rest = from(text, a);
    const auto sig = signatureAt(rest);
    if (!sig) continue;
    const Pos close = balanced(rest, sig->open, '(', ')');
    if (close < 0) continue;
    Json params = Json::array();
    for (const Field& f : parseParams(span(rest, sig->open + 1, close - 1))) {
      Json p = {{"name", f.name}, {"type", f.type}};
      if (!f.desc.empty()) p["desc"] = f.desc;
      params.push_back(std::move(p));
    }
    Json tool = {{"name", sig->name}, {"returns", sig->ret}, {"desc", literals(span(text, o, a))}, {"params", params}};
    if (auto it = overlay.find(sig->name); it != overlay.end() && it->is_object()) {
      for (const auto& [k, v] : it->items()) tool[k] = v;
      if (it->contains("calls")) tool["calls"] = b.calls((*it)["calls"]);
    }
    if (auto m = ownMethod(b, file, sig->name)) {
      walker w(b);
      w.walk(file, m->body, "", 0);
      mergePairs(tool, pairsJson(pairs(w.tokens)));
    }
    names.insert(sig->name);
    eachMatch(patterns().reCapitalised, sig->ret, [&](size_t, const auto& g) { seeds.push_back(str(g[1])); });
    tools.push_back(std::move(tool));
  }
  doc["tools"] = std::move(tools);
  filterExample(doc, "toolCalls", "name", names);
  if (auto provider = agentSetting(b, "model-provider")) {
    Json model = {{"provider", *provider}};
    if (auto name = agentSetting(b, *provider + ".model-name")) model["name"] = *name;
    if (auto max = agentSetting(b, *provider + ".max-tokens")) model["maxTokens"] = *max;
    doc["model"] = std::move(model);
  }
  Json sanitizers = Json::array();
  eachMatch(*kindRes().sanitizer, b.conf, [&](size_t, const auto& g) { sanitizers.push_back(str(g[1])); });
  doc["sanitizers"] = std::move(sanitizers);
  Json guardrails = Json::array();
  eachMatch(*kindRes().guardrail, b.conf, [&](size_t, const auto& g) {
    if (!b.comp.id.empty() && str(g[2]).find("\"" + b.comp.id + "\"") != std::string::npos) {
      guardrails.push_back(str(g[1]));
    }
  });
  doc["guardrails"] = std::move(guardrails);
  seeds.push_back(b.handString("input"));
  seeds.push_back(b.handString("output"));
  return seeds;
}

void consumerAnatomy(anatomyBuilder& b, const std::string& text, Json& doc) {
  std::string entity = b.handString("source");
  if (auto g = firstMatch(*kindRes().consumeFrom, text); !g.empty()) entity = str(g[1]);
  std::string eventsType;
  if (const std::string entityText = b.text(entity); !entityText.empty()) {
    if (auto g = firstMatch(*kindRes().eventType, entityText); !g.empty()) eventsType = str(g[1]);
  }
  const Json events = eventsType.empty() ? Json::array() : eventList(b.src, eventsType);
  const std::string file = b.src.fileOf(b.comp.name);
  codeLists got = codeHandlers(b, file, "", events, doc.contains("handlers") ? doc["handlers"] : Json());
  if (got.ok) {
    doc["handlers"] = std::move(got.list);
    doc["ignored"] = std::move(got.ignored);
  } else {
    if (!doc.contains("handlers")) return;
    Json kept = keepNamedEvents(b, doc["handlers"], text, eventsType);
    for (Json& h : kept) {
      if (h.contains("calls")) h["calls"] = b.calls(h["calls"]);
    }
    doc["handlers"] = std::move(kept);
  }
  if (!events.empty()) {
    doc["ignores"] = static_cast<int64_t>(events.size()) - static_cast<int64_t>(doc["handlers"].size());
  }
}

void timedAnatomy(anatomyBuilder& b, Json& doc) {
  if (doc.contains("calls")) doc["calls"] = b.calls(doc["calls"]);
  const std::string scheduler = b.text(b.handString("scheduler"));
  if (doc.contains("schedule")) doc["schedule"] = keepNamedEvents(b, doc["schedule"], scheduler, "");
  if (const std::string d = b.handString("deadlineConfig"); !d.empty()) {
    for (const std::string& key : {d, "vexa.javasdk." + d}) {
      if (auto it = b.flat.find(key); it != b.flat.end()) {
        doc["expiryDays"] = it->second;
        break;
      }
    }
  }
}

}  // namespace vexa::companion::specify::design
