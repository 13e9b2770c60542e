// The workbench's HTTP router: the request path taken apart, the project routes, the route
// table of per-project routes with their locks, the JSON answers and the write report that
// tells the companion which project files a change touched.
#include <charconv>
#include <shared_mutex>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"
#include "internal/httpx/http.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::policies {

namespace {

struct routeCtx {
  const httpx::Request* r = nullptr;
  Project project;
  governance gov;
  std::map<std::string, std::string> params;
};

using handler = std::function<Result<govdoc::Value>(API&, routeCtx&)>;

struct route {
  std::string method;
  std::vector<std::string> pattern;
  handler run;
  int status = 200;
  bool noGovernance = false;
  bool write = false;
  bool ownLock = false;
};

struct written {
  std::string what;
  std::function<std::vector<std::string>(const std::optional<govdoc::Value>&)> paths;
};

const std::vector<std::string> kSurveyAndControls = {"governance/survey.yaml", "governance/controls.yaml"};

std::function<std::vector<std::string>(const std::optional<govdoc::Value>&)> fixed(std::vector<std::string> paths) {
  return [paths](const std::optional<govdoc::Value>&) { return paths; };
}

const std::map<std::string, written>& writesOf() {
  static const auto* table = new std::map<std::string, written>{
      {"PUT survey", {"Risk survey answers", fixed(kSurveyAndControls)}},
      {"POST survey/import-bom",
       {"Risk survey answers read from code",
        [](const std::optional<govdoc::Value>& v) {
          if (v && v->isMap() && v->asMap().Get("dry_run").isBool() && v->asMap().Get("dry_run").asBool()) {
            return std::vector<std::string>{};
          }
          return kSurveyAndControls;
        }}},
      {"POST survey/confirm", {"Risk survey answers confirmed", fixed(kSurveyAndControls)}},
      {"POST drift/amend", {"Risk survey answers read from code", fixed(kSurveyAndControls)}},
      {"POST controls/custom", {"Custom control", fixed({"governance/controls.yaml"})}},
      {"POST controls/chosen", {"Corpus control chosen", fixed({"governance/controls.yaml"})}},
      {"DELETE controls/:rowId", {"Control retired", fixed({"governance/controls.yaml"})}},
      {"POST controls/:rowId/sign-off", {"Control decision", fixed({"governance/controls.yaml"})}},
      {"POST sign", {"Signed bundle", fixed({"governance/signed/"})}},
      {"POST bundles/v/:version/roll-forward",
       {"Rolled-forward bundle",
        [](const std::optional<govdoc::Value>& v) {
          if (v && v->isMap() && !v->asMap().Has("controls_revision")) {
            return std::vector<std::string>{"governance/signed/"};
          }
          return std::vector<std::string>{"governance/signed/", "governance/controls.yaml"};
        }}},
      {"POST start", {"Risk survey started", fixed({"governance/"})}},
      {"POST adopt-corpus",
       {"Corpus adopted", fixed({"governance/corpus/", "governance/corpus.lock", "governance/survey.yaml"})}},
      {"POST baseline/adopt", {"Baseline adopted", fixed({"governance/"})}},
  };
  return *table;
}

Result<pinned> pinnedOf(API& api, const routeCtx& c) { return api.corpora().pinnedCorpus(c.gov); }

Result<govdoc::Map> bodyOf(const routeCtx& c) { return readBody(*c.r); }

// A text member: its trimmed text, empty when absent or null.
std::string textOf(const govdoc::Map& body, const char* name) { return govdoc::str(body.Get(name)); }

// The first value of a query parameter, or none when it is absent.
std::optional<std::string> queryOf(const httpx::Request& r, std::string_view name) {
  for (const std::string& part : text::Split(r.raw_query, "&")) {
    const size_t eq = part.find('=');
    std::string key, value;
    if (!httpx::QueryUnescape(part.substr(0, eq), &key)) continue;
    if (key != name) continue;
    if (eq != std::string::npos && !httpx::QueryUnescape(part.substr(eq + 1), &value)) value.clear();
    return value;
  }
  return std::nullopt;
}

// The derived view of a survey change, with the two new revisions.
govdoc::Value derivedAnswer(const pinned& corpus, const applied& a) {
  govdoc::Map view = buildDerived(corpus, a.derived.rows, a.derived.neededFacts, a.derived.requiredFacts);
  view.Set("survey_revision", a.surveyRevision);
  view.Set("controls_revision", a.controlsRevision);
  return view;
}

Result<govdoc::Map> controlsDoc(const governance& g) {
  VEXA_TRY(std::string path, g.resolve({"controls.yaml"}));
  VEXA_TRY(govdoc::YAMLFile file, govdoc::readYAML(path));
  return file.doc;
}

govdoc::List listOf(const std::vector<govdoc::Map>& rows) {
  govdoc::List out;
  for (const auto& r : rows) out.push_back(r);
  return out;
}

const std::vector<std::string> kControlFields = {
    "id",        "title",       "summary",      "framework",      "article",        "applies_to",
    "obligation_type", "paragraph", "chapter",  "risk_tier",      "trigger",        "penalty_tier",
    "penalty_amount",  "effective_from", "lifecycle_status", "sources", "full_text_verbatim"};

std::vector<route> makeRoutes() {
  std::vector<route> t;
  auto add = [&](std::string method, std::string pattern, handler run, int status = 200, bool gov = false,
                 bool write = false, bool own = false) {
    t.push_back({std::move(method), text::Split(pattern, "/"), std::move(run), status, gov, write, own});
  };
  const bool W = true;
  add("GET", "overview", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(pinned p, pinnedOf(api, c));
    VEXA_TRY(govdoc::Map m, buildOverview(api, c.gov, p));
    return govdoc::Value(m);
  });
  add("GET", "survey", [](API&, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map m, readSurvey(c.gov));
    return govdoc::Value(m);
  });
  for (const char* file : {"survey-definition", "survey-presets"}) {
    add("GET", file, [file](API& api, routeCtx& c) -> Result<govdoc::Value> {
      VEXA_TRY(govdoc::Map m, pinnedSurvey(api, c.gov, c.project.ID, std::string(file) + ".yaml"));
      return govdoc::Value(m);
    });
  }
  add("PUT", "survey", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map body, bodyOf(c));
    VEXA_TRY(govdoc::Map answers, objectField(body, "answers"));
    std::optional<govdoc::Map> responses;
    if (body.Has("responses")) {
      VEXA_TRY(govdoc::Map r, objectField(body, "responses"));
      responses = r;
    }
    VEXA_TRY(int64_t base, baseRevisionOf(body.Get("baseRevision")));
    return api.locked(c.project.ID, [&]() -> Result<govdoc::Value> {
      VEXA_TRY(pinned p, pinnedOf(api, c));
      VEXA_TRY(applied a, applyAnswers(api, c.gov, p, answers, responses, base));
      return derivedAnswer(p, a);
    });
  }, 200, false, W);
  add("POST", "survey/preview", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map body, bodyOf(c));
    VEXA_TRY(govdoc::Map answers, objectField(body, "answers"));
    VEXA_TRY(pinned p, pinnedOf(api, c));
    VEXA_TRY(rowDiff d, previewDiff(c.gov, p, answers));
    return govdoc::Value(toMap(d));
  });
  add("POST", "survey/confirm", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map body, bodyOf(c));
    VEXA_TRY(int64_t base, baseRevisionOf(body.Get("baseRevision")));
    govdoc::Value facts = body.Get("facts");
    if (!facts.isList() || facts.asList().empty()) {
      return httpError(400, "facts is required: the answers read from code or suggested by the baseline to confirm");
    }
    std::vector<std::string> names;
    for (const auto& f : facts.asList()) names.push_back(govdoc::jstr(f));
    return api.locked(c.project.ID, [&]() -> Result<govdoc::Value> {
      VEXA_TRY(pinned p, pinnedOf(api, c));
      VEXA_TRY(applied a, confirmFacts(api, c.gov, p, names, signerSubject(c.gov.root), base));
      return derivedAnswer(p, a);
    });
  }, 200, false, W);
  add("POST", "survey/import-bom", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    imported result;
    auto run = [&](const governance& g, const pinned& corpus, const govdoc::Map& factTypes, int64_t base,
                   bool dryRun) -> Result<govdoc::Value> {
      VEXA_TRY(result, importBOM(api, g, corpus, factTypes, base, dryRun));
      return govdoc::Value();
    };
    auto answer = [&](const pinned& corpus, bool dryRun, const govdoc::Value&) -> Result<govdoc::Value> {
      return govdoc::Value(importedView(corpus, result, dryRun));
    };
    return importFromRequest(api, c.gov, c.project.ID, *c.r, true, run, answer);
  }, 200, false, W);
  add("GET", "survey/bom", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map survey, readSurvey(c.gov));
    VEXA_TRY(govdoc::Map status, bomStatus(api, c.gov, survey));
    return govdoc::Value(status);
  });
  add("GET", "drift", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map m, drift(api, c.gov));
    return govdoc::Value(m);
  });
  // The code inventory taken into the survey, answered with the board computed after the
  // import's lock is released.
  add("POST", "drift/amend", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    auto run = [&](const governance& g, const pinned& corpus, const govdoc::Map& factTypes, int64_t base,
                   bool) -> Result<govdoc::Value> {
      VEXA_CHECK(importBOM(api, g, corpus, factTypes, base, false));
      return govdoc::Value();
    };
    auto answer = [&](const pinned&, bool, const govdoc::Value&) -> Result<govdoc::Value> {
      VEXA_TRY(govdoc::Map m, board(api, c.gov));
      return govdoc::Value(m);
    };
    return importFromRequest(api, c.gov, c.project.ID, *c.r, false, run, answer);
  }, 200, false, W);
  add("GET", "derived", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(pinned p, pinnedOf(api, c));
    VEXA_TRY(govdoc::Map survey, readSurvey(c.gov));
    derivation d = deriveSurvey(survey, p);
    govdoc::Map view = buildDerived(p, d.rows, d.neededFacts, d.requiredFacts);
    VEXA_TRY(govdoc::Map m, withImplements(view, c.gov, p));
    return govdoc::Value(m);
  });
  add("GET", "coverage", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(pinned p, pinnedOf(api, c));
    VEXA_TRY(govdoc::Map survey, readSurvey(c.gov));
    VEXA_TRY(std::vector<govdoc::Map> rows, readRows(c.gov));
    return govdoc::Value(coverage(rows, survey, p));
  });
  add("GET", "controls", [](API&, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map doc, controlsDoc(c.gov));
    govdoc::Map out = doc.Clone();
    out.Set("revision", revisionOf(doc));
    govdoc::Value rows = doc.Get("rows");
    out.Set("rows", rows.isList() ? rows : govdoc::Value(govdoc::List{}));
    return govdoc::Value(out);
  });
  add("POST", "controls/custom", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map body, bodyOf(c));
    VEXA_CHECK(validateCustom(body));
    VEXA_TRY(int64_t base, baseRevisionOf(body.Get("baseRevision")));
    return api.locked(c.project.ID, [&]() -> Result<govdoc::Value> {
      VEXA_TRY(govdoc::Map m, addCustom(api, c.gov, body, base));
      return govdoc::Value(m);
    });
  }, 200, false, W);
  add("POST", "controls/chosen", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map body, bodyOf(c));
    const std::string id = textOf(body, "controlId");
    if (id.empty()) return httpError(400, "controlId is required: the corpus control to add");
    VEXA_TRY(int64_t base, baseRevisionOf(body.Get("baseRevision")));
    return api.locked(c.project.ID, [&]() -> Result<govdoc::Value> {
      VEXA_TRY(pinned p, pinnedOf(api, c));
      VEXA_TRY(govdoc::Map m, addChosen(api, c.gov, p, id, base));
      return govdoc::Value(m);
    });
  }, 200, false, W);
  add("DELETE", "controls/:rowId", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    auto q = queryOf(*c.r, "baseRevision");
    VEXA_TRY(int64_t base, baseRevisionOf(q ? govdoc::Value(*q) : govdoc::Value()));
    return api.locked(c.project.ID, [&]() -> Result<govdoc::Value> {
      VEXA_TRY(govdoc::Map m, retireRow(api, c.gov, c.params["rowId"], base));
      return govdoc::Value(m);
    });
  }, 200, false, W);
  add("POST", "controls/:rowId/sign-off", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map body, bodyOf(c));
    VEXA_TRY(int64_t base, baseRevisionOf(body.Get("baseRevision")));
    return api.locked(c.project.ID, [&]() -> Result<govdoc::Value> {
      VEXA_CHECK(describeGate(api, c.gov));
      VEXA_TRY(govdoc::Map m, signOff(api, c.gov, c.params["rowId"], body, base));
      return govdoc::Value(m);
    });
  }, 200, false, W);
  add("POST", "sign", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map body, bodyOf(c));
    auto rev = baseRevisionOf(body.Get("revision"));
    if (!rev.ok()) return httpError(400, "revision is required: the controls.yaml revision being signed");
    const std::string note = textOf(body, "note");
    VEXA_CHECK(refuseSigningTime(body));
    return api.locked(c.project.ID, [&]() -> Result<govdoc::Value> {
      VEXA_TRY(govdoc::Map m, sign(api, c.gov, *rev, note));
      return govdoc::Value(m);
    });
  }, 200, false, W);
  add("GET", "bundles", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(chainList chain, readBundles(api, c.gov));
    VEXA_TRY(govdoc::Map draft, draftSummary(api, c.gov, *chain));
    return govdoc::Value(govdoc::obj("bundles", listOf(bundleSummaries(*chain)), "draft", draft));
  });
  add("GET", "bundles/v/:version", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(chainList chain, readBundles(api, c.gov));
    VEXA_TRY(size_t place, findBundle(*chain, "version", c.params["version"]));
    const bundle& b = (*chain)[place];
    std::vector<govdoc::Map> rows = b.matrix;
    rows.insert(rows.end(), b.enterprise.begin(), b.enterprise.end());
    return govdoc::Value(
        govdoc::obj("bundle", summaryAt(*chain, place), "rows", rowsAsTyped(rows), "derivation", b.derivation));
  });
  add("GET", "bundles/compare", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    const std::string from = queryOf(*c.r, "from").value_or("");
    const std::string to = queryOf(*c.r, "to").value_or("");
    VEXA_TRY(chainList chain, readBundles(api, c.gov));
    VEXA_TRY(size_t fromPlace, findBundle(*chain, "from", from));
    auto unreadable = [](const bundle& b) {
      return httpError(422, Sprintf("%s cannot be compared: its controls cannot be read", Sprintf("v%d", b.version)));
    };
    auto rowsOfBundle = [](const bundle& b) {
      std::vector<govdoc::Map> rows = b.matrix;
      rows.insert(rows.end(), b.enterprise.begin(), b.enterprise.end());
      return rows;
    };
    std::vector<govdoc::Map> toRows;
    govdoc::Map toDesc;
    if (to == "draft") {
      VEXA_TRY(drafted d, draftContract(api, c.gov));
      toRows = d.draft.rows();
      toDesc = govdoc::obj("version", nullptr, "digest", nullptr);
    } else {
      VEXA_TRY(size_t toPlace, findBundle(*chain, "to", to));
      const bundle& b = (*chain)[toPlace];
      if (!b.readable) return unreadable(b);
      toRows = rowsOfBundle(b);
      toDesc = govdoc::obj("version", b.version, "digest", b.digest);
    }
    const bundle& f = (*chain)[fromPlace];
    if (!f.readable) return unreadable(f);
    govdoc::Map out = govdoc::obj("from", govdoc::obj("version", f.version, "digest", f.digest), "to", toDesc);
    govdoc::Map cmp = toMap(compareRows(rowsOfBundle(f), toRows));
    for (const auto& k : cmp.Keys()) out.Set(k, cmp.Get(k));
    return govdoc::Value(out);
  });
  add("POST", "bundles/v/:version/roll-forward", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map body, bodyOf(c));
    const std::string& v = c.params["version"];
    int64_t version = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), version);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || version < 1) {
      return httpError(400, "version must be a bundle version: a whole number from 1");
    }
    const std::string reason = textOf(body, "reason");
    if (reason.empty()) return httpError(400, "reason is required: why the older bundle's controls are restored");
    VEXA_CHECK(refuseSigningTime(body));
    std::optional<int64_t> reset;
    if (govdoc::Value r = body.Get("resetDraft"); r.isBool() && r.asBool()) {
      auto rev = baseRevisionOf(body.Get("revision"));
      if (!rev.ok()) {
        return httpError(400, "revision is required to reset the draft: the controls.yaml revision being replaced");
      }
      reset = *rev;
    }
    return api.locked(c.project.ID, [&]() -> Result<govdoc::Value> {
      VEXA_TRY(govdoc::Map m, rollForward(api, c.gov, version, reason, reset));
      return govdoc::Value(m);
    });
  }, 200, false, W);
  add("GET", "corpus/controls/:controlId", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(pinned p, pinnedOf(api, c));
    const std::string& id = c.params["controlId"];
    for (const auto& control : p.corpus.controls) {
      if (govdoc::jstr(control.Get("id")) != id) continue;
      govdoc::Map out;
      for (const auto& f : kControlFields) {
        govdoc::Value v = control.Get(f);
        if (control.Has(f) && !v.isNull()) out.Set(f, v);
      }
      if (govdoc::Value rt = control.Get("vexa_runtime"); rt.isMap()) {
        govdoc::Map copy = rt.asMap().Clone();
        copy.Delete("applicability");
        out.Set("vexa_runtime", copy);
      }
      return govdoc::Value(out);
    }
    return httpError(404, Sprintf("no corpus control %s", id));
  });
  add("GET", "frameworks", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(pinned p, pinnedOf(api, c));
    return govdoc::Value(govdoc::obj("frameworks", p.corpus.frameworks));
  });
  add("GET", "corpus", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(pinned p, pinnedOf(api, c));
    VEXA_TRY(govdoc::Map doc, controlsDoc(c.gov));
    govdoc::Value rows = doc.Get("rows");
    return govdoc::Value(corpusListing(p, rows.isList() ? rows.asList() : govdoc::List{}));
  });
  // The baseline routes take the project's lock themselves, only around its files: the
  // repository is asked outside it.
  add("GET", "baseline", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(std::optional<adopted> a, pinnedBaseline(api, c.gov));
    VEXA_TRY(govdoc::Map state, baselineStateOf(api, a));
    return govdoc::Value(state);
  }, 200, true, false, true);
  add("POST", "baseline/adopt", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map body, bodyOf(c));
    auto base = baseRevisionOf(body.Get("baseRevision"));
    if (!base.ok()) return httpError(400, "baseRevision is required: the revision this change was based on");
    const std::string id = textOf(body, "id");
    const std::string version = textOf(body, "version");
    VEXA_TRY(fetched f, fetchForAdoption(api, id, version));
    VEXA_TRY(adopted a, api.locked(c.project.ID, [&]() -> Result<adopted> {
      return adoptBaseline(api, c.gov, f, id, version, *base);
    }));
    auto state = baselineStateOf(api, a);
    return govdoc::Value(state.ok() ? *state : pinnedState(api, a));
  }, 200, true, W, true);
  // The board locks by itself: the baseline repository is asked outside the project's lock.
  add("GET", "board", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map m, board(api, c.gov));
    return govdoc::Value(m);
  }, 200, true, false, true);
  add("GET", "stage", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map m, stage(api, c.gov));
    return govdoc::Value(m);
  }, 200, true);
  add("POST", "adopt-corpus", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    VEXA_TRY(govdoc::Map body, bodyOf(c));
    const std::string version = textOf(body, "version");
    return api.locked(c.project.ID, [&]() -> Result<govdoc::Value> {
      VEXA_TRY(govdoc::Map m, adoptCorpus(api, c.gov, c.project.ID, version));
      return govdoc::Value(m);
    });
  }, 200, false, W);
  add("POST", "start", [](API& api, routeCtx& c) -> Result<govdoc::Value> {
    return api.locked(c.project.ID, [&]() -> Result<govdoc::Value> {
      VEXA_TRY(govdoc::Map m, start(api, c.gov, c.project.ID));
      return govdoc::Value(m);
    });
  }, 201, true, W);
  return t;
}

