// Reading the signed chain: every bundle of governance/signed/ checked (manifest, config,
// layers, sign-off signatures), the chain checked as a whole, and the result kept per folder
// in a process-wide cache whose key covers every file the check reads. Damage is never an
// error of the read: it becomes text on the bundle it refuses.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/internal.h"
#include "internal/govdoc/digest.h"
#include "internal/govdoc/json.h"


namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;
using clock_point = std::chrono::system_clock::time_point;

namespace {

std::atomic<int64_t> decodes{0};

const std::pair<const char*, int> kSections[2] = {{"matrix", 0}, {"enterprise", 1}};

// The names in a folder in byte order; none when the folder is missing.
Result<std::optional<std::vector<std::string>>> folderNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::optional<std::vector<std::string>>();
    return Errorf("cannot list %s: %s", dir, std::strerror(errno));
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return std::optional<std::vector<std::string>>(std::move(names));
}

// A base-10 signed 64-bit integer; a number beyond the range reads as the nearest bound.
std::optional<int64_t> parseVersion(const std::string& text) {
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return t.front() == '-' ? INT64_MIN : INT64_MAX;
  if (ec != std::errc()) return std::nullopt;
  return n;
}

std::optional<clock_point> parseTime(const std::string& text) {
  auto t = ParseRFC3339(text);
  if (!t.ok()) return std::nullopt;
  return *t;
}

std::string shownTime(clock_point t) { return FormatRFC3339(t); }

// The rows of a contract layer; none when the layer failed or holds something else.
std::optional<std::vector<Map>> layerRows(const std::optional<std::string>& bytes, int place,
                                          std::vector<std::string>& problems) {
  if (!bytes) return std::nullopt;
  const std::string title = kBundleLayers[place].title;
  auto doc = parseJSONObject(*bytes);
  if (!doc || !doc->Get("rows").isList()) {
    problems.push_back("the layer " + title + " has no rows list");
    return std::nullopt;
  }
  std::vector<Map> rows;
  const Value list = doc->Get("rows");
  for (const Value& v : list.asList()) {
    if (!v.isMap()) {
      problems.push_back("the layer " + title + " holds a row that is not an object");
      return std::nullopt;
    }
    rows.push_back(v.asMap());
  }
  return rows;
}

Map annotationsOf(const Map& manifest) { return mapOr(manifest.Get("annotations")); }

struct cacheEntry {
  std::string signature;
  clock_point until{};  // the epoch: no expiry
  chainList bundles;
};

std::mutex& cacheMu() {
  static std::mutex mu;
  return mu;
}
std::unordered_map<std::string, cacheEntry>& cacheTable() {
  static auto* table = new std::unordered_map<std::string, cacheEntry>();
  return *table;
}

}  // namespace

int64_t bundleDecodes() { return decodes.load(); }

std::string bundle::name() const { return Sprintf("v%d", version); }
Map bundle::origin() const { return config.IsNull() ? Map() : mapOr(config.Get("origin")); }
std::string bundle::system() const { return config.IsNull() ? "" : govdoc::str(config.Get("system_id")); }
std::string bundle::previousSystem() const {
  return config.IsNull() ? "" : govdoc::str(config.Get("previous_system_id"));
}
std::optional<clock_point> bundle::signedAt() const {
  return config.IsNull() ? std::nullopt : parseTime(govdoc::str(config.Get("created_at")));
}
std::vector<Map> bundle::rows() const {
  std::vector<Map> out = matrix;
  out.insert(out.end(), enterprise.begin(), enterprise.end());
  return out;
}
int64_t bundle::sortKey() const { return version == 0 ? INT64_MAX : version; }

std::vector<std::string> annotationProblems(const Map& annotations, const Map& config) {
  int64_t gov = 0;
  const std::string govText = govdoc::asInt(config.Get("gov_version"), &gov) ? std::to_string(gov) : "";
  const std::pair<const char*, std::string> pairs[] = {
      {"io.vexa.zvk.gov-version", govText},
      {"io.vexa.zvk.system-id", govdoc::str(config.Get("system_id"))},
      {"io.vexa.zvk.corpus-version", govdoc::str(config.Get("corpus_version"))},
      {"org.opencontainers.image.created", govdoc::str(config.Get("created_at"))},
  };
  std::vector<std::string> out;
  for (const auto& [key, want] : pairs) {
    const std::string found = govdoc::str(annotations.Get(key));
    if (found != want) out.push_back(Sprintf("the manifest's annotation %s is %q, not the config's %q", key, found, want));
  }
  return out;
}

