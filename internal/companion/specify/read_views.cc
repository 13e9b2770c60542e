// The read views over one loaded workspace.
#include "internal/companion/specify/read_views.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/listing.h"
#include "internal/companion/specify/patterns.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/ideas.h"
#include "internal/record/mocks.h"
#include "internal/records/findings.h"
#include "internal/records/grammar.h"
#include "internal/records/inputs.h"

namespace vexa::companion::specify {
namespace read_views_impl {

struct ViewPatterns {
  RE2 gatheredLine{R"(^\s*[-*]\s*\[?(S-\d+)\]?:?\s*(.*)$)", Patterns::Options()};
  RE2 exampleLine{R"(^\s*[-*]\s*\[(X-[A-Z]{2,4}-\d+)\]\s*(.*)$)", Patterns::Options()};
  RE2 probeCitation{R"(\.vexa/discovery/([A-Za-z0-9][A-Za-z0-9._-]*)\.json)", Patterns::Options()};
  RE2 citeMark{R"(\s*\[F-(?:[A-Z]{2,4}-)?\d+\])", Patterns::Options()};
  RE2 title{R"((?is)<title>(.*?)</title>)", Patterns::Options()};
};

const ViewPatterns& viewPatterns() {
  static const ViewPatterns p;
  return p;
}

// Whether `path` names something that exists and is not a folder.
bool presentFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool regularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string cell(const std::vector<std::string>& row, size_t i) {
  return i < row.size() ? row[i] : "";
}

std::string field(const records::Fields& f, std::string_view label) { return fieldValue(f, label); }

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::string joinEvidence(const FindingView& f) { return text::Join(f.evidence, "; "); }

const MockView* findMock(const DiscoveryData& d, const std::string& id) {
  for (const auto& m : d.project.mocks) {
    if (m->id == id) return m.get();
  }
  for (const TopicData& t : d.topics) {
    for (const auto& m : t.mocks) {
      if (m->id == id) return m.get();
    }
  }
  return nullptr;
}

std::string escapeRE(std::string_view s) { return RE2::QuoteMeta(Piece(s)); }

std::mutex& seamMu() {
  static std::mutex mu;
  return mu;
}

IdeaRecordSeam& seam() {
  static IdeaRecordSeam s;
  return s;
}

// The idea record itself: the mocks of the ideas still open, and the specs/<name>/spec.md an
// idea is bound to.
IdeaRecordSeam recordSeam() {
  IdeaRecordSeam s;
  s.ideasMocks = [](const std::string& root) {
    IdeasMocksResult out;
    auto listed = record::OpenMocks(root);
    if (!listed.ok()) {
      out.err = listed.error();
      return out;
    }
    for (const record::IdeaMocks& idea : listed->ideas) {
      IdeaMocks one;
      one.Idea = idea.idea;
      for (const record::Mock& m : idea.mocks) one.Mocks.push_back({m.screen, m.state});
      out.ideas.push_back(std::move(one));
    }
    for (const record::MocksUnread& u : listed->unread) out.unread.push_back(u.idea);
    return out;
  };
  s.readIdea = [](const std::string& root, const std::string& idea) -> Result<std::string> {
    VEXA_TRY(record::store::Idea read, record::ReadIdea(root, idea));
    return read.spec;
  };
  return s;
}

struct ExampleLine {
  std::string id;
  records::FieldList fl;
};

// The example lines of the topic's scan.md, in file order; none when it cannot be read.
std::vector<ExampleLine> exampleLines(const std::string& topicDir) {
  std::vector<ExampleLine> out;
  auto lines = records::readLines(topicDir + "/scan.md");
  if (!lines) return out;
  for (const std::string& line : *lines) {
    std::string id, rest;
    if (RE2::PartialMatch(Piece(line), viewPatterns().exampleLine, &id, &rest)) {
      out.push_back({id, records::splitFields(rest)});
    }
  }
  return out;
}

}  // namespace read_views_impl

// ---- The studied system.

std::optional<SystemView> readSystem(const DiscoveryData& d, const TopicData& t) {
  auto map = records::readLines(t.dir + "/system-map.md");
  auto behaviour = records::readLines(t.dir + "/behaviour.md");
  if (!map && !behaviour) return std::nullopt;
  const records::Lines mapLines = map.value_or(records::Lines{});
  const records::Lines behaviourLines = behaviour.value_or(records::Lines{});
  SystemView v;
  if (auto sec = records::sectionLines(mapLines, "system studied")) {
    for (const std::string& line : *sec) {
      std::string label, value;
      if (RE2::PartialMatch(Piece(line), patterns().conceptFact, &label, &value)) {
        v.studied.push_back({label, value});
      }
    }
  }
  if (auto sec = records::sectionLines(mapLines, "inventory")) {
    for (const auto& row : tableRows(*sec).rows) {
      v.inventory.push_back({read_views_impl::cell(row, 0), read_views_impl::cell(row, 1),
                             records::FindingRefs(read_views_impl::cell(row, 2))});
    }
  }
  if (auto sec = records::sectionLines(mapLines, "probes")) {
    for (const auto& row : tableRows(*sec).rows) {
      v.probes.push_back({read_views_impl::cell(row, 0), read_views_impl::cell(row, 1),
                          read_views_impl::cell(row, 2)});
    }
  }
  for (const std::string& id : t.findings) {
    auto it = d.findings.find(id);
    if (it == d.findings.end()) continue;
    const FindingView& f = it->second;
    if (f.file == "system-map.md" && read_views_impl::contains(f.sectionKey, "structure")) {
      v.structure.push_back(id);
    } else if (f.file == "system-map.md" &&
               read_views_impl::contains(f.sectionKey, "reachability")) {
      v.reachability.push_back(id);
    } else if (f.file == "system-map.md" && read_views_impl::contains(f.sectionKey, "coverage")) {
      v.coverage.push_back(id);
    } else if (f.file == "behaviour.md" &&
               read_views_impl::contains(f.sectionKey, "decisions to force")) {
      v.gaps.decisionsToForce.push_back(id);
    } else if (f.file == "behaviour.md" &&
               read_views_impl::contains(f.sectionKey, "behaviour findings")) {
      if (v.behaviour.empty() || v.behaviour.back().capability != f.group) {
        v.behaviour.push_back({f.group, {}});
      }
      v.behaviour.back().findings.push_back(id);
    }
  }
  if (auto sec = records::sectionLines(behaviourLines, "read but not run")) {
    for (const std::string& raw : *sec) {
      std::string line = records::Trim(raw);
      if (!line.starts_with("- ")) continue;
      std::string_view rest = std::string_view(line).substr(2);
      size_t colon = rest.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view before = rest.substr(0, colon);
      if (records::FindingRefs(before).size() != 1) continue;
      std::string after = records::Trim(rest.substr(colon + 1));
      if (after.starts_with("settle with")) {
        after = records::Trim(std::string_view(after).substr(11));
      }
      v.gaps.readNotRun.push_back({records::Trim(before), after});
    }
  }
  for (const auto& u : unknowns(mapLines)) v.gaps.unknowns.push_back(u);
  for (const auto& u : unknowns(behaviourLines)) v.gaps.unknowns.push_back(u);
  return v;
}

// ---- Market scan, steps, sources.

std::vector<std::string> evidenceIDs(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    std::string p = records::Trim(piece);
    if (!p.empty()) out.push_back(p);
    piece.clear();
  };
  for (char c : text) {
    if (c == ',' || c == ';') {
      flush();
    } else {
      piece += c;
    }
  }
  flush();
  return out;
}

