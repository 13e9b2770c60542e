// The store of review cycles: the phase and lock-point tables, the signer rule at a lock point,
// cycle records and versioned work records read with their bounds and checks, and the staged,
// size-bounded write through which every change of a cycle reaches the disk.
#include <algorithm>
#include <cerrno>

#include "internal/base/text.h"
#include "internal/companion/programs/cycles.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/parse.h"

namespace vexa::companion::programs {

const std::vector<std::string> kPhaseOrder = {"assess", "find", "author", "assemble", "review", "sign"};
const std::vector<std::string> kTriggerKinds = {"review-date", "corpus-change", "corporate-set", "material-change",
                                                "code-change", "move",          "incident",      "breach"};

namespace {

struct phaseRow {
  const char* phase;
  const char* lockPoint;
  const char* record;  // empty: no work record per member
  bool carriable;
};
const phaseRow kPhases[] = {
    {"assess", "answer-set", "answers", true},  {"find", "candidate-list", "candidates", true},
    {"author", "custom-controls", "", false},   {"assemble", "bundle-draft", "drafts", false},
    {"review", "destinations", "destinations", false}, {"sign", "bundle", "", false},
};

const phaseRow* rowOf(const std::string& phase) {
  for (const phaseRow& r : kPhases) {
    if (phase == r.phase) return &r;
  }
  return nullptr;
}

// The default role of each lock point, in the order of the lock points.
std::string defaultRole(const std::string& lockPoint) {
  return lockPoint == "program-setup" || lockPoint == "retire" ? "owner" : "head-of-compliance";
}

const std::string kCyclesFolder = "cycles";

}  // namespace

bool IsLongToken(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && (i == 0 || (c != '.' && c != '_' && c != ':' && c != '-'))) return false;
  }
  return true;
}

bool IsCustomID(std::string_view s) {
  if (s.size() != 19 || s.substr(0, 7) != "custom-") return false;
  return s.find_first_not_of("0123456789abcdef", 7) == std::string_view::npos;
}

Error invalid(std::string msg) { return Refuse(400, "invalid", std::move(msg)); }

bool isRecordKind(std::string_view kind) {
  return kind == "answers" || kind == "candidates" || kind == "drafts" || kind == "destinations" ||
         kind == "controls" || kind == "bundles";
}

std::string phaseLockPoint(const std::string& phase) {
  const phaseRow* r = rowOf(phase);
  return r ? r->lockPoint : "";
}

std::optional<memberKind> memberRecords(const std::string& phase) {
  const phaseRow* r = rowOf(phase);
  if (r == nullptr || r->record[0] == '\0') return std::nullopt;
  if (phase == "assess") return memberKind{r->record, &draftAnswers};
  if (phase == "find") return memberKind{r->record, &draftCandidates};
  if (phase == "assemble") return memberKind{r->record, &draftDraft};
  if (phase == "review") return memberKind{r->record, &draftDestinations};
  // The other phases' work records are not drafted yet: they open without new versions.
  return memberKind{r->record, nullptr};
}

bool carriable(const std::string& phase) {
  const phaseRow* r = rowOf(phase);
  return r != nullptr && r->carriable;
}

SignerRule ruleFor(const std::string& lockPoint, const Setup& setup) {
  for (const SignerRule& r : setup.signerRules) {
    if (r.lockPoint == lockPoint) return r;
  }
  bool known = std::find(kLockPoints.begin(), kLockPoints.end(), lockPoint) != kLockPoints.end();
  return SignerRule{lockPoint, 1, {known ? defaultRole(lockPoint) : "owner"}, "any", true};
}

// ---- checks of what a record names ----

