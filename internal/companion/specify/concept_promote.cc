// Concept promotion: a topic's concept shared with the project through a pointer line.
#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/patterns.h"
#include "internal/companion/specify/read_views.h"
#include "internal/companion/specify/review_writes.h"
#include "internal/companion/specify/specs.h"
#include "internal/records/concepts.h"

namespace vexa::companion::specify {
namespace concept_promote_impl {

struct ConceptIDs {
  RE2 project{R"(^C-\d+$)", Patterns::Options()};
  RE2 topic{R"(^C-([A-Z]{2,4})-\d+$)", Patterns::Options()};
};

const ConceptIDs& conceptIDs() {
  static const ConceptIDs ids;
  return ids;
}

std::string lastElement(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace concept_promote_impl

Written promoteConcept(const std::string& root, const std::string& conceptID,
                       std::string_view body) {
  namespace impl = concept_promote_impl;
  Written out;
  auto run = [&]() -> Result<Value> {
    std::optional<std::string> byIn, dateIn;
    VEXA_CHECK(decodeBody(body, "{by, date}", {{"by", &byIn}, {"date", &dateIn}}));
    VEXA_TRY(auto who, answerer(byIn.value_or(""), dateIn.value_or("")));
    const auto& [by, date] = who;
    const impl::ConceptIDs& ids = impl::conceptIDs();
    if (RE2::FullMatch(Piece(conceptID), ids.project)) {
      return httpError(400, Sprintf("%s is a project concept; only a topic's concept is promoted",
                                    conceptID));
    }
    const Error undefined = httpError(404, Sprintf("no topic defines concept '%s'", conceptID));
    std::string code;
    if (!RE2::FullMatch(Piece(conceptID), ids.topic, &code)) return undefined;
    std::optional<std::string> topic;
    for (const records::ConceptSet& set : records::ReadConceptSets(root)) {
      if (set.Topic.empty()) {
        for (const records::ConceptRef& ref : set.Shared) {
          if (ref.ID == conceptID) {
            return httpError(409, Sprintf("%s is already shared", conceptID));
          }
        }
        continue;
      }
      if (topic) continue;
      for (const records::Concept& c : set.Concepts) {
        if (c.ID == conceptID) topic = set.Topic;
      }
    }
    if (!topic) return undefined;
    VEXA_TRY(textFile topicFile, topicRecordFile(root, *topic, {"concepts.md"}));
    const std::string projectPath = root + "/discovery/concepts.md";
    VEXA_CHECK(insideDiscovery(root, projectPath));
    const std::string pointer = Sprintf("- see: %s/%s | shared", code, conceptID);
    auto read = readTextFile(projectPath);
    textFile project;
    if (read.ok()) {
      project = std::move(read).value();
      project.addToSection("Shared", pointer);
    } else if (IsNotExist(read.error())) {
      std::string title(text::TrimSpace(titleOf(topicFile.path, "")));
      if (title.starts_with("Concepts:")) title = std::string(text::TrimSpace(title.substr(9)));
      if (title.empty()) title = impl::lastElement(root);
      project.path = projectPath;
      project.lines = {"# Concepts: " + title, "", "## Shared", "", pointer, ""};
    } else {
      return read.error();
    }
    project.root = root;
    topicFile.addToSection("Shared with the Project",
                           Sprintf("- %s: promoted on %s by %s", conceptID, date, by));
    // A file replaced on an earlier run of the edit stays reported once.
    auto wrote = [&](const textFile& f) {
      std::string path = rel(root, f.path);
      if (std::find(out.paths.begin(), out.paths.end(), path) == out.paths.end()) {
        out.paths.push_back(std::move(path));
      }
    };
    VEXA_CHECK(project.replaceFile());
    wrote(project);
    VEXA_CHECK(topicFile.replaceFile());
    wrote(topicFile);
    VEXA_TRY(DiscoveryData d, loadDiscovery(root));
    for (const ConceptView& v : concepts(d).concepts) {
      if (v.id != conceptID || v.topic != *topic) continue;
      json::Writer w;
      WriteJSON(w, v);
      VEXA_TRY(std::string text, w.Finish());
      return value(std::move(text));
    }
    return Errorf("%s was promoted but is not read back", conceptID);
  };
  out.answer = redoWhenChanged<Value>(run);
  return out;
}

}  // namespace vexa::companion::specify