ScanView scanOf(const TopicData& t) {
  ScanView v;
  for (const auto& [id, fl] : read_views_impl::exampleLines(t.dir)) {
    ScanExample x;
    x.id = id;
    x.name = fl.head;
    x.kind = read_views_impl::field(fl.fields, "kind");
    x.location = read_views_impl::field(fl.fields, "location");
    x.built = read_views_impl::field(fl.fields, "built");
    x.receivedWell = read_views_impl::field(fl.fields, "received-well");
    x.complaints = read_views_impl::field(fl.fields, "complaints");
    x.means = read_views_impl::field(fl.fields, "means");
    x.evidence = evidenceIDs(read_views_impl::field(fl.fields, "evidence"));
    v.examples.push_back(std::move(x));
  }
  records::StartRecord start =
      records::ReadStart(records::readLines(t.dir + "/topic.md").value_or(records::Lines{}));
  if (start.Scan == "skipped") {
    v.skippedBy = start.SkippedBy;
    v.skippedOn = start.SkippedOn;
  }
  return v;
}

std::vector<StepView> steps(const DiscoveryData& d, const TopicData& t) {
  auto usual = [&](std::string name, const char* file, int count) {
    StepView s{std::move(name), "not-run", count};
    if (read_views_impl::presentFile(t.dir + "/" + file)) {
      s.state = count > 0 ? "done" : "in-progress";
    }
    return s;
  };
  std::vector<StepView> out;
  int inputs = static_cast<int>(t.inputs.notes.size() + t.inputs.materials.size());
  out.push_back({"Inputs", inputs > 0 ? "done" : "not-run", inputs});

  int research = 0;
  for (const std::string& id : t.findings) {
    auto it = d.findings.find(id);
    if (it != d.findings.end() && it->second.file == "research.md") research++;
  }
  out.push_back(usual("Research", "research.md", research));

  auto landscape = readLandscape(t.dir + "/landscape.md");
  out.push_back(usual("Landscape", "landscape.md",
                      landscape ? static_cast<int>(landscape->options.size()) : 0));

  const int examples = static_cast<int>(read_views_impl::exampleLines(t.dir).size());
  StepView scan = usual("Market scan", "scan.md", examples);
  if (scan.state == "not-run") {
    records::StartRecord start =
        records::ReadStart(records::readLines(t.dir + "/topic.md").value_or(records::Lines{}));
    if (start.Scan == "skipped") scan.state = "skipped";
  }
  out.push_back(scan);

  int conceptCount = 0;
  for (const records::ConceptSet& set : records::ReadConceptSets(d.dir)) {
    if (!set.Topic.empty() && set.Topic == t.id) {
      conceptCount += static_cast<int>(set.Concepts.size());
    }
  }
  out.push_back(usual("Concepts", "concepts.md", conceptCount));

  auto system = readSystem(d, t);
  out.push_back(
      usual("System", "system-map.md", system ? static_cast<int>(system->inventory.size()) : 0));

  StepView mocks = usual("Mocks", "mocks/index.md", static_cast<int>(t.mocks.size()));
  int approved = 0;
  for (const auto& m : t.mocks) {
    if (m->approval == "approved") approved++;
  }
  if (mocks.state == "done" && approved < mocks.count) mocks.state = "in-progress";
  out.push_back(mocks);

  StepView confirm = usual("Confirm", "understanding.md", static_cast<int>(t.items.size()));
  int answered = 0;
  for (const UnderstandingView& item : t.items) {
    if (item.state == "agree" || item.state == "amend" || item.state == "disagree") answered++;
  }
  if (confirm.state == "done" && answered < confirm.count) confirm.state = "in-progress";
  out.push_back(confirm);
  return out;
}

