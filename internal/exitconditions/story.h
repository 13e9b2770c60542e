// The Story checks: a project's concepts (discovery[/<topic>]/concepts.md, each concept a level
// three section with its findings and one fenced visual block) against the HTML pages of its
// Story under docs/story/, which draw the concepts as figures and cite findings by identifier.
// Two auditors rest on these readers: every confirmed concept of a settled topic has a valid
// visual block and is drawn as that kind on its topic's pages, and every finding a page cites
// is defined once, well formed and confirmed. Nothing here writes or fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/exitconditions/auditors.h"
#include "internal/records/concepts.h"
#include "internal/records/lines.h"

namespace vexa::exitconditions {

// What a topic's header says; empty fields when it says nothing.
struct TopicHeaderFields {
  std::string scope;
  std::string status;  // lower-cased first word
  std::string code;    // first word
};
// The header fields of the lines before the first level two heading.
TopicHeaderFields readTopicHeader(const records::Lines& lines);

// One folder of the discovery workspace that holds a concepts.md.
struct storyTopic {
  std::string Name;  // empty for the project level
  std::string Code;
  std::string Scope;
  std::string Status;
  std::vector<records::Concept> Concepts;
  std::vector<records::ConceptRef> Refs;  // the project level only

  bool projectScoped() const;
  std::string pagePrefix() const;
  std::string label() const;
  // Whether the page (a path below the project, "/" separated) belongs to the topic.
  bool onPage(const std::string& page) const;
};

// The project level first, then every topic folder in name order.
std::vector<storyTopic> loadStoryTopics(const std::string& root);
// The concepts of a concepts.md; a fenced block outside a concept is passed over whole.
std::vector<records::Concept> parseConcepts(const records::Lines& lines);

// Empty when both Story auditors apply to the project, else why not.
std::string storyApplies(const std::string& root);

AuditAnswer auditStoryConceptsVisual(const std::string& root);
AuditAnswer auditStoryCitesConfirmed(const std::string& root);

}  // namespace vexa::exitconditions
