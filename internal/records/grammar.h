// The compiled patterns of the record grammar, for the library's own files only (it brings in
// RE2). They are built once, at first use, and only read afterwards, so every reader may run on
// any number of threads.
//
// Every pattern is compiled in Latin-1 mode: each byte is one character. The patterns only name
// ASCII, so valid UTF-8 passes through the captures unchanged, while a line holding a byte of
// broken UTF-8 still matches as the record it is instead of silently dropping out of the views.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace vexa::records {

struct Grammar {
  // The memory one compiled pattern may use, its matcher caches included.
  static constexpr int64_t kMaxMemPerPattern = 1 << 20;
  static RE2::Options Options();

  // Lines, sections, tables and the topic header.
  RE2 heading{R"(^\s*#{2,4}\s+(.*?)\s*$)", Options()};
  RE2 anyHeading{R"(^\s*#{1,6}\s)", Options()};
  RE2 tableRow{R"(^\s*\|(.+)\|\s*$)", Options()};
  RE2 phaseHeading{R"((?i)^\s*#{2,4}\s+phase\s+([A-Za-z0-9]+))", Options()};
  RE2 goalField{R"((?i)\*\*Goal\*\*\s*:\s*([^|*]+))", Options()};
  RE2 trackField{R"((?i)\*\*Track\*\*\s*:\s*([^|*]+))", Options()};
  RE2 codeField{R"((?i)\*\*Code\*\*\s*:\s*([^|*]+))", Options()};
  RE2 scopeField{R"((?i)\*\*Scope\*\*\s*:\s*([^|*]+))", Options()};
  RE2 statusField{R"((?i)\*\*Status\*\*\s*:\s*([^|*]+))", Options()};
  RE2 ownerField{R"((?i)\*\*Owner\*\*\s*:\s*([^|*]+))", Options()};
  RE2 startedField{R"((?i)\*\*Started\*\*\s*:\s*([^|*]+))", Options()};
  RE2 modernization{R"((?i)^\s*\*\*Modernization\*\*\s*:\s*(\S+)\s*$)", Options()};
  RE2 userInterface{R"((?i)^\s*\*\*User Interface\*\*\s*:\s*(\S+)\s*$)", Options()};

  // Findings and understanding items.
  RE2 findingLine{R"(^\s*[-*]\s*\[(F-(?:[A-Z]{2,4}-)?\d+)\]\s*(.*)$)", Options()};
  RE2 findingRef{R"(\bF-(?:[A-Z]{2,4}-)?\d+\b)", Options()};
  RE2 understand{R"(^[-*]\s*\[(U-(?:[A-Z]{2,4}-)?\d+)\]\s*(.*)$)", Options()};
  RE2 threadAI{R"((?i)^\s+[-*]\s*v(\d+)\s*\(AI\))", Options()};
  RE2 threadNote{R"((?i)^\s+[-*]\s*comment\s*\()", Options()};
  RE2 threadCommentDated{
      R"((?i)^\s+[-*]\s*comment\s*\((.*?),\s*(\d{4}-\d{2}-\d{2})\)\s*:?\s*(.*)$)", Options()};
  RE2 threadComment{R"((?i)^\s+[-*]\s*comment\s*\(([^,)]*)(?:,\s*([^)]*))?\)\s*:?\s*(.*)$)",
                    Options()};
  RE2 threadAnswerDated{
      R"((?i)^\s+[-*]\s*answer\s*\((.*?),\s*(\d{4}-\d{2}-\d{2})\)\s*:?\s*(.*)$)", Options()};
  RE2 threadAnswer{R"((?i)^\s+[-*]\s*answer\s*\(([^,)]*)(?:,\s*([^)]*))?\)\s*:?\s*(.*)$)",
                   Options()};
  RE2 threadPart{R"(^\s+[-*]\s*([^:]+?)\s*:\s*(.*)$)", Options()};

  // Concepts, visual blocks and story figures.
  RE2 conceptHeading{R"(^\s*###\s+(C-(?:[A-Z]{2,4}-)?\d+)\s*:\s*(.*?)\s*$)", Options()};
  RE2 conceptFact{R"(^\s*[-*]\s*\*\*(.+?)\*\*\s*:\s*(.*?)\s*$)", Options()};
  RE2 fenceVisual{R"(^\s*```\s*visual\s*$)", Options()};
  RE2 fenceClose{R"(^\s*```\s*$)", Options()};
  RE2 move{R"(^(.+?)\s*->\s*(.+)$)", Options()};
  RE2 conceptRef{R"(^\s*[-*]\s*see:\s*([A-Za-z]+)/(\S+?)\s*(?:\||$))", Options()};
  RE2 htmlComment{R"((?s)<!--.*?-->)", Options()};
  RE2 storyFigure{R"re(data-concept="(C-(?:[A-Z]{2,4}-)?\d+)"\s+data-kind="([a-z]+)")re",
                  Options()};

  // Note, material, mock, wish and start lines.
  RE2 noteLine{R"(^\s*[-*]\s*\[(N-[A-Z]{2,4}-\d+)\]\s*(.*)$)", Options()};
  RE2 materialLine{R"(^\s*[-*]\s*\[(S-[A-Z]{2,4}-\d+)\]\s*(.*)$)", Options()};
  RE2 mockLine{R"(^\s*[-*]\s*\[(M-(?:[A-Z]{2,4}-)?\d+)\]\s*(.*)$)", Options()};
  RE2 wantedLine{R"(^\s*[-*]\s*\[(W-[A-Z]{2,4}-\d+)\]\s*(.*)$)", Options()};
  RE2 materialRef{R"(\bS-[A-Z]{2,4}-\d+\b)", Options()};
  RE2 envName{R"(^[A-Za-z_][A-Za-z0-9_]*$)", Options()};

  // Task boxes of a tasks file.
  RE2 taskBox{R"(^\s*(?:[-*+]|\d+[.)])\s+\[([ xX])\])", Options()};
};

const Grammar& grammar();

inline re2::StringPiece Piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// The small text steps every reader takes: trimming Unicode white space, and trimming then
// lower-casing (simple mapping), which is how labels, keys and steering words are compared.
inline std::string Trim(std::string_view s) { return std::string(text::TrimSpace(s)); }
inline std::string TrimLower(std::string_view s) { return text::ToLowerUnicode(text::TrimSpace(s)); }

// Group 1 of every match, each distinct value once, in order of first appearance: the record
// IDs a text refers to.
std::vector<std::string> DistinctMatches(const RE2& re, std::string_view text);

}  // namespace vexa::records