std::vector<std::string> citedBy(const DiscoveryData& d, const TopicData& t, std::string_view id) {
  RE2 word("\\b" + read_views_impl::escapeRE(id) + "\\b", Patterns::Options());
  std::vector<std::string> out;
  for (const std::string& fid : t.findings) {
    auto it = d.findings.find(fid);
    if (it == d.findings.end()) continue;
    if (RE2::PartialMatch(read_views_impl::joinEvidence(it->second), word)) out.push_back(fid);
  }
  std::sort(out.begin(), out.end(),
            [](const std::string& a, const std::string& b) { return records::idLess(a, b); });
  return out;
}

std::string runDate(const std::string& root) {
  auto content = fsutil::ReadFile(root + "/.vexa/discovery/run.json");
  if (!content.ok()) return "";
  auto doc = nlohmann::json::parse(*content, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return "";
  auto it = doc.find("started_at");
  if (it == doc.end() || !it->is_string()) return "";
  const std::string& at = it->get_ref<const std::string&>();
  return at.size() >= 10 ? at.substr(0, 10) : "";
}

std::vector<SourceView> probeSources(const DiscoveryData& d, const TopicData& t) {
  std::map<std::string, std::vector<std::string>> names;
  for (const std::string& fid : t.findings) {
    auto it = d.findings.find(fid);
    if (it == d.findings.end()) continue;
    std::string evidence = read_views_impl::joinEvidence(it->second);
    re2::StringPiece in = Piece(evidence);
    std::string name;
    while (RE2::FindAndConsume(&in, read_views_impl::viewPatterns().probeCitation, &name)) {
      if (name == "run") continue;
      auto& ids = names[name];
      if (std::find(ids.begin(), ids.end(), fid) == ids.end()) ids.push_back(fid);
    }
  }
  std::vector<SourceView> out;
  if (names.empty()) return out;
  const std::string day = runDate(d.dir);
  for (auto& [name, ids] : names) {
    const std::string location = ".vexa/discovery/" + name + ".json";
    if (!read_views_impl::regularFile(d.dir + "/" + location)) continue;
    std::sort(ids.begin(), ids.end(),
              [](const std::string& a, const std::string& b) { return records::idLess(a, b); });
    SourceView s;
    s.id = s.name = name;
    s.origin = s.kind = "probe";
    s.location = location;
    s.date = day;
    s.status = "read";
    s.citedBy = ids;
    out.push_back(std::move(s));
  }
  return out;
}

namespace read_views_impl {

std::optional<SnapshotView> snapshotOf(const records::Fields& f) {
  auto it = f.find("snapshot");
  if (it == f.end()) return std::nullopt;
  SnapshotView s;
  if (text::EqualFold(records::Trim(it->second), "withheld")) {
    s.withheld = true;
    s.reason = read_views_impl::field(f, "reason");
    return s;
  }
  s.path = it->second;
  s.sha256 = read_views_impl::field(f, "sha256");
  s.taken = read_views_impl::field(f, "taken");
  return s;
}

}  // namespace read_views_impl

std::vector<SourceView> sourcesOf(const DiscoveryData& d, const TopicData& t) {
  std::vector<SourceView> out;
  if (auto lines = records::readLines(t.dir + "/materials.md")) {
    for (const std::string& line : *lines) {
      auto rec = records::ParseMaterialLine(line);
      if (!rec) continue;
      MaterialView m = materialView(d.dir, t.id, *rec);
      SourceView s;
      s.id = rec->ID;
      s.name = rec->Name;
      s.origin = "provided";
      s.kind = m.kind;
      s.location = m.location;
      s.by = m.by;
      s.date = m.date;
      s.status = m.state;
      s.snapshot = read_views_impl::snapshotOf(rec->Fields);
      s.fulfils = read_views_impl::field(rec->Fields, "fulfils");
      out.push_back(std::move(s));
    }
  }
  if (auto lines = records::readLines(t.dir + "/research.md")) {
    if (auto sec = records::sectionLines(*lines, "sources")) {
      for (const std::string& line : *sec) {
        std::string id, rest;
        if (!RE2::PartialMatch(Piece(line), read_views_impl::viewPatterns().gatheredLine, &id,
                               &rest)) {
          continue;
        }
        records::FieldList fl = records::splitFields(rest);
        SourceView s;
        s.id = id;
        s.name = fl.head;
        s.origin = "gathered";
        s.kind = read_views_impl::field(fl.fields, "kind");
        s.location = read_views_impl::field(fl.fields, "location");
        if (s.location.empty()) s.location = read_views_impl::field(fl.fields, "where");
        s.by = read_views_impl::field(fl.fields, "by");
        s.date = read_views_impl::field(fl.fields, "date");
        s.status = read_views_impl::field(fl.fields, "status");
        if (s.status.empty()) s.status = "read";
        s.snapshot = read_views_impl::snapshotOf(fl.fields);
        out.push_back(std::move(s));
      }
    }
  }
  for (const auto& [id, fl] : read_views_impl::exampleLines(t.dir)) {
    SourceView s;
    s.id = id;
    s.name = fl.head;
    s.origin = "scan";
    s.kind = read_views_impl::field(fl.fields, "kind");
    s.location = read_views_impl::field(fl.fields, "location");
    s.status = "read";
    out.push_back(std::move(s));
  }
  for (SourceView& s : probeSources(d, t)) out.push_back(std::move(s));
  for (const auto& m : t.mocks) {
    SourceView s;
    s.id = m->id;
    s.name = m->title;
    s.origin = "mock";
    s.kind = m->kind;
    s.location = m->file;
    s.by = m->by;
    s.date = m->date;
    s.status = "read";
    out.push_back(std::move(s));
  }
  if (auto lines = records::readLines(t.dir + "/notes.md")) {
    for (const std::string& line : *lines) {
      auto note = records::ParseNoteLine(line);
      if (!note) continue;
      SourceView s;
      s.id = note->ID;
      s.name = note->Text;
      s.origin = "note";
      s.kind = "note";
      s.by = read_views_impl::field(note->Fields, "by");
      s.date = read_views_impl::field(note->Fields, "date");
      s.status = "read";
      out.push_back(std::move(s));
    }
  }
  for (SourceView& s : out) {
    if (s.origin != "probe") s.citedBy = citedBy(d, t, s.id);
  }
  return out;
}

std::vector<WantedView> wantedOf(const TopicData& t) {
  std::vector<WantedView> out;
  auto lines = records::readLines(t.dir + "/materials.md");
  if (!lines) return out;
  std::map<std::string, std::string> fulfiller;
  for (const std::string& line : *lines) {
    auto rec = records::ParseMaterialLine(line);
    if (!rec) continue;
    std::string wish = read_views_impl::field(rec->Fields, "fulfils");
    if (!wish.empty()) fulfiller[wish] = rec->ID;
  }
  auto sec = records::sectionLines(*lines, "wanted");
  if (!sec) return out;
  for (const std::string& line : *sec) {
    auto rec = records::ParseWantedLine(line);
    if (!rec) continue;
    WantedView v;
    v.id = rec->ID;
    v.what = rec->What;
    v.kind = read_views_impl::field(rec->Fields, "kind");
    v.why = read_views_impl::field(rec->Fields, "why");
    v.settles = rec->Settles();
    v.from = read_views_impl::field(rec->Fields, "from");
    v.status = text::ToLowerUnicode(read_views_impl::field(rec->Fields, "status"));
    if (v.status.empty()) v.status = "wanted";
    v.date = read_views_impl::field(rec->Fields, "date");
    v.reason = read_views_impl::field(rec->Fields, "reason");
    v.declinedBy = read_views_impl::field(rec->Fields, "declined-by");
    v.declinedOn = read_views_impl::field(rec->Fields, "declined-on");
    auto it = fulfiller.find(rec->ID);
    if (it != fulfiller.end()) v.fulfilledBy = it->second;
    out.push_back(std::move(v));
  }
  return out;
}

SourcesView sourcesView(const DiscoveryData& d, const TopicData& t) {
  return SourcesView{sourcesOf(d, t), wantedOf(t), false};
}

// ---- Concepts and conflicts.

std::vector<const UnderstandingView*> conflictItems(const DiscoveryData& d,
                                                    const std::vector<std::string>& ids) {
  std::vector<const UnderstandingView*> out;
  auto named = [&](const std::string& s) {
    return std::find(ids.begin(), ids.end(), s) != ids.end();
  };
  auto walk = [&](const TopicData& t) {
    for (const UnderstandingView& item : t.items) {
      for (const std::string& entry : item.conflict) {
        size_t slash = entry.find('/');
        bool match = named(entry) || (slash != std::string::npos && named(entry.substr(slash + 1)));
        if (match) {
          out.push_back(&item);
          break;
        }
      }
    }
  };
  walk(d.project);
  for (const TopicData& t : d.topics) walk(t);
  return out;
}

ConceptsAnswer concepts(const DiscoveryData& d) {
  ConceptsAnswer a;
  std::vector<records::ConceptSet> sets = records::ReadConceptSets(d.dir);
  std::set<std::string> shared;
  for (const auto& set : sets) {
    for (const auto& ref : set.Shared) shared.insert(ref.ID);
  }
  for (const auto& set : sets) {
    for (const records::Concept& c : set.Concepts) {
      ConceptView v;
      v.id = c.ID;
      v.name = c.Name;
      v.topic = set.Topic;
      v.code = set.Code;
      v.origin = "topic";
      v.shared = shared.count(c.ID) > 0;
      v.confirmed = c.Confirmed;
      v.problems = c.Problems;
      if (set.Topic.empty()) {
        v.origin = "project";
        v.shared = true;
      }
      if (const TopicData* t = d.topic(set.Topic); t != nullptr && !set.Topic.empty()) {
        v.topicName = t->header.Title;
      }
      for (const records::ConceptFact& f : c.Facts) {
        v.facts.push_back({f.Label, f.Text});
        if (text::EqualFold(f.Label, "what it is")) v.meaning = f.Text;
        for (std::string& id : records::FindingRefs(f.Text)) v.findings.push_back(std::move(id));
      }
      for (const records::Finding& f : c.Findings) v.findings.push_back(f.ID);
      std::vector<std::string> distinct;
      for (const std::string& id : v.findings) {
        if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) {
          distinct.push_back(id);
        }
      }
      v.findings = std::move(distinct);
      v.visual = c.Visual;
      a.concepts.push_back(std::move(v));
    }
  }
  std::vector<std::string> order;
  std::map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < a.concepts.size(); i++) {
    std::string key = text::ToLowerUnicode(a.concepts[i].name);
    if (!groups.count(key)) order.push_back(key);
    groups[key].push_back(i);
  }
  for (const std::string& key : order) {
    const std::vector<size_t>& members = groups[key];
    std::set<std::string> topics;
    for (size_t i : members) topics.insert(a.concepts[i].topic);
    if (topics.size() < 2) continue;
    ConceptConflict c;
    c.name = a.concepts[members.front()].name;
    std::vector<std::string> ids;
    for (size_t i : members) {
      ConceptView& v = a.concepts[i];
      ids.push_back(v.id);
      c.concepts.push_back({v.topic, v.id, v.meaning});
      for (size_t j : members) {
        if (a.concepts[j].topic != v.topic) v.conflicts.push_back(a.concepts[j].id);
      }
    }
    std::sort(ids.begin(), ids.end());
    c.id = "conflict:" + text::Join(ids, ",");
    for (const UnderstandingView* item : conflictItems(d, ids)) {
      c.items.push_back({item->topic, item->id, text::ToLowerUnicode(item->response), item->state});
      if (item->state != "agree" && item->state != "amend") c.settled = false;
    }
    if (c.items.empty()) c.settled = false;
    a.conflicts.push_back(std::move(c));
  }
  return a;
}

