// Probe approvals: a person's answer about a declared probe, bound to digests of what the probe
// says it does and of the program it runs, including every project file its command line names,
// so that an approval stops applying when any of them changes.

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/json_writer.h"
#include "internal/discovery/model/codec.h"
#include "internal/discovery/model/declared.h"
#include "internal/exitconditions/approval_detail.h"
#include "internal/exitconditions/state.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"

namespace vexa::exitconditions {

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kFileCapMiB = 8;
constexpr int64_t kProbeCapMiB = 16;

std::string CapList(std::vector<std::string> caps) {
  std::sort(caps.begin(), caps.end());
  std::string out;
  for (size_t i = 0; i < caps.size(); ++i) {
    if (i > 0) out += ',';
    out += caps[i];
  }
  return out;
}

void Frame(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
  out += ';';
}

Error SysErr(const char* op, const std::string& path, int err) {
  return Errorf("%s %s: %s", op, path, std::strerror(err));
}

// The file a probe's argument names inside the project: nullopt when it names none.
Result<std::optional<std::string>> NamedFile(const std::string& root, const std::string& arg) {
  if (arg.empty()) return std::optional<std::string>{};
  std::string path = arg[0] == '/' ? arg : root + "/" + arg;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::optional<std::string>{};
  VEXA_TRY(std::string realRoot, fsutil::ResolveLinks(root));
  auto real = fsutil::ResolveLinks(path);
  if (!real.ok()) return Errorf("cannot be read: %w", real.error());
  std::string rel = std::filesystem::path(*real).lexically_relative(realRoot).generic_string();
  if (rel.empty() || rel[0] == '/' || rel == ".." || rel.starts_with("../")) {
    return Error("is outside the project, or leads out of it");
  }
  if (::stat(real->c_str(), &st) != 0) {
    return Errorf("cannot be read: %w", SysErr("stat", *real, errno));
  }
  if (S_ISDIR(st.st_mode)) return std::optional<std::string>{};
  if (!S_ISREG(st.st_mode)) return Error("is not a regular file");
  if (st.st_size > kFileCapMiB * kMiB) return Errorf("is over %d MiB", kFileCapMiB);
  auto data = fsutil::ReadFile(*real);
  if (!data.ok()) return Errorf("cannot be read: %w", data.error());
  return std::optional<std::string>(std::move(*data));
}

Error Uncovered(const Error& cause) {
  return Errorf("%w: %v", Error(kErrProbeUncovered), cause.message());
}

yaml::Node ApprovalYAML(const ProbeApproval& a) {
  yaml::Node m = yaml::Map();
  m.Set("probe", a.probe);
  m.Set("decision", a.decision);
  m.Set("what", a.what);
  if (!a.program.empty()) m.Set("program", a.program);
  if (!a.command.empty()) m.Set("command", a.command);
  m.Set("by", a.by);
  m.Set("at", a.at);
  if (!a.note.empty()) m.Set("note", a.note);
  return m;
}

std::optional<ProbeApproval> ReadProbeApproval(const std::string& data) {
  auto root = yaml::Parse(data);
  if (!root.ok()) return std::nullopt;
  ProbeApproval a;
  yaml::RecordReader r(*root, "exitconditions.ProbeApproval", false);
  r.String("probe", &a.probe);
  r.String("decision", &a.decision);
  r.String("what", &a.what);
  r.String("program", &a.program);
  r.String("command", &a.command);
  r.String("by", &a.by);
  r.String("at", &a.at);
  r.String("note", &a.note);
  if (!r.Finish().ok()) return std::nullopt;
  return a;
}

// The index of the declared probe named `name` in the probes sequence.
std::optional<size_t> FindProbe(const yaml::Node& probes, const std::string& name) {
  if (!probes || !probes.IsSequence()) return std::nullopt;
  for (size_t i = 0; i < probes.size(); ++i) {
    yaml::Node n = probes[i].Resolve();
    if (n.IsMapping() && n.Get("name") && n.Get("name").value() == name) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string ApprovalsDir(const std::string& root) { return root + "/.vexa/approvals/probes"; }

Result<std::string> ProbeWhat(const Probe& probe) {
  std::string framed;
  Frame(framed, probe.name);
  Frame(framed, probe.answers);
  Frame(framed, probe.does);
  Frame(framed, probe.effects.empty() ? std::string("change") : probe.effects);
  Frame(framed, CapList(probe.needs));
  Frame(framed, CapList(probe.needs_one_of));
  if (probe.answer) {
    json::Writer w;
    discovery::model::WriteRuleJSON(w, *probe.answer);
    auto rule = w.Finish();
    if (!rule.ok()) {
      return Errorf("probe %q has an answer rule that cannot be read: %w", probe.name,
                    rule.error());
    }
    Frame(framed, *rule);
  }
  return Sha256Hex(framed);
}

std::vector<std::string> DeclaredRun(const std::string& root, const Probe& probe) {
  std::vector<std::string> run = probe.run;
  if (probe.source == discovery::model::kSourceCompany && !run.empty() && run[0][0] == '/' &&
      !root.empty() && root[0] == '/') {
    std::string rel = std::filesystem::path(fsutil::CleanPath(run[0]))
                          .lexically_relative(fsutil::CleanPath(root))
                          .generic_string();
    if (!rel.empty()) run[0] = rel;
  }
  return run;
}

Result<ProgramDigest> ProgramDigestOf(const std::string& root, const Probe& probe) {
  std::string bytes = Sprintf("program %d:", probe.program.size()) + probe.program;
  ProgramDigest out;
  out.namesFile = !probe.program.empty();
  std::vector<std::string> declared = DeclaredRun(root, probe);
  int64_t total = 0;
  for (size_t i = 0; i < probe.run.size(); ++i) {
    bytes += Sprintf(";arg %d:%s", declared[i].size(), declared[i]);
    auto named = NamedFile(root, probe.run[i]);
    if (!named.ok()) {
      return Errorf("%w: %s %v", Error(kErrProbeUncovered), probe.run[i],
                    named.error().message());
    }
    if (!*named) continue;
    total += static_cast<int64_t>((*named)->size());
    if (total > kProbeCapMiB * kMiB) {
      return Errorf("%w: %s is past the %d MiB the files a probe names may hold in all",
                    Error(kErrProbeUncovered), probe.run[i], kProbeCapMiB);
    }
    bytes += Sprintf(" file %d:", (*named)->size());
    bytes += **named;
    out.namesFile = true;
  }
  out.digest = Sha256Hex(bytes);
  return out;
}

ProbeCheck CheckProbe(const std::string& root, const Probe& probe) {
  ProbeCheck c;
  auto program = ProgramDigestOf(root, probe);
  if (program.ok()) {
    c.program = program->digest;
    c.namesFile = program->namesFile;
  } else {
    c.uncovered = program.error();
  }
  auto what = ProbeWhat(probe);
  if (what.ok()) {
    c.what = *what;
  } else {
    c.uncovered = Uncovered(what.error());
  }
  Probe shown = probe;
  shown.run = DeclaredRun(root, probe);
  if (auto runes = discovery::model::CheckRunes(shown); !runes.ok()) {
    c.uncovered = Uncovered(runes.error());
  }
  c.seen = Sha256Hex(c.what + ";" + c.program);
  return c;
}

std::vector<Probe> ProjectState::DeclaredProbes() const {
  std::vector<Probe> out;
  if (!probes || !probes.IsSequence()) return out;
  for (size_t i = 0; i < probes.size(); ++i) {
    auto p = discovery::model::ReadProbeYAML(probes[i].Resolve(), false);
    if (p.ok()) out.push_back(std::move(*p));
  }
  return out;
}

bool ProjectState::ProbeApproved(const std::string& root, const Probe& probe) const {
  if (probe.run.empty()) return true;
  return ProbeApprovedAs(probe, CheckProbe(root, probe));
}

bool ProjectState::ProbeApprovedAs(const Probe& probe, const ProbeCheck& check) const {
  if (probe.run.empty()) return true;
  if (check.uncovered) return false;
  auto it = probeApprovals.find(probe.name);
  if (it == probeApprovals.end()) {
    auto legacy = approvedProbes.find(probe.name);
    return legacy != approvedProbes.end() && !check.namesFile &&
           Approves(legacy->second, probe.run);
  }
  const ProbeApproval& a = it->second;
  if (a.decision != "approved") return false;
  if (a.what.empty() && !a.command.empty()) {
    return !check.namesFile && Approves(a.command, probe.run);
  }
  return a.what == check.what && a.program == check.program;
}

Result<void> ProjectState::AnswerProbe(const std::string& root, std::string_view seen,
                                       const Probe& probe, const ProbeApproval& answer) {
  ProbeCheck check = CheckProbe(root, probe);
  if (!discovery::model::ProbeName(probe.name)) {
    return Errorf(
        "%w: %q is a name no probe may have now; declare it again under a name of lower-case "
        "letters, digits and - to answer it",
        Error(kErrProbeName), probe.name);
  }
  if (answer.decision == "approved" && check.uncovered) return *check.uncovered;
  if (seen.empty()) return Error(kErrProbeUnseen);
  if (seen != check.seen) return Error(kErrProbeChanged);
  ProbeApproval stored = answer;
  stored.probe = probe.name;
  stored.what = check.what;
  stored.program = check.program;
  stored.command.clear();
  probeApprovals[probe.name] = stored;
  approvalsChanged.insert(probe.name);
  approvedProbes.erase(probe.name);
  return {};
}

void ProjectState::SetProbeApproval(const std::string& name, const ProbeApproval& answer) {
  ProbeApproval stored = answer;
  stored.probe = name;
  probeApprovals[name] = stored;
  approvalsChanged.insert(name);
}

Result<void> ProjectState::DeclareProbe(bool replace, const Probe& probe) {
  std::optional<size_t> at = FindProbe(probes, probe.name);
  if (at && !replace) return Error(kErrProbeExists);
  if (!at && replace) return Error(kErrNoSuchProbe);
  yaml::Node node = discovery::model::ProbeYAML(probe);
  if (!at) {
    if (!probes || !probes.IsSequence()) probes = yaml::Seq();
    probes.Append(node);
    return {};
  }
  yaml::Node old = probes[*at].Resolve();
  node.Remove("default_at");
  node.Remove("extends");
  if (yaml::Node d = old.Get("default_at")) node.Set("default_at", d.Clone());
  if (yaml::Node e = old.Get("extends")) node.Set("extends", e.Clone());
  probes.mutable_content()[*at] = node;
  return {};
}

Result<void> ProjectState::RemoveProbe(const std::string& name) {
  std::optional<size_t> at = FindProbe(probes, name);
  if (!at) return Error(kErrNoSuchProbe);
  auto& items = probes.mutable_content();
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(*at));
  probeApprovals.erase(name);
  approvalsChanged.insert(name);
  approvedProbes.erase(name);
  return {};
}

Result<void> ProjectState::LoadApprovals(const std::string& root) {
  std::string dir = ApprovalsDir(root);
  if (auto linked = CheckUnlinked(root, dir); !linked.ok()) {
    approvalProblems.push_back(linked.error().message() + "; no approval in it is read");
    return {};
  }
  bool failed = false;
  std::vector<std::string> names =
      detail::ListNames(dir, &failed).value_or(std::vector<std::string>{});
  if (failed) return Errorf("read the probes' approvals: %w", SysErr("open", dir, errno));
  if (names.size() > detail::kMaxApprovalEntries) {
    approvalProblems.push_back(Sprintf(
        "%d approval files are in %s; the first %d are read, so the probes the rest approve "
        "need approval",
        names.size(), ".vexa/approvals/probes", detail::kMaxApprovalEntries));
    names.resize(detail::kMaxApprovalEntries);
  }
  for (const std::string& file : names) {
    if (file.size() <= 5 || !file.ends_with(".yaml")) continue;
    std::string name = file.substr(0, file.size() - 5);
    if (!discovery::model::ProbeName(name)) continue;
    auto data = detail::ReadSmallRegular(dir + "/" + file, detail::kMaxApprovalBytes);
    if (!data) continue;
    std::optional<ProbeApproval> a = ReadProbeApproval(*data);
    if (!a || a->probe != name) continue;
    if (a->decision != "approved" && a->decision != "declined") {
      approvalProblems.push_back(
          Sprintf("the approval of %s says %q, neither approved nor declined, so it approves "
                  "nothing",
                  name, a->decision));
      continue;
    }
    probeApprovals[name] = *a;
  }
  if (!InConsoleRun()) {
    std::map<std::string, std::string> legacy = approvedProbes;
    for (const auto& [name, hash] : legacy) {
      if (!discovery::model::ProbeName(name)) continue;
      if (!probeApprovals.count(name)) {
        ProbeApproval a;
        a.probe = name;
        a.decision = "approved";
        a.command = hash;
        a.by = "an older vexa CLI";
        probeApprovals[name] = a;
      }
      approvalsChanged.insert(name);
      approvedProbes.erase(name);
    }
  }
  return {};
}

Result<void> ProjectState::SaveApprovals(const std::string& root) {
  for (const std::string& name : approvalsChanged) {
    auto approval = probeApprovals.find(name);
    if (!discovery::model::ProbeName(name)) {
      if (approval != probeApprovals.end()) {
        return Errorf("an approval of %q cannot be written: it is not a probe name", name);
      }
      continue;
    }
    std::string path = ApprovalsDir(root) + "/" + name + ".yaml";
    VEXA_CHECK(CheckUnlinked(root, path));
    if (approval != probeApprovals.end()) {
      VEXA_TRY(std::string bytes, yaml::Emit(ApprovalYAML(approval->second), {.indent = 2}));
      if (auto w = fsutil::WriteAtomic(path, bytes, 0644); !w.ok()) {
        return Errorf("write the approval of %s: %w", name, w.error());
      }
      detail::JournalWrite(path, bytes);
    } else {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Errorf("remove the approval of %s: %w", name, SysErr("remove", path, errno));
      }
      detail::JournalRemoved(path);
    }
  }
  approvalsChanged.clear();
  return {};
}

Result<std::function<void()>> ProjectState::Restorer(const std::string& root) const {
  std::vector<std::string> paths = {StatePath(root)};
  for (const std::string& p : CheckPaths(root)) paths.push_back(p);
  for (const std::string& name : approvalsChanged) {
    if (discovery::model::ProbeName(name)) paths.push_back(ApprovalsDir(root) + "/" + name + ".yaml");
  }
  struct Saved {
    std::string path;
    std::optional<std::string> bytes;  // nullopt: absent
  };
  std::vector<Saved> saved;
  for (const std::string& p : paths) {
    VEXA_CHECK(CheckUnlinked(root, p));
    auto data = fsutil::ReadFile(p);
    if (data.ok()) {
      saved.push_back({p, std::move(*data)});
    } else {
      struct stat st;
      if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) return data.error();
      saved.push_back({p, std::nullopt});
    }
  }
  std::string statePath = StatePath(root);
  return std::function<void()>([saved = std::move(saved), statePath]() {
    for (const Saved& s : saved) {
      if (s.bytes) {
        if (fsutil::WriteAtomic(s.path, *s.bytes, 0644).ok() && s.path != statePath) {
          detail::JournalWrite(s.path, *s.bytes);
        }
      } else if (::unlink(s.path.c_str()) == 0) {
        detail::JournalRemoved(s.path);
      }
    }
  });
}

