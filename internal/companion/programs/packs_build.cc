// The pack builder: copies a program's setup versions, its program and member records and its
// evidence records, each cut back to the cut-off moment, into a partial folder, writes the
// manifest that hashes every file, and makes the pack complete by renaming the folder. Also
// the pack ids and paths, and the clearing of packs a stopped make left unfinished.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "internal/base/hash.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/programs/packs.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/emit.h"

namespace vexa::companion::programs {

// Named rather than anonymous: the library is built as one unit with its neighbours.
namespace pack_build {

bool IsDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Error TooLarge(std::string msg) {
  return Refuse(409, "pack-too-large", std::move(msg), "make a pack for one system or a shorter period");
}

void WriteFiles(json::Writer& w, const std::vector<PackFile>& files) {
  w.BeginArray();
  for (const PackFile& f : files) {
    w.BeginObject().Key("path").String(f.path).Key("bytes").Int(f.bytes).Key("sha256").String(f.sha256).EndObject();
  }
  w.EndArray();
}

}  // namespace pack_build

using pack_build::TooLarge;
using pack_build::WriteFiles;

std::vector<std::string> packParts(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

bool IsPackID(std::string_view id) {
  // pk-YYYYMMDD-HHMMSS-xxxxxxxx
  if (id.size() != 27 || id.substr(0, 3) != "pk-" || id[11] != '-' || id[18] != '-') return false;
  std::string_view hex = id.substr(19);
  return pack_build::IsDigits(id.substr(3, 8)) && pack_build::IsDigits(id.substr(12, 6)) &&
         std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool packPath(std::string_view path) {
  for (const std::string& part : packParts(path)) {
    if (part.empty() || part == "." || part == ".." || part.find_first_of("\\:") != std::string::npos) return false;
  }
  return true;
}

std::string memberState(const std::vector<MemberEvent>& history) {
  std::string state = "member";
  for (const MemberEvent& e : history) {
    if (e.event == "added" || e.event == "moved-in") state = "member";
    if (e.event == "moved-out") state = "moved";
    if (e.event == "decommissioned") state = "decommissioned";
  }
  return state;
}

Result<void> noneDamaged(std::string_view words, const std::vector<Damaged>& damagedRecords) {
  if (damagedRecords.empty()) return Ok();
  std::string ids;
  for (const Damaged& d : damagedRecords) ids += (ids.empty() ? "" : ", ") + d.id;
  return Refuse(409, "damaged", Sprintf("the %s %s cannot be read, so the pack would leave them out", words, ids),
                "repair or restore them from the folder's git history");
}

// ---- the manifest ----

void writeManifestMembers(json::Writer& w, const Manifest& m) {
  w.Key("format").Int(m.format).Key("id").String(m.id);
  w.Key("program").BeginObject().Key("id").String(m.programID).Key("name").String(m.programName).EndObject();
  w.Key("subject").BeginObject().Key("system");
  if (m.subject.system) {
    w.String(*m.subject.system);
  } else {
    w.Null();
  }
  w.Key("name").String(m.subject.name).EndObject();
  w.Key("from").String(m.from).Key("to").String(m.to).Key("asOf").String(FormatRFC3339(m.asOf));
  w.Key("made").BeginObject().Key("by").String(m.made.by).Key("at").String(FormatRFC3339(m.made.at)).EndObject();
  w.Key("rehearsal").Bool(m.rehearsal);
  w.Key("records").BeginArray();
  for (const PackRecord& r : m.records) {
    w.BeginObject().Key("kind").String(r.kind).Key("id").String(r.id).Key("path").String(r.path);
    w.Key("state").String(r.state).EndObject();
  }
  w.EndArray().Key("files");
  WriteFiles(w, m.files);
  w.Key("references").BeginArray();
  for (const PackReference& r : m.references) {
    w.BeginObject().Key("system").String(r.system).Key("name").String(r.name).Key("location");
    if (r.location) {
      w.String(*r.location);
    } else {
      w.Null();
    }
    w.Key("kind").String(r.kind).Key("path").String(r.path).Key("files");
    WriteFiles(w, r.files);
    w.Key("omitted").Int(r.omitted);
    if (!r.problem.empty()) w.Key("problem").String(r.problem);
    w.EndObject();
  }
  w.EndArray();
}

void writePack(json::Writer& w, const Pack& p) {
  w.BeginObject();
  writeManifestMembers(w, p.manifest);
  w.Key("fingerprint").String(p.fingerprint);
  w.EndObject();
}

Result<std::string> encodeManifest(const Manifest& m) {
  json::WriteOptions o = json::Pretty();
  o.escape_html = false;
  json::Writer w(o);
  w.BeginObject();
  writeManifestMembers(w, m);
  w.EndObject();
  VEXA_TRY(std::string text, w.Finish());
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

// ---- the packs folder ----

Result<std::vector<std::string>> packIDs(const folder& f) {
  VEXA_TRY(std::string dir, f.path({"packs"}));
  auto listed = f.list({"packs"});
  if (!listed.ok()) {
    if (RefusalOf(listed.error())) return listed.error();
    return damaged(dir, listed.error().message());
  }
  std::vector<std::string> ids;
  if (!*listed) return ids;
  auto fd = fsutil::OpenBeneath(f.root(), {"packs"}, false);
  if (!fd.ok()) return damaged(dir, fd.error().message());
  for (const std::string& name : **listed) {
    if (!IsPackID(name)) continue;
    struct stat st {};
    if (::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return damaged(dir, SysError(errno, "lstat", dir + "/" + name).message());
    }
    if (S_ISDIR(st.st_mode)) ids.push_back(name);
  }
  std::sort(ids.begin(), ids.end(), std::greater<>());
  return ids;
}

Result<void> removePartials(const folder& f) {
  VEXA_TRY(std::string dir, f.path({"packs"}));
  auto listed = f.list({"packs"});
  if (!listed.ok()) {
    if (RefusalOf(listed.error())) return listed.error();
    return damaged(dir, listed.error().message());
  }
  if (!*listed) return Ok();
  VEXA_TRY(fsutil::DirFd fd, fsutil::OpenBeneath(f.root(), {"packs"}, false));
  for (const std::string& name : **listed) {
    std::string_view v = name;
    if (v.size() < 12 || v.substr(0, 4) != ".pk-" || v.substr(v.size() - 8) != ".partial") continue;
    // Removed through descriptors: a link inside an unfinished pack is removed, not followed.
    VEXA_CHECK(fsutil::RemoveAllAt(fd.get(), name, dir + "/" + name));
  }
  return Ok();
}

// ---- the builder ----

Result<void> packer::inTime() const {
  if (s_.deadline.Done()) {
    return TooLarge("the pack could not be made within the time the program's lock is held for one");
  }
  return Ok();
}

Result<void> packer::add(const std::string& path, std::string_view bytes) {
  VEXA_CHECK(inTime());
  written_ += static_cast<int64_t>(bytes.size());
  if (written_ > s_.limit) return TooLarge(Sprintf("the pack is larger than %d bytes", s_.limit));
  std::vector<std::string> parts = packParts(path);
  std::vector<std::string> dirs = {"packs", s_.partial};
  dirs.insert(dirs.end(), parts.begin(), parts.end() - 1);
  VEXA_TRY(fsutil::DirFd dir, fsutil::OpenBeneath(s_.f.root(), dirs, true));
  const std::string shown = s_.f.root() + "/packs/" + s_.partial + "/" + path;
  VEXA_CHECK(fsutil::WriteAtomicAt(dir.get(), parts.back(), bytes, 0644, shown));
  files_.push_back({path, static_cast<int64_t>(bytes.size()), Sha256Hex(bytes)});
  return Ok();
}

Result<void> packer::copy(const std::string& path, const std::vector<std::string>& parts) {
  VEXA_TRY(std::string source, s_.f.path(parts));
  std::vector<std::string> dirs(parts.begin(), parts.end() - 1);
  auto dir = fsutil::OpenBeneath(s_.f.root(), dirs, false);
  if (!dir.ok()) return damaged(source, dir.error().message());
  auto bytes = fsutil::ReadFileAt(dir->get(), parts.back(), kSetupCopyLimit, source);
  if (!bytes.ok()) return damaged(source, bytes.error().message());
  if (bytes->size() > kSetupCopyLimit) {
    return damaged(source, Sprintf("it is larger than %d bytes", static_cast<int64_t>(kSetupCopyLimit)));
  }
  return add(path, *bytes);
}

Result<void> packer::copyDocument(std::string_view kind, const Document& d) {
  VEXA_TRY(std::string bytes, readDocument(s_.f, kind, d));
  return add(std::string(kind) + "/" + d.file, bytes);
}

Result<void> packer::record(std::string_view kind, const std::string& id, const std::string& state,
                            const yaml::Node& value) {
  VEXA_TRY(std::string text, yaml::Emit(value, yaml::EmitOptions{.indent = 2}));
  const std::string path = std::string(kind) + "/" + id + ".yaml";
  records_.push_back({std::string(kind), id, path, state});
  return add(path, text);
}

Result<void> packer::records(std::string_view kind, const Result<std::vector<packEntry>>& entries) {
  if (!entries.ok()) return entries.error();
  for (const packEntry& e : *entries) {
    VEXA_CHECK(record(kind, e.id, e.state, e.record));
    if (e.document) VEXA_CHECK(copyDocument(kind, *e.document));
  }
  return Ok();
}

Result<Manifest> packer::build(const loaded& l) {
  const packCut& c = s_.cut;
  Manifest m;
  m.from = c.from;
  m.to = c.to;
  std::string name;
  for (const Setup& s : l.setups) {
    const std::string file = std::to_string(s.version) + ".yaml";
    if (s.version > 1 && !s.locked) {
      VEXA_TRY(std::string full, l.f.path({"setup", file}));
      return damaged(full, "a version after the first has no lock");
    }
    if (s.version > 1 && s.locked->at > c.cutoff) continue;
    VEXA_CHECK(copy("setup/" + file, {"setup", file}));
    name = s.name;
  }
  m.programID = l.p.id;
  m.programName = name;
  if (!c.system.empty()) m.subject.system = c.system;
  m.subject.name = name;

  programFile p = l.p;
  if (p.activated && p.activated->at > c.cutoff) p.activated.reset();
  if (p.retired && p.retired->at > c.cutoff) p.retired.reset();
  p.state = p.retired ? "retired" : p.activated ? "active" : "setting-up";
  VEXA_CHECK(record("program", "program", p.state, encodeProgram(p)));

  for (memberFile mf : l.members) {
    if (!c.system.empty() && mf.system.id != c.system) continue;
    if (mf.history.empty() || mf.history.front().stamp.at > c.cutoff) continue;
    mf.history = cut(mf.history, [](const MemberEvent& e) { return e.stamp.at; }, c.cutoff);
    mf.state = memberState(mf.history);
    mf.moving.reset();
    mf.release.reset();
    VEXA_CHECK(record("members", mf.id, mf.state, encodeMember(mf)));
  }

  VEXA_CHECK(records("findings", packFindings(l.f, boundOf(*s_.api, kFindings), c)));
  VEXA_CHECK(records("attestations", packAttestations(l.f, boundOf(*s_.api, kAttestations), c)));
  VEXA_CHECK(records("holds", packHolds(l.f, boundOf(*s_.api, kHolds), c)));
  VEXA_CHECK(records("retention", packRetention(l.f, boundOf(*s_.api, kRetention), c)));

  std::sort(files_.begin(), files_.end(), [](const PackFile& a, const PackFile& b) { return a.path < b.path; });
  std::sort(records_.begin(), records_.end(), [](const PackRecord& a, const PackRecord& b) { return a.path < b.path; });
  m.files = files_;
  m.records = records_;
  return m;
}

Result<Pack> packer::finish(const std::string& id, const Manifest& m) {
  VEXA_TRY(std::string text, encodeManifest(m));
  if (static_cast<int64_t>(text.size()) > s_.manifestLimit) {
    return TooLarge(Sprintf("the pack's manifest would be %d bytes, more than the %d a read admits",
                            static_cast<int64_t>(text.size()), s_.manifestLimit));
  }
  VEXA_CHECK(inTime());
  VEXA_TRY(fsutil::DirFd partial, fsutil::OpenBeneath(s_.f.root(), {"packs", s_.partial}, false));
  const std::string partialPath = s_.f.root() + "/packs/" + s_.partial;
  VEXA_CHECK(fsutil::WriteAtomicAt(partial.get(), "manifest.json", text, 0644, partialPath + "/manifest.json"));
  VEXA_TRY(std::string final, s_.f.path({"packs", id}));
  VEXA_TRY(fsutil::DirFd packs, fsutil::OpenBeneath(s_.f.root(), {"packs"}, false));
  VEXA_CHECK(fsutil::Retry([&]() -> Result<void> {
    // Never onto an existing folder: a complete pack is never replaced.
    if (::renameat2(packs.get(), s_.partial.c_str(), packs.get(), id.c_str(), RENAME_NOREPLACE) != 0) {
      return SysError(errno, "rename", partialPath + " " + final);
    }
    return Ok();
  }));
  return Pack{m, "sha256:" + Sha256Hex(text)};
}

}  // namespace vexa::companion::programs
