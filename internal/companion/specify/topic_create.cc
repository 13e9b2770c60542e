// Opening a topic: the start a person brings (materials, uploads, people, the scan and probe
// choices), checked before anything is written; then the topic folder made exclusively, its
// files written, the uploads moved in, and the topic read back.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/summary.h"
#include "internal/companion/specify/topic_writes.h"
#include "internal/companion/specify/views_json.h"
#include "internal/discovery/model/probe.h"
#include "internal/exitconditions/state.h"
#include "internal/fsutil/fsutil.h"
#include "internal/governance/probes.h"
#include "internal/record/store/files.h"
#include "internal/records/lines.h"
#include "internal/vexaproject/vexaproject.h"

namespace vexa::companion::specify {
namespace topic_create_impl {

// A member of the body by name, ignoring case; the last repeat wins.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& obj, std::string_view name) {
  const nlohmann::ordered_json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (text::EqualFold(it.key(), name)) found = &*it;
  }
  return found;
}

// A text member of an object; null and absent read as empty, another type is refused.
bool textMember(const nlohmann::ordered_json& obj, std::string_view name, std::string& out) {
  const auto* m = member(obj, name);
  if (!m || m->is_null()) return true;
  if (!m->is_string()) return false;
  out = m->get<std::string>();
  return true;
}

// The name `name` or, when it is taken, "<stem>-<n><ext>" for the first free n from 2.
std::string freeName(const std::string& name, const std::set<std::string>& taken) {
  if (!taken.count(name)) return name;
  std::string stem = name, ext;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.find_first_of("/\\", dot) == std::string::npos) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 2;; ++n) {
    std::string candidate = Sprintf("%s-%d%s", stem, n, ext);
    if (!taken.count(candidate)) return candidate;
  }
}

constexpr std::string_view kNoKindWhere = "Created; no discovery step has run yet.";
constexpr std::string_view kGoalPlaceholder = "Shape the idea in note N-CODE-1.";

bool reserved(std::string_view name) {
  static const char* const kWords[] = {"research", "landscape", "concepts",
                                       "system",   "confirm",   "mock"};
  for (const char* w : kWords) {
    if (name == w) return true;
  }
  return false;
}

