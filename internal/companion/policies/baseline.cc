// A project's baseline: which published baseline version its survey adopted (the project's
// copy verified against the digest the survey pins), its state against the repository, and the
// adoption of a version, which pins the corpus the baseline names, stores the baseline's files,
// records it in the survey, offers its presets and brings in its inherited rows.
//
// The repository is asked only while no project lock is held: network time never blocks other
// readers or writers of the project.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <shared_mutex>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/text.h"
#include "internal/companion/baseline/baseline.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

std::string withoutPrefix(std::string digest) {
  if (digest.rfind("sha256:", 0) == 0) digest.erase(0, 7);
  return digest;
}

// The path parts of a file of the adopted baseline's copy.
std::vector<std::string> copyParts(const std::string& id, const std::string& version, const std::string& name) {
  std::vector<std::string> parts{"baseline", id, version};
  for (std::string& p : text::Split(name, "/")) parts.push_back(std::move(p));
  return parts;
}

// The inherited rows of a document: their ids in order and the name of each.
struct inheritedRows {
  std::vector<std::string> ids;
  std::map<std::string, std::string> names;
};
inheritedRows inheritedOf(const Map& doc) {
  inheritedRows out;
  const Value list = doc.Get("inherited");
  if (!list.isList()) return out;
  for (const Value& v : list.asList()) {
    const Map row = mapOr(v);
    const std::string id = memberText(row.Get("row_id"));
    if (out.names.count(id) == 0) out.names[id] = memberText(row.Get("name"));
    out.ids.push_back(id);
  }
  return out;
}

std::vector<std::string> factsOf(const Map& doc) {
  std::vector<std::string> out;
  const Value list = doc.Get("required_facts");
  if (!list.isList()) return out;
  for (const Value& v : list.asList()) out.push_back(memberText(v));
  return out;
}

bool containsText(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

Value stageIf(bool changed, const char* stage) { return changed ? Value(stage) : Value(); }

}  // namespace

Result<Map> baselineDoc(std::string_view bytes) {
  VEXA_TRY(Value v, govdoc::yamlToValue(bytes));
  return v.isMap() ? v.asMap() : Map();
}

Result<std::optional<adopted>> readAdopted(const governance& g, const Map& survey) {
  const Value lock = survey.Get("baseline_lock");
  if (!lock.isMap()) return std::optional<adopted>();
  adopted a;
  a.id = govdoc::str(lock.asMap().Get("id"));
  a.version = govdoc::str(lock.asMap().Get("version"));
  a.digest = govdoc::str(lock.asMap().Get("digest"));
  if (!baseline::ValidRef(a.id, a.version)) {
    return Errorf("survey.yaml's baseline_lock names %q version %q, which is not a baseline", a.id, a.version);
  }
  auto bytes = [&]() -> Result<std::string> {
    VEXA_TRY(std::string path, g.resolve(copyParts(a.id, a.version, "baseline.yaml")));
    return govdoc::readRegularFile(path);
  }();
  if (!bytes.ok()) {
    return Errorf("survey.yaml pins baseline %s %s, and its copy cannot be read: %w", a.id, a.version, bytes.error());
  }
  const std::string digest = baseline::Digest(*bytes);
  if (digest != a.digest) {
    return Errorf("governance/baseline/%s/%s/baseline.yaml has digest %s, survey.yaml pins %s", a.id, a.version,
                  digest, a.digest);
  }
  auto doc = baselineDoc(*bytes);
  if (!doc.ok()) return Errorf("governance/baseline/%s/%s/baseline.yaml: %w", a.id, a.version, doc.error());
  a.doc = *doc;
  return std::optional<adopted>(std::move(a));
}

Result<std::optional<adopted>> readAdopted(const governance& g) {
  VEXA_TRY(std::string path, g.resolve({"survey.yaml"}));
  VEXA_TRY(govdoc::YAMLFile survey, govdoc::readYAML(path));
  return readAdopted(g, survey.doc);
}

