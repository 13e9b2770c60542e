// Run transcripts. The two files live in the idea's record folder, which agents can write to:
// every folder on the way is opened by descriptor without following links and the files are
// read from there, so a link swapped in is refused and never read. Turns keep their own bytes,
// so large integers in them come back exactly as written.
#include "internal/companion/specify/transcripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/specify/ideas.h"
#include "internal/companion/specify/json_body.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/store/refusal.h"
#include "internal/record/transcripts.h"

namespace vexa::companion::specify {
namespace transcripts_impl {

constexpr int64_t kPageMax = 200;
constexpr size_t kMatchesMax = 1000;

struct transcriptRef {
  std::string folder;
  std::string full;
  std::string summaryPath;
  std::string source;
};

// One line of the transcript: its decoded form and its own bytes.
struct turn {
  int64_t n = 0;
  nlohmann::ordered_json doc;
  std::string raw;
};

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The steps of `path` below `folder`.
std::vector<std::string> steps(const std::string& folder, const std::string& path) {
  std::string rel = path.substr(std::min(path.size(), folder.size() + 1));
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    if (slash > start) out.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Reads the plain file `path` below `folder`, no link followed on the way: a link or anything
// but a folder on the way, or anything but a plain file at the end, is the "linked-file"
// refusal; a missing step is the system's "does not exist".
Result<std::string> readNoLinks(const std::string& folder, const std::string& path) {
  if (!path.starts_with(folder + "/")) return Errorf("%s is not inside %s", path, folder);
  std::vector<std::string> names = steps(folder, path);
  if (names.empty()) return record::store::linkedFile(folder, path);
  const std::string last = names.back();
  names.pop_back();
  auto dir = fsutil::OpenBeneath(folder, names, /*create=*/false);
  if (!dir.ok()) {
    if (IsNotExist(dir.error())) return dir.error();
    if (const auto* sys = As<SysErrorDetail>(dir.error());
        sys != nullptr && (sys->errnum == ELOOP || sys->errnum == ENOTDIR)) {
      return record::store::linkedFile(folder, path);
    }
    return dir.error();
  }
  struct stat st {};
  if (::fstatat(dir->get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return SysError(errno, "stat", path);
  }
  if (!S_ISREG(st.st_mode)) return record::store::linkedFile(folder, path);
  int fd = ::openat(dir->get(), last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return record::store::linkedFile(folder, path);
    return SysError(errno, "open", path);
  }
  fsutil::DirFd file(fd);  // closes the descriptor
  if (::fstat(fd, &st) != 0) return SysError(errno, "stat", path);
  if (!S_ISREG(st.st_mode)) return record::store::linkedFile(folder, path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError(errno, "read", path);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<transcriptRef> resolveTranscript(API& a, const std::string& project, const std::string& dir,
                                        const std::string& idea, const std::string& runID) {
  VEXA_TRY(record::Sources src, a.sources(dir));
  VEXA_TRY(record::Derived d, find(a, project, dir, idea, src));
  if (a.opts.RunUsage) a.opts.RunUsage->Overlay(dir, d);
  auto found = record::FindRun(d, runID);
  if (!found) return httpError(404, Sprintf("no run %s in idea %s", runID, idea));
  const record::Run& run = found->run;
  if (run.transcript && run.transcript->kept != "none") {
    VEXA_TRY(record::TranscriptPaths paths, record::TranscriptFiles(dir, idea, run));
    return transcriptRef{dir, paths.full, paths.summary,
                         run.transcript->source.empty() ? "gateway" : run.transcript->source};
  }
  if (!run.transcript && run.transcriptReason) {
    return record::store::Refuse(404, run.transcriptReason->kind,
                                 Sprintf("no transcript is kept for run %s: %s", runID,
                                         run.transcriptReason->reason));
  }
  return httpError(404, Sprintf("no transcript is kept for run %s", runID));
}

Result<std::vector<turn>> readTurns(const transcriptRef& ref) {
  VEXA_TRY(std::string bytes, readNoLinks(ref.folder, ref.full));
  std::vector<turn> out;
  int64_t line = 0;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    ++line;
    std::string_view text = text::TrimSpace(std::string_view(bytes).substr(start, end - start));
    start = end + 1;
    if (text.empty()) continue;
    auto doc = parseBounded(text);
    if (!doc || !doc->is_object()) {
      return Errorf("%s line %d: the line is not one JSON object of at most %d levels",
                    baseName(ref.full), static_cast<int>(line), static_cast<int>(kMaxBodyDepth));
    }
    out.push_back(turn{static_cast<int64_t>(out.size()), std::move(*doc), std::string(text)});
  }
  return out;
}

Error summaryAnswer(const transcriptRef& ref, const std::string& runID) {
  auto bytes = readNoLinks(ref.folder, ref.summaryPath);
  if (!bytes.ok()) {
    if (IsNotExist(bytes.error())) {
      return httpError(404, Sprintf("no transcript is kept for run %s", runID));
    }
    return bytes.error();
  }
  auto doc = parseBounded(*bytes);
  if (!doc) return Errorf("%s: the file is not one JSON value", baseName(ref.summaryPath));
  // The summary goes out as its own bytes, so its numbers stay exact.
  return answered(410, R"({"policyError":null,"error":"only a summary of this transcript is kept","summary":)" +
                           std::string(text::TrimSpace(*bytes)) + "}");
}

// The text form of one value as the search reads it.
std::string searchForm(const nlohmann::ordered_json* v) {
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) return v->dump();
  std::string out = v->is_object() ? "map[" : "[";
  bool first = true;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!first) out += " ";
    first = false;
    if (v->is_object()) out += it.key() + ":";
    out += searchForm(&*it);
  }
  return out + "]";
}

const nlohmann::ordered_json* member(const nlohmann::ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string searchText(const turn& t) {
  std::string out = searchForm(member(t.doc, "text"));
  const nlohmann::ordered_json* tool = member(t.doc, "tool");
  if (tool != nullptr && tool->is_object()) {
    for (const char* key : {"name", "arg", "summary", "result"}) {
      out += "\n" + searchForm(member(*tool, key));
    }
  }
  return text::ToLower(out);
}

// The turn with "n" first, from its own bytes; a turn with its own "n" keeps it.
std::string numbered(const turn& t) {
  if (t.doc.contains("n")) return t.raw;
  std::string_view rest = std::string_view(t.raw).substr(1);
  std::string out = "{\"n\":" + std::to_string(t.n);
  if (!t.doc.empty()) out += ",";
  out += rest;
  return out;
}

std::string jsonString(const std::string& s) { return nlohmann::json(s).dump(); }

Result<Value> page(const std::string& runID, const std::vector<turn>& turns,
                   const httpx::Request& r, const std::string& source) {
  const std::string agent = r.QueryValue("agent");
  std::vector<const turn*> selected;
  for (const turn& t : turns) {
    const nlohmann::ordered_json* who = member(t.doc, "agent");
    const bool named = who != nullptr && who->is_string() && !who->get<std::string>().empty();
    if (agent.empty() || (named && who->get<std::string>() == agent) ||
        (agent == "lead" && !named)) {
      selected.push_back(&t);
    }
  }
  const int64_t total = static_cast<int64_t>(selected.size());
  int64_t cursor = 0;
  if (std::string c = r.QueryValue("cursor"); !c.empty()) {
    const char* b = c.data();
    if (*b == '+') ++b;
    auto [end, ec] = std::from_chars(b, c.data() + c.size(), cursor);
    if (ec != std::errc() || end != c.data() + c.size() || cursor < 0) {
      return httpError(400, "cursor is the nextCursor a page answered");
    }
  }
  cursor = std::min(cursor, total);
  int64_t limit = kPageMax;
  if (std::string l = r.QueryValue("limit"); !l.empty()) {
    const char* b = l.data();
    if (*b == '+') ++b;
    auto [end, ec] = std::from_chars(b, l.data() + l.size(), limit);
    if (ec != std::errc() || end != l.data() + l.size() || limit < 1 || limit > kPageMax) {
      return httpError(400, Sprintf("limit is 1 to %d", static_cast<int>(kPageMax)));
    }
  }
  const int64_t end = std::min(total, cursor + limit);
  std::string out = "{\"run\":" + jsonString(runID) + ",\"total\":" + std::to_string(total) +
                    ",\"cursor\":" + jsonString(std::to_string(cursor)) + ",\"nextCursor\":" +
                    (end < total ? jsonString(std::to_string(end)) : "null") + ",\"turns\":[";
  for (int64_t i = cursor; i < end; ++i) {
    if (i > cursor) out += ",";
    out += numbered(*selected[static_cast<size_t>(i)]);
  }
  out += "],\"q\":";
  const std::string rawQ = r.QueryValue("q");
  const std::string q = text::ToLower(text::TrimSpace(rawQ));
  out += q.empty() ? "null" : jsonString(rawQ);
  out += ",\"matches\":[";
  if (!q.empty()) {
    size_t found = 0;
    for (const turn* t : selected) {
      if (found == kMatchesMax) break;
      if (searchText(*t).find(q) == std::string::npos) continue;
      if (found++ > 0) out += ",";
      out += std::to_string(t->n);
    }
  }
  out += "],\"policyError\":null,\"source\":" + jsonString(source) + "}";
  return value(std::move(out));
}

}  // namespace transcripts_impl

Result<Value> transcript(API& a, const httpx::Request& r, const std::string& project,
                         const std::string& dir, const std::string& idea, const std::string& run) {
  using namespace transcripts_impl;
  VEXA_TRY(transcriptRef ref, resolveTranscript(a, project, dir, idea, run));
  auto turns = readTurns(ref);
  if (!turns.ok()) {
    if (IsNotExist(turns.error())) return summaryAnswer(ref, run);
    return turns.error();
  }
  return page(run, *turns, r, ref.source);
}

}  // namespace vexa::companion::specify
