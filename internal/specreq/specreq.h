// The requirement items of a specification document. A requirement is a bullet that begins
// with a bold identifier (FR-, SC- or XR- and digits), may carry a note in parentheses, and may
// run on over the plain lines under it. The readers take the document's lines (without line
// ends) and never fail: a line that is no requirement bullet is simply not one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vexa::specreq {

// A functional requirement (FR-) or success criterion (SC-).
struct Rule {
  std::string ID;          // as written, leading zeros kept
  std::string Annotation;  // inside the parentheses, untrimmed; empty without them
  std::string Text;        // after the colon, with the continuation lines, trimmed
  std::string Item;        // the whole item as one line (ItemText)
  int Line = 0;            // the bullet's line, counted from 1
};

// An experience requirement (XR-): the rule of the experience standard it applies sits in the
// parentheses.
struct ExperienceRequirement {
  std::string ID;
  std::string Rule;  // trimmed; empty without parentheses
  std::string Text;
  int Line = 0;
};

// The item that starts at lines[index] as one line: that line without trailing blanks, tabs and
// CRs, then, when it starts a bullet, every following line up to the first blank line, bullet,
// heading or table row, each trimmed and joined by one blank. `index` must name a line.
std::string ItemText(const std::vector<std::string>& lines, std::size_t index);

// The rule whose bullet is lines[index], if that line is one.
std::optional<Rule> RuleAt(const std::vector<std::string>& lines, std::size_t index);

// Every rule of the document, in line order.
std::vector<Rule> Rules(const std::vector<std::string>& lines);

// Every experience requirement of the document, in line order.
std::vector<ExperienceRequirement> Experience(const std::vector<std::string>& lines);

}  // namespace vexa::specreq
