// The framework corpus: what a corpus folder holds, parses kept while its control files stay
// unchanged, the copy of one version pinned into a project with its digest, and the versions a
// project keeps. Every file is opened without blocking and read only when it is a regular file.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <re2/re2.h>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/yaml.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

// The names in a folder, in byte order, without "." and "..".
Result<std::vector<std::string>> listNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return SysError(errno, "open", dir);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

Result<Map> readMapping(const std::string& path) {
  VEXA_TRY(govdoc::YAMLFile f, govdoc::readYAML(path));
  return f.doc;
}

std::vector<std::string> split(const std::string& rel) { return text::Split(rel, "/"); }

}  // namespace

bool versionNamesFolder(const std::string& version) {
  return !version.empty() && version != "." && version != ".." &&
         version.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

Result<Map> inventory::readManifest() const {
  if (!isRealFile(manifestPath)) return Map();
  return readMapping(manifestPath);
}

Result<inventory> inventoryOf(const std::string& dir) {
  inventory inv;
  inv.manifestPath = dir + "/manifest.yaml";
  const std::string regs = dir + "/regulations";
  if (isRealDir(regs)) {
    VEXA_TRY(std::vector<std::string> names, listNames(regs));
    for (const std::string& name : names) {
      const std::string folder = regs + "/" + name;
      if (startsWith(name, "_") || !isRealDir(folder)) continue;
      inv.regulations.push_back(name);
      VEXA_TRY(std::vector<std::string> files, listNames(folder));
      for (const std::string& f : files) {
        if (startsWith(f, "controls") && endsWith(f, ".yaml") && isRealFile(folder + "/" + f)) {
          inv.controlFiles.push_back(folder + "/" + f);
        }
      }
    }
  }
  if (isRealDir(dir + "/registries")) {
    inv.registriesDir = dir + "/registries";
  } else if (isRealDir(dir + "/schema/registries")) {
    inv.registriesDir = dir + "/schema/registries";
  }
  return inv;
}

std::string stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  const int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return Sprintf("%d:%d", ns, static_cast<int64_t>(st.st_size));
}

Result<corpus> corpusCache::load(const std::string& dir) {
  VEXA_TRY(inventory inv, inventoryOf(dir));
  const std::string frameworksPath = inv.registriesDir.empty() ? "" : inv.registriesDir + "/frameworks.yaml";
  std::string signature = text::Join(inv.regulations, ",");
  for (const std::string& f : inv.controlFiles) signature += "\n" + f + "=" + stamp(f);
  signature += "\n" + frameworksPath + "=" + (frameworksPath.empty() ? "" : stamp(frameworksPath));

  std::shared_ptr<const parsedCorpus> entry;
  {
    std::lock_guard<std::mutex> hold(mu_);
    auto it = entries_.find(dir);
    if (it != entries_.end() && it->second->signature == signature) entry = it->second;
  }
  if (!entry) {
    // Parsed without the lock: two loads of one changed folder may both parse, and the later
    // store wins; each result is whole.
    auto fresh = std::make_shared<parsedCorpus>();
    fresh->signature = signature;
    for (const std::string& f : inv.controlFiles) {
      VEXA_TRY(std::string bytes, govdoc::readRegularFile(f));
      auto v = govdoc::yamlToValue(bytes);
      if (!v.ok()) return Errorf("%s: %w", f, v.error());
      if (!v->isMap()) continue;
      Value controls = v->asMap().Get("controls");
      if (!controls.isList()) continue;
      for (const Value& c : controls.asList()) {
        if (c.isMap()) fresh->controls.push_back(c.asMap());
      }
    }
    if (!frameworksPath.empty() && isRealFile(frameworksPath)) {
      VEXA_TRY(Map fw, readMapping(frameworksPath));
      if (fw.Get("frameworks").isMap()) fresh->frameworks = fw.Get("frameworks").asMap();
    }
    fresh->regulationCount = static_cast<int64_t>(inv.regulations.size());
    std::lock_guard<std::mutex> hold(mu_);
    entries_[dir] = fresh;
    entry = fresh;
  }
  VEXA_TRY(Map manifest, inv.readManifest());
  return corpus{dir, entry->controls, entry->frameworks, manifest, entry->regulationCount};
}

Result<pinned> corpusCache::pinnedCorpus(const governance& g) {
  VEXA_TRY(std::string lockPath, g.resolve({"corpus.lock"}));
  pinned p;
  VEXA_TRY(p.lock, readMapping(lockPath));
  Value version = p.lock.Get("version");
  if (version.isNull()) return p;
  p.version = govdoc::jstr(version);
  // A version that cannot name one folder (edited by hand, or committed by someone else) pins
  // nothing: it must never lead a read elsewhere in the governance folder.
  if (!versionNamesFolder(p.version)) return p;
  VEXA_TRY(std::string dir, g.resolve({"corpus", p.version}));
  VEXA_TRY(p.corpus, load(dir));
  return p;
}

std::optional<std::string> reconciledDate(const std::string& dir) {
  auto text = govdoc::readRegularFile(dir + "/catalog.md");
  if (!text.ok()) return std::nullopt;
  std::vector<std::string> lines = text::Split(*text, "\n");
  if (lines.size() > 10) lines.resize(10);
  const std::string head = text::Join(lines, "\n");
  static const RE2* const reLastReconciled = [] {
    RE2::Options o;
    o.set_log_errors(false);
    return new RE2("last reconciled\\s+(\\d{4}-\\d{2}-\\d{2})", o);
  }();
  std::string date;
  if (!RE2::PartialMatch(head, *reLastReconciled, &date)) return std::nullopt;
  return date;
}

