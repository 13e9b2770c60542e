// Cleaning the hand-written component overlay: only the keys a component's kind admits, and
// only values the code bears out (declared types, existing files, known components, the
// component's own methods, enum constants). A value that fails its test is left out silently.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "internal/companion/specify/design/javatext.h"
#include "internal/companion/specify/design/match.h"
#include "internal/companion/specify/design/patterns.h"
#include "internal/companion/specify/design/sources.h"

namespace vexa::companion::specify::design {
namespace {

using Json = nlohmann::json;
// A cleaned value and whether it is written at all.
using Cleaned = std::pair<Json, bool>;
using Rule = std::function<Cleaned(const Json&)>;
// Rules by key, applied in the order of the table's keys.
using RuleTable = std::vector<std::pair<std::string, Rule>>;

const Cleaned kDrop{Json(), false};

bool nonEmptyString(const Json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }

Cleaned asStringPair(const Json& v) { return nonEmptyString(v) ? Cleaned{v, true} : kDrop; }

Cleaned cleanPairs(const Json& v) {
  if (!v.is_array()) return kDrop;
  Json out = Json::array();
  for (const Json& e : v) {
    if (e.is_array() && e.size() == 2 && nonEmptyString(e[0]) && nonEmptyString(e[1])) out.push_back(e);
  }
  return {out, true};
}

bool isScalar(const Json& v) { return v.is_string() || v.is_number() || v.is_boolean(); }

// The object with only the listed keys whose values are texts, numbers or flags.
Json scalarsOf(const Json& obj, const std::vector<std::string>& keys) {
  Json out = Json::object();
  for (const std::string& k : keys) {
    if (auto it = obj.find(k); it != obj.end() && isScalar(*it)) out[k] = *it;
  }
  return out;
}

Cleaned cleanDiagram(const Json& v, const std::vector<std::string>& nodeKeys, const std::vector<std::string>& edgeKeys) {
  if (!v.is_object()) return kDrop;
  Json nodes = Json::array(), edges = Json::array();
  if (auto it = v.find("nodes"); it != v.end() && it->is_array()) {
    for (const Json& n : *it) {
      if (!n.is_object()) continue;
      Json kept = scalarsOf(n, nodeKeys);
      if (kept.contains("id") && nonEmptyString(kept["id"])) nodes.push_back(std::move(kept));
    }
  }
  if (auto it = v.find("edges"); it != v.end() && it->is_array()) {
    for (const Json& e : *it) {
      if (!e.is_object()) continue;
      Json kept = scalarsOf(e, edgeKeys);
      if (kept.contains("from") && nonEmptyString(kept["from"]) && kept.contains("to") && nonEmptyString(kept["to"])) {
        edges.push_back(std::move(kept));
      }
    }
  }
  return {Json{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}}, true};
}

Json rebuilt(const Json& obj, const RuleTable& rules) {
  Json out = Json::object();
  for (const auto& [key, rule] : rules) {
    auto it = obj.find(key);
    if (it == obj.end()) continue;
    auto [value, keep] = rule(*it);
    if (keep) out[key] = std::move(value);
  }
  return out;
}

Cleaned cleanKeyed(const Json& v, const RuleTable& rules) {
  if (!v.is_object()) return kDrop;
  Json out = Json::object();
  for (const auto& [name, entry] : v.items()) {
    if (entry.is_object()) out[name] = rebuilt(entry, rules);
  }
  return {out, true};
}

Cleaned cleanList(const Json& v, const RuleTable& rules, const std::string& required) {
  if (!v.is_array()) return kDrop;
  Json out = Json::array();
  for (const Json& e : v) {
    if (!e.is_object()) continue;
    Json kept = rebuilt(e, rules);
    if (kept.contains(required)) out.push_back(std::move(kept));
  }
  return {out, true};
}

Json nonEmptyStrings(const Json& arr) {
  Json out = Json::array();
  for (const Json& e : arr) {
    if (nonEmptyString(e)) out.push_back(e);
  }
  return out;
}

bool nameIsJavaFile(const javaSources& src, const std::string& name) {
  const std::string tail = "/" + name;
  for (const std::string& rel : src.rels) {
    if (rel == name || rel.ends_with(tail)) return true;
  }
  return false;
}

// The builder's rules, which test values against the project.
struct Cleaner {
  const anatomyBuilder& b;
  std::set<std::string> constants;

  Cleaned cleanType(const Json& v) const {
    return nonEmptyString(v) && b.typeKnown(v.get<std::string>()) ? Cleaned{v, true} : kDrop;
  }

