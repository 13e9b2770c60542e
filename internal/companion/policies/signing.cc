// Turning the decided draft into the next bundle of the chain, restoring an older bundle's
// controls as a new bundle, the bundle writer both share, the summaries of bundles, and the
// stage a project's governance stands at.
#include <charconv>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/digest.h"
#include "internal/govdoc/json.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;
using clock_point = std::chrono::system_clock::time_point;

namespace {

List mapsList(const std::vector<Map>& rows) { return rowList(rows); }

int64_t listLength(const Value& v) { return v.isList() ? static_cast<int64_t>(v.asList().size()) : 0; }

Error statusWithErrors(int status, const std::string& msg, const std::vector<std::string>& errors) {
  return httpError(status, msg, govdoc::obj("errors", errors));
}

const bundle* newest(const std::vector<bundle>& chain) { return chain.empty() ? nullptr : &chain.back(); }

int64_t nextVersion(const std::vector<bundle>& chain) {
  int64_t highest = 0;
  for (const bundle& b : chain) highest = std::max(highest, b.version);
  return highest + 1;
}

}  // namespace

// ---- summaries ----

Map summary(const bundle& b, const bundle* previous, bool inForce) {
  const Map config = b.config.IsNull() ? Map() : b.config;
  const Map origin = b.origin();
  const std::string kind = govdoc::str(origin.Get("kind"));
  Value originOut;
  if (kind == "signed") {
    originOut = govdoc::obj("kind", "signed", "draftRevision", origin.Get("draft_revision"));
  } else if (kind == "program") {
    originOut = govdoc::obj("kind", "program", "program", origin.Get("program"), "cycle", origin.Get("cycle"),
                            "fingerprint", origin.Get("fingerprint"));
  } else if (kind == "rolled-forward") {
    originOut = govdoc::obj("kind", "rolled-forward", "restores", mapOr(origin.Get("restores")).Get("gov_version"));
  }
  int64_t accepted = 0, waived = 0;
  if (b.readable) {
    for (const Map& row : b.rows()) {
      const std::string k = govdoc::str(mapOr(row.Get("decision")).Get("kind"));
      accepted += k == "accepted";
      waived += k == "waived";
    }
  }
  const int64_t corpusRows = b.readable ? static_cast<int64_t>(b.matrix.size()) : 0;
  const int64_t enterpriseRows = b.readable ? static_cast<int64_t>(b.enterprise.size()) : 0;
  const Map leftOut = mapOr(mapOr(mapOr(b.derivation.IsNull() ? Value() : Value(b.derivation)).Get("decisions")).Get("left_out"));
  Value changes;
  if (previous != nullptr && previous->readable && b.readable) {
    const comparison c = compareRows(previous->rows(), b.rows());
    changes = govdoc::obj("added", c.added.size(), "removed", c.removed.size(), "changed", c.changed.size());
  }
  std::vector<std::string> problems = b.problems;
  problems.insert(problems.end(), b.chain.begin(), b.chain.end());
  return govdoc::obj(
      "version", b.version, "name", b.name(), "digest", b.digest, "systemId", config.Get("system_id"), "createdAt",
      config.Get("created_at"), "simulated", origin.Get("simulated").isBool() && origin.Get("simulated").asBool(),
      "rehearsal", origin.Get("rehearsal").isBool() && origin.Get("rehearsal").asBool(), "signedBy", b.signedBy,
      "signedByIdentity", "declared", "note", config.Get("note"), "origin", originOut, "inForce", inForce, "controls",
      govdoc::obj("total", corpusRows + enterpriseRows, "accepted", accepted, "waived", waived, "corpus", corpusRows,
                  "enterprise", enterpriseRows),
      "leftOut",
      govdoc::obj("undecided", listLength(leftOut.Get("undecided")), "removed", listLength(leftOut.Get("removed")),
                  "retired", listLength(leftOut.Get("retired"))),
      "corpusVersion", config.Get("corpus_version"), "changes", changes, "verification",
      govdoc::obj("ok", problems.empty(), "problems", problems));
}

Map summaryAt(const std::vector<bundle>& bundles, size_t place) {
  return summary(bundles[place], place > 0 ? &bundles[place - 1] : nullptr, place + 1 == bundles.size());
}

std::vector<Map> bundleSummaries(const std::vector<bundle>& bundles) {
  std::vector<Map> out;
  for (size_t i = bundles.size(); i > 0; --i) out.push_back(summaryAt(bundles, i - 1));
  return out;
}