// ---- Specs.

void SetIdeaRecord(IdeaRecordSeam s) {
  std::lock_guard<std::mutex> lock(read_views_impl::seamMu());
  read_views_impl::seam() = std::move(s);
}

SpecMockStates readSpecMockStates(const std::string& root) {
  IdeaRecordSeam s;
  {
    std::lock_guard<std::mutex> lock(read_views_impl::seamMu());
    s = read_views_impl::seam();
  }
  SpecMockStates out;
  IdeasMocksResult listed;
  if (!s.ideasMocks || !s.readIdea) s = read_views_impl::recordSeam();
  listed = s.ideasMocks(root);
  if (listed.err) {
    out.allDamaged = true;
    return out;
  }
  for (const std::string& idea : listed.unread) {
    auto spec = s.readIdea(root, idea);
    if (!spec.ok()) {
      out.allDamaged = true;
    } else if (!spec->empty()) {
      out.damaged.insert(*spec);
    }
  }
  for (const IdeaMocks& idea : listed.ideas) {
    auto spec = s.readIdea(root, idea.Idea);
    if (!spec.ok() || spec->empty()) continue;
    auto& screens = out.bySpec[*spec];
    for (const IdeaMocks::Mock& m : idea.Mocks) screens[m.Screen] = m.State;
  }
  return out;
}

