// The life of a program: starting it in a folder, opening it again, forgetting it (and on
// request removing its files), and the one runner through which every change is written.
#include <sys/stat.h>

#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/policies/policies.h"
#include "internal/companion/programs/cycles.h"
#include "internal/fsutil/fsutil.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

namespace {

// A program folder is an existing folder named by its absolute path, outside every system's
// project. "//" starts a network-style path, which is not a folder on this machine.
Result<std::string> programFolder(const std::string& sent) {
  bool absolute = !sent.empty() && sent[0] == '/' && sent.rfind("//", 0) != 0;
  if (!absolute || !fsutil::IsDir(sent)) {
    return Refuse(400, "not-a-folder", Sprintf("%q is not an existing folder on this machine named by its full path", sent),
                  "pick an existing folder on this machine");
  }
  std::string clean = fsutil::CleanPath(sent);
  if (auto project = policies::EnclosingProject(clean, policies::hasVexaContext)) {
    return Refuse(400, "inside-system",
                  Sprintf("%s is in the system at %s; a program spans systems, so its folder is outside them", clean, *project),
                  "pick a folder outside every system's project, such as its own git repository");
  }
  return clean;
}

Setup FirstSetup(const std::string& name, const std::string& purpose, const Person& owner, Time at) {
  Setup s{.version = 1, .name = name, .purpose = purpose};
  for (const std::string& lp : kLockPoints) {
    bool own = lp == "program-setup" || lp == "retire";
    s.signerRules.push_back({lp, 1, {own ? "owner" : "head-of-compliance"}, "any", true});
  }
  s.roles.push_back({.id = "owner", .title = "Program owner", .holder = owner, .from = today(at)});
  return s;
}

Result<Answer> ViewAnswer(const API::Impl& api, const Context& ctx, int status, const loaded& l) {
  VEXA_TRY(std::string text, view(api, ctx, l));
  return Answer{.status = status, .json = std::move(text)};
}

Error MovesPending(const std::string& id, const std::vector<std::string>& systems, std::string remedy) {
  return Refuse(409, "moves-pending",
                Sprintf("systems are released or moving to program '%s': %s", id, text::Join(systems, ", ")),
                std::move(remedy));
}

}  // namespace

Result<Answer> create(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r) {
  std::string folderSent, name, purpose;
  Person owner;
  bool hasOwner = false;
  jsonhttp::Members ownerM;
  ownerM.String("login", &owner.login).String("name", &owner.name);
  jsonhttp::Members m;
  m.String("folder", &folderSent).String("name", &name).String("purpose", &purpose).Object("owner", &ownerM, &hasOwner);
  VEXA_CHECK(decode(w, r, m));
  VEXA_TRY(std::string dir, programFolder(folderSent));
  VEXA_TRY(Stamp st, api.stamp());
  if (!hasOwner) owner = Person{st.by, st.by};
  Setup first = FirstSetup(std::string(text::TrimSpace(name)), purpose, owner, st.at);
  VEXA_CHECK(validate(first));
  std::string id = fsutil::Slug(first.name, 48);
  if (id.empty()) return Refuse(400, "invalid", "name needs a letter or a digit");
  VEXA_CHECK(withRegistry(api.opts, [&]() -> Result<void> {
    VEXA_TRY(std::vector<entry> entries, registered(api.opts));
    VEXA_CHECK(tooMany(entries));
    for (const entry& e : entries) {
      if (e.id == id) {
        return Refuse(409, "name-taken", Sprintf("the console already remembers a program '%s', at %s", id, e.path),
                      "name it differently");
      }
    }
    folder f(dir);
    VEXA_CHECK(f.lock([&]() -> Result<void> {
      for (const char* n : {"program.yaml", "setup", "members", "packs", "findings", "attestations", "holds", "retention"}) {
        struct stat s {};
        if (::lstat((dir + "/" + n).c_str(), &s) == 0) {
          return Refuse(409, "program-exists", Sprintf("%s already holds %s", dir, n),
                        "open the program in it, or pick another folder");
        }
      }
      VEXA_CHECK(f.writeSetup(first));
      programFile p{.format = 1, .id = id, .state = "setting-up", .created = st};
      return f.write(encodeProgram(p), {"program.yaml"});
    }));
    entries.push_back({id, dir});
    return saveRegistry(api.opts, entries);
  }));
  VEXA_TRY(loaded l, load(dir, id));
  return ViewAnswer(api, Context::Background(), 201, l);
}

