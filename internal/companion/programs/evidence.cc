// The common ground of the evidence areas: the dispatcher, loading a program and running a
// change on it, who acts, control references, member systems, days, record ids and the
// readers and writer of record files.
#include "internal/companion/programs/evidence.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/base/uuid.h"
#include "internal/fsutil/fsutil.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/emit.h"

namespace vexa::companion::programs {

Result<Answer> evidence(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                        const std::string& word, const std::vector<std::string>& rest) {
  if (rest.empty()) return notFound();
  if (word == "findings") return serveFindings(w, r, api, rest);
  if (word == "attestations") return serveAttestations(w, r, api, rest);
  if (word == "holds") return serveHolds(w, r, api, rest);
  if (word == "packs") return servePacks(w, r, api, rest);
  return notFound();
}

// ---- identifiers and checks ----

namespace {

Error InvalidEvidence(std::string msg) { return Refuse(400, "invalid", std::move(msg)); }

}  // namespace

bool IsASCIIAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsRecordID(const RecordKind& kind, std::string_view id) {
  if (id.size() != kind.prefix.size() + 16 || id.substr(0, kind.prefix.size()) != kind.prefix) return false;
  return std::all_of(id.begin() + kind.prefix.size(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool reControl(std::string_view s) {
  if (s.empty() || s.size() > 128 || !IsASCIIAlnum(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return IsASCIIAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

Result<void> check(const ControlRef& c, std::string_view field, bool controlRequired) {
  if (!IsSystemID(c.system)) return InvalidEvidence(Sprintf("%s.system is not a system id", field));
  if (!c.control.empty() || controlRequired) {
    if (!reControl(c.control)) return InvalidEvidence(Sprintf("%s.control is not a control id", field));
  }
  return validText(std::string(field) + ".title", c.title, 200, false);
}

Result<void> memberSystem(const std::string& system, const loaded& l) {
  for (const memberFile& m : l.members) {
    if (m.system.id == system) return Ok();
  }
  return Refuse(409, "not-a-member", Sprintf("system %s is not a member of program '%s'", system, l.p.id),
                "name a system the program covers");
}

Result<std::chrono::sys_days> date(std::string_view field, std::string_view text) {
  std::optional<std::chrono::sys_days> d = ParseDate(text);
  if (!d) return InvalidEvidence(Sprintf("%s is not a date written YYYY-MM-DD", field));
  return *d;
}

std::string dayOf(Time t) { return today(t); }

std::string dayOf(std::chrono::sys_days d) { return today(Time(d)); }

// ---- programs, changes and who acts ----

Result<loaded> loadProgram(const API::Impl& api, const std::string& id) {
  VEXA_TRY(std::string dir, lookup(api.opts, id));
  return load(dir, id);
}

Result<void> onProgram(const API::Impl& api, const std::string& id, bool admitRetired, const Change& change) {
  // A missing program is told before a missing login, and both before any wait for the lock.
  VEXA_TRY(std::string dir, lookup(api.opts, id));
  VEXA_TRY(Stamp st, api.stamp());
  folder f(dir);
  return f.lock([&]() -> Result<void> {
    VEXA_TRY(loaded l, load(dir, id));
    if (l.p.state == "retired" && !admitRetired) {
      return Refuse(409, "retired", Sprintf("program '%s' is retired; its record is kept as it is", id));
    }
    return change(st, l);
  });
}

namespace {

std::optional<Actor> ActorIn(const std::string& role, const Stamp& st, const loaded& l) {
  std::optional<Acting> a = ActsAs(l.setups, role, st.by, st.at);
  if (!a) return std::nullopt;
  Actor actor{st, role, a->as, std::nullopt};
  if (a->as == "delegate") actor.forWhom = a->forWhom;
  return actor;
}

}  // namespace

Result<Actor> actingAs(const std::string& role, const Stamp& st, std::string_view action, const loaded& l) {
  if (std::optional<Actor> a = ActorIn(role, st, l)) return *a;
  return Refuse(403, "not-role-holder",
                Sprintf("%s is not the holder or delegate of the role %s, so cannot %s", st.by, role, action),
                "the role's holder or delegate does this; the Roles screen names them");
}

Result<Actor> actingInAnyRole(const Stamp& st, std::string_view action, const loaded& l) {
  for (const Role& role : l.inForce().roles) {
    if (std::optional<Actor> a = ActorIn(role.id, st, l)) return *a;
  }
  return Refuse(403, "not-role-holder",
                Sprintf("%s holds none of the program's roles and is no delegate of one, so cannot %s", st.by, action),
                "a holder or delegate of one of the program's roles does this; the Roles screen names them");
}

// ---- record files ----

std::function<Result<std::string>(size_t n)> record_random = RandomBytes;

int boundOf(const API::Impl& api, const RecordKind& kind) {
  return api.recordBound >= 1 ? api.recordBound : kind.bound;
}

Result<std::string> newRecordID(const folder& f, const RecordKind& kind) {
  const std::string name(kind.folder);
  VEXA_TRY(std::string dir, f.path({name}));
  for (;;) {
    VEXA_TRY(std::string bytes, record_random(8));
    std::string id(kind.prefix);
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
      id += kHex[c >> 4];
      id += kHex[c & 15];
    }
    auto fd = fsutil::OpenBeneath(f.root(), {name}, false);
    if (!fd.ok()) {
      if (IsNotExist(fd.error())) return id;
      return fd.error();
    }
    // A record's files are its YAML file and its document; a name taken by either is drawn again.
    bool taken = false;
    std::vector<std::string> exts = {"yaml"};
    for (const auto& [_, type] : documentTypes()) exts.emplace_back(type.ext);
    for (const std::string& ext : exts) {
      struct stat st {};
      std::string file = id + "." + ext;
      if (::fstatat(fd->get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        taken = true;
      } else if (errno != ENOENT) {
        return SysError(errno, "lstat", dir + "/" + file);
      }
    }
    if (!taken) return id;
  }
}

Result<std::string> addRecordID(const API::Impl& api, const loaded& l, const RecordKind& kind, std::string_view noun) {
  const int bound = boundOf(api, kind);
  VEXA_TRY(std::vector<std::string> ids, recordIDs(l.f, kind, bound));
  if (ids.size() >= static_cast<size_t>(bound)) {
    return Refuse(409, "too-many-records",
                  Sprintf("program '%s' holds %d %s, the most a folder is read for", l.p.id,
                          static_cast<int64_t>(bound), noun));
  }
  return newRecordID(l.f, kind);
}

Result<std::vector<std::string>> recordIDs(const folder& f, const RecordKind& kind, int bound) {
  const std::string name(kind.folder);
  VEXA_TRY(std::string dir, f.path({name}));
  auto listed = f.list({name});
  if (!listed.ok()) {
    if (RefusalOf(listed.error())) return listed.error();
    return damaged(dir, listed.error().message());
  }
  std::vector<std::string> ids;
  if (!*listed) return ids;
  std::vector<std::string> names = std::move(**listed);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string_view v = n;
    if (v.size() <= 5 || v.substr(v.size() - 5) != ".yaml") continue;
    std::string_view id = v.substr(0, v.size() - 5);
    if (!IsRecordID(kind, id)) continue;
    if (ids.size() >= static_cast<size_t>(bound)) {
      return damaged(dir, Sprintf("it holds more than %d records", static_cast<int64_t>(bound)));
    }
    ids.emplace_back(id);
  }
  return ids;
}

Result<void> readRecordInto(const folder& f, const RecordKind& kind, const std::string& id,
                            const std::string& notFoundKind,
                            const std::function<Result<void>(const yaml::Node&)>& decode,
                            const std::function<Result<void>(const std::string& id)>& check) {
  const std::vector<std::string> parts = {std::string(kind.folder), id + ".yaml"};
  VEXA_TRY(bool found, f.read(decode, parts));
  if (!found) return Refuse(404, notFoundKind, Sprintf("no record '%s'", id));
  Result<void> checked = check(id);
  if (!checked.ok()) {
    VEXA_TRY(std::string full, f.path(parts));
    return damaged(full, checked.error().message());
  }
  return Ok();
}

Result<void> writeRecord(const folder& f, const yaml::Node& record, const RecordKind& kind, const std::string& id) {
  VEXA_TRY(std::string text, yaml::Emit(record, yaml::EmitOptions{.indent = 2}));
  if (text.size() > kRecordLimit) {
    return Refuse(409, "too-large",
                  Sprintf("the record would be %d bytes, more than the %d a read admits",
                          static_cast<int64_t>(text.size()), static_cast<int64_t>(kRecordLimit)),
                  "shorten its text, or start a new record");
  }
  return f.write(record, {std::string(kind.folder), id + ".yaml"});
}

Result<void> writeRecordWithDocument(const folder& f, const yaml::Node& record, const RecordKind& kind,
                                     const std::string& id, const Document* document, std::string_view bytes) {
  if (document != nullptr) VEXA_CHECK(writeDocument(f, kind.folder, bytes, *document));
  Result<void> written = writeRecord(f, record, kind, id);
  if (written.ok() || document == nullptr) return written;
  Result<void> removed = f.remove({std::string(kind.folder), document->file});
  if (removed.ok()) return written.error();
  return Error::Make(written.error().message() + "\n" + removed.error().message(), &written.error());
}

Result<void> jsonDecode(httpx::ResponseWriter& w, httpx::Request& r, int64_t limit, jsonhttp::Members& dest) {
  auto err = jsonhttp::Decode(w, r, limit, dest, jsonhttp::Strict());
  if (err) return InvalidEvidence(err->message());
  return Ok();
}

// ---- shared YAML and JSON forms ----

void readNested(yaml::RecordReader& r, std::string_view key, const std::function<Result<void>(const yaml::Node&)>& decode) {
  yaml::Node n = r.Field(key);
  if (!n || n.IsNull()) return;
  Result<void> read = decode(n);
  if (!read.ok()) r.AddErrors(read.error());
}

yaml::Node encodeControl(const ControlRef& c) {
  yaml::Node m = yaml::Map();
  m.Set("system", c.system);
  if (!c.control.empty()) m.Set("control", c.control);
  if (!c.title.empty()) m.Set("title", c.title);
  return m;
}

Result<ControlRef> decodeControl(const yaml::Node& n) {
  ControlRef c;
  yaml::RecordReader r(n, "ControlRef", true);
  r.String("system", &c.system);
  r.String("control", &c.control);
  r.String("title", &c.title);
  VEXA_CHECK(r.Finish());
  return c;
}

void writeControl(json::Writer& w, const ControlRef& c) {
  w.BeginObject().Key("system").String(c.system);
  if (!c.control.empty()) w.Key("control").String(c.control);
  if (!c.title.empty()) w.Key("title").String(c.title);
  w.EndObject();
}

void controlMembers(jsonhttp::Members& m, ControlRef* c) {
  m.String("system", &c->system).String("control", &c->control).String("title", &c->title);
}

void encodeActor(yaml::Node& m, const Actor& a) {
  encodeStamp(m, a.stamp);
  if (!a.role.empty()) m.Set("role", a.role);
  if (!a.as.empty()) m.Set("as", a.as);
  if (a.forWhom) {
    yaml::Node p = m.Set("for", yaml::Map());
    p.Set("login", a.forWhom->login);
    p.Set("name", a.forWhom->name);
  }
}

Result<void> decodeActor(yaml::RecordReader& r, Actor* a) {
  r.String("by", &a->stamp.by);
  if (yaml::Node at = r.Field("at"); at && !at.IsNull()) {
    VEXA_TRY(std::string s, yaml::ReadString(at));
    VEXA_TRY(a->stamp.at, ParseRFC3339(s));
  }
  r.String("role", &a->role);
  r.String("as", &a->as);
  if (yaml::Node p = r.Field("for"); p && !p.IsNull()) {
    yaml::RecordReader pr(p, "Person", true);
    Person who;
    pr.String("login", &who.login);
    pr.String("name", &who.name);
    VEXA_CHECK(pr.Finish());
    a->forWhom = who;
  }
  return Ok();
}

void writeActorMembers(json::Writer& w, const Actor& a) {
  w.Key("by").String(a.stamp.by).Key("at").String(FormatRFC3339(a.stamp.at));
  if (!a.role.empty()) w.Key("role").String(a.role);
  if (!a.as.empty()) w.Key("as").String(a.as);
  if (a.forWhom) {
    w.Key("for");
    writePerson(w, a.forWhom);
  }
}

void writeActor(json::Writer& w, const Actor& a) {
  w.BeginObject();
  writeActorMembers(w, a);
  w.EndObject();
}

void writeDamaged(json::Writer& w, const std::vector<Damaged>& damaged) {
  w.BeginArray();
  for (const Damaged& d : damaged) w.BeginObject().Key("id").String(d.id).Key("problem").String(d.problem).EndObject();
  w.EndArray();
}

}  // namespace vexa::companion::programs