std::string specName(const Spec& spec) {
  size_t colon = spec.Title.find(':');
  if (colon != std::string::npos &&
      text::ToLowerUnicode(spec.Title).starts_with("feature specification")) {
    return records::Trim(std::string_view(spec.Title).substr(colon + 1));
  }
  return spec.Title;
}

InRef specRef(const DiscoveryData& d, const std::string& specID) {
  InRef r{"spec", specID, ""};
  for (const SpecData& s : d.specs) {
    if (s.spec.ID == specID) r.name = specName(s.spec);
  }
  return r;
}

std::string findingTopic(const DiscoveryData& d, const std::string& findingID) {
  auto it = d.findings.find(findingID);
  if (it != d.findings.end()) return it->second.topic;
  std::vector<std::string> pieces = text::Split(findingID, "-");
  if (pieces.size() != 3) return "";
  const TopicData* t = d.topicByCode(pieces[1]);
  return t != nullptr ? t->id : "";
}

std::string countedOf(int count, std::string_view singular, std::string_view plural) {
  return Sprintf("%d %s", count, count == 1 ? singular : plural);
}

const SpecMockStates& SpecViews::states() {
  if (!states_) states_ = readSpecMockStates(d_.dir);
  return *states_;
}

namespace read_views_impl {

std::string headerField(const SpecData& s, const std::string& key) {
  auto it = s.header.find(key);
  return it == s.header.end() ? "" : it->second;
}

}  // namespace read_views_impl

