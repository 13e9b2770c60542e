// Moving a member from one program to another: released by the source's owner and accepted
// by the destination's, or both at once by one person who owns both; three record writes tied
// together by a move id, so that a move cut short is finished by running it again or rolled
// back.
#include <sys/stat.h>

#include "internal/base/json_writer.h"
#include "internal/companion/policies/policies.h"
#include "internal/companion/programs/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

namespace {

// A folder of this machine: absolute and clean. "//" starts a network-style path.
bool OnThisMachine(const std::string& p) {
  return !p.empty() && p[0] == '/' && p.rfind("//", 0) != 0 && fsutil::CleanPath(p) == p;
}

bool HoldsProgram(const std::string& p) {
  struct stat st {};
  return ::lstat((p + "/program.yaml").c_str(), &st) == 0;
}

// Takes both program locks in the order of the folders' keys, so that two moves in opposite
// directions between the same programs never wait for each other.
Result<void> lockBoth(const folder& a, const folder& b, const std::function<Result<void>()>& step) {
  const std::string ka = policies::KeyOf(a.root()), kb = policies::KeyOf(b.root());
  const folder& first = kb < ka ? b : a;
  const folder& second = kb < ka ? a : b;
  return first.lock([&] { return second.lock(step); });
}

Error MovingElsewhere(const memberFile& m) {
  return Refuse(409, "moving", Sprintf("%s is moving to program '%s'", m.system.name, m.moving->to.id),
                "finish or roll back that move first");
}

// The folder a withdrawal locks besides the source: the move's destination, when it is a
// program folder of this machine. The folder comes from a record others can edit: only its lock
// is ever taken there.
std::string goesTo(const std::string& source, const memberFile& m) {
  if (m.state == "moving" && m.moving && OnThisMachine(m.moving->path) && HoldsProgram(m.moving->path)) {
    return m.moving->path;
  }
  return source;
}

// Whether the move's destination is missing here; refuses when it cannot be read or the move
// has arrived.
Result<bool> notArrived(const memberFile& m) {
  const Moving& mv = *m.moving;
  if (!OnThisMachine(mv.path) || !HoldsProgram(mv.path)) return true;
  auto dest = load(mv.path, "");
  if (!dest.ok()) {
    return Refuse(409, "moving",
                  Sprintf("program '%s' at %s, which %s moves to, cannot be read to see whether the move arrived: %s",
                          mv.to.id, mv.path, m.system.name, dest.error().message()),
                  "repair that program, then roll it back");
  }
  if (!names(mv.to, *dest)) return true;
  if (arrived(dest->members, m.system.id, mv.id)) {
    return Refuse(409, "moving",
                  Sprintf("%s has arrived in program '%s' at %s; the move is finished, not rolled back", m.system.name,
                          mv.to.id, mv.path),
                  "finish the move by running it again, from a console where that program is open");
  }
  return false;
}

Result<std::string> move(const loaded& src, const loaded& dst, const std::string& member, const Stamp& st) {
  const bool sOwner = ActsAs(src.setups, "owner", st.by, st.at).has_value();
  const bool dOwner = ActsAs(dst.setups, "owner", st.by, st.at).has_value();
  if (!sOwner && !dOwner) {
    return requireOwner(src.setups, st.by, st.at, "release a member, or accept it into program '" + dst.p.id + "'").error();
  }
  VEXA_TRY(memberFile rec, findMember(src.members, member));
  const bool hasArrived = rec.state == "moving" && rec.moving && names(rec.moving->to, dst) &&
                          arrived(dst.members, rec.system.id, rec.moving->id);
  if (!hasArrived && dst.p.state == "retired") {
    return Refuse(409, "retired", Sprintf("program '%s' is retired; no system moves into or out of it", dst.p.id));
  }
  const ProgramRef toRef = refOf(dst);
  const bool releasedHere = rec.release && names(rec.release->to, dst);
  if (rec.state == "moving" && !(rec.moving && names(rec.moving->to, dst))) return MovingElsewhere(rec);
  if (rec.state == "member") {
    if (rec.release && !releasedHere) {
      return Refuse(409, "move-pending",
                    Sprintf("%s is released to program '%s', which has not accepted it", rec.system.name, rec.release->to.id),
                    "withdraw that release first");
    }
    if (!dOwner) {
      if (releasedHere) {
        return Refuse(409, "move-pending", Sprintf("%s is released to program '%s' already", rec.system.name, dst.p.id),
                      "the owner of program '" + dst.p.id + "' accepts it, or this release is withdrawn");
      }
      rec.release = Release{toRef, st};
      rec.history.push_back({"released", st, toRef, ""});
      VEXA_CHECK(writeMember(src.f, rec));
      return std::string("released");
    }
    if (!sOwner && !releasedHere) {
      return Refuse(409, "not-released", Sprintf("%s is not released to program '%s'", rec.system.name, dst.p.id),
                    "the owner of program '" + src.p.id + "' releases it first");
    }
    VEXA_CHECK(roomFor(rec.system.id, dst));
    VEXA_TRY(std::string id, randomID("mv-", 8));
    rec.state = "moving";
    rec.moving = Moving{toRef, dst.f.root(), id, st};
    rec.release.reset();
    VEXA_CHECK(writeMember(src.f, rec));
  } else if (rec.state != "moving") {
    return Refuse(409, "not-current-member",
                  Sprintf("%s is %s, not a member of program '%s' now", rec.system.name, rec.state, src.p.id));
  }
  const ProgramRef fromRef = refOf(src);
  const std::string moveID = rec.moving->id;
  if (!arrived(dst.members, rec.system.id, moveID)) {
    VEXA_CHECK(roomFor(rec.system.id, dst));
    memberFile in = memberFor(dst.members, rec.system.id, rec.system.name, rec.system.coordinates);
    in.state = "member";
    in.moving.reset();
    in.release.reset();
    in.history.push_back({"moved-in", st, fromRef, moveID});
    VEXA_CHECK(writeMember(dst.f, in));
  }
  rec.state = "moved";
  rec.moving.reset();
  rec.history.push_back({"moved-out", st, toRef, moveID});
  VEXA_CHECK(writeMember(src.f, rec));
  return std::string("moved");
}

}  // namespace

