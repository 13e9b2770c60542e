// The loader: verdicts of a run or of a verdict file, mapped to live rows, previewed or sealed
// and written as one ledger file; and the ledger as the other areas read it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/runs/read.h"
#include "internal/companion/verdicts/internal.h"
#include "internal/companion/verdicts/verdicts.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/digest.h"

namespace vexa::companion::verdicts {
namespace load_impl {

// The folder part of a cleaned project-relative path: "." for a file at the top.
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// One line of a verdict file, made into a verdict of the batch or an unmapped record.
Result<void> takeLine(const bundle& b, const std::string& path, int number, std::string_view line,
                      const std::string& environment, const std::string& user, const std::string& loadTime,
                      const std::string& digest, batch* out) {
  auto decoded = decodeVerdict(line);
  if (!decoded.ok()) return failed(422, Sprintf("%s line %d is not a verdict: %v", path, number, decoded.error()));
  Verdict v = std::move(decoded).value();
  if (v.environment.empty()) {
    v.environment = environment;
  } else if (v.environment != environment) {
    return failed(422, Sprintf("%s line %d is a %s verdict, not %s", path, number, v.environment, environment));
  }
  if (v.verdictId.empty()) v.verdictId = govdoc::Sha256Short({v.environment, path, std::string(line)});
  if (v.control.rowId.empty() && !v.control.corpusRef.empty()) {
    if (v.control.corpusVersion.empty()) v.control.corpusVersion = b.CorpusVersion;
    v.control.rowId = rowIdOf(v.control.corpusRef, v.control.corpusVersion);
  }
  const Row* row = nullptr;
  for (const Row& r : b.Rows) {
    if (r.RowID == v.control.rowId) {
      row = &r;
      break;
    }
  }
  if (row == nullptr || !row->live()) {
    out->unmapped.push_back(
        {"verdict", v.verdictId, Sprintf("row %s is not a live row of %s", v.control.rowId, kControlsFile)});
    return Ok();
  }
  if (v.control.name.empty()) v.control.name = row->Name;
  if (v.control.corpusRef.empty() && !row->CorpusRef.empty()) {
    v.control.corpusRef = row->CorpusRef;
    v.control.corpusVersion = b.CorpusVersion;
  }
  if (v.control.bundle.systemId.empty()) v.control.bundle = {b.SystemID, b.Revision};
  v.recordedAt = loadTime;
  v.source = Source{simulated(v) ? "simulated" : "import", path, user, loadTime, ""};
  if (v.integrity.hash.empty()) v.integrity.hash = digest;
  if (auto bad = checkLoaded(v, loadTime); !bad.ok()) {
    return failed(422, Sprintf("%s line %d: %v", path, number, bad.error()));
  }
  out->verdicts.push_back(std::move(v));
  return Ok();
}

}  // namespace load_impl

Result<void> loadable(const std::string& environment) {
  if (environment == "production") {
    return failed(400, "production verdicts come from the running system; they are not loaded");
  }
  if (environment == "pre-production" || environment == "documents") return Ok();
  return failed(400, Sprintf("environment must be documents or pre-production, not %q", environment));
}

Result<bool> inLedger(const std::string& project, const std::string& path) {
  const std::string base = fsutil::CleanPath(project);
  struct stat ledgerStat {};
  const std::string ledgerPath = base + "/" + std::string(kLedgerFolder);
  if (::lstat(ledgerPath.c_str(), &ledgerStat) != 0) {
    if (errno == ENOENT) return false;
    return SysError(errno, "lstat", ledgerPath);
  }
  // Compared as file-system objects, so another name of the same folder is found as well.
  std::string dir = load_impl::folderOf(fsutil::CleanPath(path));
  while (dir != base && fsutil::Within(base, dir)) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && st.st_dev == ledgerStat.st_dev && st.st_ino == ledgerStat.st_ino) {
      return true;
    }
    dir = load_impl::folderOf(dir);
  }
  return false;
}

Result<batch> fromFile(const std::string& project, const bundle& b, const std::string& file,
                       const std::string& environment, const std::string& user, const std::string& loadTime) {
  std::string slashed = file;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string path = fsutil::CleanPath(slashed);
  const std::string last = runs::BaseName(path);
  if (!path.ends_with(".ndjson")) return failed(400, Sprintf("a verdict file ends in .ndjson, not %s", last));
  VEXA_TRY(std::string abs, inside(project, path));
  VEXA_TRY(bool already, inLedger(project, abs));
  if (already) return failed(400, Sprintf("%s is already in the ledger", path));
  auto content = runs::ReadRun(abs);
  if (!content.ok()) {
    if (IsNotExist(content.error())) return failed(404, Sprintf("no file %s", path));
    return content.error();
  }
  const std::string digest = govdoc::DigestOf(*content);
  batch out;
  out.source = path;
  out.name = last.substr(0, last.size() - std::string_view(".ndjson").size()) + "-" +
             govdoc::Sha256Short({load_impl::folderOf(path)}).substr(0, 8) + ".ndjson";
  int number = 0;
  for (const std::string& raw : text::Split(*content, "\n")) {
    ++number;
    std::string_view line = text::TrimSpace(raw);
    if (line.empty()) continue;
    VEXA_CHECK(load_impl::takeLine(b, path, number, line, environment, user, loadTime, digest, &out));
  }
  return out;
}