  Cleaned cleanResponses(const Json& v) const {
    if (!v.is_array()) return kDrop;
    Json out = Json::array();
    for (const Json& e : v) {
      if (!e.is_array() || e.size() != 2 || !nonEmptyString(e[0]) || !nonEmptyString(e[1])) continue;
      const auto& status = e[0].get_ref<const std::string&>();
      const bool threeDigits = status.size() == 3 && std::all_of(status.begin(), status.end(),
                                                                  [](char c) { return c >= '0' && c <= '9'; });
      if (threeDigits && b.typeKnown(e[1].get<std::string>())) out.push_back(e);
    }
    return {out, true};
  }

  Cleaned cleanUses(const Json& v) const {
    if (!nonEmptyString(v)) return kDrop;
    std::string own;
    if (const std::string f = b.src.fileOf(b.comp.name); !f.empty()) own = b.src.text.at(f);
    std::string joined;
    bool any = false;
    const std::string& s = v.get_ref<const std::string&>();
    size_t start = 0;
    while (start <= s.size()) {
      size_t comma = s.find(',', start);
      if (comma == std::string::npos) comma = s.size();
      const std::string piece(trimSpace(std::string_view(s).substr(start, comma - start)));
      start = comma + 1;
      if (piece.empty()) continue;
      // Free text with a blank is taken on trust; a single word must be a type or appear in
      // the component's code.
      bool keep = piece.find(' ') != std::string::npos || b.typeKnown(piece);
      if (!keep) keep = RE2::PartialMatch(own, *bytePattern("\\b" + RE2::QuoteMeta(piece) + "\\b"));
      if (!keep) continue;
      if (any) joined += ", ";
      joined += piece;
      any = true;
    }
    return any ? Cleaned{Json(joined), true} : kDrop;
  }

  Cleaned cleanSources(const Json& v) const {
    if (v.is_null()) return kDrop;
    Json out = Json::array();
    if (!v.is_array()) return {out, true};
    for (const Json& e : v) {
      if (!nonEmptyString(e)) continue;
      const std::string& s = e.get_ref<const std::string&>();
      if (nameIsJavaFile(b.src, s) || projectFile(s)) out.push_back(e);
    }
    return {out, true};
  }