bool topicName(std::string_view name) {
  if (name.empty() || name[0] == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool codeValue(std::string_view code) {
  return code.size() >= 2 && code.size() <= 4 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace topic_create_impl

const std::vector<topicKind>& topicKinds() {
  static const std::vector<topicKind> kinds = {
      {"new", "ideation",
       "Created from an idea for a new project; no discovery step has run yet."},
      {"extend", "ideation",
       "Created from an idea that extends the project; no discovery step has run yet."},
      {"rewrite", "modernization",
       "Created to rewrite a system that exists; no discovery step has run yet."},
  };
  return kinds;
}

Result<startInput> decodeStart(std::string_view body, std::string_view shape) {
  using topic_create_impl::member;
  using topic_create_impl::textMember;
  const Error refused = httpError(400, Sprintf("body must be %s", std::string(shape)));
  startInput out;
  std::optional<std::string> track, scan;
  VEXA_CHECK(decodeBody(body, shape,
                        {{"track", &track}, {"scan", &scan}, {"probes", nullptr, &out.probes}}));
  out.track = track.value_or("");
  out.scan = scan.value_or("");
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(body, nullptr, false);
  if (!doc.is_object()) return out;
  if (const auto* list = member(doc, "materials"); list && !list->is_null()) {
    if (!list->is_array()) return refused;
    for (const auto& item : *list) {
      if (!item.is_object()) return refused;
      startMaterial m;
      if (!textMember(item, "kind", m.input.Kind) || !textMember(item, "name", m.input.Name) ||
          !textMember(item, "location", m.input.Location) ||
          !textMember(item, "note", m.input.Note)) {
        return refused;
      }
      if (const auto* feeds = member(item, "feeds"); feeds && !feeds->is_null()) {
        if (!feeds->is_array()) return refused;
        for (const auto& f : *feeds) {
          if (!f.is_string()) return refused;
          m.input.Feeds.push_back(f.get<std::string>());
        }
      }
      if (const auto* up = member(item, "upload"); up && !up->is_null()) {
        if (!up->is_boolean()) return refused;
        m.upload = up->get<bool>();
      }
      out.materials.push_back(std::move(m));
    }
  }
  if (const auto* list = member(doc, "people"); list && !list->is_null()) {
    if (!list->is_array()) return refused;
    for (const auto& item : *list) {
      personInput p;
      if (!item.is_object() || !textMember(item, "name", p.name) ||
          !textMember(item, "knows", p.knows)) {
        return refused;
      }
      out.people.push_back(std::move(p));
    }
  }
  return out;
}

Result<startInput> checkStart(const Uploads& uploads, const std::string& root,
                              const startInput& start) {
  startInput out;
  out.track = start.track;
  out.scan = start.scan;
  out.probes = start.probes;
  std::set<std::string> stored;
  for (size_t i = 0; i < start.materials.size(); ++i) {
    const int64_t n = static_cast<int64_t>(i);
    materialInput in = start.materials[i].input;
    const bool upload = start.materials[i].upload;
    if (upload) {
      auto part = uploads.find(n);
      if (part == uploads.end()) {
        return httpError(
            400, Sprintf("materials[%d] is marked upload, but no file was sent as material-%d", n,
                         n));
      }
      if (text::ToLower(text::TrimSpace(in.Kind)) != "file") {
        return httpError(400, Sprintf("materials[%d] is marked upload, so its kind is file", n));
      }
      if (text::TrimSpace(in.Name).empty()) in.Name = part->second.filename;
      std::string name =
          topic_create_impl::freeName(storedName(part->second.filename), stored);
      stored.insert(name);
      in.Location = "materials/" + name;
    }
    VEXA_TRY(materialInput m,
             checkMaterial(upload, in.Kind, in.Name, in.Location, in.Note, in.Feeds, ""));
    out.materials.push_back({std::move(m), upload});
  }
  for (const auto& [n, part] : uploads) {
    if (n < 0 || n >= static_cast<int64_t>(out.materials.size()) ||
        !out.materials[static_cast<size_t>(n)].upload) {
      return httpError(400,
                       Sprintf("material-%d was sent, but materials[%d] is not marked upload", n, n));
    }
  }
  for (size_t i = 0; i < start.people.size(); ++i) {
    const int64_t k = static_cast<int64_t>(i) + 1;
    auto name = recordText("name", start.people[i].name);
    if (!name.ok()) return httpError(400, Sprintf("person %d: %s", k, name.error().message()));
    if (name->empty()) return httpError(400, Sprintf("person %d: name is required", k));
    auto knows = recordText("knows", start.people[i].knows);
    if (!knows.ok()) return httpError(400, Sprintf("person %d: %s", k, knows.error().message()));
    out.people.push_back({std::move(*name), std::move(*knows)});
  }
  if (!start.scan.empty() && start.scan != "yes" && start.scan != "no" &&
      start.scan != "skipped") {
    return httpError(400, "scan must be yes, no or skipped");
  }
  if (start.probes) {
    auto state = exitconditions::LoadState(root);
    if (!state.ok()) {
      return Errorf("the project's declared probes could not be read: %w", state.error());
    }
    governance::ProbeSet set = governance::Probes(root, state->DeclaredProbes());
    std::set<std::string> known;
    for (const auto& p : discovery::model::Catalogue(set.probes)) known.insert(p.name);
    for (const std::string& chosen : *start.probes) {
      if (known.count(chosen)) continue;
      if (!set.notices.empty()) {
        std::vector<std::string> problems;
        for (const Error& e : set.notices) problems.push_back(e.message());
        return httpError(400, Sprintf("probe %s is not in this project's probe catalogue: %s",
                                      chosen, text::Join(problems, "\n")));
      }
      return httpError(400, Sprintf("probe %s is not a built-in probe, a company probe or a "
                                    "probe this project declares",
                                    chosen));
    }
  }
  return out;
}

Result<std::vector<std::string>> storeUploads(const std::string& root, const std::string& topic,
                                              const std::vector<startMaterial>& materials,
                                              const Uploads& uploads) {
  std::vector<std::string> out;
  const std::string folder = root + "/discovery/" + topic;
  for (size_t i = 0; i < materials.size(); ++i) {
    auto part = uploads.find(static_cast<int64_t>(i));
    if (part == uploads.end()) continue;
    const std::string dest = folder + "/" + materials[i].input.Location;
    VEXA_CHECK(fsutil::MkdirAll(dest.substr(0, dest.rfind('/')), 0755));
    if (::chmod(part->second.path.c_str(), 0644) != 0) {
      return SysError(errno, "chmod", part->second.path);
    }
    // Never over a file that is there already.
    if (::renameat2(AT_FDCWD, part->second.path.c_str(), AT_FDCWD, dest.c_str(),
                    RENAME_NOREPLACE) != 0) {
      return SysError(errno, "rename", dest);
    }
    out.push_back(rel(root, dest));
  }
  return out;
}

std::optional<std::string> wantedID(std::string_view line) {
  auto w = records::ParseWantedLine(line);
  if (!w) return std::nullopt;
  return w->ID;
}

Result<void> appendPerson(textFile& f, const std::string& code, const std::string& name,
                          const std::string& why, const std::string& from,
                          const std::string& day) {
  records::Lines lines;
  for (const std::string& l : f.lines) lines.emplace_back(lineText(l));
  VEXA_TRY(int64_t n, nextNumber(lines, "W-" + code + "-", wantedID));
  const std::string id = Sprintf("W-%s-%d", code, n);
  const std::string line =
      Sprintf("- [%s] %s | kind: person | why: %s | settles: | from: %s | status: wanted | "
              "date: %s",
              id, name, why, from, day);
  auto back = records::ParseWantedLine(line);
  auto field = [&](const char* k) {
    auto it = back->Fields.find(k);
    return it == back->Fields.end() ? std::string() : it->second;
  };
  std::string status = back ? text::ToLower(field("status")) : "";
  if (!back || back->ID != id || back->What != name || field("kind") != "person" ||
      field("why") != why || field("from") != from ||
      (status != "wanted" && !status.empty()) || field("date") != day) {
    return httpError(400,
                     "the person would not read back as written; keep \": \" and field names out "
                     "of the name");
  }
  f.addToSection("Wanted", line);
  return Ok();
}

void setStartLine(textFile& f, const records::StartRecord& start) {
  const std::string line = records::StartLine(start);
  if (line.empty()) return;
  size_t end = f.lines.size();
  for (size_t i = 0; i < f.lines.size(); ++i) {
    if (text::TrimSpace(lineText(f.lines[i])).starts_with("## ")) {
      end = i;
      break;
    }
  }
  long last = -1;
  for (size_t i = 0; i < end; ++i) {
    std::string& element = f.lines[i];
    if (records::IsChoicesLine(lineText(element))) {
      element = line + (element.ends_with('\r') ? "\r" : "");
      return;
    }
    if (!text::TrimSpace(lineText(element)).empty()) last = static_cast<long>(i);
  }
  size_t at = last >= 0 ? static_cast<size_t>(last) + 1 : 1;
  f.insert(std::min(at, f.lines.size()), {line});
}

std::vector<std::string> codeCandidates(std::string_view name) {
  std::vector<std::string> out;
  std::string letters;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') letters.push_back(static_cast<char>(c - 'a' + 'A'));
  }
  for (size_t n = 2; n <= 4; ++n) {
    if (letters.size() >= n) out.push_back(letters.substr(0, n));
  }
  std::string initials;
  for (const std::string& part : text::Split(name, "-")) {
    if (!part.empty() && part[0] >= 'a' && part[0] <= 'z') {
      initials.push_back(static_cast<char>(part[0] - 'a' + 'A'));
    }
  }
  if (initials.size() >= 2 && initials.size() <= 4) out.push_back(initials);
  return out;
}

Written createTopic(const std::string& root, std::string_view body, const Uploads& uploads) {
  namespace impl = topic_create_impl;
  Written out;
  auto run = [&]() -> Result<Value> {
    const std::string_view shape =
        "{name, title, goal, track, scope, owner, code, started, idea, kind, project, by, "
        "materials}";
    std::optional<std::string> nameIn, titleIn, goalIn, scopeIn, ownerIn, codeIn, startedIn,
        ideaIn, kindIn, projectIn, byIn;
    VEXA_CHECK(decodeBody(body, shape,
                          {{"name", &nameIn},
                           {"title", &titleIn},
                           {"goal", &goalIn},
                           {"scope", &scopeIn},
                           {"owner", &ownerIn},
                           {"code", &codeIn},
                           {"started", &startedIn},
                           {"idea", &ideaIn},
                           {"kind", &kindIn},
                           {"project", &projectIn},
                           {"by", &byIn}}));
    VEXA_TRY(startInput start, decodeStart(body, shape));
    std::string name = nameIn.value_or(""), title = titleIn.value_or("");
    std::string goal = goalIn.value_or(""), scope = scopeIn.value_or("");
    std::string owner = ownerIn.value_or(""), code = codeIn.value_or("");
    const std::string started = startedIn.value_or(""), kind = kindIn.value_or("");
    const std::string project = projectIn.value_or("");

    std::string where(impl::kNoKindWhere);
    if (!kind.empty()) {
      const auto& kinds = topicKinds();
      auto k = std::find_if(kinds.begin(), kinds.end(),
                            [&](const topicKind& t) { return t.kind == kind; });
      if (k == kinds.end()) return httpError(400, "kind must be new, extend or rewrite");
      if (!start.track.empty() && start.track != k->track) {
        return httpError(400, Sprintf("a %s topic's track is %s", kind, std::string(k->track)));
      }
      start.track = k->track;
      where = k->where;
    }
    if (kind == "new" && !text::TrimSpace(project).empty()) {
      if (name.empty()) name = vexaproject::Slug(project);
      if (text::TrimSpace(title).empty()) title = project;
    }
    VEXA_TRY(std::string idea, recordText("idea", ideaIn.value_or("")));
    if (!impl::topicName(name) || impl::reserved(name)) {
      return httpError(400,
                       "name must be lower-case words joined by \"-\", and not research, "
                       "landscape, concepts, system, confirm or mock");
    }
    const bool placeholder = !idea.empty() && text::TrimSpace(goal).empty();
    if (placeholder) goal = impl::kGoalPlaceholder;
    for (auto [field, value] : {std::pair<const char*, std::string*>{"title", &title},
                                {"goal", &goal},
                                {"scope", &scope},
                                {"owner", &owner}}) {
      if (value->find_first_of("|*") != std::string::npos) {
        return httpError(400, Sprintf("%s may not contain \"|\" or \"*\"", field));
      }
      VEXA_TRY(*value, recordText(field, *value));
      if (value->empty()) return httpError(400, Sprintf("%s is required", field));
    }
    if (start.track != "ideation" && start.track != "modernization") {
      return httpError(400, "track must be ideation or modernization, or kind new, extend or rewrite");
    }
    VEXA_CHECK(checkDay("started", started));
    std::string writer = owner;
    if (!text::TrimSpace(byIn.value_or("")).empty()) {
      VEXA_TRY(auto who, answerer(*byIn, started));
      writer = who.first;
    }
    VEXA_TRY(startInput checked, checkStart(uploads, root, start));
    if (!code.empty() && !impl::codeValue(code)) {
      return httpError(400, "code must be two to four capital letters");
    }
    const std::string folder = root + "/discovery/" + name;
    VEXA_CHECK(insideDiscovery(root, folder));
    struct stat st {};
    const Error exists = httpError(409, Sprintf("discovery/%s already exists", name));
    if (::lstat(folder.c_str(), &st) == 0) return exists;
    VEXA_TRY(DiscoveryData before, loadDiscovery(root));
    auto used = [&](const std::string& c) {
      return std::any_of(before.topics.begin(), before.topics.end(), [&](const TopicData& t) {
        return text::EqualFold(t.header.Code, c);
      });
    };
    if (!code.empty()) {
      if (used(code)) return httpError(409, Sprintf("another topic uses the code %s", code));
    } else {
      for (const std::string& c : codeCandidates(name)) {
        if (!used(c)) {
          code = c;
          break;
        }
      }
      if (code.empty()) {
        return httpError(409,
                         Sprintf("every code drawn from '%s' is in use; send a code", name));
      }
    }
    if (placeholder) goal = Sprintf("Shape the idea in note N-%s-1.", code);

    const TopicCode tc{folder, title, code};
    std::optional<textFile> notes, materials;
    if (!idea.empty()) {
      VEXA_TRY(textFile f, inputFile(root, name, tc, "Notes"));
      VEXA_CHECK(appendNote(f, name, code, idea, writer, started));
      notes = std::move(f);
    }
    if (!checked.materials.empty() || !checked.people.empty()) {
      VEXA_TRY(textFile f, inputFile(root, name, tc, "Materials"));
      for (const startMaterial& m : checked.materials) {
        VEXA_CHECK(appendMaterial(f, folder, code, writer, started, m.input));
      }
      for (const personInput& p : checked.people) {
        VEXA_CHECK(appendPerson(f, code, p.name, p.knows, writer, started));
      }
      materials = std::move(f);
    }

    VEXA_CHECK(fsutil::MkdirAll(root + "/discovery", 0755));
    if (::mkdir(folder.c_str(), 0755) != 0) {
      if (errno == EEXIST) return exists;
      return SysError(errno, "mkdir", folder);
    }
    // From here on the folder is this call's: a failure takes it away again whole.
    auto failed = [&](const Error& err) -> Result<Value> {
      (void)record::store::removeTree(folder);
      out.paths.clear();
      return err;
    };
    textFile topicFile;
    topicFile.path = folder + "/topic.md";
    topicFile.root = root;
    topicFile.lines = {
        "# Topic: " + title,
        "",
        Sprintf("**Goal**: %s | **Track**: %s | **Code**: %s", goal, checked.track, code),
        Sprintf("**Scope**: %s | **Status**: active | **Owner**: %s | **Started**: %s", scope,
                owner, started),
        Sprintf("**Written by**: `/vexa:discover %s`", name),
        "",
        "## Where It Stands",
        "",
        where,
        "",
        "## Files",
        "",
        "## Related Topics *(required, or none)*",
        "",
        "none: no other topic is related yet",
        "",
    };
    records::StartRecord choices;
    choices.Scan = checked.scan;
    choices.SkippedBy = writer;
    choices.SkippedOn = started;
    choices.Probes = checked.probes;
    if (std::string line = records::StartLine(choices); !line.empty()) {
      topicFile.insert(4, {line});
    }
    for (const textFile* f : {&topicFile, notes ? &*notes : nullptr,
                              materials ? &*materials : nullptr}) {
      if (!f) continue;
      if (auto w = f->replaceFile(); !w.ok()) return failed(w.error());
      out.paths.push_back(rel(root, f->path));
    }
    auto moved = storeUploads(root, name, checked.materials, uploads);
    if (!moved.ok()) return failed(moved.error());
    out.paths.insert(out.paths.end(), moved->begin(), moved->end());

    VEXA_TRY(DiscoveryData after, loadDiscovery(root));
    const TopicData* t = after.topic(name);
    if (!t || t->id != name || t->header.Code != code || t->header.Title != title ||
        t->header.Goal != goal || t->header.Scope != scope || t->header.Owner != owner) {
      return Errorf("discovery/%s/topic.md was written but does not read back", name);
    }
    json::Writer w;
    WriteJSON(w, summary(after, *t));
    VEXA_TRY(std::string json, w.Finish());
    return created(std::move(json));
  };
  out.answer = run();
  return out;
}

}  // namespace vexa::companion::specify
