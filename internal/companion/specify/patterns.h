// The compiled patterns of the workspace views, for this library's own files (it brings in
// RE2). Built once at first use and only read afterwards. Like the record grammar they are
// compiled in Latin-1 mode, so a line with one broken UTF-8 byte still reads as what it is.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace vexa::companion::specify {

struct Patterns {
  static RE2::Options Options();

  // Mocks and raised decisions.
  RE2 approval{R"((?i)^(approved|changes-requested)\s+by\s+(.+?)\s+on\s+(\S+))", Options()};
  RE2 mockReview{
      R"((?i)^\s*[-*]\s*(M-(?:[A-Z]{2,4}-)?\d+)\s+v(\d+)\s*:\s*(approved|changes-requested)\s+by\s+(.+?)\s+on\s+(\d{4}-\d{2}-\d{2})\s*:?\s*(.*)$)",
      Options()};
  RE2 decisionLine{R"(^\s*[-*]\s*(D-\d+)\s*:\s*(.*)$)", Options()};
  RE2 statusWord{R"(^[A-Za-z]+)", Options()};
  RE2 statusDate{R"(\d{4}-\d{2}-\d{2})", Options()};

  // The landscape.
  RE2 optionCell{R"(^(O-\d+)\s*(.*)$)", Options()};
  RE2 dimCell{R"(^(L-\d+)\s*(.*)$)", Options()};

  // Materials.
  RE2 attached{R"(^materials/[A-Za-z0-9][A-Za-z0-9._-]*$)", Options()};
  RE2 windowsAbs{R"(^[A-Za-z]:[\\/])", Options()};

  // Spec headers, plans and task lists.
  RE2 headerLine{R"(^\*\*(.+?)\*\*\s*:\s*(.*?)\s*$)", Options()};
  RE2 phaseText{R"((?i)^phase\s+([A-Za-z0-9]+)\s*:?\s*(.*)$)", Options()};
  RE2 conceptFact{R"(^\s*[-*]\s*\*\*(.+?)\*\*\s*:\s*(.*?)\s*$)", Options()};
  RE2 groupText{R"((?i)^(?:group|phase)\s+(\S+?)\s*:\s*(.*)$)", Options()};
  RE2 taskLine{R"(^\s*[-*]\s*\[( |x|X)\]\s*(T\d+)\s*(.*)$)", Options()};
  RE2 taskTag{R"(^\[([^\]]+)\]\s*)", Options()};
  RE2 phaseTag{R"(^Ph?(\d+)$)", Options()};
  RE2 storyTag{R"(^US\d+$)", Options()};
  RE2 dependsLine{R"(^\s*[-*]\s*\*\*(US\d+)\*\*\s*:\s*(.*)$)", Options()};
  RE2 storyRef{R"(\bUS\d+\b)", Options()};
  RE2 gateID{R"(^G-\d+$)", Options()};
  RE2 mockRef{R"(\bM-(?:[A-Z]{2,4}-)?\d+\b)", Options()};
  RE2 decisionID{R"(^D-\d+$)", Options()};
  RE2 question{R"(^(.*?\?)\s*(.*)$)", Options()};

  // Idea sources: a spec's open clarifications and a numbered topic such as T-3.
  RE2 needsClarification{R"(\[NEEDS CLARIFICATION:\s*([^\]]+)\])", Options()};
  RE2 numberedTopic{R"(^T-\d+$)", Options()};
};

const Patterns& patterns();

inline re2::StringPiece Piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

}  // namespace vexa::companion::specify