bundle readBundle(const governance& g, const descriptor& d, const std::optional<Map>& manifest,
                  const std::string& problem, const std::set<std::string>& trusted) {
  bundle b;
  b.digest = d.digest;
  bundleFacts facts;
  const Map listed = d.annotations.IsNull() ? Map() : d.annotations;
  const Value govAnnotation = listed.Get("io.vexa.zvk.gov-version");
  const std::string govText = govAnnotation.isString() ? govAnnotation.asString() : "";
  if (govAnnotation.isString()) b.version = parseVersion(govText).value_or(0);
  if (!problem.empty() || !manifest) {
    b.problems.push_back(problem);
    return b;
  }
  const Map& m = *manifest;
  int64_t schema = 0;
  if (!govdoc::asInt(m.Get("schemaVersion"), &schema) || schema != 2 || !m.Get("mediaType").isString() ||
      m.Get("mediaType").asString() != kMediaManifest) {
    b.problems.push_back("the manifest is not an OCI image manifest with schemaVersion 2");
  }
  auto [cfg, cfgValid] = descriptorOf(m.Get("config"));
  facts.configDigest = cfg.digest;
  if (!cfgValid || cfg.mediaType != kMediaConfig) {
    b.problems.push_back(Sprintf("the manifest has no %s config", kMediaConfig));
  } else {
    blobRead read = readBlob(g, cfg, "the config");
    if (!read.problem.empty()) {
      b.problems.push_back(read.problem);
    } else if (auto config = parseJSONObject(read.bytes)) {
      b.config = *config;
    } else {
      b.problems.push_back("the config is not a JSON object");
    }
  }
  if (!b.config.IsNull()) {
    int64_t gov = 0;
    if (!govdoc::asInt(b.config.Get("gov_version"), &gov)) {
      b.problems.push_back("the config has no gov_version");
    } else if (gov != b.version) {
      b.problems.push_back(Sprintf("index.json lists it as v%s, but its config says v%d", govText, gov));
      b.version = gov;
    }
    if (auto at = b.signedAt()) {
      facts.createdAt = std::chrono::duration_cast<std::chrono::seconds>(at->time_since_epoch()).count();
      facts.createdKnown = true;
    } else {
      b.problems.push_back("the config gives no signing time");
    }
    for (std::string& p : annotationProblems(annotationsOf(m), b.config)) b.problems.push_back(std::move(p));
  }
  const Value layersValue = m.Get("layers");
  const List layers = layersValue.isList() ? layersValue.asList() : List{};
  if (layers.size() != 5) b.problems.push_back(Sprintf("the manifest has %d layers, not %d", layers.size(), 5));
  std::optional<std::string> bytes[5];
  descriptor layerDesc[5];
  for (int place = 0; place < 5; ++place) {
    const bundleLayer& want = kBundleLayers[place];
    bool ok = false;
    if (static_cast<size_t>(place) < layers.size()) {
      auto [ld, valid] = descriptorOf(layers[place]);
      const Value title = ld.annotations.IsNull() ? Value() : ld.annotations.Get("org.opencontainers.image.title");
      ok = valid && title.isString() && title.asString() == want.title && ld.mediaType == want.mediaType;
      layerDesc[place] = ld;
    }
    if (!ok) {
      b.problems.push_back(Sprintf("layer %d of the manifest is not %s (%s)", place + 1, want.title, want.mediaType));
      continue;
    }
    if (place == 2) facts.derivationDigest = layerDesc[place].digest;
    blobRead read = readBlob(g, layerDesc[place], std::string("the layer ") + want.title);
    if (!read.problem.empty()) {
      b.problems.push_back(read.problem);
    } else {
      bytes[place] = std::move(read.bytes);
    }
  }
  for (int i = 0; i < 3; ++i) b.data[i] = bytes[i];
  auto matrix = layerRows(bytes[0], 0, b.problems);
  auto enterprise = layerRows(bytes[1], 1, b.problems);
  if (matrix) b.matrix = *matrix;
  if (enterprise) b.enterprise = *enterprise;
  b.readable = matrix.has_value() && enterprise.has_value();
  if (bytes[2]) {
    if (auto derivation = parseJSONObject(*bytes[2])) {
      b.derivation = *derivation;
    } else {
      b.problems.push_back("the layer contract/derivation.json is not a JSON object");
    }
  }
  for (const auto& [section, payload] : kSections) {
    const int signoff = payload + 3;
    if (!bytes[payload] || !bytes[signoff]) continue;
    verified v = verifySection(section, *bytes[signoff], *bytes[payload], trusted, layerDesc[payload], facts);
    for (std::string& p : v.problems) b.problems.push_back(std::move(p));
    if (v.header.IsNull()) continue;
    const Map signer = mapOr(v.header.Get("io.vexa.zvk.signer"));
    const std::string role = govdoc::str(signer.Get("role"));
    if (role != sectionRole(section)) {
      b.problems.push_back(Sprintf("the %s sign-off is signed as %q, not %s", section, role, sectionRole(section)));
    }
    const std::string subject = govdoc::str(signer.Get("subject"));
    if (!subject.empty() && std::find(b.signedBy.begin(), b.signedBy.end(), subject) == b.signedBy.end()) {
      b.signedBy.push_back(subject);
    }
  }
  return b;
}