Result<std::optional<std::string>> baselineSurveyFile(const governance& g, const std::string& file) {
  const char* key = file == "survey-definition.yaml" ? "definition" : file == "survey-presets.yaml" ? "presets" : nullptr;
  if (key == nullptr) return std::optional<std::string>();
  VEXA_TRY(std::optional<adopted> a, readAdopted(g));
  if (!a) return std::optional<std::string>();
  const Value part = mapOr(a->doc.Get("survey")).Get(key);
  if (!part.isMap()) return std::optional<std::string>();
  const std::string name = memberText(part.asMap().Get("file"));
  if (name.empty()) return std::optional<std::string>();
  // The project's copy may come from a cloned repository along with the digest the survey
  // pins: its file names are held to the same rule as those of a fetch.
  if (!baseline::validFile(name)) {
    return Errorf("governance/baseline/%s/%s/baseline.yaml names %q, which is not a file beside it", a->id,
                  a->version, name);
  }
  VEXA_TRY(std::string path, g.resolve(copyParts(a->id, a->version, name)));
  return std::optional<std::string>(path);
}

Result<std::optional<adopted>> pinnedBaseline(API& api, const governance& g) {
  if (!fsutil::IsDir(g.dir)) return std::optional<adopted>();
  std::shared_lock<std::shared_mutex> reading(api.lockFor(g.id));
  return readAdopted(g);
}

Map pinnedState(const API& api, const std::optional<adopted>& a) {
  return govdoc::obj("configured", !api.options().BaselineURL.empty(), "pinned",
                     a ? Value(govdoc::obj("id", a->id, "version", a->version, "digest", a->digest)) : Value(),
                     "available", List{}, "upgrade", Value());
}

Result<baseline::Package> fetchBaseline(const std::string& url, const std::string& id, const std::string& version) {
  auto pkg = baseline::Fetch(url, id, version);
  if (pkg.ok()) return pkg;
  if (Is(pkg.error(), baseline::ErrNotFound)) {
    return httpError(404, Sprintf("baseline %s version %s is not published: %v", id, version, pkg.error()));
  }
  return httpError(502, Sprintf("cannot read baseline %s version %s: %v", id, version, pkg.error()));
}

Map baselineChanges(const Map& old, const Map& next) {
  const inheritedRows before = inheritedOf(old), after = inheritedOf(next);
  List added, removed, factsAdded, factsRemoved;
  for (const std::string& id : after.ids) {
    if (before.names.count(id) == 0) added.emplace_back(after.names.at(id));
  }
  for (const std::string& id : before.ids) {
    if (after.names.count(id) == 0) removed.emplace_back(before.names.at(id));
  }
  const std::vector<std::string> oldFacts = factsOf(old), newFacts = factsOf(next);
  for (const std::string& f : newFacts) {
    if (!containsText(oldFacts, f)) factsAdded.emplace_back(f);
  }
  for (const std::string& f : oldFacts) {
    if (!containsText(newFacts, f)) factsRemoved.emplace_back(f);
  }
  const bool surveyChanged = canonicalText(old.Get("survey")) != canonicalText(next.Get("survey"));
  Value corpus;
  if (canonicalText(old.Get("corpus")) != canonicalText(next.Get("corpus"))) {
    corpus = govdoc::obj("from", memberText(mapOr(old.Get("corpus")).Get("version")), "to",
                         memberText(mapOr(next.Get("corpus")).Get("version")));
  }
  Map reopens = govdoc::obj(
      "inherited_added", stageIf(!added.empty(), "plan"), "inherited_removed", stageIf(!removed.empty(), "plan"),
      "required_facts_added", stageIf(!factsAdded.empty(), "describe"), "required_facts_removed",
      stageIf(!factsRemoved.empty(), "describe"), "survey_changed", stageIf(surveyChanged, "describe"), "corpus",
      stageIf(!corpus.isNull(), "plan"));
  return govdoc::obj("inherited_added", added, "inherited_removed", removed, "required_facts_added", factsAdded,
                     "required_facts_removed", factsRemoved, "survey_changed", surveyChanged, "corpus", corpus,
                     "reopens", reopens);
}

