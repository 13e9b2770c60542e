// The in-memory text file and the path rules of the discovery writers.
#include "internal/companion/specify/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/tables.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::specify {
namespace text_file_impl {

std::string_view trimBlanksEnd(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string fieldKey(std::string_view segment) {
  size_t colon = segment.find(':');
  return text::ToLower(text::TrimSpace(segment.substr(0, colon)));
}

std::vector<std::string> pathParts(std::string_view cleaned) {
  std::vector<std::string> out;
  for (std::string& p : text::Split(cleaned, "/")) {
    if (!p.empty() && p != ".") out.push_back(std::move(p));
  }
  return out;
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileStamp stampFrom(const struct stat& st);

bool topicName(std::string_view t) {
  if (t.empty() || t[0] == '-') return false;
  for (char c : t) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace text_file_impl

Result<fsutil::DirFd> openFolder(const std::string& root, const std::string& folder) {
  std::string r = rel(root, folder);
  if (r.empty() || r == ".." || r.starts_with("../")) {
    return httpError(400, Sprintf("%s is not inside the project", folder));
  }
  VEXA_TRY(std::string base, fsutil::ResolveLinks(root));
  std::vector<std::string> names = text_file_impl::pathParts(r == "." ? "" : r);
  auto dir = fsutil::OpenBeneath(base, names, false);
  if (!dir.ok() && (ErrnoOf(dir.error()) == ELOOP || ErrnoOf(dir.error()) == ENOTDIR)) {
    if (r.starts_with("discovery/")) {
      return httpError(400, Sprintf("%s is not inside the project's discovery folder", r));
    }
    return httpError(400, Sprintf("%s is not inside the project", r));
  }
  return dir;
}

std::string_view lineText(std::string_view element) {
  if (element.ends_with('\r')) element.remove_suffix(1);
  return element;
}

FileStamp text_file_impl::stampFrom(const struct stat& st) {
  return FileStamp{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return FileStamp{};
  return text_file_impl::stampFrom(st);
}

Result<textFile> readTextFile(const std::string& path) {
  // Taken before the read: a change during the read then shows as a change at the write.
  FileStamp stamp = stampOf(path);
  VEXA_TRY(std::string content, fsutil::ReadFile(path));
  textFile f;
  f.path = path;
  f.stamp = stamp;
  f.crlf = content.find("\r\n") != std::string::npos;
  f.lines = text::Split(content, "\n");
  if (f.lines.empty()) f.lines.emplace_back();
  return f;
}

void textFile::insert(size_t index, std::vector<std::string> add) {
  if (add.empty()) return;
  if (crlf) {
    for (std::string& l : add) l += '\r';
  }
  if (index >= lines.size()) {
    index = lines.size();
    if (crlf && !lines.empty()) lines.back() += '\r';
    if (crlf) add.back().pop_back();
  }
  lines.insert(lines.begin() + static_cast<long>(index), add.begin(), add.end());
}

bool sectionHeading(std::string_view line, std::string_view name) {
  if (!line.starts_with("## ")) return false;
  return text::EqualFold(cleanHeading(line.substr(3)), name);
}

textFile::Range textFile::section(std::string_view name) const {
  Range r;
  r.end = static_cast<long>(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = lineText(lines[i]);
    if (!r.found) {
      if (sectionHeading(t, name)) {
        r.found = true;
        r.start = static_cast<long>(i);
      }
      continue;
    }
    if (!t.empty() && t[0] == '#') {
      r.end = static_cast<long>(i);
      break;
    }
  }
  if (!r.found) r.start = -1;
  return r;
}

void textFile::addToSection(std::string_view name, const std::string& line) {
  Range r = section(name);
  if (r.found) {
    for (long i = r.start + 1; i < r.end; ++i) {
      std::string t = text::ToLower(text::TrimSpace(lineText(lines[i])));
      if (t.starts_with("none:")) {
        bool cr = lines[i].ends_with('\r');
        lines[i] = line + (cr ? "\r" : "");
        return;
      }
    }
    long last = r.start;
    for (long i = r.start + 1; i < r.end; ++i) {
      if (!text::TrimSpace(lineText(lines[i])).empty()) last = i;
    }
    std::vector<std::string> block;
    if (last == r.start) block.emplace_back();
    block.push_back(line);
    size_t after = static_cast<size_t>(last) + 1;
    if (after < lines.size()) {
      std::string_view t = lineText(lines[after]);
      if (!t.empty() && t[0] == '#') block.emplace_back();
    }
    insert(after, std::move(block));
    return;
  }
  size_t at = lines.size();
  if (!lines.empty() && lines.back().empty()) --at;
  std::vector<std::string> block;
  if (at > 0 && !text::TrimSpace(lineText(lines[at - 1])).empty()) block.emplace_back();
  block.push_back("## " + std::string(name));
  block.emplace_back();
  block.push_back(line);
  insert(at, std::move(block));
}

Result<void> textFile::replaceFile() const {
  const std::string shown = root.empty() ? path : rel(root, path);
  const Error changed =
      httpError(409, Sprintf("%s changed while it was being written; try again", shown))
          .WithId(kErrChangedMeanwhile);
  const std::string content = text::Join(lines, "\n");
  if (root.empty()) {
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
    if (stampOf(path) != stamp) return changed;
    return fsutil::WriteAtomic(path, content, mode);
  }
  VEXA_TRY(fsutil::DirFd dir, openFolder(root, text_file_impl::parentOf(path)));
  std::string name = path.substr(path.rfind('/') + 1);
  mode_t mode = 0644;
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 0777;
  }
  return fsutil::WriteAtomicAt(dir.get(), name, content, mode, path, [&]() -> Result<void> {
    struct stat now {};
    FileStamp current;
    if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
      current = text_file_impl::stampFrom(now);
    }
    if (current != stamp) return changed;
    return Ok();
  });
}

std::string setFields(std::string_view line,
                      const std::vector<std::pair<std::string, std::string>>& set,
                      const std::vector<std::string>& remove,
                      const std::vector<std::string>& order) {
  using text_file_impl::fieldKey;
  using text_file_impl::trimBlanksEnd;
  std::vector<std::string> seg = text::Split(line, "|");
  for (const std::string& label : remove) {
    for (size_t i = 1; i < seg.size(); ++i) {
      if (fieldKey(seg[i]) == label) {
        seg.erase(seg.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  auto orderOf = [&](const std::string& key) -> long {
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] == key) return static_cast<long>(i);
    }
    return -1;
  };
  for (const auto& [label, value] : set) {
    size_t present = 0;
    for (size_t i = 1; i < seg.size(); ++i) {
      if (fieldKey(seg[i]) == label) present = i;
    }
    if (present != 0) {
      std::string_view old = seg[present];
      std::string_view head = old.substr(0, std::min(old.find(':'), old.size()));
      std::string_view trimmed = trimBlanksEnd(old);
      std::string tail(old.substr(trimmed.size()));
      seg[present] = std::string(head) + ": " + value + tail;
      continue;
    }
    const long own = orderOf(label);
    size_t p = 0;
    if (own >= 0) {
      for (size_t i = 1; i < seg.size(); ++i) {
        long o = orderOf(fieldKey(seg[i]));
        if (o >= 0 && o < own) p = i;
      }
    }
    if (p == 0) p = seg.size() - 1;
    if (p == seg.size() - 1) {
      seg[p] = std::string(trimBlanksEnd(seg[p])) + " ";
      seg.push_back(" " + label + ": " + value);
    } else {
      seg.insert(seg.begin() + static_cast<long>(p) + 1, " " + label + ": " + value + " ");
    }
  }
  if (seg.size() > 1) seg.back() = std::string(trimBlanksEnd(seg.back()));
  return text::Join(seg, "|");
}

std::string rel(const std::string& base, const std::string& path) {
  std::string b = fsutil::CleanPath(base);
  std::string p = fsutil::CleanPath(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (b.starts_with('/') != p.starts_with('/')) return "";
  std::vector<std::string> bp = text_file_impl::pathParts(b);
  std::vector<std::string> pp = text_file_impl::pathParts(p);
  size_t common = 0;
  while (common < bp.size() && common < pp.size() && bp[common] == pp[common]) ++common;
  std::vector<std::string> out;
  for (size_t i = common; i < bp.size(); ++i) {
    if (bp[i] == "..") return "";  // the base climbs above a relative start: no answer
    out.emplace_back("..");
  }
  for (size_t i = common; i < pp.size(); ++i) out.push_back(pp[i]);
  if (out.empty()) return ".";
  return text::Join(out, "/");
}

Result<void> insideDiscovery(const std::string& project, const std::string& path) {
  VEXA_TRY(std::string root, fsutil::ResolveLinks(project));
  auto disc = fsutil::ResolveLinks(project + "/discovery");
  if (!disc.ok()) {
    if (IsNotExist(disc.error())) return {};
    return disc.error();
  }
  const Error outside =
      httpError(400, Sprintf("%s is not inside the project's discovery folder", rel(project, path)));
  if (text_file_impl::parentOf(*disc) != root) return outside;
  std::string cur = path;
  std::string resolved;
  for (;;) {
    auto r = fsutil::ResolveLinks(cur);
    if (r.ok()) {
      resolved = *r;
      break;
    }
    if (!IsNotExist(r.error())) return r.error();
    std::string parent = text_file_impl::parentOf(cur);
    if (parent == cur) return r.error();
    cur = parent;
  }
  if (!fsutil::Within(*disc, resolved)) return outside;
  return {};
}

Result<std::string> topicFolder(const std::string& project, const std::string& topic) {
  std::string folder = project + "/discovery/" + topic;
  if (!text_file_impl::topicName(topic)) return httpError(404, Sprintf("no topic '%s'", topic));
  VEXA_CHECK(insideDiscovery(project, folder));
  struct stat st {};
  std::string record = folder + "/topic.md";
  if (::lstat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return httpError(404, Sprintf("no topic '%s'", topic));
  }
  return folder;
}

Result<textFile> topicRecordFile(const std::string& project, const std::string& topic,
                                 const std::vector<std::string>& parts) {
  VEXA_TRY(std::string folder, topicFolder(project, topic));
  std::string path = folder + "/" + text::Join(parts, "/");
  VEXA_CHECK(insideDiscovery(project, path));
  auto f = readTextFile(path);
  if (!f.ok() && IsNotExist(f.error())) {
    return httpError(404, Sprintf("topic '%s' has no %s", topic, text::Join(parts, "/")));
  }
  if (f.ok()) f->root = project;
  return f;
}

}  // namespace vexa::companion::specify
