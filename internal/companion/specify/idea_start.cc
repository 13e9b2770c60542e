// Starting an idea from the console, from a JSON body or from the multipart start form that
// carries files for the idea's discovery topic, and adding words to an idea that exists. The
// form's files are streamed into a private folder under .vexa that lives only for the request.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <random>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/experience_api.h"
#include "internal/companion/specify/idea_start.h"
#include "internal/companion/specify/json_body.h"
#include "internal/companion/specify/multipart.h"
#include "internal/companion/specify/station_runs.h"
#include "internal/companion/specify/topic_writes.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/experience/experience.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/adopt.h"
#include "internal/record/ideas.h"
#include "internal/record/sendback.h"
#include "internal/record/store/event.h"
#include "internal/record/store/refusal.h"

namespace vexa::companion::specify {
namespace idea_start_impl {

constexpr size_t kIdeaPartLimit = 65536;
constexpr size_t kWordsLimit = 4000;
constexpr std::string_view kStartShape =
    "{words, title, project, lane, limitUsd, runLimitMinutes, decisions, addTo, source, "
    "materials, people, track, scan, probes, experience}";

// The members of `obj` named `name` ignoring case; the last repeat wins, as for the texts.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& obj, std::string_view name) {
  const nlohmann::ordered_json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (text::EqualFold(it.key(), name)) found = &*it;
  }
  return found;
}

bool present(const nlohmann::ordered_json& obj, std::string_view name) {
  const auto* m = member(obj, name);
  return m != nullptr && !m->is_null();
}

