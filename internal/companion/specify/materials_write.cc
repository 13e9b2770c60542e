// Attaching a file to a topic as a material, and removing a material no finding relies on.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/multipart.h"
#include "internal/companion/specify/views_json.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/inputs.h"

namespace vexa::companion::specify {
namespace materials_write_impl {

constexpr int64_t kPartLimit = 65536;
// A sender that stops sending holds the write lock; this long without a byte ends the upload.
constexpr std::chrono::seconds kUploadIdle{60};
// Candidates tried for a free stored name before giving up.
constexpr int kNameTries = 10000;

template <typename V>
Result<std::string> jsonText(const V& view) {
  json::Writer w;
  WriteJSON(w, view);
  return w.Finish();
}

// The idle limit of an upload body, lifted again on every way out so that a kept connection
// waits for its next request as before.
struct IdleLimit {
  httpx::Body* body;
  IdleLimit(httpx::Body* b, std::chrono::milliseconds idle) : body(b) {
    if (body) body->SetIdleLimit(idle);
  }
  IdleLimit(const IdleLimit&) = delete;
  IdleLimit& operator=(const IdleLimit&) = delete;
  ~IdleLimit() {
    if (body) body->SetIdleLimit(std::chrono::milliseconds(0));
  }
};

// The upload's temporary file in the topic folder, removed on every way out until kept.
struct UploadTemp {
  int dir = -1;
  int fd = -1;
  std::string name;
  UploadTemp() = default;
  UploadTemp(const UploadTemp&) = delete;
  UploadTemp& operator=(const UploadTemp&) = delete;
  ~UploadTemp() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlinkat(dir, name.c_str(), 0);
  }
};

// The part of a name from its last "." on, and the rest.
std::pair<std::string, std::string> splitExt(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string lastElement(std::string_view declared) {
  size_t sep = declared.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? declared : declared.substr(sep + 1));
}

// Runs of anything but a-z 0-9 _ - become one "-"; "-" and "_" trimmed from both ends.
std::string safeRun(std::string_view s, bool trim) {
  std::string out;
  bool run = false;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out.push_back(c);
      run = false;
    } else if (!run) {
      out.push_back('-');
      run = true;
    }
  }
  if (!trim) return out;
  size_t b = out.find_first_not_of("-_");
  if (b == std::string::npos) return "";
  return out.substr(b, out.find_last_not_of("-_") - b + 1);
}

bool reservedName(const std::string& base) {
  static const char* const kNames[] = {"con", "prn", "aux", "nul"};
  for (const char* n : kNames) {
    if (base == n) return true;
  }
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
         base[3] >= '0' && base[3] <= '9';
}