Result<Answer> open(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r) {
  std::string folderSent;
  jsonhttp::Members m;
  m.String("folder", &folderSent);
  VEXA_CHECK(decode(w, r, m));
  VEXA_TRY(std::string dir, programFolder(folderSent));
  folder f(dir);
  if (!f.isProgram()) {
    return Refuse(400, "not-a-program", Sprintf("%s holds no program.yaml", dir), "start a program in it instead");
  }
  VEXA_TRY(loaded l, load(dir, ""));
  int status = 201;
  const std::string key = policies::KeyOf(dir);
  VEXA_CHECK(withRegistry(api.opts, [&]() -> Result<void> {
    VEXA_TRY(std::vector<entry> entries, registered(api.opts));
    for (const entry& e : entries) {
      if (policies::KeyOf(e.path) == key) {
        if (e.id == l.p.id) {
          status = 200;
          return Ok();
        }
        return Refuse(409, "already-open", Sprintf("%s is remembered as program '%s'", dir, e.id),
                      "forget the program remembered there first");
      }
      if (e.id == l.p.id) {
        return Refuse(409, "already-open", Sprintf("program '%s' is already open from %s", e.id, e.path),
                      "forget the other folder first");
      }
    }
    VEXA_CHECK(tooMany(entries));
    entries.push_back({l.p.id, dir});
    return saveRegistry(api.opts, entries);
  }));
  return ViewAnswer(api, Context::Background(), status, l);
}

namespace {

Result<void> removeProgram(const API::Impl& api, const std::string& dir, const std::string& id, const Stamp& st) {
  folder f(dir);
  VEXA_CHECK(f.lock([&]() -> Result<void> {
    VEXA_TRY(programFile p, f.programAs(id));
    VEXA_TRY(std::vector<memberFile> members, readMembers(f));
    VEXA_TRY(bool gone, f.setupGone());
    std::vector<Setup> setups;
    if (!gone || !members.empty()) {
      VEXA_TRY(setups, f.setups(p));
      VEXA_CHECK(requireOwner(setups, st.by, st.at, "remove its files"));
    }
    VEXA_TRY(auto all, readable(api.opts));
    loaded self{f, p, setups.empty() ? std::vector<Setup>{Setup{}} : setups, members};
    std::vector<std::string> pending = movesTo(all.first, self);
    if (!pending.empty()) {
      return MovesPending(id, pending, "finish, roll back or withdraw each of them first; forgetting the program keeps its files");
    }
    if (p.state != "setting-up") {
      return Refuse(409, "not-setting-up", Sprintf("program '%s' is %s; only a program setting up is removed", id, p.state),
                    "forget it instead; its record is kept");
    }
    for (const RecordKind& kind : kRecordKinds) VEXA_CHECK(f.removeRecords(kind));
    VEXA_CHECK(removePacks(f));
    for (const memberFile& m : members) VEXA_CHECK(f.remove({"members", m.id + ".yaml"}));
    for (size_t n = setups.size(); n >= 1; --n) VEXA_CHECK(f.remove({"setup", std::to_string(n) + ".yaml"}));
    for (const char* d : {"findings", "attestations", "holds", "retention", "packs", "members", "setup"}) {
      VEXA_CHECK(f.removeIfEmpty(d));
    }
    return f.remove({"program.yaml"});
  }));
  return f.removeLocks();
}

}  // namespace

Result<Answer> forget(const API::Impl& api, httpx::Request& r, const std::string& id) {
  std::string remove = r.QueryValue("remove");
  if (!remove.empty() && remove != "files") {
    return Refuse(400, "invalid", "remove is files, or left out to forget the program alone");
  }
  const bool files = remove == "files";
  if (files && r.QueryValue("confirm") != id) {
    return Refuse(400, "confirm-needed", Sprintf("removing program '%s' from its folder needs confirm=%s", id, id),
                  "send confirm with the program's id");
  }
  VEXA_CHECK(withRegistry(api.opts, [&]() -> Result<void> {
    VEXA_TRY(std::vector<entry> entries, registered(api.opts));
    auto it = std::find_if(entries.begin(), entries.end(), [&](const entry& e) { return e.id == id; });
    if (it == entries.end()) return Refuse(404, "no-program", Sprintf("no program '%s'", id));
    if (files) {
      VEXA_TRY(Stamp st, api.stamp());
      VEXA_CHECK(removeProgram(api, it->path, id, st));
    }
    entries.erase(it);
    return saveRegistry(api.opts, entries);
  }));
  json::Writer w = newWriter();
  w.BeginObject().Key("forgotten").String(id);
  if (files) w.Key("removed").String("files");
  w.EndObject();
  return answer(w, 200);
}

