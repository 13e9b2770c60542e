// Draft findings from the latest probe run, and their append to a topic document.
#include "internal/exitconditions/drafts.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/discovery/runlog/record.h"
#include "internal/exitconditions/discovery_auditors.h"
#include "internal/exitconditions/story.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/lines.h"

namespace vexa::exitconditions {

namespace drafts_impl {

RE2::Options Latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

const RE2& topicName() {
  static const RE2 re(R"(^[a-z0-9][a-z0-9-]*$)", Latin1());
  return re;
}

const RE2& topicCodeRe() {
  static const RE2 re(R"(^[A-Z]{2,4}$)", Latin1());
  return re;
}

// The documents drafts may go to.
bool draftFile(std::string_view name) {
  return name == "research" || name == "system-map" || name == "behaviour";
}

// The plural noun a surface element kind takes in a claim.
std::string surfaceNoun(const std::string& kind) {
  static const std::map<std::string, std::string, std::less<>> nouns = {
      {"route", "HTTP routes"},        {"config", "configuration keys"},
      {"table", "tables"},             {"job", "scheduled jobs"},
      {"queue", "queue consumers"},    {"procedure", "stored procedures"},
      {"command", "commands"},
  };
  auto it = nouns.find(kind);
  return it != nouns.end() ? it->second : kind + " elements";
}

std::string questionLine(std::string_view gap) {
  return Sprintf(
      "- What does the system declare in the part the surface probe could not read (%s)? | next "
      "rung: docs",
      records::plain(gap));
}

// The counts and gaps of a surface result; nothing when the bytes are not one.
struct SurfaceReading {
  std::map<std::string, int64_t> counts;
  std::vector<std::string> gaps;
};

std::optional<SurfaceReading> readSurface(std::string_view bytes) {
  auto doc = json::Parse(bytes);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  SurfaceReading out;
  for (const char* list : {"ecosystems", "elements"}) {
    auto it = doc->find(list);
    if (it != doc->end() && !it->is_null() && !it->is_array()) return std::nullopt;
  }
  if (auto it = doc->find("counts"); it != doc->end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [kind, n] : it->items()) {
      if (!n.is_number_integer()) return std::nullopt;
      out.counts[kind] = n.get<int64_t>();
    }
  }
  if (auto it = doc->find("gaps"); it != doc->end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& g : *it) {
      if (!g.is_string()) return std::nullopt;
      out.gaps.push_back(g.get<std::string>());
    }
  }
  return out;
}

struct ProbeFinding {
  std::string element;
  std::string says;
};

// The findings of an outside probe's result; nothing when the bytes are not one.
std::optional<std::vector<ProbeFinding>> readProbeFindings(std::string_view bytes) {
  auto doc = json::Parse(bytes);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  std::vector<ProbeFinding> out;
  auto it = doc->find("findings");
  if (it == doc->end() || it->is_null()) return out;
  if (!it->is_array()) return std::nullopt;
  for (const auto& f : *it) {
    ProbeFinding pf;
    if (f.is_null()) {
      out.push_back(pf);
      continue;
    }
    if (!f.is_object()) return std::nullopt;
    for (auto [key, into] : {std::pair{"element", &pf.element}, std::pair{"says", &pf.says}}) {
      auto m = f.find(key);
      if (m == f.end() || m->is_null()) continue;
      if (!m->is_string()) return std::nullopt;
      *into = m->get<std::string>();
    }
    out.push_back(std::move(pf));
  }
  return out;
}