referrer readReferrer(const governance& g, const Map& manifest) {
  referrer r;
  const Map annotations = annotationsOf(manifest);
  r.supersedes = govdoc::str(annotations.Get("io.vexa.zvk.supersedes"));
  r.restores = govdoc::str(annotations.Get("io.vexa.zvk.restores"));
  List parts{manifest.Get("config")};
  const Value layers = manifest.Get("layers");
  if (layers.isList()) parts.insert(parts.end(), layers.asList().begin(), layers.asList().end());
  for (size_t n = 0; n < parts.size(); ++n) {
    const std::string what =
        n == 0 ? "the config of its supersedes referrer" : Sprintf("layer %d of its supersedes referrer", n);
    auto [d, valid] = descriptorOf(parts[n]);
    if (!valid) {
      r.problems.push_back(what + " has no descriptor");
      continue;
    }
    blobRead read = readBlob(g, d, what);
    if (!read.problem.empty()) r.problems.push_back(read.problem);
  }
  return r;
}

Result<std::vector<bundle>> unlistedNewer(const governance& g, const std::vector<descriptor>& listed,
                                          const std::vector<bundle>& read, const std::set<std::string>& trusted) {
  VEXA_TRY(std::string dir, g.resolve({"signed", "blobs", "sha256"}));
  VEXA_TRY(std::optional<std::vector<std::string>> names, folderNames(dir));
  std::vector<bundle> out;
  if (!names) return out;
  std::set<std::string> digests;
  for (const descriptor& d : listed) digests.insert(d.digest);
  int64_t highest = 0;
  for (const bundle& b : read) highest = std::max(highest, b.version);
  for (const std::string& name : *names) {
    const std::string digest = "sha256:" + name;
    if (digests.count(digest) != 0 || !isSha256Digest(digest)) continue;
    auto bytes = govdoc::readRegularFile(dir + "/" + name);
    if (!bytes.ok() || govdoc::DigestOf(*bytes) != digest) continue;
    auto manifest = parseJSONObject(*bytes);
    if (!manifest) continue;
    const Value media = manifest->Get("mediaType"), artifact = manifest->Get("artifactType");
    if (!media.isString() || media.asString() != kMediaManifest || !artifact.isString() ||
        artifact.asString() != kArtifactContract) {
      continue;
    }
    const Map annotations = annotationsOf(*manifest);
    auto version = parseVersion(govdoc::str(annotations.Get("io.vexa.zvk.gov-version")));
    if (!version || *version <= highest) continue;
    descriptor d{kMediaManifest, kArtifactContract, digest, static_cast<int64_t>(bytes->size()), annotations};
    bundle b = readBundle(g, d, manifest, "", trusted);
    b.problems.push_back("index.json does not list it, though it is newer than every bundle index.json lists");
    out.push_back(std::move(b));
  }
  return out;
}

