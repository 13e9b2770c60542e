// The screen records of `.vexa/screens/`: link-refusing reads, the bounded record, and the
// writes that put the design down before the record that points at it.
#include "internal/screens/screens.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::screens {

bool ValidID(std::string_view id) {
  static const RE2 reID = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    return RE2("^[a-z0-9][a-z0-9-]{0,63}$", o);
  }();
  return RE2::PartialMatch(re2::StringPiece(id.data(), id.size()), reID);
}

std::optional<Shipped> Screen::Last() const {
  if (history.empty()) return std::nullopt;
  return history.back();
}

std::string MockFile(std::string_view id) { return Sprintf(".vexa/screens/%s.html", id); }

namespace {

std::string join(const std::string& a, std::string_view b) {
  return (std::filesystem::path(a) / std::filesystem::path(b)).string();
}

struct Folder {
  std::string path;
  bool present = false;
};

// `.vexa/screens` under the project, each step looked at without following a link.
Result<Folder> folder(const std::string& project) {
  std::string path = project;
  std::string shown;
  for (std::string_view step : {".vexa", "screens"}) {
    path = join(path, step);
    shown = shown.empty() ? std::string(step) : shown + "/" + std::string(step);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return Folder{join(join(project, ".vexa"), "screens"), false};
      return SysError(errno, "lstat", path);
    }
    if (!S_ISDIR(st.st_mode)) return Errorf("%s is a link or not a folder, which is not followed", shown);
  }
  return Folder{path, true};
}

Result<void> ensureFolder(const std::string& project, Folder* out) {
  VEXA_TRY(*out, folder(project));
  if (out->present) return Ok();
  VEXA_CHECK(fsutil::MkdirAll(out->path, 0755));
  VEXA_TRY(*out, folder(project));
  if (!out->present) return Errorf("%s could not be made", ".vexa/screens");
  return Ok();
}

// A plain file of at most `bound` bytes; a missing file gives the system's not-exist error.
Result<std::string> readPlain(const std::string& path, size_t bound) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return SysError(errno, "lstat", path);
  if (!S_ISREG(st.st_mode)) return Error("it is a link or not a plain file, which is not followed");
  if (static_cast<uint64_t>(st.st_size) > bound) return Errorf("it is larger than %d bytes", bound);
  // Opened without following a link and checked again on the descriptor, so an entry swapped
  // after the look is refused rather than read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return Error("it is a link or not a plain file, which is not followed");
    return SysError(errno, "open", path);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return SysError(errno, "stat", path);
  if (!S_ISREG(st.st_mode)) return Error("it is a link or not a plain file, which is not followed");
  std::string out;
  char buf[65536];
  while (out.size() <= bound) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, bound + 1 - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (out.size() > bound) return Errorf("it is larger than %d bytes", bound);
  return out;
}

// Missing, or a plain file; anything else in the way is refused.
Result<void> plainOrAbsent(const std::string& path, std::string_view name) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return SysError(errno, "lstat", path);
  }
  if (!S_ISREG(st.st_mode)) return Errorf("%s is a link or not a plain file, which is not followed", ".vexa/screens/" + std::string(name));
  return Ok();
}

Result<std::string> text(const nlohmann::ordered_json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return std::string();
  if (!j[key].is_string()) return Errorf("json: %s is not a string", key);
  return j[key].get<std::string>();
}

Result<int64_t> integer(const nlohmann::ordered_json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return int64_t{0};
  if (!j[key].is_number_integer()) return Errorf("json: %s is not a whole number", key);
  return j[key].get<int64_t>();
}

Result<Screen> decode(std::string_view content) {
  VEXA_TRY(auto j, json::Parse(content));
  if (!j.is_object()) return Error("json: the record is not an object");
  Screen s;
  VEXA_TRY(s.schema, text(j, "schema"));
  VEXA_TRY(s.screen, text(j, "screen"));
  VEXA_TRY(s.title, text(j, "title"));
  VEXA_TRY(s.used_by, text(j, "usedBy"));
  VEXA_TRY(s.version, integer(j, "version"));
  if (j.contains("history") && !j["history"].is_null()) {
    if (!j["history"].is_array()) return Error("json: history is not a list");
    for (const auto& e : j["history"]) {
      if (!e.is_object()) return Error("json: a history entry is not an object");
      Shipped h;
      VEXA_TRY(h.version, integer(e, "version"));
      VEXA_TRY(h.idea, text(e, "idea"));
      VEXA_TRY(h.title, text(e, "title"));
      VEXA_TRY(h.change, text(e, "change"));
      VEXA_TRY(h.about, text(e, "about"));
      VEXA_TRY(h.shipped_at, text(e, "shippedAt"));
      VEXA_TRY(h.mock, text(e, "mock"));
      if (auto t = ParseRFC3339(h.shipped_at); !t.ok()) {
        return Errorf("json: shippedAt %q is not an RFC 3339 time", h.shipped_at);
      }
      s.history.push_back(std::move(h));
    }
  }
  return s;
}

