// Reading an idea's review gates: the entry files, their fold into gates, settling each gate
// against its artifact or the screen's mock, and the waits the gates cause.
#include "internal/record/gates.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/mocks.h"
#include "internal/record/plans.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/files.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/screens/screens.h"

namespace vexa::record {

bool sha256Text(std::string_view d) {
  return d.size() == 64 && std::all_of(d.begin(), d.end(), [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
  });
}

namespace gates_impl {

namespace c = store::codec;

constexpr int64_t kPhaseMax = 99;
constexpr size_t kWhatMax = 500;
constexpr size_t kApproverMax = 200;

Result<GateEntry> decodeEntry(std::string_view text) {
  VEXA_TRY(c::Doc d, c::Top(text, "a gate entry"));
  GateEntry e;
  e.schema.clear();
  VEXA_CHECK(c::Text(d, "schema", e.schema));
  VEXA_CHECK(c::Text(d, "kind", e.kind));
  VEXA_CHECK(c::Text(d, "gate", e.gate));
  VEXA_CHECK(c::Int(d, "version", e.version));
  VEXA_CHECK(c::At(d, "at", e.at));
  VEXA_CHECK(c::ReadPerson(d, "by", e.by));
  VEXA_CHECK(c::Int(d, "phase", e.phase));
  for (auto [key, into] : {std::pair<const char*, std::string*>{"reviews", &e.reviews},
                           {"what", &e.what},
                           {"artifact", &e.artifact},
                           {"screen", &e.screen},
                           {"approver", &e.approver},
                           {"digest", &e.digest},
                           {"note", &e.note}}) {
    VEXA_CHECK(c::Text(d, key, *into));
  }
  return e;
}

Result<GateEntry> readEntry(const std::string& folder, const std::string& name, std::string_view gate) {
  VEXA_TRY(std::string bytes, readPlainFileUpTo(folder + "/" + name, kGateEntryBytes));
  VEXA_TRY(GateEntry e, decodeEntry(bytes));
  if (e.schema != kGateSchema) {
    return Errorf("the schema %q is not one this vexa CLI reads; update the vexa CLI", e.schema);
  }
  if (e.gate != gate) return Errorf("the entry names the gate %q", e.gate);
  if (e.version < 1) return Errorf("version %d is not a version", e.version);
  if (e.kind == "approved") {
    if (e.by.login.empty() || e.by.source == "daemon") {
      return Error("an approval is a person's, and this one names none");
    }
    if (!e.digest.empty() && !sha256Text(e.digest)) return Error("the digest is not a SHA-256 digest");
  } else if (e.kind == "declared") {
    if (auto bad = checkDeclared(e)) return Error(*bad);
  } else {
    return Errorf("%q is not a kind of gate entry", e.kind);
  }
  return e;
}

Gate damagedGate(std::string_view id, std::string reason) {
  Gate g;
  g.id = std::string(id);
  g.state = "damaged";
  g.reason = std::move(reason);
  return g;
}

bool sameDeclaration(const GateEntry& a, const GateEntry& b) {
  return a.phase == b.phase && a.reviews == b.reviews && a.what == b.what && a.approver == b.approver &&
         a.artifact == b.artifact && a.screen == b.screen;
}

struct Folded {
  Gate gate;
  std::optional<GateEntry> approval;  // of the latest version
};

Folded foldGate(const std::string& folder, std::string_view id, const std::vector<std::string>& names) {
  std::map<int64_t, GateEntry> declared, approvals;
  const GateEntry* latest = nullptr;
  for (const auto& name : names) {
    auto e = readEntry(folder, name, id);
    if (!e.ok()) return {damagedGate(id, Sprintf("gates/%s: %v", name, e.error().message())), {}};
    if (e->kind == "approved") {
      approvals[e->version] = std::move(*e);
      continue;
    }
    auto it = declared.find(e->version);
    if (it != declared.end()) {
      if (!sameDeclaration(it->second, *e)) {
        return {damagedGate(id, Sprintf("gates/: two declarations of version %d of %s differ", e->version, id)), {}};
      }
      continue;
    }
    declared.emplace(e->version, std::move(*e));
  }
  for (const auto& [version, approval] : approvals) {
    if (!declared.contains(version)) {
      return {damagedGate(id, Sprintf("gates/: an approval of %s names version %d, which no entry declares", id, version)),
              {}};
    }
  }
  if (declared.empty()) return {damagedGate(id, Sprintf("gates/: no entry declares %s", id)), {}};
  latest = &declared.rbegin()->second;
  Folded out;
  Gate& g = out.gate;
  g.id = std::string(id);
  g.phase = latest->phase;
  g.kind = latest->reviews;
  g.what = latest->what;
  g.approver = latest->approver;
  g.version = latest->version;
  g.declaredAt = latest->at;
  g.declaredBy = latest->by;
  if (latest->reviews == "mock") {
    g.screen = latest->screen;
  } else {
    g.artifact = latest->artifact;
  }
  g.state = "waiting";
  auto approval = approvals.find(latest->version);
  if (approval != approvals.end()) out.approval = approval->second;
  return out;
}


void settleArtifact(const std::string& root, Folded& f) {
  Gate& g = f.gate;
  g.approvable = true;
  auto digest = artifactDigest(root, *g.artifact);
  if (digest.ok()) g.digest = *digest;
  if (!f.approval) return;
  const GateEntry& a = *f.approval;
  if (!digest.ok()) {
    g.reason = Sprintf("%s approved version %d, and the artifact cannot be read now: %v", a.by.login, a.version,
                       errText(digest.error()));
    return;
  }
  if (a.digest == *digest) {
    g.state = "approved";
    g.approved = GateApproval{a.by, a.at, a.note};
    g.approvable = false;
    return;
  }
  g.reason = Sprintf("%s changed after %s approved it on %s", *g.artifact, a.by.login, FormatRFC3339(a.at).substr(0, 10));
}

struct MockStates {
  bool read = false;
  std::vector<Mock> mocks;
  std::optional<Error> err;
};

void settleMock(const std::string& root, std::string_view idea, MockStates& states, Folded& f) {
  if (!states.read) {
    states.read = true;
    if (hasMocksFolder(root, idea)) {
      auto mocks = ReadMocks(root, idea);
      if (mocks.ok()) {
        states.mocks = std::move(*mocks);
      } else {
        states.err = mocks.error();
      }
    }
  }
  Gate& g = f.gate;
  const std::string& screen = *g.screen;
  std::string reason = Sprintf("no mock of %s is proposed", screen);
  if (states.err) reason = "the idea's mocks cannot be read: " + errText(*states.err);
  for (const auto& m : states.mocks) {
    if (m.screen != screen) continue;
    if (m.state == "accepted" && m.accepted && g.version > 1 && m.accepted->at < g.declaredAt) {
      if (f.approval) {
        g.state = "approved";
        g.approved = GateApproval{f.approval->by, f.approval->at, f.approval->note};
      } else {
        g.approvable = true;
        reason = Sprintf("the mock of %s was accepted before version %d of %s was declared, so a person approves the gate",
                         screen, g.version, g.id);
      }
    } else if (m.state == "accepted" && m.accepted) {
      g.state = "approved";
      g.approved = GateApproval{m.accepted->by, m.accepted->at, ""};
    } else {
      reason = Sprintf("version %d of the mock of %s is %s", m.version, screen, m.state);
      if (m.stale) reason += ", drawn against an older version of the screen";
    }
    break;
  }
  if (g.state != "approved") g.reason = reason;
}

void writeTime(json::Writer& w, const char* key, Time t) {
  w.Key(key).String(t == Time{} ? "0001-01-01T00:00:00Z" : FormatRFC3339(t));
}

}  // namespace gates_impl

const std::vector<std::string>& GateKinds() {
  static const std::vector<std::string> kinds = {"mock", "data-model", "storyboard", "cutover-plan"};
  return kinds;
}

Result<std::string> encodeGateEntry(const GateEntry& e) {
  namespace c = store::codec;
  json::Writer w;
  w.BeginObject().Key("schema").String(e.schema).Key("kind").String(e.kind).Key("gate").String(e.gate);
  w.Key("version").Int(e.version);
  gates_impl::writeTime(w, "at", std::chrono::floor<std::chrono::seconds>(e.at));
  w.Key("by");
  c::WritePerson(w, e.by);
  if (e.phase != 0) w.Key("phase").Int(e.phase);
  c::WriteText(w, "reviews", e.reviews);
  c::WriteText(w, "what", e.what);
  c::WriteText(w, "artifact", e.artifact);
  c::WriteText(w, "screen", e.screen);
  c::WriteText(w, "approver", e.approver);
  c::WriteText(w, "digest", e.digest);
  c::WriteText(w, "note", e.note);
  w.EndObject();
  return w.Finish();
}

std::string Gate::JSON() const {
  namespace c = store::codec;
  using namespace gates_impl;
  json::Writer w;
  w.BeginObject().Key("id").String(id).Key("phase").Int(phase).Key("kind").String(kind).Key("what").String(what);
  c::WriteOptionalText(w, "artifact", artifact);
  c::WriteOptionalText(w, "screen", screen);
  c::WriteOptionalText(w, "digest", digest);
  w.Key("approver").String(approver).Key("version").Int(version);
  writeTime(w, "declaredAt", declaredAt);
  w.Key("declaredBy");
  c::WritePerson(w, declaredBy);
  w.Key("state").String(state).Key("approved");
  if (approved) {
    w.BeginObject().Key("by");
    c::WritePerson(w, approved->by);
    writeTime(w, "at", approved->at);
    c::WriteText(w, "note", approved->note);
    w.EndObject();
  } else {
    w.Null();
  }
  c::WriteOptionalText(w, "reason", reason);
  w.Key("approvable").Bool(approvable).EndObject();
  return w.Finish().value_or("{}");
}

std::string gatesDir(const std::string& root, std::string_view idea) { return store::ideaDir(root, idea) + "/gates"; }

std::string errText(const Error& err) {
  const auto* refusal = store::AsRecordError(err);
  return refusal != nullptr ? refusal->Msg : err.message();
}

bool ValidGateID(std::string_view id) {
  return id.size() >= 3 && id.size() <= 5 && id.substr(0, 2) == "G-" && id[2] >= '1' && id[2] <= '9' &&
         store::codec::Digits(id.substr(2));
}

int gateNumber(std::string_view id) {
  if (id.substr(0, 2) == "G-") id.remove_prefix(2);
  int n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  return ec == std::errc() && end == id.data() + id.size() ? n : 0;
}

bool relativeInProject(std::string_view p) {
  if (p.empty() || p.size() > 512 || p == "." || p == ".." || p.front() == '/' || p.starts_with("../")) return false;
  if (p.find('\\') != std::string_view::npos || p.find(':') != std::string_view::npos) return false;
  return fsutil::CleanPath(p) == p;
}

std::optional<std::string> checkDeclared(const GateEntry& e) {
  using namespace gates_impl;
  if (e.phase < 1 || e.phase > kPhaseMax) return Sprintf("a gate holds a phase from 1 to %d, not %d", kPhaseMax, e.phase);
  const auto& kinds = GateKinds();
  if (std::find(kinds.begin(), kinds.end(), e.reviews) == kinds.end()) {
    return Sprintf("a gate reviews %s, not %q", text::Join(kinds, ", "), e.reviews);
  }
  if (e.what.empty() || e.what.size() > kWhatMax) return Sprintf("a gate says what is reviewed, in at most %d bytes", kWhatMax);
  if (e.approver.empty() || e.approver.size() > kApproverMax) {
    return Sprintf("a gate names who approves it, in at most %d bytes", kApproverMax);
  }
  if (e.reviews == "mock") {
    if (!screens::ValidID(e.screen) || !e.artifact.empty()) return std::string("a mock gate names a screen and no file");
  } else if (!e.screen.empty() || !relativeInProject(e.artifact)) {
    return Sprintf("the artifact %q is not a file named from the project's root", e.artifact);
  }
  return std::nullopt;
}

Result<void> writeGateEntry(const std::string& root, std::string_view idea, const GateEntry& e) {
  VEXA_TRY(std::string folder, ideaSubfolder(root, idea, gatesDir(root, idea)));
  VEXA_TRY(std::string json, encodeGateEntry(e));
  return store::appendEntryIn(folder, e.gate + ".", e.at, json);
}

namespace gates_impl {

// `path` with its links resolved as far as it exists, the rest appended unchanged.
std::string resolvePath(const std::string& path) {
  std::filesystem::path p = std::filesystem::path(fsutil::CleanPath(path));
  std::filesystem::path rest;
  while (!p.empty()) {
    auto real = fsutil::ResolveLinks(p.string());
    if (real.ok()) return rest.empty() ? *real : (std::filesystem::path(*real) / rest).lexically_normal().string();
    if (p == p.root_path()) break;
    rest = p.filename() / rest;
    p = p.parent_path();
  }
  return path;
}

struct Placed {
  std::string base;  // the root, resolved
  std::string rel;
};
Result<Placed> place(const std::string& root, const std::string& path) {
  std::string base = resolvePath(std::filesystem::absolute(root).string());
  std::string full = resolvePath(!path.empty() && path[0] == '/' ? path : root + "/" + path);
  if (full.size() > 1 && full.ends_with('/')) full.pop_back();
  if (full == base || !fsutil::Within(base, full)) {
    return store::Refuse(400, "", Sprintf("%s is outside the project", path));
  }
  return Placed{base, full.substr(base.size() + (base == "/" ? 0 : 1))};
}

}  // namespace gates_impl

Result<std::string> inProject(const std::string& root, const std::string& path) {
  VEXA_TRY(gates_impl::Placed p, gates_impl::place(root, path));
  return p.rel;
}

Result<std::string> readProjectFile(const std::string& root, const std::string& name, size_t limit,
                                    std::string_view what) {
  // Links are resolved as far as the path exists, so that one resolving inside the project is
  // followed and one leading out of it is refused.
  VEXA_TRY(gates_impl::Placed placed, gates_impl::place(root, name));
  const std::string& base = placed.base;
  const std::string& rel = placed.rel;
  const std::string full = base + "/" + rel;
  std::vector<std::string> folders = text::Split(rel, "/");
  std::string file = folders.back();
  folders.pop_back();
  auto dir = fsutil::OpenBeneath(base, folders, false);
  if (!dir.ok()) {
    return store::Refuse(400, "", Sprintf("the %s %s is reached through a link or a missing folder", what, rel),
                         "use a file in the project; a link is followed only when it resolves inside the project");
  }
  auto bytes = readPlainFileAt(dir->get(), file, limit, full);
  if (!bytes.ok()) return store::Refuse(400, "", Sprintf("the %s %s cannot be read: %v", what, rel, bytes.error().message()));
  return bytes;
}

Result<std::string> artifactDigest(const std::string& root, const std::string& artifact) {
  VEXA_TRY(std::string bytes, readProjectFile(root, artifact, kArtifactBytes, "artifact"));
  return Sha256Hex(bytes);
}

Result<std::vector<Gate>> ReadGates(const std::string& root, std::string_view idea) {
  using namespace gates_impl;
  if (!store::reID(idea)) return store::NoIdea(idea);
  VEXA_TRY(std::string folder, ideaSubfolder(root, idea, gatesDir(root, idea)));
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::vector<Gate>{};
    return SysError(errno, "open", folder);
  }
  std::vector<std::pair<std::string, std::string>> names;  // name, gate
  while (struct dirent* e = ::readdir(d)) {
    std::string gate = entryKey(e->d_name, ValidGateID);
    if (!gate.empty()) names.emplace_back(e->d_name, std::move(gate));
  }
  ::closedir(d);
  if (names.size() > kGateEntriesMax) {
    return store::damaged(idea, Error(Sprintf("gates/ holds more than the %d entries read", kGateEntriesMax)));
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> byGate;
  for (const auto& [name, gate] : names) {
    auto [it, fresh] = byGate.try_emplace(gate);
    if (fresh) order.push_back(gate);
    it->second.push_back(name);
  }
  if (order.size() > kGatesMax) {
    return store::damaged(idea, Error(Sprintf("gates/ holds %d gates, more than the %d an idea has", order.size(), kGatesMax)));
  }
  std::vector<Gate> out;
  MockStates mocks;
  for (const auto& id : order) {
    Folded f = foldGate(folder, id, byGate[id]);
    if (f.gate.state != "damaged") {
      if (f.gate.screen) {
        settleMock(root, idea, mocks, f);
      } else {
        settleArtifact(root, f);
      }
    }
    out.push_back(std::move(f.gate));
  }
  std::stable_sort(out.begin(), out.end(), [](const Gate& a, const Gate& b) {
    bool ad = a.state == "damaged", bd = b.state == "damaged";
    if (ad != bd) return bd;
    if (a.phase != b.phase) return a.phase < b.phase;
    return gateNumber(a.id) < gateNumber(b.id);
  });
  return out;
}

Result<Gate> readGate(const std::string& root, std::string_view idea, std::string_view gate) {
  VEXA_TRY(std::vector<Gate> gates, ReadGates(root, idea));
  for (auto& g : gates) {
    if (g.id == gate) return std::move(g);
  }
  return store::Refuse(404, "", Sprintf("idea %s has no review gate %s", idea, gate));
}

Result<void> openGate(const std::string& root, std::string_view idea, std::string_view gate) {
  VEXA_TRY(Gate g, readGate(root, idea, gate));
  if (g.state == "approved") {
    return store::Refuse(409, "", Sprintf("the review gate %s is approved", gate), Sprintf("go on with Phase %d", g.phase));
  }
  return Ok();
}

std::vector<Wait> gateWaits(const std::string& root, std::string_view idea) {
  struct stat st {};
  if (!store::reID(idea) || ::lstat(gatesDir(root, idea).c_str(), &st) != 0) return {};
  auto base = [] {
    Wait w;
    w.kind = "gate";
    w.station = "implement";
    w.answers = std::vector<std::string>{};
    return w;
  };
  std::vector<Wait> out;
  auto gates = ReadGates(root, idea);
  if (!gates.ok()) {
    Wait w = base();
    w.title = "Repair the idea's review gates";
    w.detail = "The idea's review gates cannot be read: " + errText(gates.error());
    w.ref = "gates";
    out.push_back(std::move(w));
    return out;
  }
  for (const auto& g : *gates) {
    if (g.state == "approved") continue;
    Wait w = base();
    w.ref = g.id;
    if (g.state == "damaged") {
      w.title = "Repair the review gate " + g.id;
      w.detail = "The gate cannot be read, so it holds its phase: " + g.reason.value_or("");
      out.push_back(std::move(w));
      continue;
    }
    w.title = Sprintf("Approve %s before Phase %d", g.what, g.phase);
    w.who = g.approver;
    w.since = g.declaredAt;
    std::string sentence =
        g.screen && !g.approvable
            ? Sprintf("Phase %d starts once a person accepts the idea's mock of %s.", g.phase, *g.screen)
            : Sprintf("Phase %d starts once a person approves it, in the console or with vexa specify idea gate approve "
                      "%s %s --version %d.",
                      g.phase, idea, g.id, g.version);
    w.detail = g.reason ? *g.reason + ". " + sentence : sentence;
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace vexa::record