const std::vector<route>& routes() {
  static const auto* table = new std::vector<route>(makeRoutes());
  return *table;
}

std::string keyOf(const route& rt) { return rt.method + " " + text::Join(rt.pattern, "/"); }

void reportWrite(API& api, const routeCtx& c, const Result<govdoc::Value>& result, const route& rt) {
  if (!rt.write || !api.options().Wrote) return;
  auto it = writesOf().find(keyOf(rt));
  if (it == writesOf().end()) return;
  std::string label = it->second.what;
  std::vector<std::string> paths;
  if (result.ok()) {
    paths = it->second.paths(*result);
  } else {
    const Error& err = result.error();
    if (jsonhttp::StatusOf(err) != 0 && !Is(err, kErrAfterWriting)) return;
    label += " (failed: " + err.message() + ")";
    paths = it->second.paths(std::nullopt);
  }
  if (!paths.empty()) api.options().Wrote(c.project.ID, label, paths);
}

struct dispatched {
  int status = 200;
  govdoc::Value value;
};

Result<dispatched> dispatch(API& api, const httpx::Request& r) {
  const std::string& raw = r.raw_path.empty() ? r.path : r.raw_path;
  std::vector<std::string> segs;
  for (const std::string& part : text::Split(raw, "/")) {
    if (part.empty()) continue;
    std::string decoded;
    if (!httpx::PathUnescape(part, &decoded)) return httpError(400, "malformed URL");
    segs.push_back(std::move(decoded));
  }
  if (!segs.empty() && segs[0] == "projects") {
    VEXA_TRY(auto answer, serveProjects(api, r.method, segs, r));
    return dispatched{answer.first, answer.second};
  }
  if (segs.size() < 2 || segs[0] != "policies") return httpError(404, "not found");
  const std::string& id = segs[1];
  if (!validProjectID(id)) return httpError(400, Sprintf("project id must match /%s/", kProjectIDPattern));
  const std::vector<std::string> sub(segs.begin() + 2, segs.end());
  const route* match = nullptr;
  routeCtx c;
  for (const auto& rt : routes()) {
    if (rt.method != r.method || rt.pattern.size() != sub.size()) continue;
    std::map<std::string, std::string> params;
    bool ok = true;
    for (size_t i = 0; i < sub.size() && ok; ++i) {
      if (rt.pattern[i].starts_with(":")) {
        params[rt.pattern[i].substr(1)] = sub[i];
      } else {
        ok = rt.pattern[i] == sub[i];
      }
    }
    if (!ok) continue;
    match = &rt;
    c.params = std::move(params);
    break;
  }
  if (match == nullptr) return httpError(404, "not found");
  VEXA_TRY(auto found, getProject(api, id));
  if (!found.second) return httpError(404, Sprintf("no project '%s'", id));
  c.r = &r;
  c.project = found.first;
  c.gov = openGovernance(api, c.project.Path);
  c.gov.id = id;
  const bool hasGov = fsutil::IsDir(c.gov.dir);
  if (!match->noGovernance && !hasGov) {
    return httpError(404, Sprintf("project '%s' has no governance/ folder; start a risk survey first", id));
  }
  if (hasGov) VEXA_CHECK(scrubLockSources(api, id, c.gov));
  std::shared_lock<std::shared_mutex> reading(api.lockFor(id), std::defer_lock);
  if (!match->write && !match->ownLock) reading.lock();
  Result<govdoc::Value> result = match->run(api, c);
  reportWrite(api, c, result, *match);
  if (!result.ok()) return result.error();
  return dispatched{match->status, *result};
}

}  // namespace

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) {
  auto d = dispatch(*this, r);
  int status = 200;
  govdoc::Value body;
  if (d.ok()) {
    status = d->status;
    body = d->value;
  } else {
    const Error& err = d.error();
    const int s = jsonhttp::StatusOf(err);
    status = s != 0 ? s : 500;
    govdoc::Map m = govdoc::obj("error", err.message());
    if (s != 0) {
      govdoc::Map extra = httpExtraOf(err);
      if (!extra.IsNull()) {
        for (const auto& k : extra.Keys()) m.Set(k, extra.Get(k));
      }
    }
    body = m;
  }
  std::string text;
  govdoc::appendJSON(text, body);
  w.header().Set("Content-Type", "application/json");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(text);
}

}  // namespace vexa::companion::policies