Result<size_t> findBundle(const std::vector<bundle>& bundles, const std::string& param, const std::string& text) {
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || n <= 0) {
    return httpError(400, Sprintf("%s must be a bundle version: a whole number from 1", param));
  }
  for (size_t i = 0; i < bundles.size(); ++i) {
    if (bundles[i].version == n) return i;
  }
  return httpError(404, Sprintf("no bundle v%d", n));
}

// ---- drafting ----

Result<drafted> draftContract(const API& api, const governance& g) {
  VEXA_TRY(std::string path, g.resolve({"controls.yaml"}));
  VEXA_TRY(govdoc::YAMLFile controls, govdoc::readYAML(path));
  VEXA_TRY(Map survey, readSurvey(g));
  VEXA_TRY(pinned corpus, api.corpora().pinnedCorpus(g));
  drafted out{projectDraft(g.id, controls.doc, survey, corpus), controls.doc, corpus};
  VEXA_TRY(out.draft.openFacts, openFacts(g, survey, corpus));
  return out;
}

Result<std::string> surveyDigest(const contract& c) {
  std::string bytes;
  VEXA_CHECK(govdoc::appendCanonical(bytes, c.derivation.IsNull() ? Value() : c.derivation.Get("survey")));
  return govdoc::DigestOf(bytes);
}

std::string chainRefusal(const std::vector<bundle>& chain) {
  std::vector<std::string> names;
  for (const bundle& b : chain) {
    if (!b.verifies()) names.push_back(b.name());
  }
  if (names.empty()) return "";
  if (names.size() == 1) {
    return names[0] + " does not verify, so no bundle can be signed on top of it; if another person signed it, add "
                      "the other signer's public key to keys/";
  }
  return text::Join(names, ", ") + " do not verify, so no bundle can be signed on top of them; if another person "
                                   "signed them, add the other signer's public key to keys/";
}

std::vector<std::string> signProblems(const contract& c, const std::vector<bundle>& chain) {
  std::vector<std::string> out = c.problems;
  if (!c.pinned) out.push_back("no corpus version is pinned; adopt one before signing");
  if (!c.openFacts.empty()) out.push_back("the risk profile is missing facts: " + text::Join(c.openFacts, ", "));
  if (!c.undecided.empty()) out.push_back(undecidedProblem(c.undecided));
  if (c.matrix.empty() && c.enterprise.empty()) out.push_back("the draft has no accepted or waived controls to sign");
  if (std::string refusal = chainRefusal(chain); !refusal.empty()) out.push_back(std::move(refusal));
  if (const bundle* last = newest(chain); last != nullptr && !last->system().empty() && last->system() != c.systemID) {
    if (const bundle* changed = changedAt(chain)) {
      out.push_back(Sprintf("the draft is for the system %s, but the signed bundles are for %s, and the chain already "
                            "changed its system at %s",
                            c.systemID, last->system(), changed->name()));
    }
  }
  return out;
}

Result<Map> draftSummary(const API& api, const governance& g, const std::vector<bundle>& chain) {
  VEXA_TRY(drafted d, draftContract(api, g));
  const std::vector<std::string> problems = signProblems(d.draft, chain);
  Value changes;
  if (const bundle* last = newest(chain); last != nullptr && last->verifies()) {
    const comparison c = compareRows(last->rows(), d.draft.rows());
    changes = govdoc::obj("added", c.added.size(), "removed", c.removed.size(), "changed", c.changed.size());
  }
  const Value leftOut = mapOr(mapOr(d.draft.derivation.Get("decisions")).Get("left_out")).Get("undecided");
  return govdoc::obj("revision", revisionOf(d.controls), "decided", d.draft.matrix.size() + d.draft.enterprise.size(),
                     "undecided", listLength(leftOut), "changes", changes, "canSign", problems.empty(), "problems",
                     problems);
}

// ---- the bundle writer ----

Result<signingClock> signingTime(const API& api, const std::vector<bundle>& chain) {
  auto read = [&]() -> Result<signingClock> {
    const std::string text = api.nowISO();
    VEXA_TRY(clock_point t, ParseRFC3339(text));
    return signingClock{text, t};
  };
  VEXA_TRY(signingClock now, read());
  const bundle* last = newest(chain);
  const auto latest = last != nullptr ? last->signedAt() : std::nullopt;
  if (!latest || now.time > *latest) return now;
  const auto wait = *latest + std::chrono::seconds(1) - now.time;
  if (wait <= std::chrono::seconds(1)) {
    std::this_thread::sleep_for(wait);
    VEXA_TRY(now, read());
  }
  if (now.time > *latest) return now;
  return httpError(409, Sprintf("the clock reads %s, not after %s's signing time %s", now.text, last->name(),
                                FormatRFC3339(*latest)));
}

