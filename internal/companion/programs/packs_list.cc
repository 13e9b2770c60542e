// Reading packs back: one pack by its id with the fingerprint of its manifest, a program's
// packs page by page, newest first, and the removal of a program's packs file by file when the
// program's files are removed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/base/hash.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/programs/packs.h"
#include "internal/fsutil/fsutil.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

// Named rather than anonymous: the library is built as one unit with its neighbours.
namespace pack_reads {

Error NoPack(const std::string& id) { return Refuse(404, "no-pack", Sprintf("no pack '%s'", id)); }

using njson = nlohmann::json;

// The text at `key`, or empty when it is absent or null; another type throws.
std::string TextAt(const njson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->get<std::string>();
}

Time TimeAt(const njson& j, const char* key) {
  std::string text = TextAt(j, key);
  if (text.empty()) return {};
  Result<Time> t = ParseRFC3339(text);
  if (!t.ok()) throw std::runtime_error(t.error().message());
  return *t;
}

std::vector<PackFile> FilesAt(const njson& j, const char* key) {
  std::vector<PackFile> out;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return out;
  for (const njson& f : it->get<std::vector<njson>>()) {
    out.push_back({TextAt(f, "path"), f.value("bytes", int64_t{0}), TextAt(f, "sha256")});
  }
  return out;
}

// The manifest in `text`; keys it does not know are passed over.
std::optional<Manifest> DecodeManifest(std::string_view text) {
  try {
    njson j = njson::parse(text);
    if (!j.is_object()) return std::nullopt;
    Manifest m;
    m.format = j.value("format", int64_t{0});
    m.id = TextAt(j, "id");
    const njson empty = njson::object();
    const njson& program = j.contains("program") && j["program"].is_object() ? j["program"] : empty;
    m.programID = TextAt(program, "id");
    m.programName = TextAt(program, "name");
    const njson& subject = j.contains("subject") && j["subject"].is_object() ? j["subject"] : empty;
    if (std::string s = TextAt(subject, "system"); !s.empty()) m.subject.system = s;
    m.subject.name = TextAt(subject, "name");
    m.from = TextAt(j, "from");
    m.to = TextAt(j, "to");
    m.asOf = TimeAt(j, "asOf");
    const njson& made = j.contains("made") && j["made"].is_object() ? j["made"] : empty;
    m.made = Stamp{TextAt(made, "by"), TimeAt(made, "at")};
    m.rehearsal = j.value("rehearsal", false);
    if (auto it = j.find("records"); it != j.end() && !it->is_null()) {
      for (const njson& r : it->get<std::vector<njson>>()) {
        m.records.push_back({TextAt(r, "kind"), TextAt(r, "id"), TextAt(r, "path"), TextAt(r, "state")});
      }
    }
    m.files = FilesAt(j, "files");
    if (auto it = j.find("references"); it != j.end() && !it->is_null()) {
      for (const njson& r : it->get<std::vector<njson>>()) {
        PackReference ref{.system = TextAt(r, "system"), .name = TextAt(r, "name")};
        if (std::string loc = TextAt(r, "location"); !loc.empty()) ref.location = loc;
        ref.kind = TextAt(r, "kind");
        ref.path = TextAt(r, "path");
        ref.files = FilesAt(r, "files");
        ref.omitted = r.value("omitted", int64_t{0});
        ref.problem = TextAt(r, "problem");
        m.references.push_back(std::move(ref));
      }
    }
    return m;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Removes the folder `parts` below the program folder when it is empty; a folder that is
// missing or holds something stays, and is no error.
Result<void> RemoveEmptyFolder(const folder& f, const std::vector<std::string>& parts) {
  VEXA_TRY(std::string full, f.path(parts));
  std::vector<std::string> dirs(parts.begin(), parts.end() - 1);
  auto dir = fsutil::OpenBeneath(f.root(), dirs, false);
  if (!dir.ok()) return IsNotExist(dir.error()) ? Ok() : Result<void>(dir.error());
  if (::unlinkat(dir->get(), parts.back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && errno != ENOTEMPTY &&
      errno != EEXIST) {
    return SysError(errno, "remove", full);
  }
  return Ok();
}

Result<Answer> listPacks(const API::Impl& api, const std::string& program, const std::string& limitText,
                         const std::string& before) {
  Result<int> limit = jsonhttp::Limit(limitText, 20, 100);
  if (!limit.ok()) {
    return Refuse(400, "invalid", Sprintf("limit must be a whole number from 1 to %d, not %q", int64_t{100}, limitText));
  }
  if (!before.empty() && !IsPackID(before)) return Refuse(400, "invalid", "before is not a pack id");
  VEXA_TRY(loaded l, loadProgram(api, program));
  VEXA_TRY(std::vector<std::string> ids, packIDs(l.f));
  if (!before.empty()) std::erase_if(ids, [&](const std::string& id) { return !(id < before); });
  std::string next;
  if (ids.size() > static_cast<size_t>(*limit)) {
    ids.resize(static_cast<size_t>(*limit));
    next = ids.back();
  }
  std::vector<Damaged> unreadable;
  json::Writer w = newWriter();
  w.BeginObject().Key("program").String(l.p.id).Key("packs").BeginArray();
  for (const std::string& id : ids) {
    Result<Pack> p = readPack(l.f, id);
    if (!p.ok()) {
      const Refusal* refused = RefusalOf(p.error());
      if (refused == nullptr || refused->Kind != "damaged") return p.error();
      unreadable.push_back({id, p.error().message()});
      continue;
    }
    const Manifest& m = p->manifest;
    int64_t bytes = 0;
    for (const PackFile& f : m.files) bytes += f.bytes;
    w.BeginObject().Key("id").String(m.id).Key("subject").BeginObject().Key("system");
    if (m.subject.system) {
      w.String(*m.subject.system);
    } else {
      w.Null();
    }
    w.Key("name").String(m.subject.name).EndObject();
    w.Key("from").String(m.from).Key("to").String(m.to);
    w.Key("made").BeginObject().Key("by").String(m.made.by).Key("at").String(FormatRFC3339(m.made.at)).EndObject();
    w.Key("rehearsal").Bool(m.rehearsal).Key("files").Int(static_cast<int64_t>(m.files.size()));
    w.Key("bytes").Int(bytes).Key("fingerprint").String(p->fingerprint).EndObject();
  }
  w.EndArray().Key("damaged");
  writeDamaged(w, unreadable);
  w.Key("next").String(next).Key("viewer");
  writePerson(w, api.viewer());
  w.EndObject();
  return answer(w, 200);
}

Result<Answer> onePack(const API::Impl& api, const std::string& program, const std::string& id) {
  VEXA_TRY(loaded l, loadProgram(api, program));
  VEXA_TRY(Pack p, readPack(l.f, id));
  json::Writer w = newWriter();
  writePack(w, p);
  return answer(w, 200);
}

}  // namespace pack_reads

Result<Pack> readPack(const folder& f, const std::string& id) {
  if (!IsPackID(id)) return pack_reads::NoPack(id);
  VEXA_TRY(std::string full, f.path({"packs", id, "manifest.json"}));
  auto dir = fsutil::OpenBeneath(f.root(), {"packs", id}, false);
  if (!dir.ok()) {
    if (IsNotExist(dir.error())) return pack_reads::NoPack(id);
    return damaged(full, dir.error().message());
  }
  auto bytes = fsutil::ReadFileAt(dir->get(), "manifest.json", kManifestRead, full);
  if (!bytes.ok()) {
    if (IsNotExist(bytes.error())) return pack_reads::NoPack(id);
    return damaged(full, bytes.error().message());
  }
  if (bytes->size() > kManifestRead) {
    return damaged(full, Sprintf("it is larger than %d bytes", static_cast<int64_t>(kManifestRead)));
  }
  std::optional<Manifest> m = pack_reads::DecodeManifest(*bytes);
  if (!m || m->id != id) return damaged(full, "it is not this pack's manifest");
  return Pack{std::move(*m), "sha256:" + Sha256Hex(*bytes)};
}

Result<void> removePacks(const folder& f) {
  VEXA_CHECK(removePartials(f));
  VEXA_TRY(std::vector<std::string> ids, packIDs(f));
  // Every manifest is read and checked before anything is removed, so that one bad manifest
  // leaves all packs as they were.
  std::vector<Pack> packs;
  for (const std::string& id : ids) {
    Result<Pack> p = readPack(f, id);
    if (!p.ok()) {
      const Refusal* refused = RefusalOf(p.error());
      if (refused != nullptr && refused->Status == 404) continue;  // no manifest: the folder stays
      return p.error();
    }
    for (const PackFile& file : p->manifest.files) {
      if (!packPath(file.path)) {
        VEXA_TRY(std::string full, f.path({"packs", id, "manifest.json"}));
        return damaged(full, Sprintf("it lists %q, which is not a path in the pack", file.path));
      }
    }
    packs.push_back(std::move(*p));
  }
  for (const Pack& p : packs) {
    const std::string& id = p.manifest.id;
    std::set<std::string> folders;
    for (const PackFile& file : p.manifest.files) {
      std::vector<std::string> parts = {"packs", id};
      for (const std::string& part : packParts(file.path)) parts.push_back(part);
      VEXA_CHECK(f.remove(parts));
      for (size_t slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
        folders.insert(file.path.substr(0, slash));
      }
    }
    VEXA_CHECK(f.remove({"packs", id, "manifest.json"}));
    std::vector<std::string> deepestFirst(folders.begin(), folders.end());
    std::stable_sort(deepestFirst.begin(), deepestFirst.end(), [](const std::string& a, const std::string& b) {
      return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& dir : deepestFirst) {
      std::vector<std::string> parts = {"packs", id};
      for (const std::string& part : packParts(dir)) parts.push_back(part);
      VEXA_CHECK(pack_reads::RemoveEmptyFolder(f, parts));
    }
    VEXA_CHECK(pack_reads::RemoveEmptyFolder(f, {"packs", id}));
  }
  return Ok();
}

Result<Answer> servePacks(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                          const std::vector<std::string>& rest) {
  const std::string& program = rest[0];
  if (rest.size() == 1 && r.method == "GET") return pack_reads::listPacks(api, program, r.QueryValue("limit"), r.QueryValue("before"));
  if (rest.size() == 1 && r.method == "POST") return makePack(api, w, r, program);
  if (rest.size() == 2 && r.method == "GET") return pack_reads::onePack(api, program, rest[1]);
  return notFound();
}

}  // namespace vexa::companion::programs
