// An idea's review gates and screen mocks as the console shows and decides them, and the
// project's shipped screens with what open ideas are changing.
#include <cmath>
#include <map>
#include <set>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/companion/specify/experience_api.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/record/gates.h"
#include "internal/record/ideas.h"
#include "internal/record/mocks.h"
#include "internal/record/store/refusal.h"
#include "internal/screens/screens.h"

namespace vexa::companion::specify {
namespace review_impl {

constexpr std::string_view kScreensFolder = ".vexa/screens/";

Value finish(json::Writer& w) {
  auto text = w.Finish();
  return Value{200, text.ok() ? *text : R"({"error":"the answer could not be written"})"};
}

// Whether the idea has a record of its own; an idea known only from the project's folders has
// none, and so no gates and no mocks. The derived idea is looked up to tell it from no idea.
Result<bool> recorded(API& a, const std::string& project, const std::string& root,
                      const std::string& idea) {
  auto read = record::ReadIdea(root, idea);
  if (read.ok()) return true;
  const auto* refusal = record::store::AsRecordError(read.error());
  if (refusal == nullptr || refusal->Status != 404) return read.error();
  VEXA_TRY(record::Sources src, a.sources(root));
  VEXA_TRY(record::Derived d, find(a, project, root, idea, src));
  (void)d;
  return false;
}

// ---- Gates.

Result<Value> ideaGates(API& a, const std::string& project, const std::string& root,
                        const std::string& idea) {
  VEXA_TRY(bool has, recorded(a, project, root, idea));
  std::vector<record::Gate> gates;
  if (has) {
    auto read = record::ReadGates(root, idea);
    if (!read.ok()) return read.error();
    gates = std::move(read).value();
  }
  json::Writer w;
  w.BeginObject().Key("idea").String(idea).Key("gates").BeginArray();
  for (const record::Gate& g : gates) w.Raw(g.JSON());
  w.EndArray().EndObject();
  return finish(w);
}

IdeaResult approveGate(ideaCall& c, const std::string& gate) {
  std::optional<double> version;
  std::optional<std::string> digest, note;
  BodyText v{"version"};
  v.number = &version;
  auto decoded = decodeBody(c.body.empty() ? std::string_view("{}") : std::string_view(c.body),
                            "{version, digest, note}", {v, {"digest", &digest}, {"note", &note}});
  if (!decoded.ok()) return {decoded.error(), {}};
  if (auto checked = plainTexts({{"note", &note}}); !checked.ok()) return {checked.error(), {}};
  const std::string& idea = c.idea->summary.id;
  if (!c.idea->idea) {
    return {httpError(404, Sprintf("idea %s has no review gate %s", idea, gate)), {}};
  }
  if (!version || *version < 1 || std::floor(*version) != *version) {
    return {httpError(400, "name the version of the gate approved, as its read shows it"), {}};
  }
  record::GateApprovalInput in{note.value_or(""), c.by, c.now};
  auto approved = record::ApproveGate(c.dir, idea, gate, static_cast<int64_t>(*version),
                                      digest.value_or(""), in);
  if (!approved.ok()) return {approved.error(), {}};
  return {Value{200, approved->JSON()}, {recordPath(idea) + "gates/"}};
}

// ---- Mocks and screens.

struct IdeaChange {
  std::string idea, title, change, state;
};
using Changes = std::map<std::string, std::vector<IdeaChange>>;

struct OpenIdeas {
  record::MocksListing listing;
  Changes byScreen;
};

Result<OpenIdeas> changesByScreen(const std::string& root) {
  VEXA_TRY(record::MocksListing listing, record::OpenMocks(root));
  OpenIdeas out;
  for (const record::IdeaMocks& idea : listing.ideas) {
    for (const record::Mock& m : idea.mocks) {
      out.byScreen[m.screen].push_back({idea.idea, idea.title, m.change, m.state});
    }
  }
  out.listing = std::move(listing);
  return out;
}

void writeChange(json::Writer& w, const IdeaChange& c) {
  w.BeginObject().Key("idea").String(c.idea).Key("title").String(c.title);
  w.Key("change").String(c.change).Key("state").String(c.state).EndObject();
}

void writeShipped(json::Writer& w, const screens::Shipped& s) {
  w.BeginObject().Key("version").Int(s.version).Key("idea").String(s.idea);
  w.Key("title").String(s.title).Key("change").String(s.change).Key("about").String(s.about);
  w.Key("shippedAt").String(s.shipped_at).Key("mock").String(s.mock).EndObject();
}

// The tile's members, written into an object already open.
void tileMembers(json::Writer& w, const std::string& root, size_t open,
                 const screens::Screen& s) {
  w.Key("screen").String(s.screen).Key("title").String(s.title).Key("usedBy").String(s.used_by);
  w.Key("version").Int(s.version).Key("file");
  screens::HasMock(root, s.screen) ? w.String(screens::MockFile(s.screen)) : w.Null();
  w.Key("definedBy");
  if (auto last = s.Last()) {
    writeShipped(w, *last);
  } else {
    w.Null();
  }
  w.Key("openIdeas").Int(static_cast<int64_t>(open));
}

void writeTile(json::Writer& w, const std::string& root, size_t open, const screens::Screen& s) {
  w.BeginObject();
  tileMembers(w, root, open, s);
  w.EndObject();
}

Error screenUnread(const std::string& id, const Error& err) {
  return httpError(409, Sprintf("the project's screen %s cannot be read: %s", id, err.message()));
}

// One card per mock: the mock's own members, then the screen today and the other open ideas.
Result<std::vector<std::string>> mockCards(const std::string& root, const std::string& idea,
                                           const std::vector<record::Mock>& mocks,
                                           bool withVersions) {
  VEXA_TRY(OpenIdeas open, changesByScreen(root));
  std::vector<std::string> cards;
  for (const record::Mock& m : mocks) {
    auto screen = screens::ReadOne(root, m.screen);
    if (!screen.ok()) return screenUnread(m.screen, screen.error());
    const std::vector<IdeaChange>& filed = open.byScreen[m.screen];
    json::Writer own;
    m.Write(own, withVersions);
    VEXA_TRY(std::string text, own.Finish());
    if (text.empty() || text.back() != '}') return Error("the mock could not be written");
    text.pop_back();
    json::Writer w;
    w.BeginObject();
    w.Key("today");
    *screen ? writeTile(w, root, filed.size(), **screen) : void(w.Null());
    w.Key("others").BeginArray();
    for (const IdeaChange& c : filed) {
      if (c.idea == idea) continue;
      if (c.change == "removes" && !*screen) continue;
      writeChange(w, c);
    }
    w.EndArray().Key("rules").Null().EndObject();
    VEXA_TRY(std::string rest, w.Finish());
    // The card is the mock's object with the card's own members appended.
    cards.push_back(text + (text.ends_with('{') ? "" : ",") + rest.substr(1));
  }
  return cards;
}

Result<std::vector<record::Mock>> readIdeaMocks(API& a, const std::string& project,
                                                const std::string& root, const std::string& idea) {
  VEXA_TRY(bool has, recorded(a, project, root, idea));
  if (!has) return std::vector<record::Mock>{};
  return record::ReadMocks(root, idea);
}

Result<Value> ideaMocks(API& a, const std::string& project, const std::string& root,
                        const std::string& idea) {
  VEXA_TRY(std::vector<record::Mock> mocks, readIdeaMocks(a, project, root, idea));
  VEXA_TRY(std::vector<std::string> cards, mockCards(root, idea, mocks, false));
  std::map<std::string, int64_t> count;
  for (const record::Mock& m : mocks) {
    ++count["change " + m.change];
    ++count["state " + m.state];
  }
  const bool all = !mocks.empty() && count["state accepted"] == static_cast<int64_t>(mocks.size());
  json::Writer w;
  w.BeginObject().Key("idea").String(idea).Key("figures").BeginObject();
  w.Key("screens").Int(static_cast<int64_t>(mocks.size()));
  w.Key("new").Int(count["change new"]).Key("changed").Int(count["change changes"]);
  w.Key("removed").Int(count["change removes"]).Key("accepted").Int(count["state accepted"]);
  w.Key("waiting").Int(count["state waiting"]).Key("sentBack").Int(count["state sent-back"]);
  w.Key("rules").Null().EndObject();
  w.Key("allAccepted").Bool(all).Key("mocks").BeginArray();
  for (const std::string& card : cards) w.Raw(card);
  w.EndArray().EndObject();
  return finish(w);
}

Result<Value> ideaMock(API& a, const std::string& project, const std::string& root,
                       const std::string& idea, const std::string& screen) {
  VEXA_TRY(std::vector<record::Mock> mocks, readIdeaMocks(a, project, root, idea));
  for (const record::Mock& m : mocks) {
    if (m.screen != screen) continue;
    VEXA_TRY(std::vector<std::string> cards, mockCards(root, idea, {m}, true));
    return Value{200, cards.front()};
  }
  return httpError(404, Sprintf("idea %s has no mock of the screen %s", idea, screen));
}

using Decide = std::function<Result<record::Mock>(ideaCall&, int64_t version)>;

IdeaResult decideMock(ideaCall& c, const std::string& screen, int64_t version,
                      const Decide& decide) {
  const std::string& idea = c.idea->summary.id;
  if (!c.idea->idea) {
    return {httpError(404, Sprintf("idea %s has no mock of the screen %s", idea, screen)), {}};
  }
  auto decided = decide(c, version);
  if (!decided.ok()) return {decided.error(), {}};
  auto cards = mockCards(c.dir, idea, {*decided}, false);
  if (!cards.ok()) return {cards.error(), {}};
  return {Value{200, cards->front()}, {recordPath(idea) + "mocks/"}};
}

IdeaResult mockDecision(ideaCall& c, const std::string& screen, bool accept) {
  std::optional<double> version;
  std::optional<std::string> comment;
  BodyText v{"version"};
  v.number = &version;
  std::vector<BodyText> fields = {v};
  if (!accept) fields.push_back({"comment", &comment});
  auto decoded = decodeBody(c.body.empty() ? std::string_view("{}") : std::string_view(c.body),
                            accept ? "{version}" : "{version, comment}", fields);
  if (!decoded.ok()) return {decoded.error(), {}};
  if (version && std::floor(*version) != *version) {
    return {httpError(400, accept ? "body must be {version}" : "body must be {version, comment}"),
            {}};
  }
  if (!accept) {
    if (auto checked = plainTexts({{"comment", &comment}}); !checked.ok()) {
      return {checked.error(), {}};
    }
  }
  const int64_t n = version ? static_cast<int64_t>(*version) : 0;
  return decideMock(c, screen, n, [&](ideaCall& call, int64_t ver) {
    const std::string& idea = call.idea->summary.id;
    if (accept) return record::AcceptMock(call.dir, idea, screen, ver, call.by, call.now);
    return record::SendBackMock(call.dir, idea, screen, ver, comment.value_or(""), call.by,
                                call.now);
  });
}

Result<Value> screensPage(const std::string& root) {
  auto set = screens::Read(root);
  if (!set.ok()) {
    return httpError(409, Sprintf("the project's screens cannot be read: %s",
                                  set.error().message()));
  }
  VEXA_TRY(OpenIdeas open, changesByScreen(root));
  std::set<std::string> present;
  int64_t accepted = 0, changing = 0;
  json::Writer groups;
  groups.BeginArray();
  std::optional<std::string> group;
  for (const screens::Screen& s : set->screens) {
    present.insert(s.screen);
    const size_t n = open.byScreen[s.screen].size();
    if (screens::HasMock(root, s.screen)) ++accepted;
    if (n > 0) ++changing;
    if (!group || *group != s.used_by) {
      if (group) groups.EndArray().EndObject();
      group = s.used_by;
      groups.BeginObject().Key("usedBy").String(s.used_by).Key("screens").BeginArray();
    }
    writeTile(groups, root, n, s);
  }
  if (group) groups.EndArray().EndObject();
  groups.EndArray();
  VEXA_TRY(std::string groupsText, groups.Finish());

  json::Writer changingW, addingW;
  changingW.BeginArray();
  addingW.BeginArray();
  std::set<std::string> added;
  for (const record::IdeaMocks& idea : open.listing.ideas) {
    std::vector<const record::Mock*> changes, adds;
    for (const record::Mock& m : idea.mocks) {
      if (present.count(m.screen)) {
        changes.push_back(&m);
      } else if (m.change != "removes") {
        adds.push_back(&m);
      }
    }
    if (!changes.empty()) {
      changingW.BeginObject().Key("idea").String(idea.idea).Key("title").String(idea.title);
      changingW.Key("screens").BeginArray();
      for (const record::Mock* m : changes) changingW.String(m->screen);
      changingW.EndArray().EndObject();
    }
    if (!adds.empty()) {
      addingW.BeginObject().Key("idea").String(idea.idea).Key("title").String(idea.title);
      addingW.Key("screens").BeginArray();
      for (const record::Mock* m : adds) {
        added.insert(m->screen);
        addingW.BeginObject().Key("screen").String(m->screen).Key("title").String(m->title);
        addingW.Key("version").Int(m->version).Key("state").String(m->state).EndObject();
      }
      addingW.EndArray().EndObject();
    }
  }
  changingW.EndArray();
  addingW.EndArray();
  VEXA_TRY(std::string changingText, changingW.Finish());
  VEXA_TRY(std::string addingText, addingW.Finish());

  json::Writer w;
  w.BeginObject().Key("folder").String(kScreensFolder).Key("accepted").Int(accepted);
  w.Key("beingChanged").Int(changing).Key("beingAdded").Int(static_cast<int64_t>(added.size()));
  w.Key("withoutMock").Null().Key("groups").Raw(groupsText);
  w.Key("changing").Raw(changingText).Key("adding").Raw(addingText);
  w.Key("damaged").BeginArray();
  for (const screens::Damaged& d : set->damaged) {
    w.BeginObject().Key("file").String(d.file).Key("reason").String(d.reason).EndObject();
  }
  w.EndArray().Key("ideasUnread").BeginArray();
  for (const record::MocksUnread& u : open.listing.unread) {
    w.BeginObject().Key("idea").String(u.idea).Key("error").String(u.error).EndObject();
  }
  w.EndArray().Key("cut");
  set->cut.empty() ? w.Null() : w.String(set->cut);
  w.EndObject();
  return finish(w);
}

Result<Value> screenDetail(const std::string& root, const std::string& id) {
  auto screen = screens::ReadOne(root, id);
  if (!screen.ok()) return screenUnread(id, screen.error());
  if (!*screen) return httpError(404, Sprintf("the project has no screen %s", id));
  VEXA_TRY(OpenIdeas open, changesByScreen(root));
  const std::vector<IdeaChange>& changes = open.byScreen[id];
  json::Writer w;
  w.BeginObject();
  tileMembers(w, root, changes.size(), **screen);
  w.Key("rules").Null().Key("changedBy").BeginArray();
  for (const IdeaChange& c : changes) writeChange(w, c);
  w.EndArray().Key("history").BeginArray();
  for (const screens::Shipped& s : (*screen)->history) writeShipped(w, s);
  w.EndArray().EndObject();
  return finish(w);
}

}  // namespace review_impl

using namespace review_impl;

Result<void> approvalFromPage(const httpx::Request& r, std::string_view decision) {
  if (!r.header.Get("Origin").empty()) return Ok();
  return httpError(403, Sprintf("%s from the console's page", std::string(decision)));
}

Routed gatesRoute(API& a, const RouteCall& call) {
  const auto& p = call.parts;
  if (p.size() < 3 || p[0] != "ideas" || p[2] != "gates") return std::nullopt;
  const std::string& m = call.request.method;
  const std::string idea = p[1];
  if (p.size() == 3 && m == "GET") return ideaGates(a, call.project, call.root, idea);
  if (p.size() == 5 && m == "POST" && p[4] == "approve") {
    // Checked before the body is read: only a person on the console's page approves.
    if (auto page = approvalFromPage(call.request, "a review gate is approved"); !page.ok()) {
      return Result<Value>(page.error());
    }
    const std::string gate = p[3];
    return write(a, call.request, call.project, call.root, idea,
                 [gate](ideaCall& c) { return approveGate(c, gate); }, "Review gate approved");
  }
  return Result<Value>(httpError(404, "not found"));
}

Routed mocksRoute(API& a, const RouteCall& call) {
  const auto& p = call.parts;
  if (p.size() < 3 || p[0] != "ideas" || p[2] != "mocks") return std::nullopt;
  const std::string& m = call.request.method;
  const std::string idea = p[1];
  if (m == "GET" && p.size() == 3) return ideaMocks(a, call.project, call.root, idea);
  if (m == "GET" && p.size() == 4) return ideaMock(a, call.project, call.root, idea, p[3]);
  if (m == "POST" && p.size() == 5) {
    // Checked before the word is looked at and before the body is read.
    if (auto page = approvalFromPage(call.request, "a mock is accepted or sent back");
        !page.ok()) {
      return Result<Value>(page.error());
    }
    const std::string screen = p[3];
    if (p[4] == "accept" || p[4] == "send-back") {
      const bool accept = p[4] == "accept";
      return write(a, call.request, call.project, call.root, idea,
                   [screen, accept](ideaCall& c) { return mockDecision(c, screen, accept); },
                   accept ? "Mock accepted" : "Mock sent back");
    }
  }
  return Result<Value>(httpError(404, "not found"));
}

Routed screensRoute(const RouteCall& call) {
  const auto& p = call.parts;
  if (p.size() < 2 || p[0] != "design" || p[1] != "screens") return std::nullopt;
  if (p.size() == 2) return screensPage(call.root);
  if (p.size() == 3) return screenDetail(call.root, p[2]);
  return std::nullopt;
}

}  // namespace vexa::companion::specify