std::vector<Gate> SpecViews::specGates(const SpecData& s) {
  std::vector<Gate> gates;
  const bool discovery = d_.hasDiscovery();
  if (discovery) {
    std::vector<std::string> problems;
    for (const records::SpecRequirement& r : s.reqs) {
      if (r.Cites.empty()) problems.push_back(r.ID + " cites no finding");
      for (const std::string& id : r.Cites) {
        auto it = d_.findings.find(id);
        if (it == d_.findings.end()) {
          problems.push_back(Sprintf("%s cites %s, which no finding defines", r.ID, id));
        } else if (it->second.malformed) {
          problems.push_back(Sprintf("%s cites %s (malformed)", r.ID, id));
        } else if (it->second.status != "confirmed") {
          problems.push_back(Sprintf("%s cites %s (%s)", r.ID, id, it->second.status));
        }
      }
    }
    const int n = static_cast<int>(s.reqs.size());
    std::string detail = !problems.empty() ? text::Join(problems, "; ")
                         : n == 0          ? "no functional requirement"
                                  : Sprintf("%d of %d requirements cite confirmed findings", n, n);
    gates.push_back({"cites-confirmed", "Spec requirements cite confirmed findings",
                     n > 0 && problems.empty(), detail, false, ""});
  }
  if (records::specMarked(s.specPath, records::SpecMark::kUserInterface)) {
    int pending = 0, changes = 0, notIndexed = 0, notProposed = 0, unreadable = 0, approved = 0;
    const SpecMockStates& st = states();
    const bool damaged = st.allDamaged || st.damaged.count(s.spec.ID) > 0;
    auto bySpec = st.bySpec.find(s.spec.ID);
    for (const std::string& screen : s.screens) {
      std::string state;
      if (bySpec != st.bySpec.end()) {
        auto it = bySpec->second.find(screen);
        if (it != bySpec->second.end()) state = it->second;
      }
      if (state == "waiting") {
        pending++;
      } else if (state == "accepted") {
        approved++;
      } else if (state == "sent-back") {
        changes++;
      } else if (damaged) {
        unreadable++;
      } else {
        notProposed++;
      }
    }
    std::set<std::string> topics;
    for (const std::string& id : s.mockIDs) {
      const MockView* m = read_views_impl::findMock(d_, id);
      if (m == nullptr) {
        notIndexed++;
        continue;
      }
      if (m->approval == "approved") {
        approved++;
      } else if (m->approval == "changes-requested") {
        changes++;
      } else {
        pending++;
      }
      topics.insert(m->topic);
    }
    std::vector<std::string> problems = d_.recordUnread;
    for (const std::string& topic : topics) {
      auto it = d_.recordMocks.find(topic);
      if (it == d_.recordMocks.end()) continue;
      for (const auto& rm : it->second) {
        if (rm.Screen.empty()) problems.push_back(rm.Held);
      }
    }
    const int total = static_cast<int>(s.mockIDs.size() + s.screens.size());
    std::string detail;
    if (total == 0) {
      detail = "the plan's Review Gates name no mock";
    } else {
      detail = Sprintf("%d of %d approved", approved, total);
      const std::pair<int, const char*> counters[] = {
          {pending, "pending"},
          {changes, "changes requested"},
          {notIndexed, "not in any mocks index"},
          {notProposed, "not proposed"},
          {unreadable, "in an idea's record that cannot be read"}};
      for (const auto& [n, label] : counters) {
        if (n > 0) detail += Sprintf("; %d %s", n, label);
      }
    }
    if (!problems.empty()) detail += (detail.empty() ? "" : "; ") + text::Join(problems, "; ");
    gates.push_back({"mocks-approved", "Mocks approved",
                     total > 0 && approved == total && problems.empty(), detail, false, ""});
  }
  if (records::specMarked(s.specPath, records::SpecMark::kModernization)) {
    std::string detail;
    int measured = 0;
    if (!s.plan) {
      detail = "no plan.md";
    } else {
      BaselineResult b = baseline(*s.plan);
      for (const BaselineRow& row : b.rows) {
        if (row.measured) measured++;
      }
      detail = b.found ? countedOf(measured, "measured value", "measured values") + " in plan.md"
                       : "plan.md has no baseline section";
    }
    gates.push_back({"baseline-recorded", "Baseline recorded", measured > 0, detail, false, ""});
  }
  if (s.plan && discovery) {
    records::ModelPlanCheck check = records::checkModelPlan(*s.plan);
    std::string detail =
        !check.problems.empty()
            ? text::Join(check.problems, "; ")
            : countedOf(check.ready, "phase has", "phases have") + " a model and an effort";
    gates.push_back(
        {"model-plan", "Plan carries a model plan", check.problems.empty(), detail, false, ""});
  }
  for (Gate& g : gates) {
    auto it = d_.history.find("spec:" + s.spec.ID + " " + g.id);
    if (it != d_.history.end() && it->second.met && !g.met) {
      g.reopened = true;
      g.was = it->second.at;
    }
  }
  return gates;
}

SpecSummary SpecViews::specSummary(const SpecData& s) {
  using read_views_impl::headerField;
  SpecSummary v;
  v.spec = s.spec;
  v.name = specName(s.spec);
  v.summary = headerField(s, "summary");
  v.status = text::ToLowerUnicode(headerField(s, "status"));
  v.owner = headerField(s, "owner");
  v.started = headerField(s, "created");
  v.areas = splitList(headerField(s, "areas"), ",");
  v.userInterface = records::specMarked(s.specPath, records::SpecMark::kUserInterface);
  v.modernization = records::specMarked(s.specPath, records::SpecMark::kModernization);
  v.requirements = static_cast<int>(s.reqs.size());
  v.gates = specGates(s);
  if (v.status == "shipped") {
    v.stageIndex = 5;
  } else if (s.tasks) {
    if (s.tasks->total > 0 && s.tasks->done == s.tasks->total) {
      v.stageIndex = 4;
    } else if (s.tasks->done > 0) {
      v.stageIndex = 3;
    } else {
      v.stageIndex = 2;
    }
  } else if (s.plan) {
    v.stageIndex = 1;
  }
  static constexpr const char* specStages[] = {"spec", "plan", "tasks", "build", "test", "ship"};
  v.stage = specStages[v.stageIndex];
  for (const records::SpecRequirement& r : s.reqs) {
    for (const std::string& id : r.Cites) {
      std::string topic = findingTopic(d_, id);
      if (!topic.empty() && std::find(v.topics.begin(), v.topics.end(), topic) == v.topics.end()) {
        v.topics.push_back(topic);
      }
    }
  }
  for (const std::string& id : s.mockIDs) {
    const MockView* m = read_views_impl::findMock(d_, id);
    if (m != nullptr && m->needsYou) v.needsYou++;
  }
  for (const Gate& g : v.gates) {
    if (g.reopened) v.needsYou++;
  }
  return v;
}