// The first of name, stem-2.ext, stem-3.ext ... that does not exist in the folder `dir` (-1: the
// folder does not exist yet, so the name itself). A lookup failing otherwise counts as taken.
Result<std::string> unusedName(int dir, const std::string& name, const std::string& topic) {
  if (dir < 0) return name;
  auto [stem, ext] = splitExt(name);
  for (int i = 1; i <= kNameTries; ++i) {
    std::string candidate = i == 1 ? name : Sprintf("%s-%d%s", stem, i, ext);
    struct stat st {};
    if (::fstatat(dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      return candidate;
    }
  }
  return httpError(409, Sprintf("no free name for %s in discovery/%s/materials", name, topic));
}

// The texts of a form field list split at commas, blanks dropped.
std::vector<std::string> feedList(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& f : text::Split(text, ",")) {
    std::string_view t = text::TrimSpace(f);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

}  // namespace materials_write_impl

Error uploadError(const Error& err) {
  if (Is(err, kErrBodyTooLarge)) {
    return httpError(413, Sprintf("the file is larger than %d MB",
                                  static_cast<int>(kMaxUploadBytes >> 20)));
  }
  return httpError(400, "the upload could not be read");
}

std::string storedName(std::string_view declared) {
  using materials_write_impl::safeRun;
  std::string name = text::ToLower(text::TrimSpace(materials_write_impl::lastElement(declared)));
  auto [base, ext] = materials_write_impl::splitExt(name);
  base = safeRun(base, true);
  ext = ext.empty() ? "" : safeRun(ext.substr(1), true);
  if (base.size() > 80) base = safeRun(base.substr(0, 80), true);
  if (ext.size() > 16) ext.resize(16);
  if (base.empty()) base = "file";
  if (materials_write_impl::reservedName(base)) base += "-file";
  return ext.empty() ? base : base + "." + ext;
}

Result<void> setWanted(textFile& f, const std::string& wish, const std::string& status,
                       const std::vector<std::pair<std::string, std::string>>& fields) {
  static const std::vector<std::string> order = {"kind",   "why",  "settles",
                                                 "from",   "status", "date",
                                                 "reason", "declined-by", "declined-on"};
  auto statusOf = [](const records::WantedRecord& w) {
    auto it = w.Fields.find("status");
    std::string s = it == w.Fields.end() ? "" : text::ToLowerUnicode(it->second);
    return s.empty() ? std::string("wanted") : s;
  };
  for (std::string& element : f.lines) {
    auto w = records::ParseWantedLine(lineText(element));
    if (!w || w->ID != wish) continue;
    if (std::string now = statusOf(*w); now != "wanted") {
      return httpError(409, Sprintf("wish %s is %s; only a wanted wish can be provided or declined",
                                    wish, now));
    }
    std::vector<std::pair<std::string, std::string>> set = {{"status", status}};
    set.insert(set.end(), fields.begin(), fields.end());
    std::string line = setFields(lineText(element), set, {}, order);
    auto back = records::ParseWantedLine(line);
    bool same = back && back->ID == wish && statusOf(*back) == status;
    for (size_t i = 0; same && i < fields.size(); ++i) {
      auto it = back->Fields.find(fields[i].first);
      same = it != back->Fields.end() && it->second == fields[i].second;
    }
    if (!same) return httpError(400, "the wish would not read back as written");
    element = line + (element.ends_with('\r') ? "\r" : "");
    return Ok();
  }
  return httpError(404, Sprintf("no wish '%s' in this topic", wish));
}

Written uploadMaterial(const httpx::Request& r, const std::string& root,
                       const std::string& topic, const std::string& fulfils) {
  namespace impl = materials_write_impl;
  Written out;
  auto run = [&]() -> Result<Value> {
    VEXA_TRY(TopicCode tc, topicCode(root, topic));
    const Error notMultipart =
        httpError(400, "the body must be multipart/form-data with a file part");
    auto boundary = formBoundary(r);
    if (!boundary) return notMultipart;
    impl::IdleLimit idle(r.body.get(), impl::kUploadIdle);
    multipartReader parts(*r.body, *boundary, kMaxUploadBytes + impl::kPartLimit);
    VEXA_TRY(fsutil::DirFd topicDir, openFolder(root, tc.folder));

    impl::UploadTemp tmp;
    std::optional<std::string> declared;
    std::map<std::string, std::string> texts;
    char buf[64 * 1024];
    for (;;) {
      auto part = parts.next();
      if (!part.ok()) return uploadError(part.error());
      if (!*part) break;
      if ((*part)->name == "file") {
        if (declared) return httpError(400, "send one file at a time");
        declared = (*part)->filename;
        VEXA_TRY(fsutil::TempAt t, fsutil::CreateTempAt(topicDir.get(), ".upload-", ".tmp",
                                                        tc.folder));
        tmp.dir = topicDir.get();
        tmp.fd = t.fd;
        tmp.name = t.name;
        int64_t size = 0;
        for (;;) {
          auto n = parts.read(buf, sizeof buf);
          if (!n.ok()) return uploadError(n.error());
          if (*n == 0) break;
          size += static_cast<int64_t>(*n);
          if (size > kMaxUploadBytes) return uploadError(Error(kErrBodyTooLarge));
          for (size_t done = 0; done < *n;) {
            ssize_t w = ::write(tmp.fd, buf + done, *n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return uploadError(SysError(errno, "write", tmp.name));
            done += static_cast<size_t>(w);
          }
        }
        bool closed = ::fchmod(tmp.fd, 0644) == 0;
        closed = ::close(std::exchange(tmp.fd, -1)) == 0 && closed;
        if (!closed) return uploadError(SysError(errno, "close", tmp.name));
        continue;
      }
      std::string value;
      for (;;) {
        auto n = parts.read(buf, sizeof buf);
        if (!n.ok()) return uploadError(n.error());
        if (*n == 0) break;
        value.append(buf, *n);
        if (static_cast<int64_t>(value.size()) > impl::kPartLimit) {
          return httpError(413, Sprintf("the %s part is larger than %d bytes", (*part)->name,
                                        static_cast<int>(impl::kPartLimit)));
        }
      }
      texts[(*part)->name] = std::move(value);
    }
    if (!declared) return notMultipart;

    const std::string stored = storedName(*declared);
    std::string name = texts["name"];
    if (name.empty()) {
      name = impl::lastElement(*declared);
      if (name.empty()) name = ".";
    }
    VEXA_TRY(auto who, answerer(texts["by"], texts["date"]));
    const std::string materials = tc.folder + "/materials";
    VEXA_CHECK(insideDiscovery(root, materials));
    struct stat st {};
    const bool exists =
        ::fstatat(topicDir.get(), "materials", &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISDIR(st.st_mode)) {
      return httpError(409, Sprintf("discovery/%s/materials is not a folder", topic));
    }
    fsutil::DirFd matDir;
    if (exists) {
      VEXA_TRY(matDir, openFolder(root, materials));
    }

    // The material's line for a stored name, added to materials.md as it stands now.
    auto edit = [&](const std::string& storedAs) -> Result<std::pair<textFile, records::MaterialRecord>> {
      VEXA_TRY(materialInput m,
               checkMaterial(true, "file", name, "materials/" + storedAs, texts["note"],
                             impl::feedList(texts["feeds"]), fulfils));
      VEXA_TRY(textFile f, inputFile(root, topic, tc, "Materials"));
      VEXA_TRY(records::MaterialRecord rec,
               appendMaterial(f, tc.folder, tc.code, who.first, who.second, m));
      if (!fulfils.empty()) VEXA_CHECK(setWanted(f, fulfils, "provided", {}));
      return std::make_pair(std::move(f), std::move(rec));
    };

    // Move the file in under a free name; a file that appears under that name meanwhile is
    // never replaced, the next free name is taken instead.
    std::string storedAs;
    std::pair<textFile, records::MaterialRecord> edited;
    for (int tries = 0;; ++tries) {
      VEXA_TRY(storedAs, impl::unusedName(matDir.get(), stored, topic));
      VEXA_TRY(edited, edit(storedAs));
      if (matDir.get() < 0) {
        if (::mkdirat(topicDir.get(), "materials", 0755) != 0 && errno != EEXIST) {
          return SysError(errno, "mkdir", materials);
        }
        VEXA_TRY(matDir, openFolder(root, materials));
      }
      if (::renameat2(topicDir.get(), tmp.name.c_str(), matDir.get(), storedAs.c_str(),
                      RENAME_NOREPLACE) == 0) {
        break;
      }
      if (errno != EEXIST || tries == impl::kNameTries) {
        return SysError(errno, "rename", materials + "/" + storedAs);
      }
    }
    tmp.name.clear();  // moved: no longer removed on the way out

    auto wrote = edited.first.replaceFile();
    for (int run = 1; !wrote.ok() && Is(wrote.error(), kErrChangedMeanwhile) && run < 3; ++run) {
      auto again = edit(storedAs);
      if (!again.ok()) {
        wrote = again.error();
        break;
      }
      edited = std::move(*again);
      wrote = edited.first.replaceFile();
    }
    if (!wrote.ok()) {
      ::unlinkat(matDir.get(), storedAs.c_str(), 0);
      return wrote.error();
    }
    out.paths.push_back(rel(root, edited.first.path));
    out.paths.push_back(rel(root, materials + "/" + storedAs));
    VEXA_TRY(std::string json, impl::jsonText(materialView(root, topic, edited.second)));
    return created(std::move(json));
  };
  out.answer = run();
  return out;
}

Result<MaterialLine> materialLine(const std::string& root, const std::string& topic,
                                  const std::string& material) {
  VEXA_TRY(textFile f, topicRecordFile(root, topic, {"materials.md"}));
  for (size_t i = 0; i < f.lines.size(); ++i) {
    auto rec = records::ParseMaterialLine(lineText(f.lines[i]));
    if (rec && rec->ID == material) return MaterialLine{std::move(f), i, std::move(*rec)};
  }
  return httpError(404, Sprintf("no material '%s' in topic '%s'", material, topic));
}

Result<std::optional<MaterialView>> readMaterial(const std::string& root,
                                                 const std::string& topic,
                                                 const std::string& material) {
  VEXA_TRY(DiscoveryData d, loadDiscovery(root));
  auto t = d.byID.find(topic);
  if (t == d.byID.end()) return std::optional<MaterialView>();
  for (const MaterialView& v : d.topics[t->second].inputs.materials) {
    if (v.id == material) return std::optional<MaterialView>(v);
  }
  return std::optional<MaterialView>();
}

Written deleteMaterial(const httpx::Request& r, const std::string& root, const std::string& topic,
                       const std::string& material) {
  Written out;
  std::string file;
  bool fileRemoved = false;
  auto removeLine = [&]() -> Result<Value> {
    VEXA_TRY(MaterialLine at, materialLine(root, topic, material));
    // A workspace that cannot be loaded cannot tell whether a finding cites the material:
    // nothing is removed then.
    VEXA_TRY(std::optional<MaterialView> v, readMaterial(root, topic, material));
    if (v && !v->citedBy.empty()) {
      return httpError(409, Sprintf("%s is evidence for %s; it stays while a finding cites it",
                                    material, text::Join(v->citedBy, ", ")));
    }
    file = materialView(root, topic, at.record).file;
    textFile& f = at.file;
    if (at.index + 1 == f.lines.size() && at.index > 0 && f.lines[at.index - 1].ends_with('\r')) {
      f.lines[at.index - 1].pop_back();
    }
    f.lines.erase(f.lines.begin() + static_cast<long>(at.index));
    VEXA_CHECK(f.replaceFile());
    out.paths.push_back(rel(root, f.path));
    return Value{};
  };
  auto run = [&]() -> Result<Value> {
    const std::string mode = r.QueryValue("file");
    if (!mode.empty() && mode != "keep" && mode != "remove") {
      return httpError(400, "file must be keep or remove");
    }
    VEXA_CHECK(redoWhenChanged<Value>(removeLine));
    if (mode == "remove" && !file.empty()) {
      const std::string path = root + "/" + file;
      VEXA_CHECK(insideDiscovery(root, path));
      const std::string folder = path.substr(0, path.rfind('/'));
      auto dir = openFolder(root, folder);
      if (!dir.ok() && !IsNotExist(dir.error())) return dir.error();
      if (dir.ok()) {
        const std::string name = path.substr(path.rfind('/') + 1);
        if (::unlinkat(dir->get(), name.c_str(), 0) == 0) {
          fileRemoved = true;
          out.paths.push_back(file);
        } else if (errno != ENOENT) {
          return SysError(errno, "remove", path);
        }
      }
    }
    json::Writer w;
    w.BeginObject().Key("id").String(material).Key("file").String(file);
    w.Key("fileRemoved").Bool(fileRemoved).EndObject();
    VEXA_TRY(std::string json, w.Finish());
    return value(std::move(json));
  };
  out.answer = run();
  return out;
}

}  // namespace vexa::companion::specify
