// Starting a project's governance folder, the risk survey's definition read from the pinned
// corpus, the request procedure the inventory imports share, and the cleaning of lock sources:
// an address stored by an older version may carry credentials, and it is cut down to its
// shown form before any request can read or echo it.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <shared_mutex>

#include "internal/base/format.h"
#include "internal/companion/policies/internal.h"
#include "internal/sdd/shown.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

// The lock records of a document whose source is cleaned.
std::vector<Map> lockRecords(const Map& doc, const std::string& name) {
  if (name == "corpus.lock") return {doc};
  std::vector<Map> out;
  for (const char* m : {"baseline_lock", "corpus_lock"}) {
    if (doc.Get(m).isMap()) out.push_back(doc.Get(m).asMap());
  }
  return out;
}

constexpr const char* kLockFiles[] = {"survey.yaml", "corpus.lock"};

}  // namespace

pinTarget corpusTarget(const governance& g) {
  return [g](const std::vector<std::string>& parts) {
    std::vector<std::string> all{"corpus"};
    all.insert(all.end(), parts.begin(), parts.end());
    return g.resolve(all);
  };
}

Map pinAnswer(const pinResult& pin) {
  return govdoc::obj("ok", true, "corpus",
                     govdoc::obj("version", pin.version, "sha256", pin.digest, "regulation_count", pin.regulationCount,
                                 "control_count", pin.controlCount));
}

Result<Map> populate(const API& api, const governance& g, const std::string& corpusDir) {
  VEXA_TRY(pinResult pin, api.corpora().pinCorpus(corpusDir, corpusTarget(g)));
  // The corpus copy is on disk: from here on a failure is a failed write.
  auto documents = [&]() -> Result<Map> {
    const Map lock = corpusLockOf(pin);
    VEXA_TRY(std::string surveyPath, g.resolve({"survey.yaml"}));
    VEXA_CHECK(writeYAML(surveyPath, emptySurvey(lock.Clone()), ""));
    VEXA_TRY(std::string controlsPath, g.resolve({"controls.yaml"}));
    VEXA_CHECK(writeYAML(controlsPath,
                         govdoc::obj("schema_version", 1, "revision", 0, "corpus_lock", lock.Clone(), "rows", List{}),
                         ""));
    VEXA_TRY(std::string lockPath, g.resolve({"corpus.lock"}));
    VEXA_CHECK(writeYAML(lockPath, lock.Clone(), ""));
    return pinAnswer(pin);
  };
  auto out = documents();
  if (!out.ok()) return afterWriting(out.error());
  return out;
}

Result<Map> start(const API& api, const governance& g, const std::string& projectId) {
  if (existsAt(g.dir)) return httpError(409, Sprintf("project '%s' already has a governance/ folder", projectId));
  VEXA_TRY(std::string corpusDir, frameworkDir(api));
  // One folder, never its parents: the project folder itself must already be there.
  if (::mkdir(g.dir.c_str(), 0755) != 0) {
    const int err = errno;
    return Errorf("mkdir %s: %s", g.dir, std::strerror(err));
  }
  auto out = populate(api, g, corpusDir);
  if (!out.ok()) {
    // A failed start leaves nothing behind, so the next start can begin afresh.
    std::error_code ignored;
    std::filesystem::remove_all(g.dir, ignored);
  }
  return out;
}

Result<Map> pinnedSurvey(const API& api, const governance& g, const std::string& projectId, const std::string& file) {
  VEXA_TRY(pinned corpus, api.corpora().pinnedCorpus(g));
  if (corpus.version.empty()) return httpError(404, Sprintf("project '%s' has no pinned corpus version", projectId));
  VEXA_TRY(std::optional<std::string> fromBaseline, baselineSurveyFile(g, file));
  if (fromBaseline) {
    VEXA_TRY(govdoc::YAMLFile doc, govdoc::readYAML(*fromBaseline));
    return doc.doc;
  }
  VEXA_TRY(std::string path, g.resolve({"corpus", corpus.version, "survey", file}));
  if (isRealFile(path)) {
    VEXA_TRY(govdoc::YAMLFile doc, govdoc::readYAML(path));
    return doc.doc;
  }
  return httpError(404, Sprintf("corpus %s pinned by project '%s' has no survey/%s; pin a corpus version that carries "
                                "its risk survey",
                                corpus.version, projectId, file));
}

Result<Map> factTypesOf(const API& api, const governance& g, const std::string& projectId) {
  VEXA_TRY(Map definition, pinnedSurvey(api, g, projectId, "survey-definition.yaml"));
  return mapOr(definition.Get("fact_types"));
}

Result<Value> importFromRequest(API& api, const governance& g, const std::string& projectId,
                                const httpx::Request& req, bool allowDryRun, const importRun& run,
                                const importAnswer& answer) {
  VEXA_TRY(Map body, readBody(req));
  VEXA_TRY(int64_t base, baseRevisionOf(body.Get("baseRevision")));
  VEXA_TRY(Map factTypes, factTypesOf(api, g, projectId));
  const Value dry = body.Get("dryRun");
  const bool dryRun = allowDryRun && dry.isBool() && dry.asBool();
  pinned corpus;
  VEXA_TRY(Value result, api.locked(projectId, [&]() -> Result<Value> {
    VEXA_TRY(corpus, api.corpora().pinnedCorpus(g));
    return run(g, corpus, factTypes, base, dryRun);
  }));
  auto out = answer(corpus, dryRun, result);
  if (!out.ok() && !dryRun) return afterWriting(out.error());
  return out;
}

std::optional<govdoc::YAMLFile> lockFile(const governance& g, const std::string& name) {
  auto path = g.resolve({name});
  if (!path.ok() || !isRealFile(*path)) return std::nullopt;
  auto file = govdoc::readYAML(*path);
  if (!file.ok()) return std::nullopt;
  return std::move(*file);
}

bool scrubSources(const Map& doc, const std::string& name) {
  bool changed = false;
  for (Map record : lockRecords(doc, name)) {
    const Value source = record.Get("source");
    if (!source.isString()) continue;
    std::string shown = sdd::ShownAddress(source.asString());
    if (shown == source.asString()) continue;
    record.Set("source", std::move(shown));
    changed = true;
  }
  return changed;
}

Result<void> scrubLockSources(API& api, const std::string& projectId, const governance& g) {
  bool dirty = false;
  {
    std::shared_lock<std::shared_mutex> look(api.lockFor(projectId));
    for (const char* name : kLockFiles) {
      if (auto file = lockFile(g, name); file && scrubSources(file->doc, name)) dirty = true;
    }
  }
  if (!dirty) return Ok();
  // Another request may have cleaned the files in between: each is read again under the
  // write lock and written only when it still changes.
  return api.locked(projectId, [&]() -> Result<void> {
    for (const char* name : kLockFiles) {
      auto file = lockFile(g, name);
      if (!file || !scrubSources(file->doc, name)) continue;
      VEXA_TRY(std::string path, g.resolve({name}));
      VEXA_CHECK(writeYAML(path, file->doc, file->text));
    }
    return Ok();
  });
}

}  // namespace vexa::companion::policies