Result<Map> writeBundle(const API& api, const governance& g, const std::vector<bundle>& chain, Map config,
                        const std::string& restored, const std::string layers[3], const std::string& signer) {
  VEXA_TRY(signingClock at, signingTime(api, chain));
  VEXA_TRY(std::string key, signingKey(api.options().ConsoleHome, signer));
  const bundle* last = newest(chain);
  config.Set("created_at", at.text);
  if (last != nullptr) config.Set("supersedes", last->digest);
  int64_t version = 0;
  govdoc::asInt(config.Get("gov_version"), &version);
  const std::string system = govdoc::str(config.Get("system_id"));

  // From the first blob on, a failure is a failed write: blobs may be on disk already.
  auto written = [&]() -> Result<std::string> {
    descriptor layerDesc[5];
    for (int i = 0; i < 3; ++i) {
      VEXA_TRY(layerDesc[i], putBlob(g, layers[i], kBundleLayers[i].mediaType));
      layerDesc[i].annotations = govdoc::obj("org.opencontainers.image.title", kBundleLayers[i].title);
    }
    VEXA_TRY(descriptor configDesc, putJSON(g, config, kMediaConfig));
    const bundleFacts facts{configDesc.digest, layerDesc[2].digest,
                            std::chrono::duration_cast<std::chrono::seconds>(at.time.time_since_epoch()).count(), true};
    for (int s = 0; s < 2; ++s) {
      const char* section = s == 0 ? "matrix" : "enterprise";
      VEXA_TRY(std::string doc, signSection(signer, key, section, layerDesc[s], layers[s], facts));
      VEXA_TRY(layerDesc[s + 3], putBlob(g, doc, kMediaJOSE));
      layerDesc[s + 3].annotations = govdoc::obj("org.opencontainers.image.title", kBundleLayers[s + 3].title);
    }
    List layerList;
    for (const descriptor& d : layerDesc) layerList.emplace_back(d.toMap());
    Map annotations = govdoc::obj("io.vexa.zvk.system-id", system, "io.vexa.zvk.gov-version", std::to_string(version));
    if (const std::string corpus = govdoc::str(config.Get("corpus_version")); !corpus.empty()) {
      annotations.Set("io.vexa.zvk.corpus-version", corpus);
    }
    annotations.Set("org.opencontainers.image.created", at.text);
    const Map manifest = govdoc::obj("schemaVersion", 2, "mediaType", kMediaManifest, "artifactType",
                                     kArtifactContract, "config", configDesc.toMap(), "layers", layerList,
                                     "annotations", annotations);
    VEXA_TRY(descriptor manifestDesc, putJSON(g, manifest, kMediaManifest));
    descriptor entry = manifestDesc;
    entry.artifactType = kArtifactContract;
    entry.annotations = govdoc::obj("org.opencontainers.image.ref.name", "v" + std::to_string(version),
                                    "io.vexa.zvk.gov-version", std::to_string(version), "io.vexa.zvk.system-id",
                                    system, "org.opencontainers.image.created", at.text);
    std::vector<descriptor> entries{entry};
    if (last != nullptr) {
      VEXA_TRY(descriptor empty, putBlob(g, "{}", kMediaEmpty));
      Map refAnnotations = govdoc::obj("io.vexa.zvk.supersedes", last->digest);
      if (!restored.empty()) refAnnotations.Set("io.vexa.zvk.restores", restored);
      const Map referrerDoc = govdoc::obj(
          "schemaVersion", 2, "mediaType", kMediaManifest, "artifactType", kArtifactSupersedes, "config",
          empty.toMap(), "layers", List{empty.toMap()}, "subject",
          descriptor{kMediaManifest, "", manifestDesc.digest, manifestDesc.size, Map::Null()}.toMap(), "annotations",
          refAnnotations);
      VEXA_TRY(descriptor referrerDesc, putJSON(g, referrerDoc, kMediaManifest));
      referrerDesc.artifactType = kArtifactSupersedes;
      entries.push_back(referrerDesc);
    }
    VEXA_CHECK(appendIndex(g, entries));
    return manifestDesc.digest;
  };
  auto digest = written();
  if (!digest.ok()) return afterWriting(digest.error());
  auto reread = readBundles(api, g);
  if (!reread.ok()) return afterWriting(reread.error());
  const std::vector<bundle>& now = **reread;
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i].digest == *digest) return summaryAt(now, i);
  }
  return afterWriting(Error("the new bundle is not listed in governance/signed/index.json"));
}

