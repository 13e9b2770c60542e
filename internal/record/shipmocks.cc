// Releasing an idea's mocks: whether they let it ship, writing the accepted ones into the
// project's screens, and the mocks each discovery topic sees.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/record/ideas.h"
#include "internal/record/mocks.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"
#include "internal/screens/screens.h"

namespace vexa::record {

namespace shipmocks_impl {

Error droppedShip(std::string_view idea) {
  return store::Refuse(409, "dropped",
                       Sprintf("idea %s was dropped, so its mocks never reach the project and a release of it is refused",
                               idea),
                       "pass --idea to name the idea this release ships, or release from a branch that names no idea");
}

// Why the mock holds its idea back; "" when nothing does.
std::string heldReason(const Mock& m) {
  if (m.state == "sent-back") return "was sent back";
  if (m.state == "waiting") return m.stale ? "was drawn against an older version of the screen" : "waits on a person";
  return "";
}

// Who took the screen away: the other ideas holding an accepted removal of it.
Result<std::string> removedBy(const std::string& root, std::string_view idea, std::string_view screen) {
  VEXA_TRY(std::vector<Idea> ideas, ListIdeas(root));
  std::vector<std::string> removers, unread;
  for (const auto& other : ideas) {
    if (other.id == idea) continue;
    auto mocks = ReadMocks(root, other.id);
    if (!mocks.ok()) {
      unread.push_back(other.id);
      continue;
    }
    for (const auto& m : *mocks) {
      if (m.screen == screen && m.change == "removes" && m.state == "accepted") {
        removers.push_back(other.id);
        break;
      }
    }
  }
  if (!removers.empty()) return "idea " + text::Join(removers, ", ");
  if (!unread.empty()) return "an idea whose mocks cannot be read (" + text::Join(unread, ", ") + ")";
  return std::string("an idea not in the project's record");
}

// Who made the screen, unless this idea did (then none).
std::optional<std::string> createdBy(const screens::Screen& s, std::string_view idea) {
  std::optional<std::string> creator;
  for (const auto& row : s.history) {
    if (row.idea == idea) return std::nullopt;
    if (!creator || row.change == "new") creator = "idea " + row.idea;
  }
  return creator.value_or("an idea not named in the screen's history");
}

Result<void> mocksOutOfDate(const std::string& root, std::string_view idea, const std::vector<Mock>& mocks) {
  std::vector<std::string> problems;
  for (const auto& m : mocks) {
    if (m.change == "changes" && m.current == 0) {
      VEXA_TRY(std::string by, removedBy(root, idea, m.screen));
      problems.push_back(Sprintf("the screen %s it changes was removed by %s; propose it again as new", m.screen, by));
    } else if (m.change == "new" && m.current > 0) {
      VEXA_TRY(std::optional<screens::Screen> s, screens::ReadOne(root, m.screen));
      // A record gone since the fold was read: nobody holds the screen now, so nothing is in the way.
      if (!s) continue;
      if (auto by = createdBy(*s, idea)) {
        problems.push_back(Sprintf("the screen %s it adds was created by %s; propose it again as a change", m.screen, *by));
      }
    }
  }
  if (problems.empty()) return Ok();
  return store::Refuse(409, "mocks-out-of-date",
                       Sprintf("idea %s does not ship until its mocks fit the project's screens: %s", idea,
                               text::Join(problems, "; ")),
                       Sprintf("propose each mock again with vexa specify idea mock propose %s <screen> --change "
                               "new|changes",
                               idea));
}

Result<void> mocksHeld(std::string_view idea, const std::vector<Mock>& mocks) {
  std::vector<std::string> held;
  for (const auto& m : mocks) {
    std::string reason = heldReason(m);
    if (!reason.empty()) held.push_back(Sprintf("the mock of %s %s", m.screen, reason));
  }
  if (held.empty()) return Ok();
  return store::Refuse(409, "mocks-waiting",
                       Sprintf("idea %s does not ship until a person accepts its mocks: %s", idea, text::Join(held, "; ")),
                       Sprintf("accept each mock in the idea's Discover station, or with vexa specify idea mock accept "
                               "%s <screen>",
                               idea));
}

// The readiness tests on an idea read afresh; `shipped` says whether it has shipped already.
Result<std::vector<Mock>> readyMocks(const std::string& root, std::string_view id, bool& shipped) {
  VEXA_TRY(Idea idea, ReadIdea(root, id));
  if (idea.dropped) return droppedShip(id);
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
  shipped = !writable(idea, visits).ok();
  if (shipped) return std::vector<Mock>{};
  VEXA_TRY(std::vector<Mock> mocks, ReadMocks(root, id));
  VEXA_CHECK(mocksOutOfDate(root, id, mocks));
  VEXA_CHECK(mocksHeld(id, mocks));
  return mocks;
}

// Writes one accepted mock into the project's screens; the paths written or removed.
Result<void> shipMock(const std::string& root, const Idea& idea, const Mock& m, const std::string& at,
                      std::vector<std::string>& paths) {
  VEXA_TRY(std::optional<screens::Screen> before, screens::ReadOne(root, m.screen));
  if (m.applied) return Ok();
  const std::string json = ".vexa/screens/" + m.screen + ".json";
  const std::string html = ".vexa/screens/" + m.screen + ".html";
  if (m.change == "removes") {
    if (!before) return Ok();
    paths.push_back(json);
    paths.push_back(html);
    return screens::Remove(root, m.screen);
  }
  const std::string file = m.file.value_or("");
  auto bytes = readPlainFileUpTo(root + "/" + file, kMockFileBytes);
  if (!bytes.ok()) return Errorf("%s: %w", file, bytes.error());
  screens::Screen next = before.value_or(screens::Screen{});
  next.screen = m.screen;
  next.title = m.title;
  next.used_by = m.usedBy;
  next.version = (before ? before->version : 0) + 1;
  next.history.push_back(screens::Shipped{next.version, idea.id, idea.title, m.change, m.about, at, file});
  paths.push_back(json);
  paths.push_back(html);
  return screens::Write(root, *bytes, std::move(next));
}

}  // namespace shipmocks_impl

Result<void> MocksReady(const std::string& root, std::string_view idea) {
  bool shipped = false;
  auto ready = shipmocks_impl::readyMocks(root, idea, shipped);
  if (!ready.ok()) return ready.error();
  return Ok();
}

ShipResult ShipMocks(const std::string& root, std::string_view id, Time t) {
  using namespace shipmocks_impl;
  const std::string at = FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t));
  ShipResult out;
  auto locked = store::withIdeasLock(root, [&]() -> Result<void> {
    return store::withIdeaLock(root, id, [&]() -> Result<void> {
      bool shipped = false;
      VEXA_TRY(std::vector<Mock> mocks, readyMocks(root, id, shipped));
      if (shipped) return Ok();
      VEXA_TRY(Idea idea, ReadIdea(root, id));
      for (const auto& m : mocks) {
        auto done = shipMock(root, idea, m, at, out.paths);
        if (!done.ok()) return Errorf("the project's screen %s was not replaced: %w", m.screen, done.error());
      }
      return Ok();
    });
  });
  if (!locked.ok()) out.error = locked.error();
  return out;
}