Result<Map> baselineStateOf(const API& api, const std::optional<adopted>& a) {
  Map state = pinnedState(api, a);
  const std::string& url = api.options().BaselineURL;
  if (url.empty()) return state;
  auto refs = baseline::List(url);
  if (!refs.ok()) return httpError(502, Sprintf("cannot read the baseline repository: %v", refs.error()));
  List available;
  std::string offered;
  for (const baseline::Ref& r : *refs) {
    available.emplace_back(govdoc::obj("id", r.ID, "version", r.Version));
    // The repository's order decides which version is offered; versions are not compared.
    if (a && r.ID == a->id) offered = r.Version;
  }
  state.Set("available", available);
  if (!a || offered.empty() || offered == a->version) return state;
  VEXA_TRY(baseline::Package pkg, fetchBaseline(url, a->id, offered));
  auto doc = baselineDoc(pkg.Files["baseline.yaml"]);
  if (!doc.ok()) return httpError(502, Sprintf("%s: %v", pkg.Source, doc.error()));
  state.Set("upgrade", govdoc::obj("version", offered, "changes", baselineChanges(a->doc, *doc)));
  return state;
}

Result<fetched> fetchForAdoption(const API& api, const std::string& id, const std::string& version) {
  const std::string& url = api.options().BaselineURL;
  if (url.empty()) {
    return httpError(409, "no baseline repository is configured: set governance-baseline-url in the Vexa CLI system config");
  }
  if (!baseline::ValidRef(id, version)) {
    return httpError(400,
                     "id and version must name a baseline: an id like vexa-corporate-baseline and a version like 2026-Q3");
  }
  VEXA_TRY(baseline::Package pkg, fetchBaseline(url, id, version));
  auto doc = baselineDoc(pkg.Files["baseline.yaml"]);
  if (!doc.ok()) return httpError(502, Sprintf("%s: %v", pkg.Source, doc.error()));
  return fetched{std::move(pkg), *doc};
}

Result<std::string> corpusDigest(const std::string& dir) {
  VEXA_TRY(inventory inv, inventoryOf(dir));
  VEXA_TRY(std::vector<std::string> rels, corpusRels(dir, inv.controlFiles));
  std::string hashed;
  for (const std::string& rel : rels) {
    VEXA_TRY(std::string bytes, govdoc::readRegularFile(dir + "/" + rel));
    addCorpusFile(hashed, rel, bytes);
  }
  return Sha256Hex(hashed);
}

Result<void> checkPinnedVersion(const std::string& produced, const std::string& named) {
  if (produced == named) return Ok();
  return httpError(409, Sprintf("the framework corpus pins as version %s, the baseline names %s", produced, named));
}

Result<std::string> baselineCorpusSource(const API& api, const std::string& version, const std::string& digest) {
  VEXA_TRY(std::string dir, frameworkDir(api));
  VEXA_TRY(std::string actual, corpusDigest(dir));
  if (actual != digest) {
    return httpError(409, Sprintf("the framework corpus at %s is not the baseline's corpus %s: its digest is sha256:%s, "
                                  "the baseline pins sha256:%s",
                                  dir, version, actual, digest));
  }
  return dir;
}

Result<void> pinBaselineCorpus(const API& api, const governance& g, const std::string& version,
                               const std::string& digest) {
  VEXA_TRY(pinned current, api.corpora().pinnedCorpus(g));
  if (current.version == version && withoutPrefix(govdoc::str(current.lock.Get("sha256"))) == digest) return Ok();
  VEXA_TRY(std::string source, baselineCorpusSource(api, version, digest));
  VEXA_TRY(pinResult pin, api.corpora().pinCorpus(source, corpusTarget(g)));
  auto rest = [&]() -> Result<void> {
    VEXA_CHECK(checkPinnedVersion(pin.version, version));
    const Map lock = govdoc::obj("version", version, "sha256", digest);
    VEXA_TRY(std::string lockPath, g.resolve({"corpus.lock"}));
    VEXA_CHECK(writeYAML(lockPath, lock.Clone(), ""));
    VEXA_TRY(std::string controlsPath, g.resolve({"controls.yaml"}));
    VEXA_TRY(govdoc::YAMLFile controls, govdoc::readYAML(controlsPath));
    controls.doc.Set("corpus_lock", lock.Clone());
    return writeYAML(controlsPath, controls.doc, controls.text);
  };
  if (auto r = rest(); !r.ok()) return afterWriting(r.error());
  return Ok();
}