// A text of an object member; absent and null read as empty, another type as none.
std::optional<std::string> textOf(const nlohmann::ordered_json& obj, std::string_view name) {
  const auto* m = member(obj, name);
  if (m == nullptr || m->is_null()) return std::string();
  if (!m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// A file name that could leave the upload's place or confuse a listing.
bool badFileName(std::string_view name) {
  if (name == "." || name.find_first_of("/\\") != std::string_view::npos ||
      name.find("..") != std::string_view::npos) {
    return true;
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// 409 when the project's .vexa is a link: what is written there would land where it points.
Result<void> vexaNotLinked(const std::string& root) {
  struct stat st {};
  if (::lstat((root + "/.vexa").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return httpError(409, "the project's .vexa folder is a link, which is not followed");
  }
  return Ok();
}

// The start body, decoded.
struct StartBody {
  std::optional<std::string> words, title, lane, decisions, addTo;
  std::optional<double> limitUsd, runLimitMinutes;
  record::store::Project project{"extends", "", ""};
  std::optional<std::string> projectName;  // only for a new project
  std::optional<record::store::IdeaSource> source;
  std::optional<std::string> experience;  // the raw member, when present (null included)
  bool hasStart = false;
  startInput start;
};

Result<StartBody> decodeStartBody(std::string_view body) {
  const Error shape = httpError(400, Sprintf("body must be %s", std::string(kStartShape)));
  StartBody b;
  BodyText limit{"limitUsd"}, minutes{"runLimitMinutes"};
  limit.number = &b.limitUsd;
  minutes.number = &b.runLimitMinutes;
  VEXA_CHECK(decodeBody(body, kStartShape,
                        {{"words", &b.words},
                         {"title", &b.title},
                         {"lane", &b.lane},
                         {"decisions", &b.decisions},
                         {"addTo", &b.addTo},
                         limit,
                         minutes}));
  if (b.runLimitMinutes && (*b.runLimitMinutes != static_cast<double>(static_cast<int64_t>(
                                                       *b.runLimitMinutes)))) {
    return shape;
  }
  VEXA_TRY(b.start, decodeStart(body, kStartShape));
  auto doc = parseBounded(body);
  if (!doc || !doc->is_object()) return shape;
  if (const auto* p = member(*doc, "project"); p && !p->is_null()) {
    if (!p->is_object()) return shape;
    auto kind = textOf(*p, "kind"), name = textOf(*p, "name"), moved = textOf(*p, "movedTo");
    if (!kind || !name || !moved) return shape;
    if (*kind == "new") {
      b.project = {"new", *name, *moved};
      if (const auto* n = member(*p, "name"); n && !n->is_null()) b.projectName = *name;
    }
  }
  if (const auto* s = member(*doc, "source"); s && !s->is_null()) {
    if (!s->is_object()) return shape;
    auto kind = textOf(*s, "kind"), program = textOf(*s, "program"),
         finding = textOf(*s, "finding");
    if (!kind || !program || !finding) return shape;
    b.source = record::store::IdeaSource{*kind, *program, *finding};
  }
  if (const auto* x = member(*doc, "experience")) b.experience = x->dump();
  b.hasStart = present(*doc, "materials") || present(*doc, "people") ||
               present(*doc, "probes") || !b.start.track.empty() || !b.start.scan.empty();
  return b;
}

// The start input as the topic's opening record takes it.
std::string startJSON(const startInput& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json materials = nlohmann::ordered_json::array();
  for (const startMaterial& m : s.materials) {
    materials.push_back({{"kind", m.input.Kind},
                         {"name", m.input.Name},
                         {"location", m.input.Location},
                         {"note", m.input.Note},
                         {"feeds", m.input.Feeds},
                         {"upload", m.upload}});
  }
  out["materials"] = std::move(materials);
  nlohmann::ordered_json people = nlohmann::ordered_json::array();
  for (const personInput& p : s.people) people.push_back({{"name", p.name}, {"knows", p.knows}});
  out["people"] = std::move(people);
  if (!s.track.empty()) out["track"] = s.track;
  if (!s.scan.empty()) out["scan"] = s.scan;
  if (s.probes) out["probes"] = *s.probes;
  return out.dump();
}

Result<Value> ideaValue(const record::Summary& s, bool added,
                        const std::optional<record::store::Event>& event) {
  json::Writer w;
  w.BeginObject().Key("idea");
  s.Write(w);
  w.Key("added").Bool(added);
  if (event) {
    VEXA_TRY(std::string ev, record::store::encodeEvent(*event));
    w.Key("event").Raw(ev);
  }
  w.EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return Value{added ? 200 : 201, std::move(text)};
}

IdeaResult addWords(ideaCall& c, const StartBody& b, const Uploads& files) {
  if (b.source) {
    return {httpError(400, "a source names what a new idea starts from, not words added to one"),
            {}};
  }
  if (b.experience) {
    return {httpError(400, "an idea's experience is chosen when it starts, not when words are "
                           "added to it"),
            {}};
  }
  if (!files.empty()) {
    return {httpError(400, "a file is attached to a new idea, not to words added to one"), {}};
  }
  auto d = find(*c.a, c.project, c.dir, *b.addTo, c.src);
  if (!d.ok()) return {d.error(), {}};
  c.idea = std::move(*d);
  const std::string id = c.idea->summary.id;
  if (auto w = record::Writable(*c.idea, /*pausedAllowed=*/true); !w.ok()) return {w.error(), {}};
  if (!c.idea->idea) {
    if (auto a = record::AdoptIdea(c.dir, id, c.src, c.by); !a.ok()) return {a.error(), {}};
  }
  auto ev = record::AddWords(c.dir, id, b.words.value_or(""), c.now, c.by);
  if (!ev.ok()) return {ev.error(), {}};
  auto s = summaryOf(c, id);
  if (!s.ok()) return {s.error(), {}};
  return {ideaValue(*s, true, *ev), {recordPath(id)}};
}

// The upload folder of one start: made fresh and owner-only in .vexa, removed with all that is
// left in it when the request ends, never through a link.
class UploadFolder {
 public:
  UploadFolder() = default;
  UploadFolder(const UploadFolder&) = delete;
  UploadFolder& operator=(const UploadFolder&) = delete;
  ~UploadFolder() {
    if (!name_.empty()) (void)fsutil::RemoveAllAt(vexa_.get(), name_, path_);
  }

  Result<void> make(const std::string& root) {
    const std::string dotVexa = root + "/.vexa";
    VEXA_CHECK(vexaNotLinked(root));
    VEXA_TRY(vexa_, fsutil::OpenBeneath(root, {".vexa"}, /*create=*/true));
    std::random_device rd;
    for (int tries = 0; tries < 100; ++tries) {
      const std::string name = Sprintf("upload-%08x%08x", rd(), rd());
      if (::mkdirat(vexa_.get(), name.c_str(), 0700) == 0) {
        name_ = name;
        path_ = dotVexa + "/" + name;
        VEXA_TRY(dir_, fsutil::OpenBeneath(dotVexa, {name}, /*create=*/false));
        return Ok();
      }
      if (errno != EEXIST) return SysError(errno, "mkdir", dotVexa + "/" + name);
    }
    return Error(Sprintf("no fresh upload folder could be made in %s", dotVexa));
  }
  int fd() const { return dir_.get(); }
  const std::string& path() const { return path_; }

 private:
  fsutil::DirFd vexa_, dir_;
  std::string name_, path_;
};

// Copies the current part into a new file-* file of the folder, at most kMaxUploadBytes.
Result<std::string> parkFile(multipartReader& parts, const UploadFolder& folder) {
  VEXA_TRY(fsutil::TempAt t, fsutil::CreateTempAt(folder.fd(), "file-", "", folder.path()));
  const std::string path = folder.path() + "/" + t.name;
  int fd = t.fd;
  char buf[64 * 1024];
  int64_t size = 0;
  Result<void> copied = Ok();
  for (;;) {
    auto n = parts.read(buf, sizeof buf);
    if (!n.ok()) {
      copied = uploadError(n.error());
      break;
    }
    if (*n == 0) break;
    size += static_cast<int64_t>(*n);
    if (size > kMaxUploadBytes) {
      copied = uploadError(Error(kErrBodyTooLarge));
      break;
    }
    for (size_t done = 0; done < *n && copied.ok();) {
      ssize_t w = ::write(fd, buf + done, *n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) copied = uploadError(SysError(errno, "write", path));
      else done += static_cast<size_t>(w);
    }
    if (!copied.ok()) break;
  }
  if (::close(fd) != 0 && copied.ok()) copied = uploadError(SysError(errno, "close", path));
  VEXA_CHECK(copied);
  return path;
}

// The idea part and the material files of the start form.
struct StartForm {
  std::string idea;
  Uploads files;
};

Result<StartForm> readStartForm(const httpx::Request& r, const UploadFolder& folder) {
  const Error notMultipart = httpError(400, "the body must be multipart/form-data");
  auto boundary = formBoundary(r);
  if (!boundary) return notMultipart;
  multipartReader parts(*r.body, *boundary, kMaxStartBody);
  StartForm out;
  bool haveIdea = false;
  for (;;) {
    auto part = parts.next();
    if (!part.ok()) return uploadError(part.error());
    if (!*part) break;
    const std::string& name = (*part)->name;
    if (name == "idea") {
      if (haveIdea) return httpError(400, "send one idea part");
      haveIdea = true;
      char buf[16 * 1024];
      for (;;) {
        const size_t room = kIdeaPartLimit + 1 - out.idea.size();
        if (room == 0) break;
        auto n = parts.read(buf, std::min(room, sizeof buf));
        if (!n.ok()) return uploadError(n.error());
        if (*n == 0) break;
        out.idea.append(buf, *n);
      }
      if (out.idea.size() > kIdeaPartLimit) {
        return httpError(413, Sprintf("the idea part is larger than %d bytes",
                                      static_cast<int>(kIdeaPartLimit)));
      }
      continue;
    }
    std::optional<int64_t> n = startFilePart(name);
    if (!n) return httpError(400, Sprintf("the part %s is not idea or material-<n>", name));
    if (out.files.count(*n)) return httpError(400, Sprintf("material-%d is sent twice", *n));
    const std::string& filename = (*part)->filename;
    if (filename.empty()) return httpError(400, Sprintf("material-%d needs a file name", *n));
    if (badFileName(filename)) {
      return httpError(400, "a file name may not hold a folder or \"..\"");
    }
    VEXA_TRY(std::string path, parkFile(parts, folder));
    out.files[*n] = uploadedPart{path, filename};
  }
  if (!haveIdea) return httpError(400, "the body needs an idea part");
  return out;
}

}  // namespace idea_start_impl

bool isMultipart(const httpx::Request& r) {
  auto media = parseMediaType(r.header.Get("Content-Type"));
  return media && media->type == "multipart/form-data";
}

std::optional<int64_t> startFilePart(std::string_view name) {
  constexpr std::string_view prefix = "material-";
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

IdeaResult postIdea(ideaCall& c, const Uploads& files) {
  namespace impl = idea_start_impl;
  auto decoded = impl::decodeStartBody(c.body.empty() ? std::string_view("{}") : c.body);
  if (!decoded.ok()) return {decoded.error(), {}};
  impl::StartBody& b = *decoded;
  const bool adding = b.addTo && !b.addTo->empty();
  if (!adding && text::TrimSpace(b.words.value_or("")).size() > impl::kWordsLimit) {
    return {record::store::WordsTooLong(), {}};
  }
  if (auto t = plainTexts({{"words", &b.words}, {"title", &b.title},
                           {"project name", &b.projectName}});
      !t.ok()) {
    return {t.error(), {}};
  }
  if (b.projectName) b.project.name = *b.projectName;
  if (adding) return impl::addWords(c, b, files);

  const std::string lane = b.lane.value_or("");
  if (lane != "vexa" && lane != "internal") {
    return {httpError(400, "lane must be vexa or internal"), {}};
  }
  const bool hasStart = b.hasStart || !files.empty();
  std::optional<startInput> start;
  if (hasStart) {
    if (!b.start.track.empty() && b.start.track != "ideation" &&
        b.start.track != "modernization") {
      return {httpError(400, "track must be ideation or modernization"), {}};
    }
    auto checked = checkStart(files, c.dir, b.start);
    if (!checked.ok()) return {checked.error(), {}};
    start = std::move(*checked);
  }
  auto choice = experienceChoice(*c.a, c.dir, b.experience);
  if (!choice.ok()) return {choice.error(), {}};

  record::NewIdea n;
  n.words = b.words.value_or("");
  n.title = b.title.value_or("");
  n.project = b.project;
  n.lane = lane;
  n.limitUsd = b.limitUsd;
  if (b.runLimitMinutes) n.runLimitMinutes = static_cast<int64_t>(*b.runLimitMinutes);
  n.decisions = b.decisions.value_or("");
  n.source = b.source;
  if (*choice) {
    json::Writer w;
    experience::WriteChoice(w, **choice);
    auto text = w.Finish();
    if (!text.ok()) return {text.error(), {}};
    n.experienceJSON = std::move(*text);
  }
  if (auto linked = impl::vexaNotLinked(c.dir); !linked.ok()) return {linked.error(), {}};
  auto made = record::Create(c.dir, c.by, n, c.now);
  if (!made.ok()) return {made.error(), {}};
  const std::string id = made->id;
  std::vector<std::string> paths = {recordPath(id)};
  if (start) {
    // A start whose topic cannot be begun leaves no idea behind.
    auto begun = [&]() -> Result<BegunTopic> {
      VEXA_TRY(record::Derived d, find(*c.a, c.project, c.dir, id, c.src));
      c.idea = std::move(d);
      return beginTopic(c, impl::startJSON(*start), files);
    }();
    if (!begun.ok()) {
      (void)record::Discard(c.dir, id);
      return {begun.error(), {}};
    }
    paths = std::move(begun->paths);
  }
  auto s = summaryOf(c, id);
  if (!s.ok()) return {s.error(), {}};
  return {impl::ideaValue(*s, false, std::nullopt), std::move(paths)};
}

Result<Value> writeStart(API& a, const httpx::Request& r, const std::string& project,
                         const std::string& dir) {
  namespace impl = idea_start_impl;
  impl::UploadFolder folder;
  VEXA_CHECK(folder.make(dir));
  VEXA_TRY(impl::StartForm form, impl::readStartForm(r, folder));
  const Uploads files = std::move(form.files);
  return writeBody(a, project, dir, "", "Idea started", std::move(form.idea),
                   [&files](ideaCall& c) { return postIdea(c, files); });
}

}  // namespace vexa::companion::specify
