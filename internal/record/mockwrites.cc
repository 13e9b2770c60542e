// Proposing a screen's mock as its next version (with its HTML file) and a person's decision,
// accepted or sent back, on the latest version. Each write adds one entry under the idea's
// lock; a proposal's HTML file is in place before its entry.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/record/console_run.h"
#include "internal/record/gates.h"
#include "internal/record/ideas.h"
#include "internal/record/mocks.h"
#include "internal/record/plan/tasks.h"
#include "internal/record/store/files.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"
#include "internal/screens/screens.h"

namespace vexa::record {

namespace mockwrites_impl {

constexpr size_t kTitleMax = 200;
constexpr size_t kAboutMax = 4000;
constexpr size_t kCommentMax = 4000;

Time seconds(Time t) { return std::chrono::floor<std::chrono::seconds>(t); }

// The bytes of the HTML file a proposal names.
Result<std::string> readMockSource(const std::string& root, const std::string& file) {
  if (file.empty()) return store::Refuse(400, "", "a new or changed screen's mock is an HTML file: name it");
  size_t cut = file.find_last_of("/\\");
  std::string last = cut == std::string::npos ? file : file.substr(cut + 1);
  size_t dot = last.rfind('.');
  std::string ext = dot == std::string::npos ? "" : text::ToLower(last.substr(dot));
  if (ext != ".html" && ext != ".htm") {
    return store::Refuse(400, "", Sprintf("a mock is one self-contained HTML file, not %s", last));
  }
  return readProjectFile(root, file, kMockFileBytes, "mock");
}

Result<Mock> proposeMock(const std::string& root, std::string_view idea, const std::string& run,
                         const std::string& agent, const MockProposal& p, const Person& by, Time at) {
  at = seconds(at);
  if (!screens::ValidID(p.screen)) {
    return store::Refuse(400, "", Sprintf("%q cannot name a screen: use lower-case letters, digits and -", p.screen));
  }
  if (p.change != "new" && p.change != "changes" && p.change != "removes") {
    return store::Refuse(400, "", Sprintf("a mock's change is new, changes or removes, not %q", p.change));
  }
  std::string title = oneLine(p.title), usedBy = oneLine(p.usedBy), about = oneLine(p.about);
  if (title.size() > kTitleMax || usedBy.size() > kTitleMax || about.size() > kAboutMax) {
    return store::Refuse(400, "", Sprintf("a mock's title and who uses it are at most %d characters, and what it is at most %d",
                                          kTitleMax, kAboutMax));
  }
  std::optional<std::string> html;
  if (p.change == "removes") {
    if (!p.file.empty()) return store::Refuse(400, "", "a removal of a screen has no mock file");
  } else {
    VEXA_TRY(html, readMockSource(root, p.file));
  }
  Mock out;
  VEXA_CHECK(store::withIdeaLock(root, idea, [&]() -> Result<void> {
    VEXA_TRY(ForWrite checked, readForWrite(root, idea));
    (void)checked;
    auto read = screens::ReadOne(root, p.screen);
    if (!read.ok()) {
      return store::Refuse(409, "", Sprintf("the project's screen %s cannot be read: %v", p.screen, read.error().message()),
                           "repair the file and commit it");
    }
    const std::optional<screens::Screen>& shipped = *read;
    if (p.change == "new" && shipped) {
      return store::Refuse(409, "", Sprintf("the project already has the screen %s", p.screen),
                           "propose it with the change changes");
    }
    if (p.change != "new" && !shipped) {
      return store::Refuse(404, "",
                           Sprintf("the project has no screen %s to %s", p.screen, p.change == "changes" ? "change" : "remove"),
                           "propose it with the change new");
    }
    VEXA_TRY(std::vector<MockEntry> entries, readMockEntries(root, idea));
    int64_t version = 0;
    const MockEntry* previous = nullptr;
    for (const auto& e : entries) {
      if (e.screen != p.screen) continue;
      version = std::max(version, e.version);
      if (e.kind == "proposed" && (previous == nullptr || e.version >= previous->version)) previous = &e;
    }
    ++version;
    if (title.empty() && previous != nullptr) title = previous->title;
    if (usedBy.empty() && previous != nullptr) usedBy = previous->usedBy;
    int64_t base = 0;
    if (shipped) {
      base = shipped->version;
      if (title.empty()) title = shipped->title;
      if (usedBy.empty()) usedBy = shipped->used_by;
    }
    if (title.empty() || usedBy.empty()) return store::Refuse(400, "", "a new screen names its title and who uses it");
    VEXA_TRY(std::string folder, ideaSubfolder(root, idea, mocksDir(root, idea)));
    if (html) {
      std::string path = root + "/" + mockFile(idea, p.screen, version);
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        return store::Refuse(409, "", Sprintf("version %d of the mock of %s is already there", version, p.screen));
      }
      VEXA_CHECK(store::writeFile(path, *html));
    }
    MockEntry e;
    e.kind = "proposed";
    e.screen = p.screen;
    e.version = version;
    e.at = at;
    e.by = by;
    e.base = base;
    e.change = p.change;
    e.title = title;
    e.usedBy = usedBy;
    e.about = about;
    e.run = run;
    e.agent = agent;
    VEXA_TRY(std::string json, encodeMockEntry(e));
    VEXA_CHECK(store::appendEntryIn(folder, p.screen + ".", at, json));
    VEXA_TRY(out, readMock(root, idea, p.screen));
    return Ok();
  }));
  return out;
}

Result<Mock> decideMock(const std::string& root, std::string_view idea, std::string_view screen, int64_t version,
                        const std::string& kind, const std::string& comment, const Person& by, Time at) {
  if (by.source == "daemon") {
    return store::Refuse(403, "",
                         Sprintf("the daemon decides no mock; a person accepts the mock of %s or sends it back", screen));
  }
  if (!screens::ValidID(screen)) {
    return store::Refuse(404, "", Sprintf("idea %s has no mock of the screen %s", idea, screen));
  }
  if (version < 0) return store::Refuse(400, "", "a version is 1 or more");
  at = seconds(at);
  Mock out;
  VEXA_CHECK(store::withIdeaLock(root, idea, [&]() -> Result<void> {
    VEXA_TRY(ForWrite checked, readForWrite(root, idea));
    (void)checked;
    VEXA_TRY(Mock m, readMock(root, idea, screen));
    if (version != 0 && version != m.version) {
      return store::Refuse(409, "", Sprintf("the mock of %s is at version %d, not %d", screen, m.version, version),
                           "read the mock again");
    }
    if (m.state == "accepted") {
      return store::Refuse(409, "", Sprintf("version %d of the mock of %s was accepted by %s at %s", m.version, screen,
                                            m.accepted->by.login, FormatRFC3339(m.accepted->at)));
    }
    if (m.state == "sent-back") {
      return store::Refuse(409, "",
                           Sprintf("version %d of the mock of %s was sent back at %s", m.version, screen,
                                   FormatRFC3339(m.sentBack->at)),
                           "wait for Discover to make it again");
    }
    VEXA_TRY(std::string folder, ideaSubfolder(root, idea, mocksDir(root, idea)));
    MockEntry e;
    e.kind = kind;
    e.screen = std::string(screen);
    e.version = m.version;
    e.at = at;
    e.by = by;
    e.base = m.current;
    e.comment = comment;
    VEXA_TRY(std::string json, encodeMockEntry(e));
    VEXA_CHECK(store::appendEntryIn(folder, e.screen + ".", at, json));
    VEXA_TRY(out, readMock(root, idea, screen));
    return Ok();
  }));
  return out;
}

}  // namespace mockwrites_impl

