// The HTTP routes of the verdicts area: the paged list with its cursors and facets, one
// verdict, the controls against the bundle in force, the loadable sources, the analysis, one
// control's history and the two load routes. Every error answers {"error": message}.
#include <algorithm>
#include <set>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "internal/companion/verdicts/analysis.h"
#include "internal/companion/verdicts/internal.h"
#include "internal/companion/verdicts/verdicts.h"
#include "internal/httpx/http.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::verdicts {
namespace api_impl {

constexpr int64_t kBodyLimit = 65536;

// A position in the newest-first order.
struct cursor {
  UnixTime at;
  std::string id;
};

std::string cursorOf(const entry& e) { return EncodeBase64URL(FormatRFC3339Nano(e.at) + "|" + e.v.verdictId); }

Result<std::optional<cursor>> parseCursor(const std::string& text) {
  if (text.empty()) return std::optional<cursor>();
  auto refused = [&] { return failed(400, Sprintf("cursor %q is not one this list gave", text)); };
  std::string decoded;
  if (!DecodeBase64URL(text, &decoded)) return refused();
  const size_t bar = decoded.find('|');
  if (bar == std::string::npos || bar + 1 == decoded.size()) return refused();
  auto at = ParseRFC3339Unix(std::string_view(decoded).substr(0, bar));
  if (!at.ok()) return refused();
  return std::optional<cursor>(cursor{*at, decoded.substr(bar + 1)});
}

bool pastCursor(const entry& e, const cursor& c) { return e.at < c.at || (e.at == c.at && e.v.verdictId > c.id); }

std::vector<std::string> all(const url::Values& query, const std::string& name) {
  std::vector<std::string> out;
  auto [lo, hi] = query.equal_range(name);
  for (auto it = lo; it != hi; ++it) out.push_back(it->second);
  return out;
}

struct filter {
  std::vector<std::string> bundle, control, mechanism, environment, conclusion;
  std::optional<UnixTime> from, to;

