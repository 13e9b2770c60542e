// Program members: the record each member system has in a program, the checks that make one
// damaged, its JSON view, and the reads across programs that settle moves.
#include <algorithm>
#include <cerrno>

#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/programs/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/vexaproject/vexaproject.h"
#include "internal/yaml/decode.h"

namespace vexa::companion::programs {

namespace {

bool IsMoveID(std::string_view s) {
  if (s.size() != 19 || s.substr(0, 3) != "mv-") return false;
  return std::all_of(s.begin() + 3, s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<Time> TimeOf(const yaml::Node& n) {
  VEXA_TRY(std::string s, yaml::ReadString(n));
  return ParseRFC3339(s);
}

// Reads the inline stamp members `by` and `at` of a record.
Result<void> InlineStamp(yaml::RecordReader& r, Stamp* s) {
  r.String("by", &s->by);
  if (yaml::Node at = r.Field("at"); at && !at.IsNull()) {
    VEXA_TRY(s->at, TimeOf(at));
  }
  return Ok();
}

Result<ProgramRef> ReadRef(const yaml::Node& n) {
  yaml::RecordReader r(n, "ProgramRef", true);
  ProgramRef p;
  r.String("id", &p.id);
  r.String("name", &p.name);
  if (yaml::Node c = r.Field("created"); c && !c.IsNull()) {
    VEXA_TRY(p.created, TimeOf(c));
  }
  VEXA_CHECK(r.Finish());
  return p;
}

yaml::Node EncodeRef(const ProgramRef& p) {
  yaml::Node m = yaml::Map();
  m.Set("id", p.id);
  m.Set("name", p.name);
  if (p.created) m.Set("created", FormatRFC3339(*p.created));
  return m;
}

Result<memberFile> DecodeMember(const yaml::Node& root) {
  memberFile m;
  yaml::RecordReader r(root, "memberFile", true);
  r.String("id", &m.id);
  if (yaml::Node s = r.Field("system"); s && !s.IsNull()) {
    yaml::RecordReader sr(s, "MemberSystem", true);
    sr.String("id", &m.system.id);
    sr.String("name", &m.system.name);
    sr.String("coordinates", &m.system.coordinates);
    VEXA_CHECK(sr.Finish());
  }
  r.String("state", &m.state);
  if (yaml::Node mv = r.Field("moving"); mv && !mv.IsNull()) {
    yaml::RecordReader mr(mv, "Moving", true);
    Moving x;
    if (yaml::Node to = mr.Field("to"); to && !to.IsNull()) {
      VEXA_TRY(x.to, ReadRef(to));
    }
    mr.String("path", &x.path);
    mr.String("id", &x.id);
    VEXA_CHECK(InlineStamp(mr, &x.stamp));
    VEXA_CHECK(mr.Finish());
    m.moving = x;
  }
  if (yaml::Node rel = r.Field("release"); rel && !rel.IsNull()) {
    yaml::RecordReader rr(rel, "Release", true);
    Release x;
    if (yaml::Node to = rr.Field("to"); to && !to.IsNull()) {
      VEXA_TRY(x.to, ReadRef(to));
    }
    VEXA_CHECK(InlineStamp(rr, &x.stamp));
    VEXA_CHECK(rr.Finish());
    m.release = x;
  }
  r.List("history", "[]MemberEvent", &m.history, [](const yaml::Node& n, MemberEvent* e) -> Result<void> {
    yaml::RecordReader er(n, "MemberEvent", true);
    er.String("event", &e->event);
    VEXA_CHECK(InlineStamp(er, &e->stamp));
    if (yaml::Node p = er.Field("program"); p && !p.IsNull()) {
      VEXA_TRY(e->program, ReadRef(p));
    }
    er.String("move", &e->move);
    return er.Finish();
  });
  VEXA_CHECK(r.Finish());
  return m;
}

yaml::Node EncodeMember(const memberFile& m) {
  yaml::Node r = yaml::Map();
  r.Set("id", m.id);
  yaml::Node s = r.Set("system", yaml::Map());
  s.Set("id", m.system.id);
  s.Set("name", m.system.name);
  if (!m.system.coordinates.empty()) s.Set("coordinates", m.system.coordinates);
  r.Set("state", m.state);
  if (m.moving) {
    yaml::Node mv = r.Set("moving", yaml::Map());
    mv.Set("to", EncodeRef(m.moving->to));
    mv.Set("path", m.moving->path);
    mv.Set("id", m.moving->id);
    encodeStamp(mv, m.moving->stamp);
  }
  if (m.release) {
    yaml::Node rel = r.Set("release", yaml::Map());
    rel.Set("to", EncodeRef(m.release->to));
    encodeStamp(rel, m.release->stamp);
  }
  yaml::Node h = r.Set("history", yaml::Seq());
  for (const MemberEvent& e : m.history) {
    yaml::Node x = yaml::Map();
    x.Set("event", e.event);
    encodeStamp(x, e.stamp);
    if (e.program) x.Set("program", EncodeRef(*e.program));
    if (!e.move.empty()) x.Set("move", e.move);
    h.Append(x);
  }
  return r;
}

// The first check a record fails, or empty.
std::string Check(const memberFile& m, const std::string& stem) {
  if (m.id != stem) return Sprintf("it says id %q", m.id);
  if (!IsSystemID(m.system.id)) return Sprintf("its system id %q is not one the companion writes", m.system.id);
  if (m.state != "member" && m.state != "moving" && m.state != "moved" && m.state != "decommissioned") {
    return Sprintf("its state %q is not one this CLI knows", m.state);
  }
  if (m.moving.has_value() != (m.state == "moving")) return "a moving member names its move, and no other does";
  if (m.moving && (!IsMoveID(m.moving->id) || !IsLowerID(m.moving->to.id) || m.moving->path.empty())) {
    return "its move has no id, or no program and folder it goes to";
  }
  if (m.release && (m.state != "member" || !IsLowerID(m.release->to.id))) {
    return "only a member is released, and to a program by its id";
  }
  return {};
}

void WriteRef(json::Writer& w, const ProgramRef& p, bool withCreated = true) {
  w.BeginObject().Key("id").String(p.id).Key("name").String(p.name);
  if (withCreated && p.created) w.Key("created").String(FormatRFC3339(*p.created));
  w.EndObject();
}

void WriteSystem(json::Writer& w, const MemberSystem& s) {
  w.BeginObject().Key("id").String(s.id).Key("name").String(s.name).Key("coordinates").String(s.coordinates).EndObject();
}

void WriteInlineStamp(json::Writer& w, const Stamp& s) {
  w.Key("by").String(s.by).Key("at").String(FormatRFC3339(s.at));
}

}  // namespace

Result<std::vector<memberFile>> readMembers(const folder& f) {
  VEXA_TRY(std::string dir, f.path({"members"}));
  auto listed = f.list({"members"});
  if (!listed.ok()) {
    if (RefusalOf(listed.error())) return listed.error();
    return damaged(dir, listed.error().message());
  }
  if (!*listed) return std::vector<memberFile>{};
  std::vector<std::string> names;
  for (const std::string& n : **listed) {
    if (n.size() > 5 && n.substr(n.size() - 5) == ".yaml" && IsLowerID(n.substr(0, n.size() - 5))) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  if (names.size() > static_cast<size_t>(kMaxMembers)) return damaged(dir, tooManyMembers());
  std::vector<memberFile> out;
  for (const std::string& n : names) {
    memberFile m;
    VEXA_TRY(bool found, f.read(
                             [&](const yaml::Node& root) -> Result<void> {
                               VEXA_TRY(m, DecodeMember(root));
                               return Ok();
                             },
                             {"members", n}));
    if (!found) continue;  // removed while listed
    std::string why = Check(m, n.substr(0, n.size() - 5));
    if (!why.empty()) return damaged(dir + "/" + n, why);
    out.push_back(std::move(m));
  }
  return out;
}

Result<void> writeMember(const folder& f, const memberFile& m) {
  return f.write(EncodeMember(m), {"members", m.id + ".yaml"});
}

yaml::Node encodeMember(const memberFile& m) { return EncodeMember(m); }

ProgramRef refOf(const loaded& l) { return ProgramRef{l.p.id, l.inForce().name, l.p.created.at}; }

bool names(const ProgramRef& ref, const loaded& l) {
  return ref.id == l.p.id && (!ref.created || *ref.created == l.p.created.at);
}

Result<void> roomFor(const std::string& systemID, const loaded& l) {
  for (const memberFile& m : l.members) {
    if (m.system.id == systemID) return Ok();
  }
  if (l.members.size() >= static_cast<size_t>(kMaxMembers)) return full(l.p.id, tooManyMembers());
  return Ok();
}

bool arrived(const std::vector<memberFile>& records, const std::string& systemID, const std::string& move) {
  for (const memberFile& m : records) {
    if (m.system.id != systemID) continue;
    for (const MemberEvent& e : m.history) {
      if (e.event == "moved-in" && e.move == move) return true;
    }
  }
  return false;
}

std::vector<memberFile> settle(const std::vector<memberFile>& records, const Loaded& programs) {
  std::vector<memberFile> out = records;
  for (memberFile& m : out) {
    if (m.state != "moving" || !m.moving) continue;
    auto it = programs.find(m.moving->to.id);
    if (it != programs.end() && arrived(it->second.members, m.system.id, m.moving->id)) m.state = "moved";
  }
  return out;
}

std::optional<std::pair<const loaded*, memberFile>> memberOf(const Loaded& programs, const std::string& systemID) {
  for (const auto& [id, l] : programs) {  // std::map keeps the ids in byte order
    for (const memberFile& m : settle(l.members, programs)) {
      if ((m.state == "member" || m.state == "moving") && m.system.id == systemID) return std::make_pair(&l, m);
    }
  }
  return std::nullopt;
}

std::string coordinatesOf(const std::string& systemFolder) {
  auto [pom, ok] = vexaproject::ReadPom(systemFolder);
  if (!ok || pom.GroupID.empty() || pom.ArtifactID.empty()) return {};
  return pom.GroupID + ":" + pom.ArtifactID;
}

memberFile memberFor(const std::vector<memberFile>& records, const std::string& systemID, const std::string& name,
                     const std::string& coordinates) {
  for (const memberFile& m : records) {
    if (m.system.id == systemID) {
      memberFile copy = m;
      copy.system = {systemID, name, coordinates};
      return copy;
    }
  }
  std::string base = fsutil::Slug(name, 48);
  if (base.empty()) base = "system";
  auto taken = [&](const std::string& id) {
    if (id == "program") return true;
    return std::any_of(records.begin(), records.end(), [&](const memberFile& m) { return m.id == id; });
  };
  std::string id = base;
  for (int n = 2; taken(id); ++n) id = base + "-" + std::to_string(n);
  memberFile m;
  m.id = id;
  m.system = {systemID, name, coordinates};
  return m;
}

Result<memberFile> findMember(const std::vector<memberFile>& records, const std::string& id) {
  for (const memberFile& m : records) {
    if (m.id == id) return m;
  }
  return Refuse(404, "no-member", Sprintf("no member '%s'", id));
}

std::vector<Incoming> incoming(const Loaded& programs, const loaded& l) {
  std::vector<Incoming> out;
  for (const auto& [id, other] : programs) {
    ProgramRef from{id, other.inForce().name, std::nullopt};
    for (const memberFile& m : settle(other.members, programs)) {
      if (m.release && names(m.release->to, l)) {
        out.push_back({from, m.id, m.system, "released", m.release->stamp});
      } else if (m.state == "moving" && m.moving && names(m.moving->to, l)) {
        out.push_back({from, m.id, m.system, "moving", m.moving->stamp});
      }
    }
  }
  return out;
}

std::vector<std::string> movesTo(const Loaded& programs, const loaded& l) {
  std::vector<std::string> out;
  for (const auto& [id, other] : programs) {
    for (const memberFile& m : other.members) {
      bool toward = (m.release && names(m.release->to, l)) || (m.state == "moving" && m.moving && names(m.moving->to, l));
      if (toward) out.push_back(m.system.name + " from " + id);
    }
  }
  return out;
}

void writeMemberView(json::Writer& w, const std::vector<located>& systems, const memberFile& m) {
  std::vector<const located*> holders;
  std::vector<located> copies;
  for (const located& s : systems) {
    if (!s.systemID.empty() && s.systemID == m.system.id) {
      holders.push_back(&s);
      copies.push_back(s);
    }
  }
  w.BeginObject().Key("id").String(m.id).Key("system");
  WriteSystem(w, m.system);
  w.Key("systemId");
  holders.size() == 1 ? w.String(holders[0]->system.ID) : w.Null();
  w.Key("location");
  holders.size() == 1 ? w.String(holders[0]->system.Path) : w.Null();
  if (holders.size() > 1) w.Key("conflict").String(duplicated(m.system.id, copies));
  w.Key("state").String(m.state).Key("history").BeginArray();
  for (const MemberEvent& e : m.history) {
    w.BeginObject().Key("event").String(e.event);
    WriteInlineStamp(w, e.stamp);
    w.Key("program");
    if (e.program) {
      WriteRef(w, *e.program);
    } else {
      w.Null();
    }
    if (!e.move.empty()) w.Key("move").String(e.move);
    w.EndObject();
  }
  w.EndArray().Key("pendingMove");
  if (m.release) {
    w.BeginObject().Key("to");
    WriteRef(w, m.release->to);
    WriteInlineStamp(w, m.release->stamp);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("moving");
  if (m.state == "moving" && m.moving) {
    w.BeginObject().Key("to");
    WriteRef(w, m.moving->to);
    w.Key("path").String(m.moving->path).Key("id").String(m.moving->id);
    WriteInlineStamp(w, m.moving->stamp);
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

void writeIncoming(json::Writer& w, const Incoming& in) {
  w.BeginObject().Key("from");
  WriteRef(w, in.from, false);
  w.Key("member").String(in.member).Key("system");
  WriteSystem(w, in.system);
  w.Key("state").String(in.state);
  WriteInlineStamp(w, in.stamp);
  w.EndObject();
}

}  // namespace vexa::companion::programs