void checkChain(std::vector<bundle>& bundles, const referrerTable& referrers, clock_point now) {
  std::unordered_map<std::string, const bundle*> byDigest;
  std::unordered_map<int64_t, const bundle*> byVersion;
  for (const bundle& b : bundles) {
    byDigest[b.digest] = &b;
    byVersion.emplace(b.version, &b);
  }
  std::string running = bundles.empty() ? "" : bundles.front().system();
  const bundle* changePoint = nullptr;
  for (size_t i = 0; i < bundles.size(); ++i) {
    bundle& b = bundles[i];
    const bundle* p = i > 0 ? &bundles[i - 1] : nullptr;
    const int64_t v = b.version;
    auto add = [&](std::string msg) { b.chain.push_back(std::move(msg)); };
    if (v == 0) {
      add("index.json lists it without a version, so it is the newest and is refused");
    } else if (i == 0 && v != 1) {
      add(Sprintf("the chain starts at %s, not v1", b.name()));
    } else if (i > 0 && v == p->version) {
      add(Sprintf("there is more than one %s", b.name()));
    } else if (i > 0 && v != p->version + 1) {
      add(Sprintf("%s follows %s: a version is missing", b.name(), p->name()));
    }
    if (auto t = b.signedAt()) {
      if (*t > now) add(Sprintf("%s is signed at %s, which is in the future", b.name(), shownTime(*t)));
      if (p != nullptr) {
        if (auto pt = p->signedAt(); pt && !(*t > *pt)) {
          add(Sprintf("%s is signed at %s, not after %s, signed at %s", b.name(), shownTime(*t), p->name(),
                      shownTime(*pt)));
        }
      }
    }
    if (!b.config.IsNull()) {
      const std::string y = b.system(), x = b.previousSystem();
      if (!x.empty() && y == running) {
        add(Sprintf("%s records the previous system %s, but its system is unchanged", b.name(), x));
      } else if (!x.empty() && x != running) {
        add(Sprintf("%s records the previous system %s, but %s is for %s", b.name(), x, p != nullptr ? p->name() : "",
                    running));
      } else if (!x.empty()) {  // x is the running system and y differs: a declared change
        if (changePoint != nullptr) {
          add(Sprintf("%s changes the system again, from %s to %s; the chain changed it at %s", b.name(), running, y,
                      changePoint->name()));
        } else {
          running = y;
          changePoint = &b;
        }
      } else if (y != running) {
        add(Sprintf("%s is for the system %s, not %s", b.name(), y, running));
      }
    }
    auto q = byVersion.find(v - 1);
    const bundle* prev = q == byVersion.end() ? nullptr : q->second;
    const std::string supersedes = b.config.IsNull() ? "" : govdoc::str(b.config.Get("supersedes"));
    if (!b.config.IsNull() && v > 1 && prev != nullptr) {
      if (supersedes != prev->digest) {
        add(Sprintf("%s was signed to supersede %s, but %s is %s", b.name(), supersedes, prev->name(), prev->digest));
      }
    } else if (v == 1 && !supersedes.empty()) {
      add(Sprintf("%s was signed to supersede %s, but it is the first bundle", b.name(), supersedes));
    }
    if (v > 1) {
      auto it = referrers.find(b.digest);
      if (it == referrers.end() || it->second.empty()) {
        add(Sprintf("no supersedes referrer links %s to v%d", b.name(), v - 1));
      } else {
        const referrer& r = it->second.front();
        for (const std::string& problem : r.problems) add(problem);
        if (prev == nullptr || r.supersedes != prev->digest) {
          add(Sprintf("the supersedes referrer of %s names %s, not v%d", b.name(), r.supersedes, v - 1));
        }
        if (!b.config.IsNull() &&
            govdoc::str(mapOr(b.origin().Get("restores")).Get("manifest_digest")) != r.restores) {
          add(Sprintf("the supersedes referrer of %s does not name the bundle its config restores", b.name()));
        }
        if (!r.restores.empty()) {
          auto restored = byDigest.find(r.restores);
          if (restored == byDigest.end() || restored->second->version >= v) {
            add(Sprintf("%s restores %s, which is not an earlier bundle", b.name(), r.restores));
          }
        }
      }
    }
  }
}