Result<loaded> change(const API::Impl& api, const std::string& id, const Step& step) {
  VEXA_TRY(std::string dir, lookup(api.opts, id));
  VEXA_TRY(Stamp st, api.stamp());
  folder f(dir);
  VEXA_CHECK(f.lock([&]() -> Result<void> {
    VEXA_TRY(loaded l, load(dir, id));
    if (l.p.state == "retired") {
      return Refuse(409, "retired", Sprintf("program '%s' is retired; its record is kept as it is", id));
    }
    return step(l, st);
  }));
  return load(dir, id);
}

Result<void> commit(const loaded& l, const Stamp& st, Setup next) {
  VEXA_CHECK(requireOwner(l.setups, st.by, st.at, "change its setup or roles"));
  VEXA_CHECK(validate(next));
  if (l.p.state == "setting-up") {
    next.version = 1;
    next.locked.reset();
    return l.f.writeSetup(next);
  }
  const Setup& newest = l.inForce();
  if (sameContent(next, newest)) return Ok();
  const std::string day = today(st.at);
  for (const Role& role : next.roles) {
    const Role* before = nullptr;
    for (const Role& r : newest.roles) {
      if (r.id == role.id) {
        before = &r;
        break;
      }
    }
    bool same = before != nullptr && before->from == role.from && samePerson(before->holder, role.holder) &&
                samePerson(before->delegate, role.delegate);
    if (!same && role.from < day) {
      return Refuse(409, "role-backdated", Sprintf("role %s changes from %s, before today (%s)", role.id, role.from, day),
                    "date the change from today or later; the history keeps who held the role before");
    }
  }
  if (l.setups.size() >= static_cast<size_t>(kMaxSetups)) return full(l.p.id, tooManySetups());
  next.version = newest.version + 1;
  next.locked = st;
  return l.f.writeSetup(next);
}

Result<Answer> activate(const API::Impl& api, const std::string& id) {
  VEXA_TRY(loaded after, change(api, id, [&](const loaded& l, const Stamp& st) -> Result<void> {
    if (l.p.state != "setting-up") {
      return Refuse(409, "not-setting-up", Sprintf("program '%s' is %s, not setting up", id, l.p.state));
    }
    VEXA_CHECK(requireOwner(l.setups, st.by, st.at, "activate it"));
    programFile p = l.p;
    p.state = "active";
    p.activated = st;
    return l.f.write(encodeProgram(p), {"program.yaml"});
  }));
  return ViewAnswer(api, Context::Background(), 200, after);
}

Result<Answer> retire(const API::Impl& api, const std::string& id) {
  VEXA_TRY(loaded after, change(api, id, [&](const loaded& l, const Stamp& st) -> Result<void> {
    if (l.p.state != "active") {
      return Refuse(409, "not-active", Sprintf("program '%s' is %s; only an active program retires", id, l.p.state));
    }
    VEXA_CHECK(requireOwner(l.setups, st.by, st.at, "retire it"));
    VEXA_TRY(auto all, readable(api.opts));
    std::vector<std::string> remaining;
    for (const memberFile& m : settle(l.members, all.first)) {
      if (m.state == "member" || m.state == "moving") remaining.push_back(m.system.name);
    }
    if (!remaining.empty()) {
      const std::string joined = text::Join(remaining, ", ");
      return Refuse(409, "members-remain",
                    Sprintf("program '%s' still covers %d systems: %s", id, static_cast<int64_t>(remaining.size()), joined),
                    "move each member to another program or mark it decommissioned");
    }
    std::vector<std::string> coming;
    for (const Incoming& in : incoming(all.first, l)) coming.push_back(in.system.name + " from " + in.from.id);
    if (!coming.empty()) {
      return MovesPending(id, coming, "accept, or have the other program's owner withdraw, each of them first");
    }
    VEXA_TRY(auto cs, cycles(l.f));
    if (!cs.empty() && !cs.back().closed) {
      int64_t n = static_cast<int64_t>(cs.size());
      return Refuse(409, "cycle-open", Sprintf("program '%s' has cycle %d open", id, n),
                    "finish or abandon cycle " + std::to_string(n));
    }
    programFile p = l.p;
    p.state = "retired";
    p.retired = st;
    return l.f.write(encodeProgram(p), {"program.yaml"});
  }));
  return ViewAnswer(api, Context::Background(), 200, after);
}

}  // namespace vexa::companion::programs