Result<void> adoptInto(const API& api, const governance& g, const fetched& f, const std::string& id,
                       const std::string& version, int64_t base, const std::function<Result<void>()>& pin) {
  VEXA_CHECK(pin());
  auto rest = [&]() -> Result<void> {
    for (const auto& [name, bytes] : f.pkg.Files) {
      VEXA_TRY(std::string path, g.resolve(copyParts(id, version, name)));
      VEXA_CHECK(fsutil::WriteAtomic(path, bytes, 0644));
    }
    VEXA_TRY(Map presets, presetAnswers(f.doc, f.pkg));
    VEXA_TRY(pinned corpus, api.corpora().pinnedCorpus(g));
    std::string at;
    auto edit = [&](Map& survey, const std::string& now) -> Result<void> {
      at = now;
      survey.Set("corpus_lock", corpus.lock.Clone());
      survey.Set("baseline_lock",
                 govdoc::obj("id", id, "version", version, "source", f.pkg.Source, "digest", f.pkg.Digest));
      offerPresets(survey, presets);
      return Ok();
    };
    auto hook = [&](std::vector<Map> rows) { return inheritRows(rows, f.doc, id, version, at); };
    VEXA_CHECK(changeSurvey(api, g, corpus, base, edit, hook, false));
    return Ok();
  };
  if (auto r = rest(); !r.ok()) return afterWriting(r.error());
  return Ok();
}

Result<adopted> adoptBaseline(const API& api, const governance& g, const fetched& f, const std::string& id,
                              const std::string& version, int64_t base) {
  const bool exists = existsAt(g.dir);
  int64_t revision = 0;
  if (exists) {
    VEXA_TRY(Map survey, readSurvey(g));
    revision = revisionOf(survey);
  }
  VEXA_CHECK(expectRevision("survey.yaml", revision, base));
  const Map corpusRef = mapOr(f.doc.Get("corpus"));
  const std::string corpusVersion = memberText(corpusRef.Get("version"));
  const std::string corpusDigestHex = withoutPrefix(memberText(corpusRef.Get("digest")));
  // The version names the folder of the pinned copy.
  if (!versionNamesFolder(corpusVersion)) {
    return httpError(409, Sprintf("corpus version %q cannot name a folder", corpusVersion));
  }
  if (exists) {
    VEXA_CHECK(adoptInto(api, g, f, id, version, base,
                         [&] { return pinBaselineCorpus(api, g, corpusVersion, corpusDigestHex); }));
  } else {
    VEXA_TRY(std::string source, baselineCorpusSource(api, corpusVersion, corpusDigestHex));
    // One folder, never its parents: the project folder itself must already be there.
    if (::mkdir(g.dir.c_str(), 0755) != 0) {
      const int err = errno;
      return Errorf("mkdir %s: %s", g.dir, std::strerror(err));
    }
    auto startFrom = [&]() -> Result<void> {
      VEXA_CHECK(populate(api, g, source));
      VEXA_TRY(pinned p, api.corpora().pinnedCorpus(g));
      return checkPinnedVersion(p.version, corpusVersion);
    };
    if (auto r = adoptInto(api, g, f, id, version, base, startFrom); !r.ok()) {
      // A failed adoption into a new folder leaves nothing behind.
      std::error_code ignored;
      std::filesystem::remove_all(g.dir, ignored);
      return r.error();
    }
  }
  VEXA_TRY(std::optional<adopted> a, readAdopted(g));
  if (!a) return Error("the adopted baseline was not recorded in survey.yaml");
  return *a;
}

}  // namespace vexa::companion::policies