Result<sourceVersionResult> sourceVersion(const std::string& dir, const inventory& inv) {
  VEXA_TRY(Map manifest, inv.readManifest());
  sourceVersionResult out;
  if (manifest.Has("reconciled_at") && !manifest.Get("reconciled_at").isNull()) {
    out.reconciled = manifest.Get("reconciled_at");
  } else if (auto date = reconciledDate(dir)) {
    out.reconciled = Value(*date);
  }
  if (!manifest.Get("version").isNull()) {
    out.version = govdoc::jstr(manifest.Get("version"));
    return out;
  }
  const std::string from = out.reconciled.isNull()
                               ? FormatRFC3339(std::chrono::system_clock::now()).substr(0, 10)
                               : govdoc::jstr(out.reconciled);
  out.version = std::string(text::PrefixRunes(from, 7));
  return out;
}

Result<std::vector<std::string>> corpusRels(const std::string& dir, const std::vector<std::string>& files) {
  std::vector<std::string> rels;
  for (const std::string& f : files) {
    if (!startsWith(f, dir + "/")) return Errorf("%s is not inside %s", f, dir);
    rels.push_back(f.substr(dir.size() + 1));
  }
  std::sort(rels.begin(), rels.end());
  return rels;
}

void addCorpusFile(std::string& hashed, const std::string& rel, std::string_view bytes) {
  std::string lf;
  lf.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    lf += bytes[i];
  }
  hashed += rel;
  hashed += '\0';
  hashed += Sha256Hex(lf);
  hashed += '\n';
}

Result<void> copyYAMLFiles(const std::string& dir, const std::vector<std::string>& prefix, const pinTarget& target) {
  VEXA_TRY(std::vector<std::string> names, listNames(dir));
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    if (!endsWith(name, ".yaml") || !isRealFile(path)) continue;
    VEXA_TRY(std::string bytes, govdoc::readRegularFile(path));
    std::vector<std::string> parts = prefix;
    parts.push_back(name);
    VEXA_TRY(std::string dest, target(parts));
    VEXA_CHECK(fsutil::WriteAtomic(dest, bytes, 0644));
  }
  return Ok();
}

Result<pinResult> corpusCache::pinCorpus(const std::string& source, const pinTarget& target) {
  VEXA_TRY(inventory inv, inventoryOf(source));
  if (inv.controlFiles.empty()) return Errorf("no controls*.yaml files under %s", source + "/regulations");
  VEXA_TRY(sourceVersionResult sv, sourceVersion(source, inv));
  VEXA_TRY(std::vector<std::string> rels, corpusRels(source, inv.controlFiles));
  // The version becomes a folder name: it must be one path element, or files would land
  // elsewhere in the governance folder.
  if (!versionNamesFolder(sv.version)) {
    return httpError(409, Sprintf("corpus version %q cannot name a folder", sv.version));
  }
  auto written = [&]() -> Result<pinResult> {
    std::string hashed;
    for (const std::string& rel : rels) {
      VEXA_TRY(std::string bytes, govdoc::readRegularFile(source + "/" + rel));
      std::vector<std::string> parts{sv.version};
      for (std::string& p : split(rel)) parts.push_back(std::move(p));
      VEXA_TRY(std::string dest, target(parts));
      VEXA_CHECK(fsutil::WriteAtomic(dest, bytes, 0644));
      addCorpusFile(hashed, rel, bytes);
    }
    if (!inv.registriesDir.empty()) VEXA_CHECK(copyYAMLFiles(inv.registriesDir, {sv.version, "registries"}, target));
    if (isRealDir(source + "/survey")) VEXA_CHECK(copyYAMLFiles(source + "/survey", {sv.version, "survey"}, target));
    VEXA_TRY(std::string pinnedDir, target({sv.version}));
    VEXA_TRY(corpus copy, load(pinnedDir));
    pinResult out{sv.version, Sha256Hex(hashed), copy.regulationCount, static_cast<int64_t>(copy.controls.size())};
    VEXA_TRY(std::string manifestPath, target({sv.version, "manifest.yaml"}));
    Map manifest = govdoc::obj("version", sv.version, "reconciled_at", sv.reconciled, "regulation_count",
                               out.regulationCount, "control_count", out.controlCount, "note",
                               "Pinned corpus copy (see corpus.lock).");
    VEXA_CHECK(writeYAML(manifestPath, manifest, ""));
    return out;
  };
  auto r = written();
  if (!r.ok()) return afterWriting(r.error());
  return r;
}

Result<std::vector<Map>> corpusHistory(const governance& g, const std::string& current) {
  VEXA_TRY(std::string dir, g.resolve({"corpus"}));
  std::vector<Map> out;
  if (!fsutil::IsDir(dir)) return out;
  VEXA_TRY(std::vector<std::string> names, listNames(dir));
  std::vector<std::string> folders;
  for (const std::string& n : names) {
    if (fsutil::IsDir(dir + "/" + n)) folders.push_back(n);
  }
  std::sort(folders.rbegin(), folders.rend());
  for (const std::string& name : folders) {
    VEXA_TRY(Map manifest, readMapping(dir + "/" + name + "/manifest.yaml"));
    out.push_back(govdoc::obj("version", manifest.Has("version") ? manifest.Get("version") : Value(name),
                              "reconciled_at", manifest.Get("reconciled_at"), "regulation_count",
                              manifest.Get("regulation_count"), "control_count", manifest.Get("control_count"),
                              "is_current", name == current));
  }
  return out;
}

Map corpusLockOf(const pinResult& p) { return govdoc::obj("version", p.version, "sha256", p.digest); }

}  // namespace vexa::companion::policies