Result<Map> sign(const API& api, const governance& g, int64_t expected, const std::string& note) {
  VEXA_TRY(drafted d, draftContract(api, g));
  const int64_t revision = revisionOf(d.controls);
  VEXA_CHECK(expectRevision("controls.yaml", revision, expected));
  VEXA_TRY(chainList chain, readBundles(api, g));
  const std::vector<std::string> problems = signProblems(d.draft, *chain);
  if (!problems.empty()) {
    return statusWithErrors(422, Sprintf("controls.yaml has %d problem%s", problems.size(), problems.size() == 1 ? "" : "s"),
                            problems);
  }
  std::string layers[3];
  VEXA_CHECK(govdoc::appendCanonical(layers[0], govdoc::obj("rows", mapsList(d.draft.matrix))));
  VEXA_CHECK(govdoc::appendCanonical(layers[1], govdoc::obj("rows", mapsList(d.draft.enterprise))));
  VEXA_CHECK(govdoc::appendCanonical(layers[2], d.draft.derivation));
  VEXA_TRY(std::string surveyDig, surveyDigest(d.draft));
  const Map lock = d.corpus.lock.IsNull() ? Map() : d.corpus.lock;
  std::string sha = govdoc::str(lock.Get("sha256"));
  Value corpusDigest;
  if (!sha.empty()) {
    if (sha.rfind("sha256:", 0) == 0) sha.erase(0, 7);
    corpusDigest = "sha256:" + sha;
  }
  Map config = govdoc::obj("zvk_version", 1, "system_id", d.draft.systemID, "gov_version", nextVersion(*chain),
                           "corpus_version", lock.Get("version"), "corpus_digest", corpusDigest, "survey_digest",
                           surveyDig, "origin",
                           govdoc::obj("kind", "signed", "draft_revision", revision, "rehearsal", true));
  const Map survey = mapOr(d.draft.derivation.Get("survey"));
  if (const std::string bom = govdoc::str(mapOr(survey.Get("bom_lock")).Get("digest")); !bom.empty()) {
    config.Set("inventory_bom_digest", bom);
  }
  if (const Value baseline = survey.Get("baseline_lock"); baseline.isMap() && baseline.asMap().Len() > 0) {
    const Map b = baseline.asMap();
    config.Set("baseline", govdoc::obj("id", b.Get("id"), "version", b.Get("version"), "digest", b.Get("digest")));
  }
  if (const bundle* last = newest(*chain); last != nullptr && !last->system().empty() && last->system() != d.draft.systemID) {
    config.Set("previous_system_id", last->system());
  }
  if (!note.empty()) config.Set("note", note);
  return writeBundle(api, g, *chain, config, "", layers, signerSubject(g.root));
}

std::vector<Map> draftRows(const std::vector<Map>& signedRows) {
  std::vector<Map> out;
  for (const Map& row : signedRows) {
    Map r;
    for (const char* m : {"row_id", "name", "mechanism", "lifecycle", "corpus_ref", "provenance", "rationale",
                          "summary", "applies_to", "targets"}) {
      if (!row.Get(m).isNull()) r.Set(m, row.Get(m));
    }
    const std::string kind = kindOf(row);
    if (kind != "derived" && kind != "chosen" && row.Get("definition").isMap()) {
      const Map def = row.Get("definition").asMap();
      for (const std::string& k : def.Keys()) r.Set(k, def.Get(k));
    }
    const Map decision = mapOr(row.Get("decision"));
    const std::string dk = govdoc::str(decision.Get("kind"));
    Map signoff = govdoc::obj("decision", dk == "accepted" ? "approve" : dk == "waived" ? "waive" : "", "reviewer",
                              decision.Get("by"), "at", decision.Get("at"));
    if (!decision.Get("note").isNull()) signoff.Set("rationale", decision.Get("note"));
    r.Set("sign_off", signoff);
    out.push_back(r);
  }
  return out;
}

