// Concept sets, their visual blocks, and the concept figures of the generated project story.
//
// Each discovery topic names the concepts of its domain in its concepts.md; the project keeps a
// project-level discovery/concepts.md that may point to concepts shared across topics. A concept
// opens with a level 3 heading "### C-PAY-1: Refund" and carries "- **Label**: text" facts,
// finding lines and at most one small diagram: a ```visual fenced block of "key: value" lines
// tested against a fixed table of diagram kinds. Problems are texts on the concept; nothing is
// rejected.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/records/findings.h"
#include "internal/records/lines.h"

namespace vexa::records {

struct ConceptFact {
  std::string Label;
  std::string Text;
};

// A pointer from the project-level set to a concept of a topic: "- see: PAY/C-PAY-1".
struct ConceptRef {
  std::string Code;
  std::string ID;
};

struct VisualLine {
  std::string Key;  // lower case
  std::string Value;
  std::string Field;  // the text after a "|", empty when there is none
};

struct Visual {
  std::string Kind;  // lower case
  std::string Title;
  std::vector<VisualLine> Lines;
};

struct Concept {
  std::string ID;
  std::string Name;
  std::vector<ConceptFact> Facts;
  std::vector<Finding> Findings;
  std::optional<records::Visual> Visual;  // none when the concept has no visual block
  std::vector<std::string> Problems;
  // At least one finding, and every finding well formed and confirmed.
  bool Confirmed = false;
};

struct ConceptSet {
  std::string Topic;  // the topic folder; empty for the project-level set
  std::string Code;   // empty for the project-level set
  std::string Scope;
  std::string Status;
  std::vector<Concept> Concepts;
  std::vector<ConceptRef> Shared;  // the project-level set only
};

// Every concept set of the project under `root`: the project level (discovery/concepts.md)
// first, then each topic folder of discovery/ in byte order of its name. A folder without a
// readable concepts.md gives no set; links to folders are not followed.
std::vector<ConceptSet> ReadConceptSets(const std::string& root);

// The concepts of a concepts file in file order, each with its problems.
std::vector<Concept> parseConcepts(const Lines& lines);

// The shared-concept pointers of a concepts file, in file order.
std::vector<ConceptRef> parseConceptRefs(const Lines& lines);

// A visual block read from the lines between its fences, with its problems in a fixed order.
struct ParsedVisual {
  records::Visual visual;
  std::vector<std::string> problems;
};
ParsedVisual parseVisual(const Lines& lines);

// The problems of a state visual's moves: malformed moves, moves to unknown states, and more
// than one move that does not go to the next state.
std::vector<std::string> checkMoves(const records::Visual& visual);

// The count text of the visual problems: "exactly 1", "2 to 4".
std::string countRange(int min, int max);

// The pages of the generated story under docs/story, by their path relative to `root` with "/"
// separators, each with its HTML comments removed. nullopt when docs/story is not a folder.
std::optional<std::map<std::string, std::string>> storyPages(const std::string& root);

// The distinct concept IDs of the figures in one story page, in order of first appearance.
std::vector<std::string> StoryFigures(std::string_view html);

}  // namespace vexa::records