Result<std::map<std::string, std::string>> LegacyProbeApprovals(const std::string& root) {
  std::map<std::string, std::string> out;
  auto data = fsutil::ReadFile(StatePath(root));
  if (!data.ok()) {
    struct stat st;
    if (::lstat(StatePath(root).c_str(), &st) != 0 && errno == ENOENT) return out;
    return data.error();
  }
  VEXA_TRY(yaml::Node doc, yaml::Parse(*data));
  std::map<std::string, std::string> probes, auditors;
  yaml::RecordReader r(doc, "exitconditions.legacyApprovals", false);
  r.StringMap("approved_probes", &probes);
  r.StringMap("approved_auditors", &auditors);
  VEXA_CHECK(r.Finish());
  for (const auto& [k, v] : probes) {
    if (!k.starts_with("condition:")) out[k] = v;
  }
  for (const auto& [k, v] : auditors) out["condition:" + k] = v;
  return out;
}

Result<void> RestoreLegacyProbeApprovals(const std::string& root,
                                         const std::map<std::string, std::string>& legacy) {
  std::string path = StatePath(root);
  std::string text;
  auto data = fsutil::ReadFile(path);
  if (data.ok()) {
    text = std::move(*data);
  } else {
    struct stat st;
    bool missing = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
    if (!missing) return data.error();
    if (legacy.empty()) return {};
  }
  VEXA_TRY(yaml::Node doc, yaml::Parse(text));
  if (!doc || doc.IsNull()) doc = yaml::Map();
  if (!doc.IsMapping()) return Errorf("%s: the state file is not a mapping", path);
  doc.Remove("approved_probes");
  doc.Remove("approved_auditors");
  yaml::Node auditors = yaml::Map(), probes = yaml::Map();
  for (const auto& [k, v] : legacy) {
    if (k.starts_with("condition:")) {
      auditors.Set(k.substr(10), v);
    } else {
      probes.Set(k, v);
    }
  }
  if (auditors.size() > 0) doc.Set("approved_auditors", auditors);
  if (probes.size() > 0) doc.Set("approved_probes", probes);
  VEXA_CHECK(CheckUnlinked(root, path));
  VEXA_TRY(std::string out, yaml::Emit(doc, {.indent = 2}));
  return fsutil::WriteAtomic(path, out, 0644);
}

}  // namespace vexa::exitconditions
