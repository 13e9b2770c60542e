// Code facts of commands, routes, tools, handlers, updates and steps, and their joining with
// the overlay.
#include "internal/companion/specify/design/codegraph.h"

#include <algorithm>
#include <deque>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "internal/companion/specify/design/javatext.h"
#include "internal/companion/specify/design/match.h"
#include "internal/companion/specify/design/members.h"
#include "internal/companion/specify/design/patterns.h"

namespace vexa::companion::specify::design {
namespace {

using Json = nlohmann::json;
using Pos = std::ptrdiff_t;

struct CodeRes {
  std::unique_ptr<RE2> effectReturn = bytePattern(R"(^(?:\w+\.)?(Effect|ReadOnlyEffect)\s*(?:<(.*)>)?$)");
  std::unique_ptr<RE2> bareCall = bytePattern(R"((?:^|[^.\w])(\w+)\s*\()");
  std::unique_ptr<RE2> finalPrefix = bytePattern(R"(^final\s+)");
  std::unique_ptr<RE2> stateWrite = bytePattern(R"(\b(?:updateState|deleteEntity)\s*\()");
  std::unique_ptr<RE2> persistCall = bytePattern(R"(\bpersist(?:All)?\s*\()");
  std::unique_ptr<RE2> reply = bytePattern(R"(\b(?:thenReply|reply)\s*\()");
  std::unique_ptr<RE2> newType = bytePattern(R"(^new\s+([\w.]+)\s*(?:<[^()]*>)?\s*\()");
  std::unique_ptr<RE2> responseWrap = bytePattern(R"(^(?:\w+\.)*CompletionStage\s*<(.*)>$)");
  std::unique_ptr<RE2> ignoreArm =
      bytePattern(R"(^\{?\s*(?:return\s+|yield\s+)?(?:\w+\.)?effects\(\)\s*\.\s*ignore\(\)\s*;?\s*\}?$)");
  std::unique_ptr<RE2> newCall = bytePattern(R"(\bnew\s+(\w+)\s*\()");
  std::unique_ptr<RE2> enumConstant = bytePattern(R"(^(\w+)\.(\w+)\.name\(\)$)");
  std::unique_ptr<RE2> consumeFrom = bytePattern(R"(@Consume\.FromEventSourcedEntity\((\w+)\.class\))");
  std::unique_ptr<RE2> consumedClass = bytePattern(
      R"(@Consume\.FromEventSourcedEntity\((\w+)\.class\)(?:\s*@[\w.]+(?:\([^)]*\))?)*\s*(?:(?:public|protected|private|static|final)\s+)*class\s+(\w+))");
  std::unique_ptr<RE2> eventType =
      bytePattern(R"(\bextends\s+EventSourcedEntity<\s*\w+(?:\.\w+)*\s*,\s*(\w+(?:\.\w+)*)\s*>)");
};

const CodeRes& codeRes() {
  static const CodeRes* r = new CodeRes();
  return *r;
}

bool matches(const RE2& r, std::string_view t) { return RE2::PartialMatch(piece(t), r); }

std::string removeFinal(std::string_view t) {
  std::string s(trimSpace(t));
  RE2::Replace(&s, *codeRes().finalPrefix, "");
  return s;
}

std::vector<token> walkBody(anatomyBuilder& b, const std::string& file, std::string_view body) {
  walker w(b);
  w.walk(file, body, "", 0);
  return w.tokens;
}

}  // namespace

std::string jsonText(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

Json pairsJson(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Json out = Json::array();
  for (const auto& [c, m] : pairs) out.push_back(Json::array({c, m}));
  return out;
}

std::string anatomyBuilder::text(std::string_view cls) const {
  const std::string f = src.fileOf(cls);
  return f.empty() ? "" : src.text.at(f);
}

std::string anatomyBuilder::handString(const std::string& key) const {
  if (!hand || !hand->is_object()) return "";
  return jsonText(*hand, key.c_str());
}

bool anatomyBuilder::known(const std::string& type) const {
  auto it = events.find(type);
  return it != events.end() && !it->second.empty();
}

Json anatomyBuilder::calls(const Json& value) const {
  if (!value.is_array()) return value;
  Json out = Json::array();
  for (const Json& e : value) {
    if (!e.is_array() || e.size() != 2 || !e[0].is_string()) continue;
    const std::string c = e[0].get<std::string>();
    const std::string m = e[1].is_string() ? e[1].get<std::string>() : "";
    if (names.count(c) != 0 && hasMethod(c, m)) out.push_back(e);
  }
  return out;
}

std::map<std::string, std::string> inverseEvents(const anatomyBuilder& b) {
  std::map<std::string, std::string> out;
  // The table iterates in byte order, so the first type seen for a record is the smallest.
  for (const auto& [type, record] : b.events) out.emplace(record, type);
  return out;
}

std::string plainType(std::string_view type) {
  std::string s = removeFinal(type);
  s = s.substr(0, s.find('<'));
  return afterLastDot(s);
}

std::vector<std::string> withHelpers(anatomyBuilder& b, const std::string& file, const javaMethod& m) {
  std::vector<std::string> out;
  std::set<std::string> visited;
  visited.insert(m.name + "/" + std::to_string(parseParams(m.params).size()));
  std::vector<std::string> level = {m.body};
  for (int depth = 0; depth < 6 && !level.empty(); ++depth) {
    std::vector<std::string> next;
    for (const std::string& body : level) {
      const std::string blank = blankStrings(body);
      out.push_back(blank);
      eachMatch(*codeRes().bareCall, blank, [&](size_t at, const auto& g) {
        const std::string name = str(g[1]);
        const Pos open = static_cast<Pos>(at + g[0].size()) - 1;
        const int count = arity(blank, open);
        if (!visited.insert(name + "/" + std::to_string(count)).second) return;
        for (const javaMethod& called : overloads(methodsNamed(b.src, file, name), count)) next.push_back(called.body);
      });
    }
    level = std::move(next);
  }
  return out;
}

std::vector<std::string> replyTypes(std::string_view text, const std::string& declared) {
  std::vector<std::string> out;
  bool computed = false;
  auto add = [&](const std::string& n) {
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  eachMatch(*codeRes().reply, text, [&](size_t at, const auto& g) {
    const Pos open = static_cast<Pos>(at + g[0].size()) - 1;
    const Pos close = balanced(text, open, '(', ')');
    if (close < 0) return;
    const std::string_view arg = trimSpace(text.substr(static_cast<size_t>(open) + 1, static_cast<size_t>(close - open - 2)));
    if (auto m = firstMatch(*codeRes().newType, arg); !m.empty()) {
      add(str(m[1]));
    } else if (arg.starts_with("Done")) {
      add("Done");
    } else if (!arg.empty()) {
      computed = true;
    }
  });
  if (computed && !declared.empty()) add(declared);
  return out;
}

Json codeCommands(anatomyBuilder& b, const std::map<std::string, std::string>* steps) {
  Json out = Json::array();
  const std::string file = b.src.fileOf(b.comp.name);
  if (file.empty()) return out;
  const auto inverse = inverseEvents(b);
  const std::vector<javaMethod> methods = methodsOf(b.src, file);
  for (const javaMethod& m : methods) {
    if (m.owner != b.comp.name || !m.isPublic) continue;
    auto g = firstMatch(*codeRes().effectReturn, trimSpace(m.ret));
    if (g.empty()) continue;
    const std::string effect = str(g[1]);
    const std::string declared(matched(g[2]) ? trimSpace(str(g[2])) : "");
    Json entry = {{"method", m.name}};
    const std::vector<Field> params = parseParams(m.params);
    if (!params.empty()) {
      const std::string t = plainType(params[0].type);
      auto rec = b.src.records.find(t);
      if (params.size() == 1 && rec != b.src.records.end() && !rec->second.empty()) {
        entry["input"] = t;
      } else {
        std::string joined;
        for (const Field& f : params) {
          if (!joined.empty()) joined += ", ";
          joined += removeFinal(f.type) + " " + f.name;
        }
        entry["inputType"] = joined;
      }
    }
    const std::vector<std::string> closure = withHelpers(b, file, m);
    auto anyMatch = [&](const RE2& r) {
      return std::any_of(closure.begin(), closure.end(), [&](const std::string& t) { return matches(r, t); });
    };
    const std::string& kind = b.comp.kind;
    if (kind == "Workflow") {
      if (effect == "ReadOnlyEffect") entry["read"] = true;
      std::vector<std::string> targets;
      for (const token& t : walkBody(b, file, m.body)) {
        if (t.kind != "to") continue;
        std::string target = t.a;
        if (steps != nullptr) {
          if (auto it = steps->find(t.a); it != steps->end() && !it->second.empty()) target = it->second;
        }
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
      }
      if (!targets.empty()) entry["to"] = targets[0];
      if (targets.size() > 1) entry["orTo"] = targets[1];
    } else if (kind == "Key value entity") {
      if (effect == "ReadOnlyEffect" || !anyMatch(*codeRes().stateWrite)) entry["read"] = true;
      std::string all;
      for (const std::string& t : closure) all += t + "\n";
      const auto replies = replyTypes(all, declared);
      if (!replies.empty()) entry["replies"] = replies;
    } else if (kind == "Event sourced entity") {
      const persistedEvents p = persisted(closure);
      std::vector<std::string> emitted;
      for (const std::string& rec : p.events) {
        if (auto it = inverse.find(rec); it != inverse.end()) emitted.push_back(it->second);
      }
      if (!emitted.empty()) {
        entry["emits"] = emitted;
        if (p.alternatives) entry["either"] = true;
      }
      if (effect == "ReadOnlyEffect" || (p.events.empty() && !anyMatch(*codeRes().persistCall))) entry["read"] = true;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string pairKey(const Json& v) {
  if (!v.is_array() || v.size() != 2) return "";
  auto s = [](const Json& e) { return e.is_string() ? e.get<std::string>() : std::string(); };
  return s(v[0]) + std::string(1, '\0') + s(v[1]);
}

std::string stringKey(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

Json orderLike(const Json& code, const Json& overlay, const KeyFn& key) {
  std::map<std::string, const Json*> index;
  for (const Json& c : code) index[key(c)] = &c;
  std::set<std::string> picked;
  Json out = Json::array();
  if (overlay.is_array()) {
    for (const Json& o : overlay) {
      const std::string k = key(o);
      auto it = index.find(k);
      if (it == index.end() || picked.count(k) != 0) continue;
      picked.insert(k);
      out.push_back(*it->second);
    }
  }
  for (const Json& c : code) {
    if (picked.count(key(c)) == 0) out.push_back(c);
  }
  return out;
}

void overlayCommand(Json& o, const Json& c) {
  o.erase("input");
  o.erase("inputType");
  o.erase("read");
  if (c.contains("emits")) o.erase("either");
  for (const auto& [k, v] : c.items()) {
    if (k == "to" || k == "orTo") continue;
    if (k == "emits" || k == "replies") {
      o[k] = orderLike(v, o.contains(k) ? o[k] : Json(), stringKey);
      continue;
    }
    o[k] = v;
  }
  if (!c.contains("to") || !c["to"].is_string()) return;
  const std::string codeTo = c["to"].get<std::string>();
  const std::string codeOrTo = jsonText(c, "orTo");
  const std::string to = jsonText(o, "to"), orTo = jsonText(o, "orTo");
  if ((to == codeTo && orTo == codeOrTo) || (!codeOrTo.empty() && to == codeOrTo && orTo == codeTo)) return;
  o["to"] = codeTo;
  o.erase("orTo");
  if (!codeOrTo.empty()) o["orTo"] = codeOrTo;
}

Json mergeCommands(const Json& code, const Json& overlay) {
  std::map<std::string, const Json*> index;
  for (const Json& c : code) index[jsonText(c, "method")] = &c;
  std::set<std::string> marked;
  Json out = Json::array();
  if (overlay.is_array()) {
    for (Json o : overlay) {
      const std::string m = jsonText(o, "method");
      if (auto it = index.find(m); it != index.end()) {
        marked.insert(m);
        overlayCommand(o, *it->second);
      }
      out.push_back(std::move(o));
    }
  }
  for (const Json& c : code) {
    if (marked.count(jsonText(c, "method")) == 0) out.push_back(c);
  }
  return out;
}

void codeRoute(anatomyBuilder& b, Json& route, const std::string& file, const javaMethod& m) {
  const std::string path = jsonText(route, "path");
  const size_t n = static_cast<size_t>(std::count(path.begin(), path.end(), '{') + std::count(path.begin(), path.end(), '*'));
  route.erase("request");
  const std::vector<Field> params = parseParams(m.params);
  if (params.size() > n) {
    const std::string t = removeFinal(params[n].type);
    if (t != "HttpRequest") route["request"] = t;
  }
  std::string ret(trimSpace(m.ret));
  for (auto g = firstMatch(*codeRes().responseWrap, ret); !g.empty(); g = firstMatch(*codeRes().responseWrap, ret)) {
    ret = std::string(trimSpace(str(g[1])));
  }
  if (!ret.empty() && ret != "void" && ret != "Void" && afterLastDot(ret) != "HttpResponse") route["response"] = ret;
  const Json found = pairsJson(pairs(walkBody(b, file, m.body)));
  if (!found.empty()) route["calls"] = orderLike(found, route.contains("calls") ? route["calls"] : Json(), pairKey);
}

std::optional<javaMethod> ownMethod(anatomyBuilder& b, const std::string& file, const std::string& name) {
  if (file.empty()) return std::nullopt;
  for (const javaMethod& m : methodsNamed(b.src, file, name)) {
    if (m.owner == b.comp.name) return m;
  }
  return std::nullopt;
}

bool isRead(anatomyBuilder& b, const std::string& cls, const std::string& method) {
  const std::string file = b.src.fileOf(cls);
  if (file.empty()) return false;
  const bool kv = b.src.text.at(file).find("extends KeyValueEntity") != std::string::npos;
  for (const javaMethod& m : methodsNamed(b.src, file, method)) {
    const std::string_view ret = trimSpace(m.ret);
    if (ret.starts_with("ReadOnlyEffect") || ret.starts_with("QueryEffect")) return true;
    if (kv && ret.starts_with("Effect")) {
      const auto closure = withHelpers(b, file, m);
      if (std::none_of(closure.begin(), closure.end(),
                       [](const std::string& t) { return matches(*codeRes().stateWrite, t); })) {
        return true;
      }
    }
  }
  return false;
}

void codeToolReach(anatomyBuilder& b, Json& tool, const std::string& file, const std::string& method) {
  const auto m = ownMethod(b, file, method);
  if (!m) return;
  Json reads = Json::array(), calls = Json::array();
  for (const auto& [c, name] : pairs(walkBody(b, file, m->body))) {
    (isRead(b, c, name) ? reads : calls).push_back(Json::array({c, name}));
  }
  if (!reads.empty()) tool["reads"] = orderLike(reads, tool.contains("reads") ? tool["reads"] : Json(), pairKey);
  if (!calls.empty()) tool["calls"] = orderLike(calls, tool.contains("calls") ? tool["calls"] : Json(), pairKey);
  if (!reads.empty() && tool.contains("calls") && tool["calls"].is_array()) {
    std::set<std::string> readKeys;
    for (const Json& r : reads) readKeys.insert(pairKey(r));
    Json kept = Json::array();
    for (const Json& c : tool["calls"]) {
      if (readKeys.count(pairKey(c)) == 0) kept.push_back(c);
    }
    if (kept.empty()) {
      tool.erase("calls");
    } else {
      tool["calls"] = kept;
    }
  }
}

std::vector<eventHandler> eventHandlers(anatomyBuilder& b, const std::string& file, const std::string& owner,
                                        bool& found) {
  found = false;
  std::vector<eventHandler> out;
  if (file.empty()) return out;
  const auto inverse = inverseEvents(b);
  auto record = [&](const std::string& type, const std::string& text) {
    auto it = inverse.find(afterLastDot(type));
    if (it == inverse.end()) return;
    out.push_back({it->second, text, matches(*codeRes().ignoreArm, trimSpace(text))});
    found = true;
  };
  for (const javaMethod& m : methodsNamed(b.src, file, "onEvent")) {
    if (!owner.empty() && m.owner != owner) continue;
    const std::vector<arm> arms = switchArms(m.body);
    if (!arms.empty()) {
      for (const arm& a : arms) {
        for (const std::string& t : a.types) record(t, a.body);
      }
    } else if (const auto params = parseParams(m.params); params.size() == 1) {
      record(plainType(params[0].type), m.body);
    }
  }
  return out;
}

namespace {

// The first non-ignoring handler of each event, in handler order.
std::vector<const eventHandler*> handling(const std::vector<eventHandler>& handlers) {
  std::vector<const eventHandler*> out;
  std::set<std::string> seen;
  for (const eventHandler& h : handlers) {
    if (h.ignore || !seen.insert(h.event).second) continue;
    out.push_back(&h);
  }
  return out;
}

Json ignoredOf(const std::vector<eventHandler>& handlers, const std::set<std::string>& handled, const Json& events) {
  Json out = Json::array();
  std::set<std::string> listed;
  auto add = [&](const std::string& e) {
    if (handled.count(e) == 0 && listed.insert(e).second) out.push_back(e);
  };
  for (const eventHandler& h : handlers) {
    if (h.ignore) add(h.event);
  }
  if (events.is_array()) {
    for (const Json& e : events) add(jsonText(e, "type"));
  }
  return out;
}

}  // namespace

codeLists codeHandlers(anatomyBuilder& b, const std::string& file, const std::string& owner, const Json& events,
                       const Json& overlay) {
  bool found = false;
  const auto handlers = eventHandlers(b, file, owner, found);
  codeLists r;
  if (!found) return r;
  std::vector<Json> code;
  std::set<std::string> handled;
  for (const eventHandler* h : handling(handlers)) {
    handled.insert(h->event);
    std::vector<token> kept;
    for (const token& t : walkBody(b, file, h->body)) {
      if (t.kind != "call") continue;
      auto same = std::find_if(kept.begin(), kept.end(), [&](const token& k) { return k.a == t.a && k.b == t.b; });
      if (same == kept.end()) {
        kept.push_back(t);
      } else if (same->with.empty()) {
        same->with = t.with;
      }
    }
    Json entry = {{"event", h->event}};
    if (!kept.empty()) {
      entry["calls"] = pairsJson(pairs(kept));
      for (const token& t : kept) {
        if (!t.with.empty() && b.typeKnown(t.with)) {
          entry["with"] = t.with;
          break;
        }
      }
    }
    code.push_back(std::move(entry));
  }
  Json out = Json::array();
  std::set<std::string> placed;
  if (overlay.is_array()) {
    for (Json o : overlay) {
      const std::string ev = jsonText(o, "event");
      auto c = std::find_if(code.begin(), code.end(), [&](const Json& e) { return jsonText(e, "event") == ev; });
      if (c == code.end() || !placed.insert(ev).second) continue;
      if (o.contains("calls")) o["calls"] = b.calls(o["calls"]);
      if (c->contains("calls")) o["calls"] = orderLike((*c)["calls"], o.contains("calls") ? o["calls"] : Json(), pairKey);
      if (c->contains("with")) o["with"] = (*c)["with"];
      out.push_back(std::move(o));
    }
  }
  for (const Json& c : code) {
    if (placed.count(jsonText(c, "event")) == 0) out.push_back(c);
  }
  r.list = std::move(out);
  r.ignored = ignoredOf(handlers, handled, events);
  r.ok = true;
  return r;
}

std::map<std::string, std::string> rowFields(anatomyBuilder& b, const std::string& row) {
  std::map<std::string, std::string> out;
  auto rec = b.src.records.find(row);
  if (rec == b.src.records.end() || rec->second.empty()) return out;
  const std::string file = firstRel(rec->second, b.src.fileOf(b.comp.name));
  const std::vector<Field>& fields = rec->second.at(file);
  for (const javaMethod& m : methodsOf(b.src, file)) {
    if (m.owner != row) continue;
    const size_t at = m.body.find("new " + row);
    if (at == std::string::npos) continue;
    const size_t open = m.body.find('(', at);
    if (open == std::string::npos) continue;
    const Pos close = balanced(m.body, static_cast<Pos>(open), '(', ')');
    if (close < 0) continue;
    const auto args = splitTop(std::string_view(m.body).substr(open + 1, static_cast<size_t>(close) - open - 2));
    if (args.size() != fields.size()) continue;
    std::string changed;
    for (size_t i = 0; i < args.size(); ++i) {
      if (trimSpace(args[i]) == fields[i].name) continue;
      if (!changed.empty()) changed += ", ";
      changed += fields[i].name;
    }
    out[m.name] = changed;
  }
  return out;
}

std::vector<std::string> newRowFields(anatomyBuilder& b, const std::string& row, std::string_view text) {
  std::vector<std::string> out;
  Pos open = -1;
  eachMatch(*codeRes().newCall, text, [&](size_t at, const auto& g) {
    if (open < 0 && str(g[1]) == row) open = static_cast<Pos>(at + g[0].size()) - 1;
  });
  if (open < 0) return out;
  const Pos close = balanced(text, open, '(', ')');
  auto rec = b.src.records.find(row);
  if (close < 0 || rec == b.src.records.end() || rec->second.empty()) return out;
  const std::vector<Field>& fields = rec->second.at(firstRel(rec->second, b.src.fileOf(b.comp.name)));
  const auto args = splitTop(text.substr(static_cast<size_t>(open) + 1, static_cast<size_t>(close - open - 2)));
  for (size_t j = 0; j < args.size() && j < fields.size(); ++j) {
    auto g = firstMatch(*codeRes().enumConstant, trimSpace(args[j]));
    if (g.empty()) continue;
    auto en = b.src.enums.find(str(g[1]));
    if (en == b.src.enums.end()) continue;
    const std::string constant = str(g[2]);
    for (const auto& [path, list] : en->second) {
      if (std::find(list.begin(), list.end(), constant) != list.end()) {
        out.push_back(fields[j].name + " " + constant);
        break;
      }
    }
  }
  return out;
}

codeLists codeUpdates(anatomyBuilder& b, const std::string& file, const std::string& row, const std::string& owner,
                      const Json& overlay, const Json& events) {
  bool found = false;
  const auto handlers = eventHandlers(b, file, owner, found);
  codeLists r;
  if (!found) return r;
  const auto fields = rowFields(b, row);
  std::map<std::string, std::string> overlayEffect;
  if (overlay.is_array()) {
    for (const Json& o : overlay) {
      if (o.is_object()) overlayEffect[jsonText(o, "event")] = jsonText(o, "effect");
    }
  }
  Json entries = Json::array();
  std::set<std::string> handled;
  for (const eventHandler* h : handling(handlers)) {
    handled.insert(h->event);
    const bool deletes = h->body.find("deleteRow") != std::string::npos;
    std::vector<std::string> changed;
    bool newRow = false;
    for (const token& t : walkBody(b, file, h->body)) {
      if (t.kind == "with") {
        auto it = fields.find(t.a);
        if (it == fields.end() || it->second.empty()) continue;
        size_t start = 0;
        while (start <= it->second.size()) {
          size_t end = it->second.find(", ", start);
          if (end == std::string::npos) end = it->second.size();
          const std::string f = it->second.substr(start, end - start);
          if (std::find(changed.begin(), changed.end(), f) == changed.end()) changed.push_back(f);
          start = end + 2;
        }
      } else if (t.kind == "new" && afterLastDot(t.a) == row) {
        newRow = true;
      }
    }
    std::string effect;
    if (!changed.empty()) {
      for (const std::string& f : changed) effect += (effect.empty() ? "" : ", ") + f;
    } else if (newRow) {
      effect = "New row";
      for (const std::string& f : newRowFields(b, row, h->body)) effect += ", " + f;
    } else if (!deletes) {
      effect = overlayEffect.count(h->event) != 0 ? overlayEffect[h->event] : "";
    } else {
      effect = "Row deleted";
    }
    Json entry = {{"event", h->event}};
    if (!effect.empty()) entry["effect"] = effect;
    entries.push_back(std::move(entry));
  }
  r.list = orderLike(entries, overlay, [](const Json& e) { return jsonText(e, "event"); });
  r.ignored = ignoredOf(handlers, handled, events);
  r.ok = true;
  return r;
}

Json eventList(const javaSources& src, std::string_view cls) {
  Json out = Json::array();
  for (const EventRecord& e : src.eventsOf(cls)) {
    Json fields = Json::array();
    for (const Field& f : e.fields) {
      Json field = {{"name", f.name}, {"type", f.type}};
      if (!f.desc.empty()) field["desc"] = f.desc;
      fields.push_back(std::move(field));
    }
    out.push_back({{"type", e.type}, {"name", e.name}, {"fields", std::move(fields)}});
  }
  return out;
}

Json consumedEvents(anatomyBuilder& b, std::string_view text, const std::string& updater) {
  std::string entity;
  if (auto g = firstMatch(*codeRes().consumeFrom, text); !g.empty()) entity = str(g[1]);
  if (!updater.empty()) {
    eachMatch(*codeRes().consumedClass, text, [&](size_t, const auto& g) {
      if (str(g[2]) == updater) entity = str(g[1]);
    });
  }
  if (entity.empty()) entity = b.handString("source");
  const std::string file = b.src.fileOf(entity);
  if (file.empty()) return Json::array();
  auto g = firstMatch(*codeRes().eventType, b.src.text.at(file));
  if (g.empty()) return Json::array();
  return eventList(b.src, str(g[1]));
}

std::vector<token> stepTokens(anatomyBuilder& b, const std::string& file, const std::string& method) {
  const auto m = ownMethod(b, file, method);
  if (!m) return {};
  return walkBody(b, file, m->body);
}

void stepCode(anatomyBuilder& b, const std::string& file, const std::string& method, Json& step) {
  if (method.empty()) return;
  const auto tokens = stepTokens(b, file, method);
  const Json found = pairsJson(pairs(tokens));
  if (!found.empty()) step["calls"] = orderLike(found, step.contains("calls") ? step["calls"] : Json(), pairKey);
  if (std::any_of(tokens.begin(), tokens.end(), [](const token& t) { return t.kind == "pause"; })) {
    step["pauses"] = true;
  }
}

std::optional<Json> codeGraph(anatomyBuilder& b, const std::string& file, const std::vector<codeStep>& steps,
                              const Json& commands) {
  std::map<std::string, std::string> stepOf;
  std::set<std::string> stepNames;
  for (const codeStep& s : steps) {
    stepOf[s.method] = s.name;
    stepNames.insert(s.name);
  }
  std::vector<std::string> entries;
  std::vector<std::pair<std::string, std::string>> edges;
  if (commands.is_array()) {
    for (const Json& c : commands) {
      const std::string to = jsonText(c, "to");
      if (to.empty()) continue;
      std::string id = jsonText(c, "method");
      if (stepNames.count(id) != 0) id += "()";
      entries.push_back(id);
      edges.emplace_back(id, to);
      if (const std::string orTo = jsonText(c, "orTo"); !orTo.empty()) edges.emplace_back(id, orTo);
    }
  }
  bool ends = false, pauses = false;
  for (const codeStep& s : steps) {
    for (const token& t : stepTokens(b, file, s.method)) {
      if (t.kind == "end") {
        edges.emplace_back(s.name, "end");
        ends = true;
      } else if (t.kind == "pause") {
        edges.emplace_back(s.name, "pause");
        pauses = true;
      } else if (t.kind == "to") {
        if (auto it = stepOf.find(t.a); it != stepOf.end() && !it->second.empty()) edges.emplace_back(s.name, it->second);
      }
    }
  }
  if (edges.empty()) return std::nullopt;
  {
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& e : edges) {
      if (seen.insert(e).second) kept.push_back(e);
    }
    edges = std::move(kept);
  }
  std::map<std::string, int> depth;
  std::vector<std::string> order;
  size_t next = 0;
  auto spread = [&]() {
    for (; next < order.size(); ++next) {
      const std::string from = order[next];
      for (const auto& [f, t] : edges) {
        if (f == from && depth.count(t) == 0) {
          depth[t] = depth[from] + 1;
          order.push_back(t);
        }
      }
    }
  };
  for (const std::string& id : entries) {
    if (depth.count(id) == 0) {
      depth[id] = 0;
      order.push_back(id);
    }
  }
  spread();
  for (const codeStep& s : steps) {
    if (depth.count(s.name) != 0) continue;
    const bool inEdge = std::any_of(edges.begin(), edges.end(),
                                    [&](const auto& e) { return e.first == s.name || e.second == s.name; });
    if (!inEdge) continue;
    depth[s.name] = 1;
    order.push_back(s.name);
    spread();
  }
  const std::set<std::string> entrySet(entries.begin(), entries.end());
  std::map<int, int> perDepth;
  Json nodes = Json::array();
  for (const std::string& id : order) {
    const int m = depth[id];
    Json node = {{"id", id}, {"m", m}, {"c", perDepth[m]++}};
    if (entrySet.count(id) != 0) {
      node["type"] = "entry";
    } else if (id == "end" && ends && stepNames.count("end") == 0) {
      node["type"] = "final";
      node["label"] = "Ends";
    } else if (id == "pause" && pauses && stepNames.count("pause") == 0) {
      node["type"] = "wait";
      node["label"] = "Pauses";
    }
    nodes.push_back(std::move(node));
  }
  Json edgeList = Json::array();
  for (const auto& [f, t] : edges) {
    if (depth.count(f) != 0) edgeList.push_back({{"from", f}, {"to", t}});
  }
  return Json{{"nodes", std::move(nodes)}, {"edges", std::move(edgeList)}};
}

}  // namespace vexa::companion::specify::design
