// The workspace loader.
#include "internal/companion/specify/discovery.h"

#include <sys/stat.h>

#include <algorithm>

#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/listing.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/findings.h"

namespace vexa::companion::specify {
namespace {

// A gate history line longer than this is passed over.
constexpr size_t kMaxGateLine = 64 * 1024;

// The entries of `dir`; an unreadable folder lists nothing.
std::vector<FolderEntry> walkEntries(const std::string& dir) {
  auto listed = listFolder(dir);
  return listed.ok() ? std::move(listed).value() : std::vector<FolderEntry>{};
}

// The Markdown files below the discovery folder, as paths relative to it. A topic's attached
// files (discovery/<folder>/materials/) are never searched.
void collectMarkdown(const std::string& root, const std::string& rel, int depth, std::vector<std::string>& out) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  for (const FolderEntry& e : walkEntries(dir)) {
    const std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.folder) {
      if (depth == 1 && e.name == "materials") continue;
      collectMarkdown(root, childRel, depth + 1, out);
    } else if (markdownName(e.name)) {
      out.push_back(childRel);
    }
  }
}

std::string cleanSection(std::string_view rest) {
  std::string_view t = text::TrimSpace(rest);
  constexpr std::string_view kRequired = "*(required)*";
  if (t.size() >= kRequired.size() && t.substr(t.size() - kRequired.size()) == kRequired) {
    t.remove_suffix(kRequired.size());
  }
  return cleanHeading(text::TrimSpace(t));
}

void readFindings(DiscoveryData& d, const std::string& discoveryDir) {
  std::vector<std::string> files;
  collectMarkdown(discoveryDir, "", 0, files);
  std::sort(files.begin(), files.end());
  for (const std::string& rel : files) {
    TopicData* owner = &d.project;
    std::string file = rel;
    const size_t slash = rel.find('/');
    if (slash != std::string::npos) {
      auto it = d.byID.find(rel.substr(0, slash));
      if (it != d.byID.end()) {
        owner = &d.topics[it->second];
        file = rel.substr(slash + 1);
      }
    }
    auto lines = records::readLines(discoveryDir + "/" + rel);
    if (!lines) continue;
    std::string section, group;
    for (const std::string& line : *lines) {
      std::string_view t = text::TrimSpace(line);
      if (t.substr(0, 3) == "## ") {
        section = cleanSection(t.substr(3));
        group.clear();
        continue;
      }
      if (t.substr(0, 4) == "### ") {
        group = cleanHeading(t.substr(4));
        continue;
      }
      auto finding = records::parseFindingLine(line);
      if (!finding) continue;
      auto known = d.findings.find(finding->ID);
      if (known != d.findings.end()) {
        known->second.duplicate = true;
        continue;
      }
      FindingView v;
      v.id = finding->ID;
      v.topic = owner->id;
      v.claim = finding->Claim;
      v.evidence = splitList(finding->Evidence, ";");
      v.status = finding->Status;
      v.rung = finding->Rung;
      v.file = file;
      v.section = section;
      v.group = group;
      v.malformed = finding->Malformed;
      v.sectionKey = text::ToLowerUnicode(section);
      owner->findings.push_back(v.id);
      d.findings.emplace(v.id, std::move(v));
    }
  }
  auto sortIDs = [](TopicData& t) {
    std::stable_sort(t.findings.begin(), t.findings.end(),
                     [](const std::string& a, const std::string& b) { return records::idLess(a, b); });
  };
  sortIDs(d.project);
  for (TopicData& t : d.topics) sortIDs(t);
}

void readTopicViews(const std::string& dir, TopicData& t) {
  t.items = readUnderstanding(t.id, t.dir);
  for (MockView& m : readMocks(dir, t.id, t.dir)) t.mocks.push_back(std::make_shared<MockView>(std::move(m)));
  t.decided = readRaisedDecisions(dir, t.id, t.dir);
}

void readRecordMocks(DiscoveryData& d) {
  bool anyMock = false;
  for (const TopicData& t : d.topics) anyMock = anyMock || !t.mocks.empty();
  if (!anyMock) return;
  exitconditions::TopicMocksResult got = exitconditions::TopicMocks(d.dir);
  if (got.err) got.unread.push_back("the idea record cannot be read: " + got.err->message());
  d.recordMocks = std::move(got.byTopic);
  d.recordUnread = std::move(got.unread);
  for (TopicData& t : d.topics) {
    auto entry = d.recordMocks.find(t.id);
    if (entry == d.recordMocks.end()) continue;
    std::string state = "approved";
    bool screenless = false;
    for (const exitconditions::RecordMock& m : entry->second) {
      if (m.SentBack) {
        state = "changes-requested";
      } else if (!m.Held.empty() && state == "approved") {
        state = "pending";
      }
      if (m.Screen.empty()) screenless = true;
    }
    for (const auto& mock : t.mocks) {
      mock->approval = state;
      mock->by.clear();
      mock->date.clear();
      mock->needsYou = state == "pending" && !screenless;
    }
  }
}

void citeMaterials(DiscoveryData& d) {
  std::map<std::string, std::vector<std::string>> citing;
  for (const auto& [id, finding] : d.findings) {
    for (const std::string& material : records::MaterialRefs(text::Join(finding.evidence, "; "))) {
      citing[material].push_back(id);
    }
  }
  for (TopicData& t : d.topics) {
    for (MaterialView& m : t.inputs.materials) {
      auto it = citing.find(m.id);
      if (it == citing.end() || it->second.empty()) continue;
      std::vector<std::string> ids = it->second;
      std::stable_sort(ids.begin(), ids.end(),
                       [](const std::string& a, const std::string& b) { return records::idLess(a, b); });
      m.citedBy = std::move(ids);
    }
  }
}