Result<Answer> moveMember(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& id,
                          const std::string& member) {
  std::string to;
  jsonhttp::Members m;
  m.String("to", &to);
  VEXA_CHECK(decode(w, r, m));
  if (to == id) return Refuse(400, "invalid", Sprintf("the member is in program '%s' already", id));
  std::optional<loaded> src, dst;
  std::string outcome;
  VEXA_CHECK(withRegistry(api.opts, [&]() -> Result<void> {
    VEXA_TRY(std::string srcPath, lookup(api.opts, id));
    VEXA_TRY(std::string dstPath, lookup(api.opts, to));
    VEXA_TRY(Stamp st, api.stamp());
    return lockBoth(folder(srcPath), folder(dstPath), [&]() -> Result<void> {
      VEXA_TRY(loaded s, load(srcPath, id));
      VEXA_TRY(loaded d, load(dstPath, to));
      VEXA_TRY(outcome, move(s, d, member, st));
      VEXA_TRY(src, load(srcPath, id));
      VEXA_TRY(dst, load(dstPath, to));
      return Ok();
    });
  }));
  VEXA_TRY(std::string from, view(api, Context::Background(), *src));
  VEXA_TRY(std::string into, view(api, Context::Background(), *dst));
  json::Writer jw = newWriter();
  jw.BeginObject().Key("from").Raw(from).Key("to").Raw(into).Key("move").String(outcome).EndObject();
  return answer(jw, 200);
}

Result<Answer> withdraw(const API::Impl& api, httpx::Request& r, const std::string& id, const std::string& member) {
  const std::string confirm = r.QueryValue("confirm");
  std::optional<loaded> after;
  VEXA_CHECK(withRegistry(api.opts, [&]() -> Result<void> {
    VEXA_TRY(std::string srcPath, lookup(api.opts, id));
    VEXA_TRY(Stamp st, api.stamp());
    // A look ahead without locks, to know which folders to lock; tested again under them.
    std::string second = srcPath;
    if (auto ahead = load(srcPath, id); ahead.ok() && ActsAs(ahead->setups, "owner", st.by, st.at)) {
      if (auto rec = findMember(ahead->members, member); rec.ok()) second = goesTo(srcPath, *rec);
    }
    auto step = [&]() -> Result<void> {
      VEXA_TRY(loaded l, load(srcPath, id));
      VEXA_CHECK(requireOwner(l.setups, st.by, st.at, "withdraw a release or roll back a move"));
      VEXA_TRY(memberFile rec, findMember(l.members, member));
      if (rec.release) {
        ProgramRef to = rec.release->to;
        rec.release.reset();
        rec.history.push_back({"release-withdrawn", st, to, ""});
        VEXA_CHECK(writeMember(l.f, rec));
      } else if (rec.state == "moving" && rec.moving) {
        if (goesTo(srcPath, rec) != second) {
          return Refuse(409, "busy", Sprintf("the move of %s changed while it was read", rec.system.name), "try again");
        }
        VEXA_TRY(bool missing, notArrived(rec));
        std::string event = "move-rolled-back";
        if (missing) {
          if (confirm != member) {
            return Refuse(409, "target-missing",
                          Sprintf("%s moved to program '%s' at %s, which is not on this machine; the move may have "
                                  "arrived where that folder is",
                                  rec.system.name, rec.moving->to.id, rec.moving->path),
                          "if the system never reached that program, roll back with confirm=" + member);
          }
          event = "move-rolled-back-target-missing";
        }
        ProgramRef to = rec.moving->to;
        rec.state = "member";
        rec.moving.reset();
        rec.history.push_back({event, st, to, ""});
        VEXA_CHECK(writeMember(l.f, rec));
      } else {
        return Refuse(409, "not-released", Sprintf("%s is not released or moving to another program", rec.system.name));
      }
      VEXA_TRY(after, load(srcPath, id));
      return Ok();
    };
    if (second == srcPath) return folder(srcPath).lock(step);
    return lockBoth(folder(srcPath), folder(second), step);
  }));
  VEXA_TRY(std::string text, view(api, Context::Background(), *after));
  return Answer{.status = 200, .json = std::move(text)};
}

}  // namespace vexa::companion::programs