Result<Map> rollForward(const API& api, const governance& g, int64_t version, const std::string& reason,
                        std::optional<int64_t> expected) {
  VEXA_TRY(chainList chain, readBundles(api, g));
  VEXA_TRY(size_t place, findBundle(*chain, "version", std::to_string(version)));
  const bundle& restored = (*chain)[place];
  const bundle& last = chain->back();
  if (restored.version >= last.version) {
    return httpError(409, Sprintf("%s is the newest bundle; only an older bundle can be rolled forward to", restored.name()));
  }
  if (!restored.verifies()) {
    std::vector<std::string> errors = restored.problems;
    errors.insert(errors.end(), restored.chain.begin(), restored.chain.end());
    return statusWithErrors(422, Sprintf("%s does not verify, so its controls cannot be restored", restored.name()),
                            errors);
  }
  if (std::string refusal = chainRefusal(*chain); !refusal.empty()) {
    return statusWithErrors(422, "the signed bundles do not verify", {refusal});
  }
  const Map from = restored.config;
  Map config = govdoc::obj(
      "zvk_version", 1, "system_id", last.system().empty() ? restored.system() : last.system(), "gov_version",
      nextVersion(*chain), "corpus_version", from.Get("corpus_version"), "corpus_digest", from.Get("corpus_digest"),
      "survey_digest", from.Get("survey_digest"), "origin",
      govdoc::obj("kind", "rolled-forward", "restores",
                  govdoc::obj("gov_version", restored.version, "manifest_digest", restored.digest), "rehearsal", true),
      "note", reason);
  for (const char* m : {"inventory_bom_digest", "baseline"}) {
    if (!from.Get(m).isNull()) config.Set(m, from.Get(m));
  }
  const std::string layers[3] = {restored.data[0].value_or(""), restored.data[1].value_or(""),
                                 restored.data[2].value_or("")};
  const std::string signer = signerSubject(g.root);
  if (!expected) return writeBundle(api, g, *chain, config, restored.digest, layers, signer);

  VEXA_TRY(std::string path, g.resolve({"controls.yaml"}));
  VEXA_TRY(govdoc::YAMLFile controls, govdoc::readYAML(path));
  VEXA_CHECK(expectRevision("controls.yaml", revisionOf(controls.doc), *expected));
  VEXA_TRY(Map survey, readSurvey(g));
  VEXA_TRY(Map written, writeBundle(api, g, *chain, config, restored.digest, layers, signer));
  auto changed = changeControls(api, g, *expected, [&](std::vector<Map>& rows, const std::string&) -> Result<Map> {
    rows = draftRows(restored.rows());
    bindAsRead(g, survey, rows);
    return Map();
  });
  if (!changed.ok()) return afterWriting(changed.error());
  written.Set("controls_revision", changed->Get("controls_revision"));
  return written;
}

List rowsAsTyped(const std::vector<Map>& rows) {
  List out;
  for (const Map& row : rows) {
    if (govdoc::jstr(row.Get("mechanism")) != "policy") {
      out.emplace_back(row);
      continue;
    }
    Map copy = row.Clone();
    copy.Set("signed_mechanism", row.Get("mechanism"));
    copy.Set("mechanism", "gate");
    out.emplace_back(copy);
  }
  return out;
}

Result<void> refuseSigningTime(const Map& body) {
  if (body.Has("signedAt") || body.Has("simulated")) {
    return httpError(422, "signedAt and simulated are not accepted: a bundle is signed now");
  }
  return Ok();
}

// ---- the stage ----

Result<std::string> answersOf(const Value& record) {
  const Map m = mapOr(record);
  std::string out;
  VEXA_CHECK(govdoc::appendCanonical(out, govdoc::obj("answers", m.Get("answers"), "responses", m.Get("responses"))));
  return out;
}

Result<bool> signedAsDrafted(const contract& c, const bundle& b) {
  if (b.system() != c.systemID) return false;
  const comparison cmp = compareRows(b.rows(), c.rows());
  if (!cmp.added.empty() || !cmp.removed.empty() || !cmp.changed.empty()) return false;
  VEXA_TRY(std::string signedAnswers, answersOf(b.derivation.IsNull() ? Value() : b.derivation.Get("survey")));
  VEXA_TRY(std::string draftAnswers, answersOf(c.derivation.IsNull() ? Value() : c.derivation.Get("survey")));
  return signedAnswers == draftAnswers;
}

Result<Map> stage(const API& api, const governance& g) {
  auto answer = [](const std::string& s, const std::vector<std::string>& blocked) {
    return govdoc::obj("stage", s, "blocked_by", blocked);
  };
  if (!fsutil::IsDir(g.dir)) return answer("adopt", {});
  VEXA_TRY(drafted d, draftContract(api, g));
  if (d.corpus.version.empty()) return answer("adopt", {});
  if (const contract::held h = d.draft.heldBeforeSigning(); !h.stage.empty()) return answer(h.stage, h.blockers);
  VEXA_TRY(chainList chain, readBundles(api, g));
  if (const bundle* last = newest(*chain); last != nullptr && last->verifies()) {
    VEXA_TRY(bool same, signedAsDrafted(d.draft, *last));
    if (same) return answer("signed", {});
  }
  return answer("sign", signProblems(d.draft, *chain));
}

}  // namespace vexa::companion::policies
