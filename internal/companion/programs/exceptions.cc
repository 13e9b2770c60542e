// Review exceptions: a time-limited acceptance that one control of a member's draft still has
// open evidence destinations, proposed by one holder of a program role and accepted or declined
// by a second person under the signer rule of the lock point `exception`.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/base/uuid.h"
#include "internal/companion/programs/cycles.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

namespace {

constexpr size_t kMostExceptionReason = 2000;
constexpr int kExceptionDraws = 5;

std::vector<std::string> cycleExceptionsFolder(int64_t cycle) {
  return {"cycles", std::to_string(cycle), "exceptions"};
}

std::string relative(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// The exception id a file name carries, or empty.
std::string idOfFile(const std::string& name) {
  if (name.size() <= 5 || name.substr(name.size() - 5) != ".yaml") return "";
  std::string id = name.substr(0, name.size() - 5);
  return IsExceptionID(id) ? id : "";
}

Result<exceptionFile> readExceptionAt(const folder& f, const std::vector<std::string>& parts, bool* found) {
  exceptionFile e;
  VEXA_TRY(*found, f.read([&](const yaml::Node& n) { return decodeWith(exceptionTable(), "exceptionFile", n, &e); },
                          parts));
  return e;
}

void byProposal(std::vector<exceptionFile>& list) {
  std::sort(list.begin(), list.end(), [](const exceptionFile& a, const exceptionFile& b) {
    if (a.proposed.at != b.proposed.at) return a.proposed.at < b.proposed.at;
    return a.id < b.id;
  });
}

// Reads the files of `names` in `dir` that are named after an exception id, in name order; a
// record that `cause` finds fault with (a text; empty when none) is damage of its file.
Result<std::vector<exceptionFile>> readExceptionFiles(
    const folder& f, const std::vector<std::string>& dir, std::vector<std::string> names,
    const std::function<std::string(const exceptionFile&, const std::string& id)>& cause) {
  std::sort(names.begin(), names.end());
  std::vector<exceptionFile> out;
  for (const std::string& name : names) {
    std::string id = idOfFile(name);
    if (id.empty()) continue;
    std::vector<std::string> parts = dir;
    parts.push_back(name);
    bool found = false;
    VEXA_TRY(exceptionFile e, readExceptionAt(f, parts, &found));
    if (!found) continue;  // removed between the listing and the read
    std::string why = cause(e, id);
    if (!why.empty()) {
      VEXA_TRY(std::string full, f.path(parts));
      return damaged(full, why);
    }
    out.push_back(std::move(e));
  }
  byProposal(out);
  return out;
}

// A listing that fails for another reason than a refusal (a link, a missing folder) is damage
// of the folder.
Result<std::optional<std::vector<std::string>>> listFolder(const folder& f, const std::vector<std::string>& parts) {
  auto names = f.list(parts);
  if (names.ok() || RefusalOf(names.error()) != nullptr) return names;
  VEXA_TRY(std::string full, f.path(parts));
  return damaged(full, names.error().message());
}

Result<Answer> exceptionAnswer(const exceptionFile& e, int status) {
  json::Writer w = newWriter();
  writeException(w, e, nullptr);
  return answer(w, status);
}

// Whether anything, even a dangling link, lies at `parts`.
Result<bool> taken(const folder& f, const std::vector<std::string>& parts) {
  VEXA_TRY(std::string full, f.path(parts));
  struct stat st {};
  return ::lstat(full.c_str(), &st) == 0;
}

Result<std::string> newExceptionID(const API::Impl& api, const folder& f, int64_t cycle) {
  for (int i = 0; i < kExceptionDraws; ++i) {
    VEXA_TRY(std::string bytes, api.randomBytes ? api.randomBytes(8) : RandomBytes(8));
    std::string id = "ex-" + hexOf(bytes);
    std::vector<std::string> parts = cycleExceptionsFolder(cycle);
    parts.push_back(id + ".yaml");
    VEXA_TRY(bool used, taken(f, parts));
    if (!used) return id;
  }
  return Error(Sprintf("no free exception id after %d draws", static_cast<int64_t>(kExceptionDraws)));
}

Result<Answer> listExceptions(const API::Impl& api, const std::string& program, const std::string& number) {
  VEXA_TRY(auto got, cycleRead(api, program, number));
  const auto& [l, c] = got;
  VEXA_TRY(std::vector<exceptionFile> all, exceptions(l.f, c.number));
  std::map<std::pair<std::string, std::string>, placement> placed;
  json::Writer w = newWriter();
  w.BeginObject().Key("exceptions").BeginArray();
  for (const exceptionFile& e : all) {
    std::string lapsed;
    if (e.accepted) {
      auto key = std::make_pair(e.member, e.control);
      auto it = placed.find(key);
      if (it == placed.end()) {
        VEXA_TRY(placement p, placedIn(l.f, c, e.member, e.control));
        it = placed.emplace(key, std::move(p)).first;
      }
      if (it->second.found) lapsed = e.lapse(it->second.destinations, it->second.draft);
    }
    writeException(w, e, &lapsed);
  }
  w.EndArray().EndObject();
  return answer(w, 200);
}

Result<Answer> proposeException(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                                const std::string& program, const std::string& number) {
  exceptionFile e;
  jsonhttp::Members body;
  body.String("member", &e.member)
      .String("control", &e.control)
      .String("reason", &e.reason)
      .String("expires", &e.expires)
      .String("compensating", &e.compensating);
  VEXA_CHECK(decode(w, r, body));
  if (text::TrimSpace(e.reason).empty()) return invalid("reason says why the open item is accepted");
  VEXA_CHECK(validText("reason", e.reason, kMostExceptionReason, true));
  VEXA_CHECK(editPhase(
      api, program, number, "review",
      [&](const loaded& l, cycleFile& c, Phase&, const Stamp& st, staged& s) -> Result<void> {
        if (std::find(c.members.begin(), c.members.end(), e.member) == c.members.end()) {
          return Refuse(404, "no-member", Sprintf("cycle %s issues no bundle for member '%s'", number, e.member));
        }
        VEXA_TRY(draftFile d, memberDraft(l.f, c, e.member));
        auto inDraft = [&](const std::string& control) {
          return std::any_of(d.rows.begin(), d.rows.end(), [&](const Row& row) { return row.control == control; });
        };
        if (!inDraft(e.control)) {
          return invalid(Sprintf("control %q is not in member '%s''s draft", e.control, e.member));
        }
        if (!e.compensating.empty() && (e.compensating == e.control || !inDraft(e.compensating))) {
          return invalid("compensating names another control of the draft, or is left empty for none");
        }
        std::optional<std::chrono::sys_days> day = ParseDate(e.expires);
        if (!day || Time(*day) <= st.at) return invalid("expires is a date after today, YYYY-MM-DD");
        VEXA_TRY(std::vector<exceptionFile> all, exceptions(l.f, c.number));
        if (all.size() >= static_cast<size_t>(kMaxExceptions)) {
          return Refuse(409, "too-large",
                        Sprintf("a cycle holds at most %d exceptions", static_cast<int64_t>(kMaxExceptions)));
        }
        VEXA_TRY(placement p, placedIn(l.f, c, e.member, e.control));
        for (const exceptionFile& x : all) {
          if (x.member != e.member || x.control != e.control || x.declined) continue;
          bool stands = !x.accepted || (x.inForce(st.at) && x.lapse(p.destinations, d).empty());
          if (stands) {
            return Refuse(409, "exception-exists",
                          Sprintf("control %s of member '%s' has exception %s already", e.control, e.member, x.id),
                          "accept or decline that one first");
          }
        }
        VEXA_TRY(e.id, newExceptionID(api, l.f, c.number));
        e.proposed = st;
        std::vector<std::string> parts = cycleExceptionsFolder(c.number);
        parts.push_back(e.id + ".yaml");
        return s.add(encodeWith(exceptionTable(), e), std::move(parts));
      }));
  return exceptionAnswer(e, 201);
}

Result<Answer> decideException(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                               const std::string& program, const std::string& number, const std::string& id,
                               bool accept) {
  jsonhttp::Members none;
  VEXA_CHECK(decode(w, r, none));
  if (!IsExceptionID(id)) return Refuse(404, "no-exception", Sprintf("no exception '%s'", id));
  exceptionFile e;
  VEXA_CHECK(change(api, program, [&](const loaded& l, const Stamp& st) -> Result<void> {
    VEXA_TRY(openedCycle o, openCycle(program, number, "review", l));
    Phase& p = o.phase();
    if (p.state != "open") {
      std::string remedy = p.state == "waiting"                            ? "lock the phases before it first"
                           : p.state == "locked" || p.state == "carried" ? "reopen it to change it"
                                                                           : "";
      return Refuse(409, "phase-not-open", Sprintf("review is %s; exceptions are decided while it is open", p.state),
                    remedy);
    }
    std::vector<std::string> parts = cycleExceptionsFolder(o.cycle.number);
    parts.push_back(id + ".yaml");
    bool found = false;
    VEXA_TRY(e, readExceptionAt(l.f, parts, &found));
    if (!found) return Refuse(404, "no-exception", Sprintf("cycle %s has no exception '%s'", number, id));
    VEXA_CHECK(decide(e, st, accept, relative(parts), l));
    if (e.accepted) {
      VEXA_TRY(placement placed, placedIn(l.f, o.cycle, e.member, e.control));
      e.covers.clear();
      for (const Destination& d : placed.destinations) {
        if (d.status != "done") e.covers.push_back(d.kind);
      }
      if (e.lapse(placed.destinations, placed.draft) == "compensating-left-draft") {
        return Refuse(409, "not-ready",
                      Sprintf("compensating control %s of exception %s is no longer in member '%s''s draft",
                              e.compensating, e.id, e.member),
                      "propose it again with a compensating control of the draft, or none");
      }
    }
    // The phase is signed again over the changed exceptions.
    p.signatures.clear();
    p.rule.reset();
    staged s;
    VEXA_CHECK(s.addCycle(o.cycle));
    VEXA_CHECK(s.add(encodeWith(exceptionTable(), e), parts));
    return flushThen(l.f, s);
  }));
  return exceptionAnswer(e, 200);
}

}  // namespace

bool IsExceptionID(std::string_view s) {
  if (s.size() != 19 || s.substr(0, 3) != "ex-") return false;
  return s.find_first_not_of("0123456789abcdef", 3) == std::string_view::npos;
}

const Table<exceptionFile>& exceptionTable() {
  static const Table<exceptionFile> t = {
      textField("id", &exceptionFile::id),
      textField("member", &exceptionFile::member),
      textField("control", &exceptionFile::control),
      textField("reason", &exceptionFile::reason),
      textField("expires", &exceptionFile::expires),
      textField("compensating", &exceptionFile::compensating, InYAML::omitEmpty, InJSON::always),
      recordField("proposed", &exceptionFile::proposed, &stampTable, "Stamp"),
      listField("signatures", &exceptionFile::signatures, &signatureTable, "Signature", InYAML::omitEmpty),
      optionalField("rule", &exceptionFile::rule, &ruleTable, "SignerRule", InJSON::never),
      optionalField("accepted", &exceptionFile::accepted, &stampTable, "Stamp"),
      textsField("covers", &exceptionFile::covers, InYAML::omitEmpty, InJSON::always),
      optionalField("declined", &exceptionFile::declined, &stampTable, "Stamp")};
  return t;
}

void writeException(json::Writer& w, const exceptionFile& e, const std::string* lapsed) {
  w.BeginObject();
  writeMembers(exceptionTable(), w, e);
  if (lapsed != nullptr) w.Key("lapsed").String(*lapsed);
  w.EndObject();
}

bool exceptionFile::inForce(Time now) const { return accepted.has_value() && today(now) < expires; }

std::string exceptionFile::lapse(const std::vector<Destination>& destinations, const draftFile& draft) const {
  for (const Destination& d : destinations) {
    if (d.status != "done" && std::find(covers.begin(), covers.end(), d.kind) == covers.end()) {
      return "destination-opened";
    }
  }
  if (!compensating.empty() && std::none_of(draft.rows.begin(), draft.rows.end(),
                                            [&](const Row& r) { return r.control == compensating; })) {
    return "compensating-left-draft";
  }
  return "";
}

Result<std::vector<exceptionFile>> exceptions(const folder& f, int64_t cycle) {
  const std::vector<std::string> dir = cycleExceptionsFolder(cycle);
  VEXA_TRY(auto names, listFolder(f, dir));
  if (!names) return std::vector<exceptionFile>{};
  int count = 0;
  for (const std::string& name : *names) {
    std::string id = idOfFile(name);
    if (id.empty()) continue;
    if (++count > kMaxExceptions) {
      VEXA_TRY(std::string full, f.path(dir));
      return damaged(full, Sprintf("it holds more than %d exceptions", static_cast<int64_t>(kMaxExceptions)));
    }
  }
  return readExceptionFiles(f, dir, std::move(*names), [](const exceptionFile& e, const std::string& id) {
    return e.id == id ? std::string() : Sprintf("it says id %q", e.id);
  });
}

Result<std::vector<exceptionFile>> lateExceptions(const folder& f, const std::string& member, int64_t number) {
  const std::vector<std::string> dir = {"bundles", member, std::to_string(number), "exceptions"};
  VEXA_TRY(auto names, listFolder(f, dir));
  if (!names) return std::vector<exceptionFile>{};
  VEXA_TRY(std::string full, f.path(dir));
  if (names->size() > static_cast<size_t>(kMaxExceptions)) {
    return damaged(full, Sprintf("it holds more than %d entries", static_cast<int64_t>(kMaxExceptions)));
  }
  return readExceptionFiles(f, dir, std::move(*names), [&](const exceptionFile& e, const std::string& id) {
    return e.id == id && e.member == member ? std::string() : Sprintf("it says id %q of member %q", e.id, e.member);
  });
}

Result<placement> placedIn(const folder& f, const cycleFile& c, const std::string& member, const std::string& control) {
  placement out;
  const Phase* review = c.phaseNamed("review");
  if (review == nullptr) return out;
  for (const Output& o : review->outputs) {
    if (o.record != "destinations" || o.key != member) continue;
    VEXA_TRY(destinationsFile rec, readDestinations(f, member, o.version));
    VEXA_TRY(out.draft, readDraftAt(f, member, rec.draft));
    out.found = true;
    for (const Placed& p : rec.controls) {
      if (p.control == control) {
        out.destinations = p.destinations;
        break;
      }
    }
    return out;
  }
  return out;
}

Result<void> decide(exceptionFile& e, const Stamp& st, bool accept, const std::string& path, const loaded& l) {
  if (e.accepted || e.declined) {
    return Refuse(409, "exception-decided", Sprintf("exception %s is already accepted or declined", e.id));
  }
  if (overlapFold(people(l.setups, st.by, st.at), people(l.setups, e.proposed.by, e.proposed.at))) {
    return Refuse(403, "author-signs",
                  Sprintf("%s proposed exception %s, or acts for or is acted for by who proposed it", st.by, e.id),
                  "a second person accepts or declines it");
  }
  VEXA_TRY(SignerRule rule, keptRule(e.rule, e.signatures.size(), path, ruleFor("exception", l.inForce())));
  VEXA_TRY(Signature sig, signer(l.setups, e.signatures, rule, st));
  if (!accept) {
    e.declined = st;
    return Ok();
  }
  if (!(today(st.at) < e.expires)) {
    return Refuse(409, "not-ready", Sprintf("exception %s expired on %s", e.id, e.expires),
                  "propose it again with a later expiry");
  }
  e.signatures.push_back(sig);
  e.rule = rule;
  if (static_cast<int64_t>(e.signatures.size()) >= rule.signers) e.accepted = st;
  return Ok();
}

Result<Answer> serveExceptions(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                               const std::vector<std::string>& rest) {
  const std::string& m = r.method;
  if (rest.size() == 3) {
    if (m == "GET") return listExceptions(api, rest[0], rest[1]);
    if (m == "POST") return proposeException(api, w, r, rest[0], rest[1]);
  } else if (rest.size() == 5 && m == "POST") {
    if (rest[4] == "accept") return decideException(api, w, r, rest[0], rest[1], rest[3], true);
    if (rest[4] == "decline") return decideException(api, w, r, rest[0], rest[1], rest[3], false);
  }
  return notFound();
}

}  // namespace vexa::companion::programs
