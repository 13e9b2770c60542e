// The read side of programs: loading one program or every remembered one, the view of one
// program, the list of all of them and one setup version.
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/programs/internal.h"

namespace vexa::companion::programs {

json::Writer newWriter() {
  json::WriteOptions o;
  o.escape_html = false;
  return json::Writer(o);
}

Result<Answer> answer(json::Writer& w, int status) {
  VEXA_TRY(std::string text, w.Finish());
  return Answer{.status = status, .json = std::move(text)};
}

void writeUnreadable(json::Writer& w, const Unreadable& u) {
  w.BeginObject().Key("id").String(u.id).Key("path").String(u.path).Key("problem").String(u.problem).EndObject();
}

std::string today(Time t) {
  return FormatRFC3339(std::chrono::floor<std::chrono::days>(t)).substr(0, 10);
}

void writeStamp(json::Writer& w, const std::optional<Stamp>& s) {
  if (!s) {
    w.Null();
    return;
  }
  w.BeginObject().Key("by").String(s->by).Key("at").String(FormatRFC3339(s->at)).EndObject();
}

void writePerson(json::Writer& w, const std::optional<Person>& p) {
  if (!p) {
    w.Null();
    return;
  }
  w.BeginObject().Key("login").String(p->login).Key("name").String(p->name).EndObject();
}

namespace {

void Strings(json::Writer& w, const std::vector<std::string>& v) {
  w.BeginArray();
  for (const std::string& s : v) w.String(s);
  w.EndArray();
}

}  // namespace

// Lists are always written as lists, never null, so clients need not tell absent from empty.
void writeSetupJSON(json::Writer& w, const Setup& s) {
  w.BeginObject().Key("version").Int(s.version).Key("locked");
  writeStamp(w, s.locked);
  w.Key("name").String(s.name).Key("purpose").String(s.purpose).Key("context").BeginObject();
  w.Key("jurisdictions");
  Strings(w, s.jurisdictions);
  w.Key("sectors");
  Strings(w, s.sectors);
  w.Key("organizationRoles");
  Strings(w, s.organizationRoles);
  w.EndObject().Key("signerRules").BeginArray();
  for (const SignerRule& r : s.signerRules) {
    w.BeginObject().Key("lockPoint").String(r.lockPoint).Key("signers").Int(r.signers).Key("roles");
    Strings(w, r.roles);
    w.Key("order").String(r.order).Key("notAuthor").Bool(r.notAuthor).EndObject();
  }
  w.EndArray().Key("corporateSet");
  if (s.corporateSet) {
    w.BeginObject().Key("name").String(s.corporateSet->name).Key("version").String(s.corporateSet->version).EndObject();
  } else {
    w.Null();
  }
  w.Key("roles").BeginArray();
  for (const Role& r : s.roles) {
    w.BeginObject().Key("id").String(r.id).Key("title").String(r.title).Key("holder");
    writePerson(w, r.holder);
    w.Key("delegate");
    writePerson(w, r.delegate);
    w.Key("from").String(r.from).EndObject();
  }
  w.EndArray().EndObject();
}

Result<loaded> load(const std::string& folderPath, const std::string& id) {
  loaded l;
  l.f = folder(folderPath);
  VEXA_TRY(l.p, l.f.programAs(id));
  VEXA_TRY(l.setups, l.f.setups(l.p));
  VEXA_TRY(l.members, readMembers(l.f));
  return l;
}

Result<std::pair<Loaded, std::vector<Unreadable>>> readable(const Options& o) {
  VEXA_TRY(std::vector<entry> entries, registered(o));
  std::pair<Loaded, std::vector<Unreadable>> out;
  for (const entry& e : entries) {
    auto l = load(e.path, e.id);
    if (l.ok()) {
      out.first.emplace(e.id, std::move(*l));
    } else {
      out.second.push_back({e.id, e.path, l.error().message()});
    }
  }
  return out;
}

Result<std::string> view(const API::Impl& api, const Context& ctx, const loaded& l) {
  VEXA_TRY(std::vector<located> systems, locate(api.opts, ctx));
  VEXA_TRY(auto all, readable(api.opts));
  json::Writer w = newWriter();
  w.BeginObject().Key("id").String(l.p.id).Key("path").String(l.f.root()).Key("format").Int(l.p.format);
  w.Key("state").String(l.p.state).Key("created");
  writeStamp(w, l.p.created);
  w.Key("activated");
  writeStamp(w, l.p.activated);
  w.Key("retired");
  writeStamp(w, l.p.retired);
  w.Key("setup");
  writeSetupJSON(w, l.inForce());
  w.Key("members").BeginArray();
  for (const memberFile& m : settle(l.members, all.first)) writeMemberView(w, systems, m);
  w.EndArray().Key("incoming").BeginArray();
  for (const Incoming& in : incoming(all.first, l)) writeIncoming(w, in);
  w.EndArray().Key("unreadable").BeginArray();
  for (const Unreadable& u : all.second) writeUnreadable(w, u);
  w.EndArray().Key("viewer");
  writePerson(w, api.viewer());
  w.EndObject();
  return w.Finish();
}

Result<Answer> list(const API::Impl& api) {
  VEXA_TRY(std::vector<entry> entries, registered(api.opts));
  VEXA_TRY(auto all, readable(api.opts));
  const Time now = api.now();
  json::Writer w = newWriter();
  w.BeginObject().Key("programs").BeginArray();
  for (const entry& e : entries) {
    w.BeginObject().Key("id").String(e.id).Key("path").String(e.path);
    auto it = all.first.find(e.id);
    if (it == all.first.end()) {
      std::string problem = Sprintf("%s was not read", e.path);
      for (const Unreadable& u : all.second) {
        if (u.id == e.id) {
          problem = u.problem;
          break;
        }
      }
      w.Key("members").Int(0).Key("memberSystems").BeginArray().EndArray().Key("problem").String(problem).EndObject();
      continue;
    }
    const loaded& l = it->second;
    if (!l.inForce().name.empty()) w.Key("name").String(l.inForce().name);
    w.Key("state").String(l.p.state);
    if (l.inForce().version != 0) w.Key("setupVersion").Int(l.inForce().version);
    if (auto owner = inForce(history(l.setups, "owner"), now)) {
      w.Key("owner");
      writePerson(w, owner->holder);
    }
    std::vector<std::string> systems;
    for (const memberFile& m : settle(l.members, all.first)) {
      if (m.state == "member" || m.state == "moving") systems.push_back(m.system.id);
    }
    w.Key("members").Int(static_cast<int64_t>(systems.size())).Key("memberSystems").BeginArray();
    for (const std::string& s : systems) w.String(s);
    w.EndArray();
    if (l.p.activated) {
      w.Key("activated");
      writeStamp(w, l.p.activated);
    }
    if (l.p.retired) {
      w.Key("retired");
      writeStamp(w, l.p.retired);
    }
    w.EndObject();
  }
  w.EndArray().Key("viewer");
  writePerson(w, api.viewer());
  w.EndObject();
  return answer(w, 200);
}

Result<Answer> get(const API::Impl& api, const Context& ctx, const std::string& id) {
  VEXA_TRY(std::string path, lookup(api.opts, id));
  VEXA_TRY(loaded l, load(path, id));
  VEXA_TRY(std::string text, view(api, ctx, l));
  return Answer{.status = 200, .json = std::move(text)};
}

Result<Answer> setupVersion(const API::Impl& api, const std::string& id, const std::string& version) {
  VEXA_TRY(std::string path, lookup(api.opts, id));
  VEXA_TRY(loaded l, load(path, id));
  auto n = parseVersion(version);
  if (!n || *n > static_cast<int64_t>(l.setups.size())) {
    return Refuse(404, "no-setup-version", Sprintf("program '%s' has no setup version %s", id, version));
  }
  json::Writer w = newWriter();
  writeSetupJSON(w, l.setups[static_cast<size_t>(*n - 1)]);
  return answer(w, 200);
}

}  // namespace vexa::companion::programs