  // Whether `rel` names a regular file inside the project folder. Paths that climb out or
  // start at the root are never looked up, and the answer only ever echoes the overlay's text.
  bool projectFile(const std::string& rel) const {
    if (rel.empty() || rel[0] == '/' || rel.find("..") != std::string::npos) return false;
    struct stat st {};
    if (::lstat((b.dir + "/" + rel).c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode);
  }

  Cleaned cleanSteps(const Json& v) const {
    if (!v.is_array()) return kDrop;
    Json out = Json::array();
    for (const Json& e : v) {
      if (!e.is_object() || !e.contains("name") || !nonEmptyString(e["name"])) continue;
      Json step{{"name", e["name"]}};
      if (auto it = e.find("calls"); it != e.end()) {
        if (auto [c, keep] = cleanPairs(*it); keep) step["calls"] = std::move(c);
      }
      if (auto it = e.find("uses"); it != e.end()) {
        if (auto [u, keep] = cleanUses(*it); keep) step["uses"] = std::move(u);
      }
      if (auto it = e.find("pauses"); it != e.end() && it->is_boolean()) step["pauses"] = *it;
      out.push_back(std::move(step));
    }
    return {out, true};
  }

  Cleaned cleanCommands(const Json& v) const {
    if (!v.is_array()) return kDrop;
    Json out = Json::array();
    for (const Json& e : v) {
      if (!e.is_object() || !e.contains("method") || !nonEmptyString(e["method"])) continue;
      Json c{{"method", e["method"]}};
      for (const char* k : {"inputType", "effect", "by"}) {
        if (auto it = e.find(k); it != e.end() && nonEmptyString(*it)) c[k] = *it;
      }
      if (auto it = e.find("input"); it != e.end() && nonEmptyString(*it) && b.typeKnown(it->get<std::string>())) {
        c["input"] = *it;
      }
      for (const char* k : {"read", "either"}) {
        if (auto it = e.find(k); it != e.end() && it->is_boolean()) c[k] = *it;
      }
      if (auto it = e.find("emits"); it != e.end() && it->is_array()) c["emits"] = nonEmptyStrings(*it);
      for (const char* k : {"to", "orTo"}) {
        auto it = e.find(k);
        if (it == e.end() || !nonEmptyString(*it)) continue;
        // A workflow's targets are steps, judged later against the code.
        if (b.comp.kind == "Workflow" || constants.count(it->get<std::string>()) != 0) c[k] = *it;
      }
      if (auto it = e.find("replies"); it != e.end() && it->is_array()) {
        Json replies = Json::array();
        for (const Json& r : *it) {
          if (!nonEmptyString(r)) continue;
          const std::string& name = r.get_ref<const std::string&>();
          if (javaBuiltins().count(name) != 0 || b.typeKnown(name)) replies.push_back(r);
        }
        c["replies"] = std::move(replies);
      }
      out.push_back(std::move(c));
    }
    return {out, true};
  }

  Rule rule(const std::string& key) const {
    static const std::set<std::string> plain = {"acl",     "key",      "table",     "timer",    "memory",        "session",
                                                "onFailure", "inputType", "targetId", "deadline", "deadlineConfig"};
    static const std::vector<std::string> nodeKeys = {"id", "label", "m", "c", "type"};
    static const std::vector<std::string> edgeKeys = {"from", "to", "label", "off", "route", "pair", "dashed"};
    if (plain.count(key) != 0) return asStringPair;
    if (key == "state" || key == "row" || key == "input" || key == "output") {
      return [this](const Json& v) { return cleanType(v); };
    }
    if (key == "source" || key == "scheduler") {
      return [this](const Json& v) {
        return nonEmptyString(v) && b.names.count(v.get<std::string>()) != 0 ? Cleaned{v, true} : kDrop;
      };
    }
    if (key == "events") {
      return [this](const Json& v) {
        return nonEmptyString(v) && nameIsJavaFile(b.src, v.get<std::string>() + ".java") ? Cleaned{v, true} : kDrop;
      };
    }
    if (key == "method") {
      return [this](const Json& v) {
        return nonEmptyString(v) && b.hasMethod(b.comp.name, v.get<std::string>()) ? Cleaned{v, true} : kDrop;
      };
    }
    if (key == "example") return [](const Json& v) { return v.is_object() ? Cleaned{v, true} : kDrop; };
    if (key == "ignored") {
      return [](const Json& v) { return v.is_array() ? Cleaned{nonEmptyStrings(v), true} : kDrop; };
    }
    if (key == "sources") return [this](const Json& v) { return cleanSources(v); };
    if (key == "calls") return cleanPairs;
    if (key == "commands") return [this](const Json& v) { return cleanCommands(v); };
    if (key == "steps") return [this](const Json& v) { return cleanSteps(v); };
    if (key == "graph" || key == "lifecycle") {
      return [](const Json& v) { return cleanDiagram(v, nodeKeys, edgeKeys); };
    }
    const Rule type = [this](const Json& v) { return cleanType(v); };
    if (key == "routes") {
      return [this, type](const Json& v) {
        return cleanKeyed(v, {{"request", type},
                              {"responses", [this](const Json& r) { return cleanResponses(r); }},
                              {"calls", cleanPairs}});
      };
    }
    if (key == "tools") {
      return [this](const Json& v) {
        return cleanKeyed(v, {{"calls", cleanPairs},
                              {"reads", cleanPairs},
                              {"uses", [this](const Json& u) { return cleanUses(u); }}});
      };
    }
    if (key == "updates") {
      return [](const Json& v) { return cleanList(v, {{"event", asStringPair}, {"effect", asStringPair}}, "event"); };
    }
    if (key == "results") {
      return [](const Json& v) { return cleanList(v, {{"reply", asStringPair}, {"effect", asStringPair}}, "reply"); };
    }
    if (key == "handlers") {
      return [type](const Json& v) {
        return cleanList(v, {{"event", asStringPair}, {"calls", cleanPairs}, {"with", type}}, "event");
      };
    }
    if (key == "schedule") {
      return [](const Json& v) {
        return cleanList(v, {{"event", asStringPair}, {"action", asStringPair}, {"at", asStringPair}}, "event");
      };
    }
    return [](const Json&) { return kDrop; };
  }
};

}  // namespace

bool anatomyBuilder::hasMethod(std::string_view cls, std::string_view method) const {
  const std::string f = src.fileOf(cls);
  if (f.empty()) return false;
  return src.text.at(f).find(" " + std::string(method) + "(") != std::string::npos;
}

bool anatomyBuilder::typeKnown(const std::string& name) const {
  if (name.empty()) return false;
  const std::string head = name.substr(0, name.find('.'));
  return src.declared.count(head) != 0 || !src.fileOf(head).empty();
}

nlohmann::json anatomyBuilder::relations() const {
  Json out = Json::object();
  if (!hand || !hand->is_object()) return out;
  Cleaner c{*this, {}};
  for (const auto& [name, byFile] : src.enums) {
    for (const auto& [path, list] : byFile) c.constants.insert(list.begin(), list.end());
  }
  std::vector<std::string> keys = {"sources"};
  if (auto it = relationKeys().find(comp.kind); it != relationKeys().end()) {
    keys.insert(keys.end(), it->second.begin(), it->second.end());
  }
  for (const std::string& key : keys) {
    auto it = hand->find(key);
    if (it == hand->end()) continue;
    auto [value, keep] = c.rule(key)(*it);
    if (keep) out[key] = std::move(value);
  }
  return out;
}

}  // namespace vexa::companion::specify::design