// A gate history line as a record, when it decodes as one.
std::optional<GateRecord> gateRecordOf(std::string_view line) {
  auto parsed = json::Parse(line);
  if (!parsed.ok() || !parsed.value().is_object()) {
    // A JSON null decodes as an empty record, which has no key either.
    return std::nullopt;
  }
  const auto& v = parsed.value();
  GateRecord r;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const auto& value = it.value();
    if (value.is_null()) continue;
    // Member names match in any letter case, as the file's other readers match them.
    const std::string key = text::ToLower(it.key());
    if (key == "in" || key == "gate" || key == "at") {
      if (!value.is_string()) return std::nullopt;
      (key == "in" ? r.in : key == "gate" ? r.gate : r.at) = value.get<std::string>();
    } else if (key == "met") {
      if (!value.is_boolean()) return std::nullopt;
      r.met = value.get<bool>();
    }
  }
  if (r.in.empty() || r.gate.empty()) return std::nullopt;
  return r;
}

}  // namespace

const TopicData* DiscoveryData::topic(std::string_view id) const {
  auto it = byID.find(std::string(id));
  return it == byID.end() ? nullptr : &topics[it->second];
}

const TopicData* DiscoveryData::topicByCode(std::string_view code) const {
  auto it = byCode.find(std::string(code));
  return it == byCode.end() ? nullptr : &topics[it->second];
}

bool DiscoveryData::hasDiscovery() const { return fsutil::IsDir(dir + "/discovery"); }

TopicStage DiscoveryData::topicStage(const TopicData& t) const {
  if (t.header.Status == "settled") return {topicStages[5], 5};
  static const std::vector<std::vector<const char*>> groups = {
      {"research.md"}, {"landscape.md"}, {"concepts.md"}, {"system-map.md", "behaviour.md"}, {"understanding.md"}};
  int index = 0;
  for (size_t i = 0; i < groups.size(); i++) {
    for (const char* name : groups[i]) {
      struct stat st {};
      const std::string path = t.dir + "/" + name;
      if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) index = static_cast<int>(i);
    }
  }
  return {topicStages[index], index};
}

std::map<std::string, GateRecord> readGateHistory(const std::string& dir) {
  std::map<std::string, GateRecord> out;
  auto content = fsutil::ReadFile(dir + "/" + std::string(gateHistoryPath));
  if (!content.ok()) return out;
  std::string_view rest = content.value();
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An over-long line is passed over and reading goes on, so one damaged record never hides
    // the records after it.
    if (line.size() > kMaxGateLine) continue;
    auto record = gateRecordOf(line);
    if (!record) continue;
    std::string key = record->in + " " + record->gate;
    out[key] = std::move(*record);
  }
  return out;
}

Result<DiscoveryData> loadDiscovery(const std::string& dir) {
  VEXA_TRY(std::vector<Spec> listed, specEntries(dir));

  DiscoveryData d;
  d.dir = dir;
  const std::string discoveryDir = dir + "/discovery";
  d.project.dir = discoveryDir;

  for (const FolderEntry& e : walkEntries(discoveryDir)) {
    if (!e.folder) continue;
    const std::string topicDir = discoveryDir + "/" + e.name;
    auto lines = records::readLines(topicDir + "/topic.md");
    if (!lines) continue;
    TopicData t;
    t.id = e.name;
    t.dir = topicDir;
    t.header = records::readTopicHeader(*lines);
    if (t.header.Title.empty()) t.header.Title = e.name;
    t.header.Status = text::ToLowerUnicode(t.header.Status);
    if (auto where = records::sectionLines(*lines, "where it stands")) t.where = joinText(*where);
    d.byID[t.id] = d.topics.size();
    if (!t.header.Code.empty()) d.byCode[t.header.Code] = d.topics.size();
    d.topics.push_back(std::move(t));
  }

  readFindings(d, discoveryDir);
  for (TopicData& t : d.topics) t.inputs = readInputs(dir, t.id, t.dir);
  readTopicViews(dir, d.project);
  for (TopicData& t : d.topics) readTopicViews(dir, t);

  d.specs = readSpecs(dir, listed);
  for (const SpecData& spec : d.specs) {
    for (const records::SpecRequirement& req : spec.reqs) {
      for (const std::string& id : req.Cites) {
        auto it = d.findings.find(id);
        if (it != d.findings.end()) it->second.citedBy.push_back(Citation{spec.spec.ID, req.ID});
      }
    }
  }
  for (const SpecData& spec : d.specs) {
    for (const std::string& id : spec.mockIDs) {
      std::shared_ptr<MockView> found;
      auto search = [&](const TopicData& t) {
        for (const auto& m : t.mocks) {
          if (!found && m->id == id) found = m;
        }
      };
      search(d.project);
      for (const TopicData& t : d.topics) search(t);
      if (found) found->specs.push_back(spec.spec.ID);
    }
  }
  readRecordMocks(d);
  citeMaterials(d);
  d.history = readGateHistory(dir);
  return d;
}

}  // namespace vexa::companion::specify
