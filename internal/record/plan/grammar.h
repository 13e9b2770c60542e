// The compiled patterns of the plan files, for this library's own files only (it brings in
// RE2). Built once at first use and only read afterwards.
//
// Compiled in Latin-1 mode, as the record grammar is: every pattern names only ASCII, so valid
// UTF-8 passes through the captures unchanged, and a task title holding one byte of broken
// UTF-8 still reads as a task instead of silently dropping out of the plan.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace vexa::record::plan {

struct PlanGrammar {
  static RE2::Options Options();

  RE2 taskLine{R"(^\s*[-*]\s*\[( |x|X)\]\s*(T\d+)\s*(.*)$)", Options()};
  RE2 taskTag{R"(^\[([^\]]+)\]\s*)", Options()};
  RE2 phaseTag{R"(^Ph(\d+)$)", Options()};
  RE2 storyTag{R"(^US\d+$)", Options()};
  RE2 groupHeading{R"((?i)^(?:group|phase)\s+(\S+?)\s*:\s*(.*)$)", Options()};
  RE2 storyDependency{R"(^\s*[-*]\s*\*\*(US\d+)\*\*\s*:\s*(.*)$)", Options()};
  RE2 storyReference{R"(\bUS\d+\b)", Options()};
  RE2 taskID{R"(^T\d+$)", Options()};
  RE2 agentID{R"(^agent-[1-9]\d*$)", Options()};
  RE2 agentMarker{R"(^\[vexa-agent: ([^\]\r\n]*)\](?:\r?\n|$))", Options()};
  RE2 planPhaseHeading{R"((?i)^phase\s+(?:P)?(\d+)\s*:\s*(.*)$)", Options()};
  RE2 decisionID{R"(^Q-\d+$)", Options()};
  RE2 optionLine{R"(^\s*[-*]\s*\*\*(Q-\d+)\s+([A-Za-z0-9]+)\*\*:\s*(.*)$)", Options()};
};

const PlanGrammar& planGrammar();

inline re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
inline std::string_view view(re2::StringPiece p) { return std::string_view(p.data(), p.size()); }

}  // namespace vexa::record::plan