  bool keeps(const entry& e) const {
    auto in = [](const std::vector<std::string>& list, const std::string& value) {
      return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
    };
    if (!in(bundle, e.system) || !in(control, e.v.control.rowId) || !in(mechanism, e.v.mechanism) ||
        !in(environment, e.v.environment) || !in(conclusion, e.v.conclusion)) {
      return false;
    }
    if (from && e.at < *from) return false;
    if (to && *to < e.at) return false;
    return true;
  }
};

Result<filter> filterOf(const url::Values& query, const ledger& l) {
  filter f;
  f.bundle = all(query, "bundle");
  for (std::string& b : f.bundle) {
    // Any of the project's system ids selects the project's verdicts.
    if (l.ids.count(b) != 0) b = l.project;
  }
  f.control = all(query, "control");
  f.mechanism = all(query, "mechanism");
  f.environment = all(query, "environment");
  f.conclusion = all(query, "conclusion");
  VEXA_TRY(f.from, ParseBound("from", first(query, "from"), false));
  VEXA_TRY(f.to, ParseBound("to", first(query, "to"), true));
  return f;
}

// The record without its detail, as lists show it.
void writeListed(json::Writer& w, const Verdict& v) {
  Verdict shown = v;
  shown.detail.reset();
  writeVerdict(w, shown);
}

void writeFacets(json::Writer& w, const std::vector<entry>& entries) {
  std::set<std::string> bundles;
  std::map<std::string, std::string> names;  // row id -> name of its newest verdict
  for (const entry& e : entries) {
    if (!e.system.empty()) bundles.insert(e.system);
    names.emplace(e.v.control.rowId, e.v.control.name);
  }
  std::vector<std::pair<std::string, std::string>> controls(names.begin(), names.end());
  std::stable_sort(controls.begin(), controls.end(), [](const auto& a, const auto& b) {
    return text::ToLower(a.second) < text::ToLower(b.second);
  });
  w.BeginObject().Key("bundles").BeginArray();
  for (const auto& b : bundles) w.String(b);
  w.EndArray().Key("controls").BeginArray();
  for (const auto& [id, name] : controls) w.BeginObject().Key("rowId").String(id).Key("name").String(name).EndObject();
  w.EndArray().EndObject();
}

Result<std::string> list(const ledger& l, const url::Values& query, clock_point now) {
  VEXA_TRY(filter f, filterOf(query, l));
  VEXA_TRY(int limit, jsonhttp::Limit(first(query, "limit"), 50, 500));
  VEXA_TRY(std::optional<cursor> after, parseCursor(first(query, "cursor")));
  std::vector<const entry*> page;
  int64_t matched = 0;
  bool more = false;
  for (const entry& e : l.all) {
    if (!f.keeps(e)) continue;
    ++matched;
    if (after && !pastCursor(e, *after)) continue;
    if (static_cast<int>(page.size()) == limit) {
      more = true;
      continue;
    }
    page.push_back(&e);
  }
  std::set<std::string> ids;
  for (const entry* e : page) ids.insert(e->v.verdictId);
  const auto bundles = bundlesOf(l.chain, l.all, ids, now);

  json::Writer w(answerWriting());
  w.BeginObject().Key("verdicts").BeginArray();
  for (const entry* e : page) writeListed(w, e->v);
  w.EndArray();
  w.Key("total").Int(static_cast<int64_t>(l.all.size())).Key("matched").Int(matched);
  if (more) w.Key("next").String(cursorOf(*page.back()));
  w.Key("facets");
  writeFacets(w, l.all);
  w.Key("problems");
  writeProblems(w, l.problems);
  w.Key("bundles").BeginObject();
  for (const auto& [id, b] : bundles) {
    w.Key(id).BeginObject().Key("version").Int(b.version).Key("digest").String(b.digest);
    w.Key("revisionKnown").Bool(b.revisionKnown).EndObject();
  }
  w.EndObject().EndObject();
  return w.Finish();
}

Result<std::string> one(const ledger& l, const std::string& id) {
  for (const entry& e : l.all) {
    if (e.v.verdictId != id) continue;
    json::Writer w(answerWriting());
    w.BeginObject().Key("verdict");
    writeVerdict(w, e.v);
    w.Key("file").String(e.file).EndObject();
    return w.Finish();
  }
  return failed(404, Sprintf("no verdict %s", id));
}

// A control row as the controls answer shows it.
struct row {
  std::string rowId, name, mechanism, corpusRef, provenance;
  std::optional<std::string> decision;
  bool inBundle = false;
};

row rowOf(const policies::ContractRow& r) {
  row out{r.RowID, r.Name, r.Mechanism, definitionOf(r.Definition).id, r.Provenance, std::nullopt,
          r.Provenance != "retired"};
  if (!r.Decision.empty()) out.decision = r.Decision;
  return out;
}

// One summary, with its verdicts newest first.
Result<std::string> summaryOf(const row& r, const std::vector<const attributed*>& group) {
  json::Writer w(answerWriting());
  w.BeginObject();
  w.Key("rowId").String(r.rowId).Key("name").String(r.name).Key("mechanism").String(r.mechanism);
  if (!r.corpusRef.empty()) w.Key("corpusRef").String(r.corpusRef);
  w.Key("provenance").BeginObject().Key("kind").String(r.provenance).EndObject();
  if (r.decision) w.Key("signOff").BeginObject().Key("decision").String(*r.decision).EndObject();
  w.Key("inBundle").Bool(r.inBundle);
  std::map<std::string, const Verdict*> latest;
  std::map<std::string, int64_t> counts;
  for (const attributed* x : group) {
    latest.emplace(x->e->v.environment, &x->e->v);
    ++counts[x->e->v.conclusion];
  }
  w.Key("latest").BeginObject();
  for (const auto& [env, v] : latest) {
    w.Key(env).BeginObject().Key("verdictId").String(v->verdictId).Key("observedAt").String(v->observedAt);
    w.Key("conclusion").String(v->conclusion).Key("outcome").String(v->outcome);
    w.Key("revision").Int(v->control.bundle.revision).EndObject();
  }
  w.EndObject().Key("counts").BeginObject();
  for (const auto& [conclusion, n] : counts) w.Key(conclusion).Int(n);
  w.EndObject().Key("total").Int(static_cast<int64_t>(group.size())).Key("trend").BeginArray();
  const size_t shown = std::min<size_t>(group.size(), 20);
  for (size_t i = shown; i > 0; --i) {
    const Verdict& v = group[i - 1]->e->v;
    w.BeginObject().Key("verdictId").String(v.verdictId).Key("observedAt").String(v.observedAt);
    w.Key("conclusion").String(v.conclusion).Key("environment").String(v.environment).EndObject();
  }
  w.EndArray().EndObject();
  return w.Finish();
}

// The summaries of the bundle's rows and of the rows the verdicts name beside them: those with
// verdicts, latest first, then the rows without any, in bundle order.
Result<std::vector<std::string>> byControl(const std::vector<row>& rows, const std::vector<const attributed*>& newest) {
  std::map<std::string, std::vector<const attributed*>> groups;
  for (const attributed* x : newest) groups[x->e->v.control.rowId].push_back(x);
  struct made {
    std::string text;
    UnixTime newest;
  };
  std::vector<made> withVerdicts;
  std::vector<std::string> without;
  std::set<std::string> seen;
  for (const row& r : rows) {
    seen.insert(r.rowId);
    auto g = groups.find(r.rowId);
    const bool has = g != groups.end();
    if (r.provenance == "retired" && !has) continue;
    if (has) {
      VEXA_TRY(std::string text, summaryOf(r, g->second));
      withVerdicts.push_back({std::move(text), g->second.front()->e->at});
    } else {
      VEXA_TRY(std::string text, summaryOf(r, {}));
      without.push_back(std::move(text));
    }
  }
  for (const attributed* x : newest) {
    const Control& c = x->e->v.control;
    if (!seen.insert(c.rowId).second) continue;
    row r{c.rowId, c.name, "", c.corpusRef, "", std::nullopt, false};
    const auto& g = groups[c.rowId];
    VEXA_TRY(std::string text, summaryOf(r, g));
    withVerdicts.push_back({std::move(text), g.front()->e->at});
  }
  std::stable_sort(withVerdicts.begin(), withVerdicts.end(),
                   [](const made& a, const made& b) { return b.newest < a.newest; });
  std::vector<std::string> out;
  for (auto& m : withVerdicts) out.push_back(std::move(m.text));
  for (auto& t : without) out.push_back(std::move(t));
  return out;
}

Result<std::string> controls(const ledger& l, clock_point now) {
  if (l.chain.empty()) return failed(409, "the project has no signed bundle, so no verdict belongs to one");
  const attribution a = attribute(l.chain, l.all, now);
  const policies::SignedBundle& b = l.chain[a.tenures.size() - 1];
  std::vector<const attributed*> newest;
  for (auto it = a.list.rbegin(); it != a.list.rend(); ++it) newest.push_back(&*it);
  std::vector<std::string> summaries;
  if (!b.Simulated) {
    std::vector<row> rows;
    for (const auto& r : b.Rows) rows.push_back(rowOf(r));
    VEXA_TRY(summaries, byControl(rows, newest));
  }
  json::Writer w(answerWriting());
  w.BeginObject().Key("bundle").BeginObject();
  w.Key("version").Int(b.Version).Key("digest").String(b.Digest).Key("systemId").String(b.SystemID);
  w.Key("revision").Int(b.DraftRevision);
  if (const std::string refused = b.Refusal(); !refused.empty()) w.Key("refused").String(refused);
  w.EndObject().Key("controls").BeginArray();
  for (const auto& s : summaries) w.Raw(s);
  w.EndArray().Key("setAside").Int(a.setAside).Key("problems");
  writeProblems(w, l.problems);
  w.EndObject();
  return w.Finish();
}

Result<std::string> sources(const std::string& project) {
  bool exists = false;
  std::string problem;
  std::optional<mapping> m;
  auto read = readMapping(project);
  if (!read.ok()) {
    if (!read.error().status()) return read.error();
    exists = true;
    problem = read.error().message();
  } else if (*read) {
    exists = true;
    m = std::move(*read);
  }
  VEXA_TRY(auto runs, runSources(project, m));
  json::Writer w(answerWriting());
  w.BeginObject().Key("runs").BeginArray();
  for (const RunSource& s : runs) {
    w.BeginObject().Key("ref").String(s.ref).Key("kind").String(s.kind).Key("campaign").String(s.campaign);
    w.Key("file").String(s.file).Key("mapped").Bool(s.mapped).Key("loaded").Bool(s.loaded).EndObject();
  }
  w.EndArray().Key("mapping").BeginObject();
  w.Key("path").String(std::string(kMappingFile)).Key("exists").Bool(exists);
  if (!problem.empty()) w.Key("error").String(problem);
  w.EndObject().EndObject();
  return w.Finish();
}

// The routes: the rest of the path after the project id, and the one method each takes.
enum class route { kNone, kList, kAnalysis, kControlHistory, kVerdict, kControls, kSources, kPreview, kLoad };

route routeOf(const std::vector<std::string>& rest, const char** method) {
  *method = "GET";
  if (rest.size() == 1) {
    if (rest[0] == "list") return route::kList;
    if (rest[0] == "analysis") return route::kAnalysis;
    if (rest[0] == "controls") return route::kControls;
    if (rest[0] == "sources") return route::kSources;
    if (rest[0] == "load") {
      *method = "POST";
      return route::kLoad;
    }
  }
  if (rest.size() == 2 && rest[0] == "verdict") return route::kVerdict;
  if (rest.size() == 2 && rest[0] == "load" && rest[1] == "preview") {
    *method = "POST";
    return route::kPreview;
  }
  if (rest.size() == 3 && rest[0] == "analysis" && rest[1] == "controls") return route::kControlHistory;
  return route::kNone;
}

}  // namespace api_impl

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) {
  namespace ai = api_impl;
  std::string_view trimmed = r.path;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::vector<std::string> parts = text::Split(trimmed, "/");
  if (parts.size() < 3 || parts[0] != "verdicts") {
    jsonhttp::Error(w, 404, "not found");
    return;
  }
  const std::string& id = parts[1];
  const std::vector<std::string> rest(parts.begin() + 2, parts.end());
  const char* method = nullptr;
  const ai::route which = ai::routeOf(rest, &method);
  if (which == ai::route::kNone) {
    jsonhttp::Error(w, 404, "not found");
    return;
  }
  if (!jsonhttp::Allow(w, r, {method})) return;
  std::optional<std::string> folder;
  if (opts_.Project) folder = opts_.Project(id);
  if (!folder) {
    jsonhttp::Error(w, 404, Sprintf("no project '%s'", id));
    return;
  }
  const clock_point at = std::chrono::floor<std::chrono::seconds>(now());
  const url::Values query = url::ParseQueryLenient(r.raw_query);
  auto readLedger = [&]() -> Result<ledger> {
    std::vector<policies::SignedBundle> chain;
    if (opts_.Chain) {
      VEXA_TRY(auto got, opts_.Chain(id));
      chain = std::move(got.first);
    }
    return read(id, *folder, chain);
  };
  auto answer = [&](const Result<std::string>& got) {
    if (!got.ok()) {
      jsonhttp::Fail(w, got.error());
      return;
    }
    jsonhttp::SendEncoded(w, 200, got);
  };
  switch (which) {
    case ai::route::kList:
    case ai::route::kVerdict:
    case ai::route::kControls: {
      auto l = readLedger();
      if (!l.ok()) return jsonhttp::Fail(w, l.error());
      if (which == ai::route::kList) return answer(ai::list(*l, query, at));
      if (which == ai::route::kVerdict) return answer(ai::one(*l, rest[1]));
      return answer(ai::controls(*l, at));
    }
    case ai::route::kAnalysis: {
      regulationsReader regulations;
      if (opts_.Regulations) {
        regulations = [&]() -> Result<std::map<std::string, policies::Regulation>> {
          VEXA_TRY(auto got, opts_.Regulations(id));
          return std::move(got.first);
        };
      }
      return answer(analyse(at, readLedger, regulations, query));
    }
    case ai::route::kControlHistory:
      return answer(controlVerdicts(at, readLedger, rest[2]));
    case ai::route::kSources:
      return answer(ai::sources(*folder));
    case ai::route::kPreview:
    case ai::route::kLoad: {
      std::string environment, run, file;
      jsonhttp::Members source;
      source.String("run", &run).String("file", &file);
      jsonhttp::Members body;
      body.String("environment", &environment).Object("source", &source);
      if (auto bad = jsonhttp::Decode(w, r, ai::kBodyLimit, body, jsonhttp::Strict())) {
        jsonhttp::Error(w, 400, Sprintf("body must be {environment, source: {run} or {file}}: %v", *bad));
        return;
      }
      // One load at a time in the whole process, whatever the project.
      std::lock_guard hold(mu);
      const bool write = which == ai::route::kLoad;
      auto got = load(*folder, id, write, environment, run, file);
      if (!got.ok()) return jsonhttp::Fail(w, got.error());
      if (got->loaded && opts_.Wrote) opts_.Wrote(id, "Loaded verdicts", {got->target});
      return answer(encodeLoadResult(*got));
    }
    case ai::route::kNone:
      break;
  }
}

}  // namespace vexa::companion::verdicts