Result<std::optional<Screen>> readRecord(const std::string& dir, std::string_view id) {
  auto content = readPlain(join(dir, std::string(id) + ".json"), kRecordBound);
  if (!content.ok()) {
    if (IsNotExist(content.error())) return std::optional<Screen>{};
    return content.error();
  }
  VEXA_TRY(Screen s, decode(*content));
  if (s.schema != kSchema) return Errorf("the schema %q is not one this vexa CLI reads; update the vexa CLI", s.schema);
  if (s.screen != id) return Errorf("the record names the screen %q", s.screen);
  if (s.version < 0) return Errorf("the version %d is not a count of designs", s.version);
  return std::optional<Screen>(std::move(s));
}

// The record's encoding; past the bound, old designs but the first and the latest go.
Result<std::string> boundedRecord(Screen s) {
  s.schema = std::string(kSchema);
  for (;;) {
    auto encoded = Encode(s);
    if (!encoded.ok() || encoded->size() - 1 < kRecordBound) return encoded;
    if (s.history.size() <= 2) {
      return Errorf("the screen %s's record is larger than %d bytes with its first and latest designs alone", s.screen,
                    kRecordBound);
    }
    s.history.erase(s.history.begin() + 1);
  }
}

}  // namespace

Result<std::string> Encode(const Screen& s) {
  json::Writer w(json::Pretty());
  w.BeginObject();
  w.Key("schema").String(s.schema);
  w.Key("screen").String(s.screen);
  w.Key("title").String(s.title);
  w.Key("usedBy").String(s.used_by);
  w.Key("version").Int(s.version);
  w.Key("history").BeginArray();
  for (const auto& h : s.history) {
    w.BeginObject();
    w.Key("version").Int(h.version);
    w.Key("idea").String(h.idea);
    w.Key("title").String(h.title);
    w.Key("change").String(h.change);
    w.Key("about").String(h.about);
    w.Key("shippedAt").String(h.shipped_at);
    w.Key("mock").String(h.mock);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  VEXA_TRY(std::string out, w.Finish());
  out += '\n';
  return out;
}

Result<Set> Read(const std::string& project) {
  Set set;
  VEXA_TRY(Folder f, folder(project));
  if (!f.present) return set;
  std::vector<std::string> names;
  {
    DIR* d = ::opendir(f.path.c_str());
    if (d == nullptr) return SysError(errno, "open", f.path);
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> ids;
  for (const auto& name : names) {
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    std::string id = name.substr(0, name.size() - 5);
    if (ValidID(id)) {
      ids.push_back(std::move(id));
    } else {
      set.damaged.push_back({".vexa/screens/" + name, "the name is not a screen id: lower-case letters, digits and -"});
    }
  }
  if (ids.size() > kMaxScreens) {
    set.cut = Sprintf("only the first %d of %d screens are read", kMaxScreens, ids.size());
    ids.resize(kMaxScreens);
  }
  for (const auto& id : ids) {
    auto r = readRecord(f.path, id);
    if (!r.ok()) {
      set.damaged.push_back({".vexa/screens/" + id + ".json", r.error().message()});
    } else if (*r) {
      set.screens.push_back(std::move(**r));
    }
  }
  std::stable_sort(set.screens.begin(), set.screens.end(), [](const Screen& a, const Screen& b) {
    if (a.used_by != b.used_by) return a.used_by < b.used_by;
    if (a.title != b.title) return a.title < b.title;
    return a.screen < b.screen;
  });
  return set;
}

Result<std::optional<Screen>> ReadOne(const std::string& project, std::string_view id) {
  if (!ValidID(id)) return std::optional<Screen>{};
  VEXA_TRY(Folder f, folder(project));
  if (!f.present) return std::optional<Screen>{};
  auto r = readRecord(f.path, id);
  if (!r.ok()) return Errorf("%s: %w", ".vexa/screens/" + std::string(id) + ".json", r.error());
  return r;
}

bool HasMock(const std::string& project, std::string_view id) {
  if (!ValidID(id)) return false;
  auto f = folder(project);
  if (!f.ok() || !f->present) return false;
  struct stat st{};
  const std::string path = join(f->path, std::string(id) + ".html");
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMockBound;
}

Result<void> Write(const std::string& project, std::string_view html, Screen screen) {
  if (!ValidID(screen.screen)) return Errorf("%q cannot name a screen", screen.screen);
  Folder f;
  VEXA_CHECK(ensureFolder(project, &f));
  const std::string id = screen.screen;
  VEXA_TRY(std::string record, boundedRecord(std::move(screen)));
  const std::string design = join(f.path, id + ".html");
  const std::string file = join(f.path, id + ".json");
  VEXA_CHECK(plainOrAbsent(design, id + ".html"));
  VEXA_CHECK(plainOrAbsent(file, id + ".json"));
  // The design goes first: a record never points at a design that is not there yet.
  VEXA_CHECK(fsutil::WriteAtomic(design, html, 0644));
  return fsutil::WriteAtomic(file, record, 0644);
}

Result<void> Remove(const std::string& project, std::string_view id) {
  if (!ValidID(id)) return Errorf("%q cannot name a screen", id);
  VEXA_TRY(Folder f, folder(project));
  if (!f.present) return Ok();
  for (const std::string& name : {std::string(id) + ".json", std::string(id) + ".html"}) {
    const std::string path = join(f.path, name);
    VEXA_CHECK(plainOrAbsent(path, name));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysError(errno, "remove", path);
  }
  return Ok();
}

}  // namespace vexa::screens