// Refuses a link at any of the names from the project down to the document: a draft must land
// in a plain file of the project, never wherever a link points.
Result<void> refuseLinks(const std::string& root, const std::vector<std::string>& names) {
  std::string rel;
  for (const std::string& name : names) {
    rel = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (::lstat((root + "/" + rel).c_str(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      return Errorf("%s is a link; drafts go only to plain files in the project", rel);
    }
  }
  return {};
}

// The document's text, read without following a link; empty when it cannot be read.
std::string readDocument(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace drafts_impl

std::string Draft::status() const { return rungProbe(Rung).claimed ? "observed" : "inferred"; }

std::string Draft::line(const std::string& id) const {
  return Sprintf("- [%s] %s | evidence: %s | status: %s | rung: %s", id, Claim, Evidence, status(),
                 Rung);
}

Result<std::string> topicCode(const std::string& root, const std::string& topic) {
  using namespace drafts_impl;
  if (topic.empty()) return std::string();
  if (!RE2::FullMatch(topic, topicName())) return Errorf("%q is not a topic name", topic);
  auto lines = records::readLines(root + "/discovery/" + topic + "/topic.md");
  if (!lines) return Errorf("no topic %q: discovery/%s/topic.md does not exist", topic, topic);
  std::string code = readTopicHeader(*lines).code;
  if (!RE2::FullMatch(code, topicCodeRe())) return Errorf("discovery/%s/topic.md has no Code", topic);
  return code;
}

std::pair<std::vector<Draft>, std::vector<std::string>> draftsFromResult(
    std::string_view probe, const std::string& path, std::string_view bytes) {
  using namespace drafts_impl;
  std::vector<Draft> drafts;
  std::vector<std::string> questions;
  const std::string rung = "exercised: " + std::string(probe);
  if (probe == "surface") {
    auto surface = readSurface(bytes);
    if (!surface) return {};
    for (const auto& [kind, n] : surface->counts) {
      if (n <= 0) continue;
      drafts.push_back({Sprintf("The system declares %d %s", n, surfaceNoun(kind)), path, rung});
    }
    for (const std::string& gap : surface->gaps) questions.push_back(questionLine(gap));
    return {drafts, questions};
  }
  auto findings = readProbeFindings(bytes);
  if (!findings) return {};
  for (const ProbeFinding& f : *findings) {
    std::string says = records::plain(f.says);
    if (says.empty()) continue;
    if (!f.element.empty()) {
      std::string element = records::plain(f.element);
      drafts.push_back({element + ": " + says, path + "#" + element, rung});
    } else {
      drafts.push_back({says, path, rung});
    }
  }
  return {drafts, questions};
}

Result<FindingDrafts> DraftFindings(const std::string& root, const std::string& topic) {
  VEXA_TRY(std::string code, topicCode(root, topic));
  auto record = discovery::runlog::ReadRecord(root);
  if (!record) {
    return Errorf("no probe run is recorded at %s; run `vexa specify probes run` first",
                  ".vexa/discovery/run.json");
  }
  std::vector<Draft> drafts;
  FindingDrafts out;
  for (const std::string& probe : record->selected) {
    if (!record->Ran(probe)) continue;
    const std::string rel = ".vexa/discovery/" + probe + ".json";
    auto bytes = fsutil::ReadFile(root + "/" + rel);
    if (!bytes.ok()) continue;
    auto [more, questions] = draftsFromResult(probe, rel, *bytes);
    drafts.insert(drafts.end(), more.begin(), more.end());
    out.questions.insert(out.questions.end(), questions.begin(), questions.end());
  }

  LoadedFindings loaded = loadFindings(root);
  std::set<std::string> known;
  int64_t highest = 0;
  for (const auto& [id, f] : loaded.byID) {
    known.insert(f.Claim + std::string(1, '\0') + f.Evidence);
    records::IDParts parts = records::idParts(id);
    if (parts.code == code) highest = std::max(highest, parts.number);
  }
  const std::string prefix = code.empty() ? "F-" : "F-" + code + "-";
  for (const Draft& d : drafts) {
    if (known.count(d.Claim + std::string(1, '\0') + d.Evidence) != 0) continue;
    out.findings.push_back(d.line(Sprintf("%s%d", prefix, ++highest)));
  }
  return out;
}

Result<std::string> AppendDrafts(const std::string& root, const std::string& topic,
                                 const std::string& document,
                                 const std::vector<std::string>& findings,
                                 const std::vector<std::string>& questions) {
  using namespace drafts_impl;
  if (!draftFile(document)) {
    return Errorf("drafts go to research, system-map or behaviour, not %q", document);
  }
  VEXA_CHECK(topicCode(root, topic));
  std::vector<std::string> folders = {"discovery"};
  if (!topic.empty()) folders.push_back(topic);
  const std::string name = document + ".md";
  std::vector<std::string> names = folders;
  names.push_back(name);
  VEXA_CHECK(refuseLinks(root, names));

  std::string folder = root;
  for (const std::string& f : folders) folder += "/" + f;
  const std::string path = fsutil::CleanPath(folder + "/" + name);

  const std::string current = readDocument(path);
  std::vector<std::string> fresh;
  for (const std::string& q : questions) {
    if (current.find(q) == std::string::npos) fresh.push_back(q);
  }
  if (findings.empty() && fresh.empty()) return path;

  std::string text;
  if (!current.empty()) {
    if (current.back() != '\n') text += '\n';
    text += '\n';
  }
  if (!findings.empty()) {
    text += "## Draft Findings\n\n";
    for (const std::string& f : findings) text += f + "\n";
  }
  if (!fresh.empty()) {
    if (!findings.empty()) text += '\n';
    text += "## Draft Unknowns\n\n";
    for (const std::string& q : fresh) text += q + "\n";
  }

  // The folders are opened one by one without following a link, so a link swapped in after
  // the check above still cannot redirect the write.
  auto dir = fsutil::OpenBeneath(root, folders, /*create=*/true);
  if (!dir.ok()) {
    if (ErrnoOf(dir.error()) == ELOOP) {
      return Errorf("%s is a link; drafts go only to plain files in the project",
                    text::Join(folders, "/"));
    }
    return dir.error();
  }
  int fd = ::openat(dir->get(), name.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP) {
      return Errorf("%s is a link; drafts go only to plain files in the project",
                    text::Join(names, "/"));
    }
    return SysError(e, "open", path);
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return SysError(e, "write", path);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return SysError(errno, "close", path);
  return path;
}

}  // namespace vexa::exitconditions