const bundle* changedAt(const std::vector<bundle>& bundles) {
  const bundle* last = nullptr;
  for (const bundle& b : bundles) {
    if (b.config.IsNull() || b.system().empty()) continue;
    if (last != nullptr && b.system() != last->system()) return &b;
    last = &b;
  }
  return nullptr;
}

Result<std::vector<bundle>> verifyBundles(const API& api, const governance& g) {
  decodes.fetch_add(1);
  const std::set<std::string> trusted = trustedKeys(g.keys);
  VEXA_TRY(std::vector<descriptor> listed, manifests(g));
  referrerTable referrers;
  std::vector<bundle> out;
  for (const descriptor& d : listed) {
    blobRead read = readBlob(g, d, "the manifest");
    std::optional<Map> manifest;
    std::string problem = read.problem;
    if (problem.empty()) {
      manifest = parseJSONObject(read.bytes);
      if (!manifest) problem = "the manifest is not a JSON object";
    }
    std::string artifact = d.artifactType;
    if (manifest && manifest->Get("artifactType").isString()) artifact = manifest->Get("artifactType").asString();
    if (artifact == kArtifactContract) {
      out.push_back(readBundle(g, d, manifest, problem, trusted));
    } else if (artifact == kArtifactSupersedes && manifest) {
      auto subject = descriptorOf(manifest->Get("subject")).first;
      referrers[subject.digest].push_back(readReferrer(g, *manifest));
    }
  }
  VEXA_TRY(std::vector<bundle> unlisted, unlistedNewer(g, listed, out, trusted));
  for (bundle& b : unlisted) out.push_back(std::move(b));
  std::stable_sort(out.begin(), out.end(), [](const bundle& a, const bundle& b) { return a.sortKey() < b.sortKey(); });
  checkChain(out, referrers, api.now());
  return out;
}

std::string layoutSignature(const std::string& signedDir) {
  const std::string index = signedDir + "/index.json";
  std::string out = stamp(index);
  if (auto bytes = govdoc::readRegularFile(index); bytes.ok()) out += "\n" + govdoc::DigestOf(*bytes);
  const std::string blobs = signedDir + "/blobs/sha256";
  if (auto names = folderNames(blobs); names.ok() && *names) {
    for (const std::string& n : **names) {
      auto bytes = govdoc::readRegularFile(blobs + "/" + n);
      out += "\n" + n + "=" + (bytes.ok() ? govdoc::DigestOf(*bytes) : "-");
    }
  }
  return out;
}

std::string keysSignature(const std::string& keysDir) {
  if (keysDir.empty()) return "";
  std::string out = keysDir;
  if (auto names = folderNames(keysDir); names.ok() && *names) {
    for (const std::string& n : **names) {
      auto bytes = govdoc::readRegularFile(keysDir + "/" + n);
      out += "\n" + n + "=" + (bytes.ok() ? govdoc::DigestOf(*bytes) : "-");
    }
  }
  return out;
}

clock_point nextSigning(const std::vector<bundle>& bundles, clock_point now) {
  std::optional<clock_point> next;
  for (const bundle& b : bundles) {
    auto t = b.signedAt();
    if (t && *t > now && (!next || *t < *next)) next = *t;
  }
  return next.value_or(clock_point{});
}

Result<chainList> readBundles(const API& api, const governance& g) {
  auto folder = g.resolve({"signed"});
  if (!folder.ok()) {
    VEXA_TRY(std::vector<bundle> read, verifyBundles(api, g));
    return chainList(std::make_shared<const std::vector<bundle>>(std::move(read)));
  }
  const std::string key = layoutSignature(*folder) + "\n" + keysSignature(g.keys);
  std::optional<cacheEntry> found;
  {
    std::lock_guard<std::mutex> hold(cacheMu());
    auto it = cacheTable().find(*folder);
    if (it != cacheTable().end()) found = it->second;
  }
  const clock_point now = api.now();
  if (found && found->signature == key && (found->until == clock_point{} || now < found->until)) {
    return found->bundles;
  }
  VEXA_TRY(std::vector<bundle> read, verifyBundles(api, g));
  cacheEntry entry{key, nextSigning(read, now), std::make_shared<const std::vector<bundle>>(std::move(read))};
  {
    std::lock_guard<std::mutex> hold(cacheMu());
    cacheTable()[*folder] = entry;
  }
  return entry.bundles;
}

}  // namespace vexa::companion::policies
