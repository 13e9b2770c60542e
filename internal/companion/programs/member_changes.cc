// Adding a system to a program as a member, and decommissioning a member.
#include "internal/base/json_writer.h"
#include "internal/companion/programs/internal.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

Result<Answer> addMember(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& id) {
  std::string sent;
  jsonhttp::Members m;
  m.String("system", &sent);
  VEXA_CHECK(decode(w, r, m));
  std::vector<Unreadable> unreadable;
  std::optional<loaded> after;
  VEXA_CHECK(withRegistry(api.opts, [&]() -> Result<void> {
    VEXA_TRY(std::vector<located> systems, locate(api.opts, Context::Background()));
    VEXA_TRY(located sys, systemIn(systems, sent));
    if (sys.problem) return *sys.problem;
    VEXA_TRY(auto all, readable(api.opts));
    unreadable = all.second;
    // Every check runs before anything is written.
    if (!sys.systemID.empty()) {
      std::vector<located> same;
      for (const located& l : systems) {
        if (l.systemID == sys.systemID) same.push_back(l);
      }
      if (same.size() >= 2) {
        return Refuse(409, "duplicate-system-id", duplicated(sys.systemID, same),
                      "give the copy its own id: remove its .vexa/system.yaml");
      }
      if (auto holder = memberOf(all.first, sys.systemID)) {
        const loaded& other = *holder->first;
        if (other.p.id == id) {
          return Refuse(409, "already-member", Sprintf("%s is already a member of program '%s'", sys.system.Name, id));
        }
        return Refuse(409, "member-of-other-program", Sprintf("%s is a member of program '%s'", sys.system.Name, other.p.id),
                      "move it here from " + other.inForce().name);
      }
    }
    VEXA_TRY(loaded changed, change(api, id, [&](const loaded& l, const Stamp& st) -> Result<void> {
      VEXA_CHECK(requireOwner(l.setups, st.by, st.at, "add a member"));
      VEXA_CHECK(roomFor(sys.systemID, l));
      std::string systemID = sys.systemID;
      // The id goes into the system's folder before the record names it, so a record never
      // names an id that no folder carries.
      if (systemID.empty()) {
        VEXA_TRY(systemID, giveSystemID(sys.system.Path));
      }
      memberFile rec = memberFor(l.members, systemID, sys.system.Name, coordinatesOf(sys.system.Path));
      rec.state = "member";
      rec.moving.reset();
      rec.history.push_back({"added", st, std::nullopt, ""});
      return writeMember(l.f, rec);
    }));
    after = std::move(changed);
    return Ok();
  }));
  VEXA_TRY(std::string program, view(api, Context::Background(), *after));
  json::Writer jw = newWriter();
  jw.BeginObject().Key("program").Raw(program).Key("unreadable").BeginArray();
  for (const Unreadable& u : unreadable) writeUnreadable(jw, u);
  jw.EndArray().EndObject();
  return answer(jw, 201);
}

Result<Answer> decommission(const API::Impl& api, const std::string& id, const std::string& member) {
  std::optional<loaded> after;
  VEXA_CHECK(withRegistry(api.opts, [&]() -> Result<void> {
    VEXA_TRY(loaded changed, change(api, id, [&](const loaded& l, const Stamp& st) -> Result<void> {
      VEXA_CHECK(requireOwner(l.setups, st.by, st.at, "decommission a member"));
      VEXA_TRY(memberFile rec, findMember(l.members, member));
      if (rec.state == "moving") {
        return Refuse(409, "moving",
                      Sprintf("%s is moving to program '%s'", rec.system.name, rec.moving ? rec.moving->to.id : ""),
                      "finish or roll back the move first");
      }
      if (rec.state != "member") {
        return Refuse(409, "not-current-member",
                      Sprintf("%s is %s, not a member of program '%s' now", rec.system.name, rec.state, id));
      }
      rec.state = "decommissioned";
      rec.release.reset();
      rec.history.push_back({"decommissioned", st, std::nullopt, ""});
      return writeMember(l.f, rec);
    }));
    after = std::move(changed);
    return Ok();
  }));
  VEXA_TRY(std::string text, view(api, Context::Background(), *after));
  return Answer{.status = 200, .json = std::move(text)};
}

}  // namespace vexa::companion::programs
