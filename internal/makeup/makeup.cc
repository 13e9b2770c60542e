// Makeup facts of a component list, comparing two makeups, and holding a fingerprint against a
// deployed service's makeup.
#include "internal/makeup/makeup.h"

#include <algorithm>
#include <set>

#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/base/unicode.h"

namespace vexa::makeup {
namespace {

// Runs of Unicode white space become one blank; none is left at either end.
std::string normalised(std::string_view s) {
  std::string out;
  bool gap = false;
  while (!s.empty()) {
    auto r = text::DecodeRune(s);
    if (text::IsSpaceRune(r.rune)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  return out;
}

std::string line(std::string_view kind, std::initializer_list<std::string_view> keys, std::string_view txt) {
  std::string out(kind);
  for (auto k : keys) {
    out.push_back(' ');
    out += field(k);
  }
  out.push_back(' ');
  out += normalised(txt);
  return out;
}

std::string_view kindOf(std::string_view fact) { return fact.substr(0, fact.find(' ')); }

// Everything after the second blank of a "component" fact.
std::string_view idOfComponentFact(std::string_view fact) {
  auto first = fact.find(' ');
  if (first == std::string_view::npos) return {};
  auto second = fact.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  return fact.substr(second + 1);
}

// The second blank-separated field.
std::string_view secondField(std::string_view fact) {
  auto first = fact.find(' ');
  if (first == std::string_view::npos) return {};
  auto rest = fact.substr(first + 1);
  return rest.substr(0, rest.find(' '));
}

void addRoute(std::set<std::string>& out, const HttpRoute& h) {
  out.insert(line("route", {"http", text::ToUpperUnicode(h.method)}, h.path));
}

void addLink(std::set<std::string>& out, const std::string& id, std::string_view dir, const Link& l) {
  if (const auto* t = std::get_if<Topic>(&l)) {
    out.insert(line("link", {id, dir, "topic"}, t->name));
  } else if (const auto* s = std::get_if<Stream>(&l)) {
    out.insert(line("link", {id, dir, "stream", s->serviceName}, s->streamId));
  }
}

Facts sortedCopy(const Facts& f) {
  if (std::is_sorted(f.begin(), f.end())) return f;
  Facts out = f;
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string field(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '%': out += "%25"; break;
      case ' ': out += "%20"; break;
      case '\t': out += "%09"; break;
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string unfield(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      std::string_view code = s.substr(i + 1, 2);
      char c = 0;
      if (code == "25") c = '%';
      else if (code == "20") c = ' ';
      else if (code == "09") c = '\t';
      else if (code == "0A") c = '\n';
      else if (code == "0D") c = '\r';
      if (c != 0) {
        out.push_back(c);
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string componentID(const ComponentInfo& c) { return c.typeId.empty() ? c.name : c.typeId; }

Facts Of(const std::vector<ComponentInfo>& components, const std::map<std::string, ViewInfo>& views) {
  std::set<std::string> out;
  for (const auto& c : components) {
    if (c.provided) continue;
    std::string id = componentID(c);
    out.insert(line("component", {c.type}, id));
    out.insert(line("class", {id}, c.name));
    for (const auto& e : c.endpoints) {
      if (const auto* h = std::get_if<HttpRoute>(&e)) {
        addRoute(out, *h);
      } else if (const auto* g = std::get_if<GrpcRoute>(&e)) {
        out.insert(line("route", {"grpc", g->method, g->requestType}, g->responseType));
        if (g->transcoding) addRoute(out, *g->transcoding);
      }
    }
    if (c.view) {
      for (const auto& t : c.view->tableNames) out.insert(line("view-table", {id}, t));
      for (const auto& q : c.view->queries) out.insert(line("view-query", {id, q.name}, q.query));
      if (auto it = views.find(id); it != views.end()) {
        for (const auto& t : it->second.tables) {
          for (const auto& col : t.columns) out.insert(line("view-column", {id, t.name, col.name}, col.type));
        }
      }
    }
    if (c.mcp) {
      out.insert(line("mcp", {}, c.mcp->path));
      for (const auto& tool : c.mcp->tools) out.insert(line("mcp-tool", {c.mcp->path}, tool));
    }
    for (const auto& s : c.sources) addLink(out, id, "reads", s);
    for (const auto& d : c.destinations) addLink(out, id, "writes", d);
  }
  return Facts(out.begin(), out.end());
}

std::vector<std::string> ViewIDs(const std::vector<ComponentInfo>& components) {
  std::vector<std::string> out;
  for (const auto& c : components) {
    if (c.view && !c.provided) out.push_back(componentID(c));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool has(const Facts& facts, std::string_view fact) {
  auto it = std::lower_bound(facts.begin(), facts.end(), fact,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  return it != facts.end() && *it == fact;
}

std::vector<std::string> Fingerprint::ColumnViews() const {
  std::set<std::string> ids;
  for (const Facts* list : {&added, &removed}) {
    for (const auto& f : *list) {
      if (kindOf(f) == "view-column") ids.insert(unfield(secondField(f)));
    }
  }
  return {ids.begin(), ids.end()};
}

std::vector<std::string> Fingerprint::keptIDs() const {
  std::vector<std::string> out;
  for (const auto& f : kept) {
    if (kindOf(f) == "component") out.emplace_back(idOfComponentFact(f));
  }
  return out;
}

Fingerprint Fingerprint::withoutColumns() const {
  auto strip = [](const Facts& in) {
    Facts out;
    for (const auto& f : in) {
      if (kindOf(f) != "view-column") out.push_back(f);
    }
    return out;
  };
  return Fingerprint{strip(added), strip(removed), strip(kept), beforeUnknown};
}

// A makeup read from a service is sorted already; one handed in unsorted is looked up in a
// sorted copy, so the lists keep the order they came in.
Fingerprint Compare(const Facts& after, const Facts& before) {
  Facts was = sortedCopy(before);
  Facts is = sortedCopy(after);
  Fingerprint f;
  for (const auto& fact : after) (has(was, fact) ? f.kept : f.added).push_back(fact);
  for (const auto& fact : before) {
    if (!has(is, fact)) f.removed.push_back(fact);
  }
  return f;
}

Fingerprint WithoutBefore(const Facts& now) { return Fingerprint{now, {}, {}, true}; }

Assessment Assess(std::string_view service, std::string_view region, const Fingerprint& fp, const Facts& facts) {
  Assessment a;
  a.service = std::string(service);
  a.region = std::string(region);
  std::set<std::string_view> ids;
  for (const auto& f : facts) {
    if (kindOf(f) == "component") ids.insert(idOfComponentFact(f));
  }
  for (const auto& id : fp.keptIDs()) {
    ++a.kept;
    if (ids.count(id)) ++a.keptPresent;
  }
  a.sameService = a.kept == 0 || 2 * a.keptPresent >= a.kept;
  for (const Facts* list : {&fp.added, &fp.kept}) {
    for (const auto& f : *list) {
      auto kind = kindOf(f);
      if (kind == "route") {
        ++a.routes;
        if (has(facts, f)) ++a.routesPresent;
      } else if (kind == "component") {
        ++a.components;
        if (has(facts, f)) ++a.componentsPresent;
      }
    }
  }
  a.added = static_cast<int64_t>(fp.added.size());
  for (const auto& f : fp.added) a.addedPresent += has(facts, f);
  a.removed = static_cast<int64_t>(fp.removed.size());
  for (const auto& f : fp.removed) a.removedPresent += has(facts, f);
  a.seen = !fp.Unchanged() && a.sameService && a.addedPresent == a.added && a.removedPresent == 0;
  a.json = AssessmentJSON(a);
  return a;
}

Finding Decide(const std::vector<Assessment>& assessments, const Fingerprint& fp) {
  std::vector<Assessment> sorted = assessments;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Assessment& a, const Assessment& b) {
    if (a.region != b.region) return a.region < b.region;
    return a.service < b.service;
  });
  Finding out;
  if (fp.Unchanged()) {
    for (const auto& a : sorted) {
      if (a.sameService) out.matches.push_back(a);
    }
    out.found = "unchanged";
    return out;
  }
  for (const auto& a : sorted) {
    if (a.seen) out.matches.push_back(a);
  }
  if (out.matches.size() == 1) {
    out.found = fp.beforeUnknown ? "confirm" : "seen";
    return out;
  }
  if (out.matches.size() > 1) {
    out.found = "choose";
    return out;
  }
  const Assessment* closest = nullptr;
  for (const auto& a : sorted) {
    if (!a.sameService) continue;
    if (closest == nullptr || a.addedPresent > closest->addedPresent ||
        (a.addedPresent == closest->addedPresent && a.removedPresent < closest->removedPresent)) {
      closest = &a;
    }
  }
  if (closest != nullptr) {
    out.closest = *closest;
    // Some of the change has arrived there.
    if (closest->addedPresent > 0 || closest->removedPresent < closest->removed) out.found = "partly";
  }
  return out;
}

std::string ReleaseKey(std::string_view region, std::string_view service) {
  std::string out(region);
  out.push_back('/');
  out += service;
  return out;
}

void WriteFacts(json::Writer& w, const Facts& f) {
  w.BeginArray();
  for (const auto& s : f) w.String(s);
  w.EndArray();
}

void WriteFingerprint(json::Writer& w, const Fingerprint& f) {
  w.BeginObject().Key("added");
  WriteFacts(w, f.added);
  w.Key("removed");
  WriteFacts(w, f.removed);
  w.Key("kept");
  WriteFacts(w, f.kept);
  if (f.beforeUnknown) w.Key("beforeUnknown").Bool(true);
  w.EndObject();
}

void WriteAssessment(json::Writer& w, const Assessment& a) {
  if (!a.json.empty()) {
    w.Raw(a.json);
    return;
  }
  w.BeginObject().Key("service").String(a.service).Key("region").String(a.region).EndObject();
}

void WriteRelease(json::Writer& w, const Release& r) {
  w.BeginObject().Key("generation").Int(r.generation).Key("image").String(r.image);
  if (!r.digest.empty()) w.Key("digest").String(r.digest);
  w.Key("started").String(r.started ? FormatRFC3339Nano(*r.started) : "0001-01-01T00:00:00Z");
  if (r.settled) w.Key("settled").Bool(true);
  w.EndObject();
}

std::string AssessmentJSON(const Assessment& a) {
  json::Writer w;
  w.BeginObject()
      .Key("service").String(a.service)
      .Key("region").String(a.region)
      .Key("sameService").Bool(a.sameService)
      .Key("keptComponents").Int(a.kept)
      .Key("keptComponentsPresent").Int(a.keptPresent)
      .Key("added").Int(a.added)
      .Key("addedPresent").Int(a.addedPresent)
      .Key("removed").Int(a.removed)
      .Key("removedPresent").Int(a.removedPresent)
      .Key("components").Int(a.components)
      .Key("componentsPresent").Int(a.componentsPresent)
      .Key("routes").Int(a.routes)
      .Key("routesPresent").Int(a.routesPresent)
      .Key("seen").Bool(a.seen)
      .EndObject();
  auto out = w.Finish();
  return out.ok() ? std::move(*out) : std::string();
}

}  // namespace vexa::makeup