Result<SpecDetail> SpecViews::specDetail(const std::string& id) {
  const SpecData* found = nullptr;
  for (const SpecData& s : d_.specs) {
    if (s.spec.ID == id) found = &s;
  }
  if (found == nullptr) return httpError(404, Sprintf("no spec '%s'", id));
  const SpecData& s = *found;
  SpecDetail v;
  v.spec = specSummary(s);
  for (const records::SpecRequirement& r : s.reqs) {
    RequirementView rv;
    rv.id = r.ID;
    std::string text = r.Text;
    RE2::GlobalReplace(&text, read_views_impl::viewPatterns().citeMark, "");
    rv.text = records::Trim(text);
    for (const std::string& fid : r.Cites) {
      CiteView c;
      c.id = fid;
      auto it = d_.findings.find(fid);
      if (it != d_.findings.end()) {
        c.known = true;
        c.status = it->second.status;
        c.claim = it->second.claim;
      }
      c.topic = findingTopic(d_, fid);
      rv.cites.push_back(std::move(c));
    }
    v.requirements.push_back(std::move(rv));
  }
  for (const std::string& mid : s.mockIDs) {
    if (const MockView* m = read_views_impl::findMock(d_, mid)) v.mocks.push_back(*m);
  }
  if (s.plan) {
    v.plan = readPlan(*s.plan, s.tasks ? &*s.tasks : nullptr, "specs/" + s.spec.ID + "/plan.md");
  }
  v.tasks = s.tasks;
  return v;
}

// ---- Areas, map and needs-you.

AreasResult readAreas(const std::string& root) {
  AreasResult a;
  auto lines = records::readLines(root + "/discovery/areas.md");
  a.present = lines.has_value();
  if (!lines) return a;
  for (const std::string& raw : *lines) {
    std::string line = records::Trim(raw);
    if (!line.starts_with("- ")) continue;
    std::string_view rest = std::string_view(line).substr(2);
    size_t bar = rest.find('|');
    Area area{records::Trim(rest.substr(0, bar)),
              bar == std::string_view::npos ? "" : records::Trim(rest.substr(bar + 1))};
    if (area.name.empty()) continue;
    a.areas.push_back(std::move(area));
  }
  return a;
}

ProjectMap projectMap(const DiscoveryData& d) {
  ProjectMap m;
  std::set<std::string> seen;
  for (const Area& a : readAreas(d.dir).areas) {
    if (seen.insert(text::ToLowerUnicode(a.name)).second) m.areas.push_back({a.name, true});
  }
  auto addAreas = [&](const std::vector<std::string>& areas) {
    for (const std::string& a : areas) {
      if (a.empty()) continue;
      if (seen.insert(text::ToLowerUnicode(a)).second) m.areas.push_back({a, false});
    }
  };
  auto gateCounts = [](MapCard& c, const std::vector<Gate>& gates) {
    c.gatesSet = static_cast<int>(gates.size());
    for (const Gate& g : gates) {
      if (g.met) c.gatesMet++;
      if (g.reopened) c.reopened = true;
    }
  };
  for (const TopicData& t : d.topics) {
    TopicSummary s = summary(d, t);
    MapCard c;
    c.kind = "topic";
    c.lane = "discover";
    c.id = s.id;
    c.name = s.name;
    c.track = s.track;
    c.status = s.status;
    c.areas = s.areas;
    c.stage = s.stage;
    c.stageIndex = s.stageIndex;
    c.needsYou = s.counts.needsYou;
    c.wide = s.areas.empty();
    gateCounts(c, topicGates(d, t));
    addAreas(c.areas);
    m.cards.push_back(std::move(c));
  }
  SpecViews views(d);
  for (const SpecData& spec : d.specs) {
    SpecSummary s = views.specSummary(spec);
    MapCard c;
    c.kind = "spec";
    c.id = s.spec.ID;
    c.name = s.name;
    c.status = s.status;
    c.areas = s.areas;
    c.stage = s.stage;
    c.stageIndex = s.stageIndex;
    c.needsYou = s.needsYou;
    c.wide = s.areas.empty();
    c.lane = (s.status == "shipped" || s.status == "testing") ? "test-and-ship"
             : s.status == "building"                         ? "build"
                                                              : "specify";
    gateCounts(c, s.gates);
    addAreas(c.areas);
    m.cards.push_back(std::move(c));
  }
  return m;
}