Result<Mock> ProposeRunMock(const std::string& root, const RunMockProposal& p) {
  VEXA_CHECK(ConsoleRunOnly(p.consoleRun, p.run));
  if (!p.agent.empty() && !plan::ValidAgentID(p.agent)) {
    return store::Refuse(400, "", Sprintf("an agent is named agent-<n>, not %q", p.agent));
  }
  VEXA_TRY(std::string idea, findRun(root, p.run));
  if (!p.idea.empty() && p.idea != idea) {
    return store::Refuse(409, "", Sprintf("run %s is idea %s's, not idea %s's", p.run, idea, p.idea));
  }
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, idea));
  const Visit* visit = nullptr;
  const Run* run = nullptr;
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (run == nullptr && r.id == p.run) {
        visit = &v;
        run = &r;
      }
    }
  }
  if (run == nullptr || run->ended()) return store::Refuse(409, "", Sprintf("run %s is not open", p.run), "open a Discover run");
  if (visit->Station != "discover") {
    return store::Refuse(409, "", Sprintf("only a Discover run proposes a mock; run %s is at %s", p.run, visit->Station));
  }
  if (run->where == "console" && p.consoleRun.empty()) {
    return store::Refuse(409, "console-run", "run " + p.run + " is the console's", "propose the mock from that run");
  }
  Person author{p.agent.empty() ? "agent" : p.agent, "agent", ""};
  return mockwrites_impl::proposeMock(root, idea, p.run, p.agent, p.proposal, author, p.at);
}

Result<Mock> ProposeMock(const std::string& root, std::string_view idea, const MockProposal& p, const Person& by, Time at) {
  return mockwrites_impl::proposeMock(root, idea, "", "", p, by, at);
}

Result<Mock> AcceptMock(const std::string& root, std::string_view idea, std::string_view screen, int64_t version,
                        const Person& by, Time at) {
  return mockwrites_impl::decideMock(root, idea, screen, version, "accepted", "", by, at);
}

Result<Mock> SendBackMock(const std::string& root, std::string_view idea, std::string_view screen, int64_t version,
                          std::string_view comment, const Person& by, Time at) {
  std::string trimmed(text::TrimSpace(comment));
  if (trimmed.empty()) return store::Refuse(400, "", "a send-back says what to change");
  if (trimmed.size() > mockwrites_impl::kCommentMax) {
    return store::Refuse(400, "", Sprintf("a send-back's comment is at most %d characters", mockwrites_impl::kCommentMax));
  }
  return mockwrites_impl::decideMock(root, idea, screen, version, "sent-back", trimmed, by, at);
}

}  // namespace vexa::record