Result<std::string> encodeLoadResult(const LoadResult& r) {
  json::Writer w(lineWriting());
  w.BeginObject();
  w.Key("environment").String(r.environment);
  w.Key("source").String(r.source);
  w.Key("target").String(r.target);
  w.Key("replaces").Bool(r.replaces);
  w.Key("bundle").BeginObject();
  w.Key("systemId").String(r.bundle.systemId);
  w.Key("revision").Int(r.bundle.revision);
  w.Key("corpusVersion").String(r.bundle.corpusVersion);
  w.EndObject();
  w.Key("verdicts").BeginArray();
  for (const Verdict& v : r.verdicts) writeVerdict(w, v);
  w.EndArray();
  w.Key("unmapped").BeginArray();
  for (const Unmapped& u : r.unmapped) {
    w.BeginObject().Key("kind").String(u.kind).Key("id").String(u.id).Key("reason").String(u.reason).EndObject();
  }
  w.EndArray();
  w.Key("loaded").Bool(r.loaded);
  w.EndObject();
  return w.Finish();
}

API::API(Options opts) : now([] { return std::chrono::system_clock::now(); }), opts_(std::move(opts)) {}

Result<ledger> API::read(const std::string& projectID, const std::string& project,
                         const std::vector<policies::SignedBundle>& chain) const {
  VEXA_TRY(ledger l, readLedger(project));
  l.chain = chain;
  l.project = projectID;
  l.ids.insert(projectID);
  for (const auto& b : chain) {
    if (!b.SystemID.empty()) l.ids.insert(b.SystemID);
    if (!b.PreviousSystemID.empty()) l.ids.insert(b.PreviousSystemID);
  }
  // Verdicts recorded under a system's former or signed names belong to this project.
  for (entry& e : l.all) {
    const std::string& named = e.v.control.bundle.systemId;
    e.system = l.ids.count(named) != 0 ? projectID : named;
  }
  return l;
}

Result<std::pair<std::vector<Verdict>, bool>> API::Ledger(const std::string& projectID) const {
  using answer = std::pair<std::vector<Verdict>, bool>;
  std::optional<std::string> folder;
  if (opts_.Project) folder = opts_.Project(projectID);
  if (!folder) return answer{{}, false};
  auto l = read(projectID, *folder, {});
  if (!l.ok()) return l.error();
  answer out{{}, true};
  out.first.reserve(l->all.size());
  for (entry& e : l->all) out.first.push_back(std::move(e.v));
  return out;
}

Result<LoadResult> API::load(const std::string& project, const std::string& projectID, bool write,
                             const std::string& environment, const std::string& run, const std::string& file) const {
  VEXA_CHECK(loadable(environment));
  if (run.empty() == file.empty()) return failed(400, "source must name one run or one file");
  VEXA_TRY(std::optional<bundle> b, readBundle(project, projectID));
  if (!b) return failed(409, Sprintf("the project has no %s, so no verdict can name a control", kControlsFile));
  const std::string user = policies::LocalUser();
  const std::string loadTime = FormatRFC3339(now());

  batch got;
  if (!run.empty()) {
    VEXA_TRY(runRef ref, parseRunRef(run));
    VEXA_TRY(std::optional<mapping> m, readMapping(project));
    VEXA_TRY(got, fromRun(project, *b, m, environment, ref, user, loadTime));
  } else {
    VEXA_TRY(got, fromFile(project, *b, file, environment, user, loadTime));
  }
  // Simulated verdicts are shown in no ledger; they are dropped here rather than written.
  const size_t before = got.verdicts.size();
  std::erase_if(got.verdicts, [](const Verdict& v) { return simulated(v); });
  const bool droppedSimulated = got.verdicts.size() != before;

  const std::string target = std::string(kLedgerFolder) + "/" + environment + "/" + got.name;
  VEXA_TRY(std::string abs, inside(project, target));

  LoadResult out;
  out.environment = environment;
  out.source = got.source;
  out.target = target;
  out.replaces = exists(abs);
  out.bundle = {b->SystemID, b->Revision, b->CorpusVersion};
  out.verdicts = std::move(got.verdicts);
  out.unmapped = std::move(got.unmapped);
  if (!write) return out;

  if (out.verdicts.empty()) {
    if (droppedSimulated) {
      return failed(422, Sprintf("every verdict in %s that maps to a control is simulated, which is not loaded",
                                 out.source));
    }
    return failed(422, Sprintf("nothing in %s maps to a control, so there is nothing to load", out.source));
  }
  std::string content;
  for (Verdict& v : out.verdicts) {
    v.source.seal = sealOf(v);
    VEXA_TRY(std::string line, encodeLine(v));
    content += line;
    content += '\n';
  }
  VEXA_CHECK(fsutil::WriteAtomic(abs, content, 0644));
  out.loaded = true;
  return out;
}

}  // namespace vexa::companion::verdicts
