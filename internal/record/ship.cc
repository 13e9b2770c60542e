// The hand-over an internal-lane ship records, and the repository address it carries: the
// address of the remote the project follows, reduced to scheme, host and path (or host and path
// in the scp-like form) so that a user name, password or token in it never reaches the record,
// which is committed and shared.
#include "internal/record/ship.h"

#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/localhttp/url.h"
#include "internal/record/ideas.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace ship_impl {

// The longest remote address recorded; a longer one is no address a person wrote.
constexpr size_t kAddressMax = 2048;

bool ControlRune(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

bool HasControl(std::string_view s) {
  while (!s.empty()) {
    text::DecodedRune d = text::DecodeRune(s);
    if (ControlRune(d.rune)) return true;
    s.remove_prefix(d.size == 0 ? 1 : d.size);
  }
  return false;
}

bool Alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool UserChar(char c) { return Alnum(c) || c == '.' || c == '_' || c == '~' || c == '-'; }
bool HostChar(char c) { return Alnum(c) || c == '.' || c == '-'; }
bool BracketChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.' ||
         c == '%';
}
bool PathFirst(char c) { return Alnum(c) || c == '.' || c == '_' || c == '~' || c == '+' || c == '-'; }
bool PathChar(char c) { return PathFirst(c) || c == '/'; }

template <typename Pred>
bool All(std::string_view s, Pred ok) {
  for (char c : s) {
    if (!ok(c)) return false;
  }
  return true;
}

// "[user@]host:path" as a whole, with the host a name or a bracketed address; gives
// "host:path", or "" when the address is not of that form.
std::string ScpAddress(std::string_view a) {
  size_t at = a.find('@');
  if (at != std::string_view::npos) {
    std::string_view user = a.substr(0, at);
    if (user.empty() || !All(user, UserChar)) return "";
    a.remove_prefix(at + 1);
  }
  size_t colon;
  if (!a.empty() && a[0] == '[') {
    size_t close = a.find(']');
    if (close == std::string_view::npos || close < 2 || !All(a.substr(1, close - 1), BracketChar)) return "";
    colon = close + 1;
    if (colon >= a.size() || a[colon] != ':') return "";
  } else {
    colon = a.find(':');
    if (colon == std::string_view::npos || colon == 0 || !All(a.substr(0, colon), HostChar)) return "";
  }
  std::string_view path = a.substr(colon + 1);
  if (path.empty() || !PathFirst(path[0]) || !All(path.substr(1), PathChar)) return "";
  return std::string(a);
}

Result<std::string> OverrideJSON(const ShipOverride& o) {
  json::Writer w;
  w.BeginObject().Key("red").Int(o.red).Key("open").Int(o.open).EndObject();
  return w.Finish();
}

}  // namespace ship_impl

std::string Ship::note() const {
  std::vector<std::string> parts;
  if (steps == 0) parts.emplace_back("No ship steps were defined.");
  if (shipOverride) {
    int64_t unmet = shipOverride->red + shipOverride->open;
    parts.push_back(Sprintf("Shipped in À la carte mode with %d %s unmet (%d red, %d open).", unmet,
                            unmet == 1 ? "condition" : "conditions", shipOverride->red, shipOverride->open));
  }
  return text::Join(parts, " ");
}

std::string withoutUser(std::string_view address) {
  using namespace ship_impl;
  if (address.empty() || address.size() > kAddressMax || HasControl(address)) return "";
  size_t sep = address.find("://");
  if (sep == std::string_view::npos) return ScpAddress(address);
  std::string_view authority = address.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  for (char c : authority) {
    if (c == '#' || c == '?' || c == '\\' || static_cast<unsigned char>(c) >= 0x80) return "";
  }
  auto u = localhttp::ParseURL(address);
  if (!u.ok() || u->scheme.empty() || u->host.empty()) return "";
  // An "@" the parser did not take for user information may still be one it misread; such an
  // address is not recorded at all rather than risk keeping a credential.
  if (address.find('@') != std::string_view::npos && !u->has_user) return "";
  localhttp::URL bare;
  bare.scheme = u->scheme;
  bare.host = u->host;
  bare.path = u->path;
  return bare.String();
}

std::string repositoryOf(const std::string& root) {
  std::string remote = "origin";
  auto branch = git(root, {"symbolic-ref", "--short", "-q", "HEAD"});
  if (branch.ok() && !branch->empty()) {
    // A remote named like an option would be read by git as one.
    auto named = git(root, {"config", "--get", "branch." + *branch + ".remote"});
    if (named.ok() && !named->empty() && (*named)[0] != '-') remote = *named;
  }
  auto address = git(root, {"remote", "get-url", remote});
  if (!address.ok()) return "";
  return withoutUser(text::TrimSpace(*address));
}

Result<std::optional<Event>> Shipped(const std::string& root, std::string_view run, Time at, const Ship& ship,
                                     const Person& by) {
  using store::Refuse;
  VEXA_TRY(std::string id, findRun(root, run));
  VEXA_TRY(Idea idea, ReadIdea(root, id));
  std::string repository = repositoryOf(root);
  // The commit is asked of git before the lock is taken, as the repository is: a record lock
  // is never held across a child process.
  std::string commit;
  if (idea.lane == "internal") {
    auto head = git(root, {"rev-parse", "--short", "HEAD"});
    if (head.ok()) commit = *head;
  }
  std::optional<Event> out;
  VEXA_CHECK(store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
    for (const auto& v : visits) {
      for (const auto& r : v.Runs) {
        if (r.id != run) continue;
        if (v.Station != "ship" || r.ended()) return Refuse(409, "", Sprintf("run %s is not open at Ship", run));
        if (idea.lane == "vexa") return Ok();
        if (idea.lane != "internal") {
          return Refuse(409, "", Sprintf("idea %s has no lane, so a ship would record nothing", id),
                        "choose a lane first: vexa specify idea lane");
        }
        Event e;
        e.at = std::chrono::floor<std::chrono::seconds>(at);
        e.by = by;
        e.kind = "shipped";
        e.what = "handed-over";
        e.note = ship.note();
        e.ref = commit;
        e.shipSteps = ship.steps;
        if (ship.shipOverride) {
          VEXA_TRY(e.overrideJSON, ship_impl::OverrideJSON(*ship.shipOverride));
        }
        e.repository = repository;
        VEXA_CHECK(appendEvent(root, id, v.Seq, v.Station, e));
        out = std::move(e);
        return Ok();
      }
    }
    return Refuse(404, "", Sprintf("no run %s in idea %s", run, id));
  }));
  return out;
}

}  // namespace vexa::record
