// Reading an idea's mocks: the entry files, their fold into one mock per screen against the
// project's screen records, the listings across ideas and the waits of sent-back mocks.
#include "internal/record/mocks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/record/ideas.h"
#include "internal/record/plans.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/screens/screens.h"

namespace vexa::record {

namespace mocks_impl {

namespace c = store::codec;

Result<MockEntry> decodeEntry(std::string_view text) {
  VEXA_TRY(c::Doc d, c::Top(text, "a mock entry"));
  MockEntry e;
  e.schema.clear();
  VEXA_CHECK(c::Text(d, "schema", e.schema));
  VEXA_CHECK(c::Text(d, "kind", e.kind));
  VEXA_CHECK(c::Text(d, "screen", e.screen));
  VEXA_CHECK(c::Int(d, "version", e.version));
  VEXA_CHECK(c::At(d, "at", e.at));
  VEXA_CHECK(c::ReadPerson(d, "by", e.by));
  VEXA_CHECK(c::Int(d, "base", e.base));
  VEXA_CHECK(c::Text(d, "change", e.change));
  VEXA_CHECK(c::Text(d, "title", e.title));
  VEXA_CHECK(c::Text(d, "usedBy", e.usedBy));
  VEXA_CHECK(c::Text(d, "about", e.about));
  VEXA_CHECK(c::Text(d, "comment", e.comment));
  VEXA_CHECK(c::Text(d, "run", e.run));
  VEXA_CHECK(c::Text(d, "agent", e.agent));
  return e;
}

Result<void> checkEntry(const MockEntry& e, std::string_view screen) {
  if (e.schema != kMockSchema) {
    return Errorf("the schema %q is not one this vexa CLI reads; update the vexa CLI", e.schema);
  }
  if (e.screen != screen) return Errorf("the entry names the screen %q", e.screen);
  if (e.kind != "proposed" && e.kind != "accepted" && e.kind != "sent-back") {
    return Errorf("%q is not a kind of mock entry", e.kind);
  }
  if (e.version < 1) return Errorf("version %d is not a version", e.version);
  if (e.kind == "proposed" && e.change != "new" && e.change != "changes" && e.change != "removes") {
    return Errorf("%q is not a change to a screen", e.change);
  }
  return Ok();
}

void writeTime(json::Writer& w, const char* key, Time t) { w.Key(key).String(FormatRFC3339(t)); }

void writeDecision(json::Writer& w, const MockDecision& d) {
  w.BeginObject().Key("kind").String(d.kind).Key("version").Int(d.version).Key("by");
  c::WritePerson(w, d.by);
  writeTime(w, "at", d.at);
  w.Key("against").Int(d.against);
  c::WriteText(w, "comment", d.comment);
  w.EndObject();
}

void writeOptionalDecision(json::Writer& w, const char* key, const std::optional<MockDecision>& d) {
  w.Key(key);
  if (d) {
    writeDecision(w, *d);
  } else {
    w.Null();
  }
}

Error damagedScreen(std::string_view screen, const Error& cause) {
  return store::Refuse(409, "damaged", Sprintf("the project's screen %s cannot be read: %v", screen, cause.message()),
                       "repair the file (a git merge conflict or a hand edit) and commit it");
}

// One screen's mock from its entries (all of that screen, in name order).
Result<Mock> foldMock(const std::string& root, std::string_view idea, const std::vector<MockEntry>& entries) {
  const std::string& screen = entries.front().screen;
  auto read = screens::ReadOne(root, screen);
  if (!read.ok()) return damagedScreen(screen, read.error());
  const std::optional<screens::Screen>& shipped = *read;
  Error noProposal = store::damaged(
      idea, Error(Sprintf("mocks/: a decision on the mock of %s names a version no entry proposes", screen)));

  Mock m;
  m.screen = screen;
  std::map<int64_t, MockVersion> versions;
  bool any = false;
  for (const auto& e : entries) {
    if (e.kind != "proposed") continue;
    MockVersion v;
    v.version = e.version;
    v.proposedAt = e.at;
    v.proposedBy = e.by;
    v.run = e.run;
    v.agent = e.agent;
    v.change = e.change;
    v.about = e.about;
    if (e.change != "removes") v.file = mockFile(idea, screen, e.version);
    v.drawnAgainst = e.base;
    versions[e.version] = std::move(v);
    if (!any) m.proposed = e.at;
    if (!any || e.version >= m.version) {
      m.version = e.version;
      m.title = e.title;
      m.usedBy = e.usedBy;
    }
    any = true;
  }
  if (!any) return noProposal;
  for (const auto& e : entries) {
    if (e.kind == "proposed") continue;
    auto it = versions.find(e.version);
    if (it == versions.end()) return noProposal;
    it->second.decisions.push_back(MockDecision{e.kind, e.version, e.by, e.at, e.base, e.comment});
  }
  for (auto& [n, v] : versions) m.versions.push_back(v);
  const MockVersion& latest = versions[m.version];
  m.change = latest.change;
  m.about = latest.about;
  m.file = latest.file;
  m.drawnAgainst = latest.drawnAgainst;
  m.current = shipped ? shipped->version : 0;
  if (shipped) {
    auto last = shipped->Last();
    m.applied = last && last->idea == idea && latest.file && last->mock == *latest.file;
  }
  int64_t compared = m.drawnAgainst;
  m.state = "waiting";
  if (!latest.decisions.empty()) {
    const MockDecision& d = latest.decisions.back();
    if (d.kind == "sent-back") {
      m.state = "sent-back";
      m.sentBack = d;
    } else if (d.against == m.current || m.applied || (m.change == "removes" && !shipped)) {
      m.state = "accepted";
      m.accepted = d;
    } else {
      compared = d.against;
    }
  }
  m.stale = m.state == "waiting" && compared != m.current;
  return m;
}

// The listing across ideas; shipped ideas are left out unless `withShipped`.
Result<MocksListing> ideasMocks(const std::string& root, bool withShipped) {
  VEXA_TRY(std::vector<Idea> ideas, ListIdeas(root));
  MocksListing out;
  for (const auto& idea : ideas) {
    if (!hasMocksFolder(root, idea.id)) continue;
    if (!idea.Damaged.empty()) {
      out.unread.push_back(MocksUnread{idea.id, idea.Damaged});
      continue;
    }
    if (idea.dropped) continue;
    auto visits = ReadVisits(root, idea.id);
    if (!visits.ok()) {
      out.unread.push_back(MocksUnread{idea.id, visits.error().message()});
      continue;
    }
    if (!withShipped && writable(idea, *visits).ok() == false) continue;
    auto mocks = ReadMocks(root, idea.id);
    if (!mocks.ok()) {
      out.unread.push_back(MocksUnread{idea.id, mocks.error().message()});
      continue;
    }
    out.ideas.push_back(IdeaMocks{idea.id, idea.title, std::move(*mocks)});
  }
  return out;
}

}  // namespace mocks_impl

Result<std::string> encodeMockEntry(const MockEntry& e) {
  namespace c = store::codec;
  json::Writer w;
  w.BeginObject().Key("schema").String(e.schema).Key("kind").String(e.kind).Key("screen").String(e.screen);
  w.Key("version").Int(e.version);
  mocks_impl::writeTime(w, "at", std::chrono::floor<std::chrono::seconds>(e.at));
  w.Key("by");
  c::WritePerson(w, e.by);
  w.Key("base").Int(e.base);
  c::WriteText(w, "change", e.change);
  c::WriteText(w, "title", e.title);
  c::WriteText(w, "usedBy", e.usedBy);
  c::WriteText(w, "about", e.about);
  c::WriteText(w, "comment", e.comment);
  c::WriteText(w, "run", e.run);
  c::WriteText(w, "agent", e.agent);
  w.EndObject();
  return w.Finish();
}

void Mock::Write(json::Writer& w, bool withVersions) const {
  namespace c = store::codec;
  using namespace mocks_impl;
  w.BeginObject().Key("screen").String(screen).Key("title").String(title).Key("usedBy").String(usedBy);
  w.Key("change").String(change).Key("version").Int(version).Key("about").String(about);
  c::WriteOptionalText(w, "file", file);
  w.Key("state").String(state).Key("drawnAgainst").Int(drawnAgainst).Key("current").Int(current);
  w.Key("stale").Bool(stale);
  writeOptionalDecision(w, "accepted", accepted);
  writeOptionalDecision(w, "sentBack", sentBack);
  if (withVersions && !versions.empty()) {
    w.Key("versions").BeginArray();
    for (const auto& v : versions) {
      w.BeginObject().Key("version").Int(v.version);
      writeTime(w, "proposedAt", v.proposedAt);
      w.Key("proposedBy");
      c::WritePerson(w, v.proposedBy);
      c::WriteText(w, "run", v.run);
      c::WriteText(w, "agent", v.agent);
      w.Key("change").String(v.change).Key("about").String(v.about);
      c::WriteOptionalText(w, "file", v.file);
      w.Key("drawnAgainst").Int(v.drawnAgainst).Key("decisions").BeginArray();
      for (const auto& d : v.decisions) writeDecision(w, d);
      w.EndArray().EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

std::string Mock::JSON() const {
  json::Writer w;
  Write(w, true);
  return w.Finish().value_or("{}");
}

std::string entryKey(std::string_view name, bool (*valid)(std::string_view)) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos || !valid(name.substr(0, dot))) return "";
  std::string_view rest = name.substr(dot + 1);
  if (rest.size() < 8 + 1 + 6 + 2 + 1 + 5 || !rest.ends_with(".json")) return "";
  if (!store::codec::Digits(rest.substr(0, 8)) || rest[8] != 'T' || !store::codec::Digits(rest.substr(9, 6)) || rest.substr(15, 2) != "Z-") {
    return "";
  }
  std::string_view hex = rest.substr(17, rest.size() - 17 - 5);
  bool ok = !hex.empty() && std::all_of(hex.begin(), hex.end(), [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
  });
  return ok ? std::string(name.substr(0, dot)) : "";
}

std::string mockFile(std::string_view idea, std::string_view screen, int64_t version) {
  return Sprintf(".vexa/record/%s/mocks/%s.%d.html", idea, screen, version);
}

std::string mocksDir(const std::string& root, std::string_view idea) { return store::ideaDir(root, idea) + "/mocks"; }

bool hasMocksFolder(const std::string& root, std::string_view idea) {
  struct stat st {};
  return store::reID(idea) && ::lstat(mocksDir(root, idea).c_str(), &st) == 0;
}

Result<std::string> ideaSubfolder(const std::string& root, std::string_view idea, const std::string& folder) {
  VEXA_CHECK(checkTaskRecordPath(root, idea));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return store::linkedFile(root, folder);
  return folder;
}

Result<std::string> readPlainFileAt(int dirfd, const std::string& name, size_t limit, const std::string& shown) {
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP) return Error("it is a link or not a plain file, which is not followed");
  if (fd < 0) return SysError(errno, "open", shown);
  struct stat st {};
  std::optional<Error> err;
  if (::fstat(fd, &st) != 0) {
    err = SysError(errno, "stat", shown);
  } else if (!S_ISREG(st.st_mode)) {
    err = Error("it is a link or not a plain file, which is not followed");
  }
  std::string out;
  char buf[65536];
  while (!err && out.size() <= limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit + 1 - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = SysError(errno, "read", shown);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (err) return *err;
  if (out.size() > limit) return Errorf("it is larger than %d bytes", limit);
  return out;
}

Result<std::string> readPlainFileUpTo(const std::string& path, size_t limit) {
  return readPlainFileAt(AT_FDCWD, path, limit, path);
}

std::string oneLine(std::string_view s) {
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < s.size();) {
    auto r = text::DecodeRune(s.substr(i));
    size_t n = r.size == 0 ? 1 : r.size;
    if (text::IsSpaceRune(r.rune)) {
      blank = !out.empty();
    } else {
      if (blank) out += ' ';
      blank = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

Result<std::vector<MockEntry>> readMockEntries(const std::string& root, std::string_view idea) {
  using namespace mocks_impl;
  VEXA_TRY(std::string folder, ideaSubfolder(root, idea, mocksDir(root, idea)));
  std::vector<std::pair<std::string, std::string>> names;  // name, screen
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::vector<MockEntry>{};
    return SysError(errno, "open", folder);
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string screen = entryKey(e->d_name, screens::ValidID);
    if (!screen.empty()) names.emplace_back(e->d_name, std::move(screen));
  }
  ::closedir(d);
  if (names.size() > kMockEntriesMax) {
    return store::damaged(idea, Error(Sprintf("mocks/ holds %d entries, more than the %d read", names.size(),
                                              kMockEntriesMax)));
  }
  std::sort(names.begin(), names.end());
  std::vector<MockEntry> out;
  for (const auto& [name, screen] : names) {
    auto entry = [&]() -> Result<MockEntry> {
      VEXA_TRY(std::string bytes, readPlainFileUpTo(folder + "/" + name, kMockEntryBytes));
      VEXA_TRY(MockEntry e, decodeEntry(bytes));
      VEXA_CHECK(checkEntry(e, screen));
      return e;
    }();
    if (!entry.ok()) return store::damaged(idea, Errorf("mocks/%s: %w", name, entry.error()));
    out.push_back(std::move(*entry));
  }
  return out;
}

Result<std::vector<Mock>> ReadMocks(const std::string& root, std::string_view idea) {
  using namespace mocks_impl;
  if (!store::reID(idea)) return store::NoIdea(idea);
  VEXA_TRY(std::vector<MockEntry> entries, readMockEntries(root, idea));
  std::vector<Mock> out;
  for (size_t i = 0; i < entries.size();) {
    size_t j = i;
    while (j < entries.size() && entries[j].screen == entries[i].screen) ++j;
    std::vector<MockEntry> run(entries.begin() + static_cast<std::ptrdiff_t>(i),
                               entries.begin() + static_cast<std::ptrdiff_t>(j));
    VEXA_TRY(Mock m, foldMock(root, idea, run));
    out.push_back(std::move(m));
    i = j;
  }
  std::stable_sort(out.begin(), out.end(), [](const Mock& a, const Mock& b) {
    if (a.proposed != b.proposed) return a.proposed < b.proposed;
    return a.screen < b.screen;
  });
  return out;
}

Result<Mock> readMock(const std::string& root, std::string_view idea, std::string_view screen) {
  VEXA_TRY(std::vector<Mock> mocks, ReadMocks(root, idea));
  for (auto& m : mocks) {
    if (m.screen == screen) return std::move(m);
  }
  return store::Refuse(404, "", Sprintf("idea %s has no mock of the screen %s", idea, screen));
}

Result<MocksListing> OpenMocks(const std::string& root) { return mocks_impl::ideasMocks(root, false); }
Result<MocksListing> UndroppedMocks(const std::string& root) { return mocks_impl::ideasMocks(root, true); }

Result<std::vector<SentBackMock>> SentBackMocks(const std::string& root, std::string_view idea) {
  if (store::reID(idea) && !hasMocksFolder(root, idea)) return std::vector<SentBackMock>{};
  VEXA_TRY(std::vector<Mock> mocks, ReadMocks(root, idea));
  std::vector<SentBackMock> out;
  for (const auto& m : mocks) {
    if (m.state != "sent-back") continue;
    std::string file;
    for (const auto& v : m.versions) {
      if (v.version == m.sentBack->version) file = v.file.value_or("");
    }
    out.push_back(SentBackMock{m.screen, m.sentBack->version, m.sentBack->comment, file});
  }
  return out;
}

std::vector<Wait> mockWaits(const std::string& root, std::string_view idea) {
  if (!hasMocksFolder(root, idea)) return {};
  auto mocks = ReadMocks(root, idea);
  std::vector<Wait> out;
  if (!mocks.ok()) {
    Wait w;
    w.kind = "mock";
    w.station = "discover";
    w.title = "Repair the idea's mocks";
    w.detail = "The idea's mocks cannot be read: " + mocks.error().message();
    w.ref = "mocks";
    w.answers = std::vector<std::string>{};
    out.push_back(std::move(w));
    return out;
  }
  for (const auto& m : *mocks) {
    if (m.state != "sent-back") continue;
    Wait w;
    w.kind = "mock";
    w.station = "discover";
    w.who = "Discover";
    w.title = "Make the mock of " + (m.title.empty() ? m.screen : m.title) + " again";
    w.detail = Sprintf("Discover makes the mock again with %s's comment on version %d: %s", m.sentBack->by.login,
                       m.sentBack->version, m.sentBack->comment);
    w.ref = m.screen;
    w.since = m.sentBack->at;
    w.answers = std::vector<std::string>{};
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace vexa::record