NeedsYou needsYou(const DiscoveryData& d) {
  NeedsYou n;
  auto add = [&](NeedsYouItem item) {
    if (item.kind == "approval") n.counts.approval++;
    if (item.kind == "clarification") n.counts.clarification++;
    if (item.kind == "conflict") n.counts.conflict++;
    if (item.kind == "gate") n.counts.gate++;
    n.counts.total++;
    n.items.push_back(std::move(item));
  };
  auto inOf = [](const TopicData& t) {
    return t.id.empty() ? InRef{"project", "", ""} : InRef{"topic", t.id, t.header.Title};
  };
  std::vector<const TopicData*> all = {&d.project};
  for (const TopicData& t : d.topics) all.push_back(&t);
  for (const TopicData* t : all) {
    for (const UnderstandingView& item : t->items) {
      if (!item.needsYou || !item.conflict.empty()) continue;
      add({"clarification",
           item.id,
           inOf(*t),
           item.text,
           item.state,
           item.impact,
           "",
           {{t->id, item.id}}});
    }
  }
  for (const TopicData* t : all) {
    for (const auto& m : t->mocks) {
      if (!m->needsYou) continue;
      InRef in = m->specs.empty() ? inOf(*t) : specRef(d, m->specs.front());
      add({"approval", m->id, in, m->title, m->approval, "", "", {{t->id, m->id}}});
    }
  }
  for (const ConceptConflict& c : concepts(d).conflicts) {
    if (c.settled) continue;
    NeedsYouItem item{"conflict",
                      c.id,
                      {"project", "", ""},
                      c.name + " means different things in different topics",
                      "open",
                      "",
                      "",
                      {}};
    for (const ConflictItem& ci : c.items) item.refs.push_back({ci.topic, ci.item});
    add(std::move(item));
  }
  for (const TopicData& t : d.topics) {
    for (const Gate& g : topicGates(d, t)) {
      if (g.reopened) add({"gate", g.id, inOf(t), g.name, "reopened", "", g.was, {}});
    }
  }
  SpecViews views(d);
  for (const SpecData& s : d.specs) {
    for (const Gate& g : views.specGates(s)) {
      if (g.reopened) add({"gate", g.id, specRef(d, s.spec.ID), g.name, "reopened", "", g.was, {}});
    }
  }
  return n;
}

// ---- Story.

StoryPage storyPage(const std::string& path, std::string_view text) {
  StoryPage p;
  p.path = path;
  p.cites = records::FindingRefs(text);
  p.concepts = records::StoryFigures(text);
  std::string title;
  if (RE2::PartialMatch(Piece(text), read_views_impl::viewPatterns().title, &title)) {
    p.title = records::Trim(title);
  }
  return p;
}

Story story(const DiscoveryData& d) {
  Story s;
  auto pages = records::storyPages(d.dir);
  s.present = pages.has_value();
  const std::map<std::string, std::string> none;
  const auto& byPath = pages ? *pages : none;
  if (auto it = byPath.find("docs/story/index.html"); it != byPath.end()) {
    s.overview = storyPage(it->first, it->second);
  }
  std::map<std::string, int> conceptCounts;
  for (const records::ConceptSet& set : records::ReadConceptSets(d.dir)) {
    conceptCounts[set.Topic] += static_cast<int>(set.Concepts.size());
  }
  for (const TopicData& t : d.topics) {
    TopicSummary sum = summary(d, t);
    if (sum.areas.empty()) {
      s.essence.push_back(t.id);
      continue;
    }
    StoryChapter c;
    c.topic = t.id;
    c.name = sum.name;
    c.scope = sum.scope;
    c.status = sum.status;
    c.findings = sum.counts.findings;
    auto cc = conceptCounts.find(t.id);
    c.concepts = cc == conceptCounts.end() ? 0 : cc->second;
    const std::string key = "docs/story/" + t.id + "/index.html";
    if (auto it = byPath.find(key); it != byPath.end()) {
      c.written = true;
      c.page = storyPage(key, it->second);
    }
    s.chapters.push_back(std::move(c));
  }
  return s;
}

// ---- Topic detail.

Result<TopicDetail> topicDetail(const DiscoveryData& d, const std::string& id) {
  const TopicData* found = nullptr;
  auto it = d.byID.find(id);
  if (it != d.byID.end() && !id.empty()) found = &d.topics[it->second];
  if (found == nullptr) return httpError(404, Sprintf("no topic '%s'", id));
  const TopicData& t = *found;
  TopicDetail v;
  v.topic = summary(d, t);
  v.where = t.where;
  static constexpr const char* topicFileNames[] = {
      "research.md",  "landscape.md",     "concepts.md",   "system-map.md",
      "behaviour.md", "understanding.md", "mocks/index.md"};
  for (const char* name : topicFileNames) {
    v.files.push_back({name, read_views_impl::presentFile(t.dir + "/" + name)});
  }
  for (const std::string& fid : t.findings) {
    auto f = d.findings.find(fid);
    if (f != d.findings.end()) v.findings.push_back(f->second);
  }
  v.understanding = t.items;
  v.landscape = readLandscape(t.dir + "/landscape.md");
  v.system = readSystem(d, t);
  for (const auto& m : t.mocks) {
    if (m->specs.empty()) v.mocks.push_back(*m);
  }
  v.decisions = t.decided;
  v.gates = topicGates(d, t);
  for (const records::ConceptSet& set : records::ReadConceptSets(d.dir)) {
    if (set.Topic.empty() || set.Topic != t.id) continue;
    for (const records::Concept& c : set.Concepts) v.concepts.push_back(c.ID);
  }
  v.inputs = t.inputs;
  v.steps = steps(d, t);
  v.scan = scanOf(t);
  return v;
}

}  // namespace vexa::companion::specify