exitconditions::TopicMocksResult TopicMocks(const std::string& root) {
  using namespace shipmocks_impl;
  exitconditions::TopicMocksResult out;
  auto ideas = ListIdeas(root);
  if (!ideas.ok()) {
    out.err = ideas.error();
    return out;
  }
  for (const auto& idea : *ideas) {
    if (!hasMocksFolder(root, idea.id)) continue;
    if (!idea.Damaged.empty()) {
      if (idea.topic.empty()) {
        out.unread.push_back(idea.Damaged);
      } else {
        out.byTopic[idea.topic].push_back(exitconditions::RecordMock{idea.id, "", idea.Damaged, false});
      }
      continue;
    }
    if (idea.topic.empty() || idea.dropped) continue;
    std::vector<exitconditions::RecordMock>& rows = out.byTopic[idea.topic];
    auto visits = ReadVisits(root, idea.id);
    if (!visits.ok()) {
      rows.push_back(exitconditions::RecordMock{
          idea.id, "", Sprintf("the record of idea %s cannot be read: %v", idea.id, visits.error().message()), false});
      continue;
    }
    auto mocks = ReadMocks(root, idea.id);
    if (!mocks.ok()) {
      rows.push_back(exitconditions::RecordMock{idea.id, "", mocks.error().message(), false});
      continue;
    }
    bool shipped = !writable(idea, *visits).ok();
    for (const auto& m : *mocks) {
      if (shipped) {
        rows.push_back(exitconditions::RecordMock{idea.id, m.screen, "", false});
      } else {
        rows.push_back(exitconditions::RecordMock{idea.id, m.screen, heldReason(m), m.state == "sent-back"});
      }
    }
    if (rows.empty()) out.byTopic.erase(idea.topic);
  }
  return out;
}

}  // namespace vexa::record