namespace {

// Whether a key of a work record may stand as a folder name: it must match its pattern, so
// that ".." or "/" from a hand-edited record never reaches a path.
bool validKey(const std::string& kind, const std::string& key) {
  if (kind == "controls") return IsCustomID(key);
  if (kind == "answers" && key == "program") return true;
  return IsLowerID(key);
}

// What a cycle record names that later becomes a path: its members and its outputs.
Result<void> checkNames(const cycleFile& c) {
  for (const std::string& m : c.members) {
    if (!IsLowerID(m)) return Error(Sprintf("it names member %q, which is not a member id", m));
  }
  for (const Phase& p : c.phases) {
    for (const Output& o : p.outputs) {
      if (!isRecordKind(o.record)) return Error(Sprintf("an output names record %q, which is not a record kind", o.record));
      if (!validKey(o.record, o.key)) return Error(Sprintf("an output names key %q, which is not a member id", o.key));
      if (o.version < 1) return Error(Sprintf("an output names version %d, which is not a version", o.version));
    }
  }
  return Ok();
}

std::string relPath(const std::vector<std::string>& parts) { return text::Join(parts, "/"); }

}  // namespace

// ---- reading ----

Result<std::vector<int64_t>> numbered(const folder& f, const std::vector<std::string>& parts,
                                      std::string_view suffix) {
  VEXA_TRY(std::string dir, f.path(parts));
  auto names = f.list(parts);
  if (!names.ok()) {
    if (RefusalOf(names.error())) return names.error();
    return damaged(dir, names.error().message());
  }
  std::vector<int64_t> out;
  if (!*names) return out;
  for (const std::string& n : **names) {
    std::string_view v = n;
    if (v.size() <= suffix.size() || v.substr(v.size() - suffix.size()) != suffix) continue;
    if (auto x = parseVersion(v.substr(0, v.size() - suffix.size()))) out.push_back(*x);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::vector<cycleFile>> cycles(const folder& f) {
  VEXA_TRY(std::string dir, f.path({kCyclesFolder}));
  VEXA_TRY(std::vector<int64_t> numbers, numbered(f, {kCyclesFolder}, ""));
  if (numbers.size() > static_cast<size_t>(kMaxCycles)) {
    return damaged(dir, Sprintf("it holds more than %d cycles", kMaxCycles));
  }
  std::vector<cycleFile> out;
  for (size_t k = 0; k < numbers.size(); ++k) {
    const int64_t i = static_cast<int64_t>(k + 1);
    if (numbers[k] != i) return damaged(dir, Sprintf("cycle %d is missing", i));
    cycleFile c;
    std::vector<std::string> parts = {kCyclesFolder, std::to_string(i), "cycle.yaml"};
    VEXA_TRY(bool found, f.read(
                             [&](const yaml::Node& n) -> Result<void> {
                               VEXA_CHECK(decodeWith(cycleTable(), "cycleFile", n, &c));
                               return checkNames(c);
                             },
                             parts));
    if (!found || c.number != i || c.phases.size() != kPhaseOrder.size()) {
      return damaged(dir, Sprintf("cycle %d has no record of its number and six phases", i));
    }
    out.push_back(std::move(c));
  }
  return out;
}

Result<int64_t> nextVersion(const folder& f, const std::string& kind, const std::string& key) {
  if (!isRecordKind(kind) || !validKey(kind, key)) {
    return Error(Sprintf("no work record %s/%s is kept", kind, key));
  }
  VEXA_TRY(std::string dir, f.path({kind, key}));
  VEXA_TRY(std::vector<int64_t> versions, numbered(f, {kind, key}, ".yaml"));
  if (versions.size() >= static_cast<size_t>(kMaxVersions)) {
    return Refuse(409, "too-large", Sprintf("%s holds %d versions, the most a record keeps", dir, kMaxVersions));
  }
  return versions.empty() ? 1 : versions.back() + 1;
}

Result<void> readRecord(const folder& f, const std::function<Result<void>(const yaml::Node&)>& decode,
                        const std::string& kind, const std::string& key, int64_t version) {
  std::vector<std::string> parts = {kind, key, std::to_string(version) + ".yaml"};
  if (!isRecordKind(kind) || !validKey(kind, key) || version < 1) {
    return damaged(relPath(parts), "it is not a work record's path");
  }
  VEXA_TRY(bool found, f.read(decode, parts));
  if (!found) return damaged(relPath(parts), "a cycle names it and it is missing");
  return Ok();
}

Result<CycleSummary> summary(const folder& f, int64_t n) {
  std::vector<std::string> parts = {kCyclesFolder, std::to_string(n), "cycle.yaml"};
  VEXA_TRY(std::string full, f.path(parts));
  auto dir = fsutil::OpenBeneath(f.root(), {kCyclesFolder, std::to_string(n)}, false);
  if (!dir.ok()) return damaged(full, dir.error().message());
  auto text = fsutil::ReadFileAt(dir->get(), "cycle.yaml", kRecordLimit, full);
  if (!text.ok() || text->size() > kRecordLimit) {
    return damaged(full, Sprintf("it cannot be read, or is larger than %d bytes: %s",
                                 static_cast<int64_t>(kRecordLimit),
                                 text.ok() ? std::string("<nil>") : text.error().message()));
  }
  CycleSummary s;
  Result<void> decoded = [&]() -> Result<void> {
    VEXA_TRY(yaml::Node root, yaml::Parse(*text, yaml::ParseOptions{.refuse_excessive_aliasing = true}));
    return decodeWith(summaryTable(), "cycleFile", root.Resolve(), &s, false);
  }();
  if (!decoded.ok() || s.number != n) {
    return damaged(full, Sprintf("it is not cycle %d: %s", n,
                                 decoded.ok() ? std::string("<nil>") : decoded.error().message()));
  }
  return s;
}

// ---- the staged write ----

namespace {

Result<stagedFile> encodeBounded(const yaml::Node& record, std::vector<std::string> parts) {
  VEXA_TRY(std::string data, yamlOf(record));
  if (data.size() > kRecordLimit) {
    return Refuse(409, "too-large",
                  Sprintf("%s would be %d bytes, more than the %d a record holds", relPath(parts),
                          static_cast<int64_t>(data.size()), static_cast<int64_t>(kRecordLimit)),
                  "split the work across fewer entries, or shorten its text");
  }
  return stagedFile{std::move(data), std::move(parts)};
}

}  // namespace

Result<void> staged::add(const yaml::Node& record, std::vector<std::string> parts) {
  VEXA_TRY(stagedFile s, encodeBounded(record, std::move(parts)));
  files.push_back(std::move(s));
  return Ok();
}

Result<void> staged::addNew(const yaml::Node& record, std::vector<std::string> parts) {
  VEXA_TRY(stagedFile s, encodeBounded(record, std::move(parts)));
  first.push_back(std::move(s));
  return Ok();
}

Result<void> staged::addCycle(const cycleFile& c) {
  VEXA_TRY(std::string data, yamlOf(encodeWith(cycleTable(), c)));
  if (data.size() > kCycleLimit) {
    return Refuse(409, "too-large",
                  Sprintf("cycle %d's record would be %d bytes, leaving too little room below %d to abandon it",
                          c.number, static_cast<int64_t>(data.size()), static_cast<int64_t>(kRecordLimit)),
                  "abandon the cycle and start another");
  }
  files.push_back({std::move(data), {kCyclesFolder, std::to_string(c.number), "cycle.yaml"}});
  return Ok();
}

Result<void> flushThen(const folder& f, const staged& s, const std::function<Result<void>(size_t)>& after) {
  size_t written = 0;
  for (const std::vector<stagedFile>* list : {&s.first, &s.files}) {
    for (const stagedFile& file : *list) {
      VEXA_CHECK(f.writeText(file.data, file.parts));
      ++written;
      if (after) VEXA_CHECK(after(written));
    }
  }
  return Ok();
}

Result<void> writeBounded(const folder& f, const yaml::Node& record, std::vector<std::string> parts) {
  staged s;
  VEXA_CHECK(s.add(record, std::move(parts)));
  return flushThen(f, s);
}

Result<void> writeCycle(const folder& f, const cycleFile& c) {
  staged s;
  VEXA_CHECK(s.addCycle(c));
  return flushThen(f, s);
}

}  // namespace vexa::companion::programs
