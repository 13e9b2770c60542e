// The text form of one training run: titled sections of label/value rows ("State",
// "Results", "Cost" and, when asked, "Settings") that the printer lays out. Also the rows and
// texts other views borrow from it: a failure's first line, the model a run produced, where a
// child run came from and what evaluated it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "optimize-cli/internal/printer/printer.h"
#include "optimize-cli/internal/printer/styles.h"
#include "optimize-cli/internal/runview/stated.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::runview {

// The run's sections, in order; "Settings" only with `settings` on.
std::vector<printer::Section> runSections(bool settings, const printer::Styles& styles,
                                          const trainer::Run& run);

// Up to three "Evaluated on" rows, and one counting the rest.
Rows evaluatedOnLines(const printer::Styles& styles, const trainer::Run& run);
// "snapshot 1a2b3c4d, restore weights"; a model reference is shown whole.
std::string sourceLine(std::string_view kind, std::string_view reference,
                       std::string_view restore, const printer::Styles& styles);
// The model the run registered, or the one it will register, or why it will not.
std::string modelLine(const printer::Styles& styles, const trainer::Run& run);
// One "Failure" row with the first line of the reason, or none.
Rows failureLines(std::string_view failure, const printer::Styles& styles);
// The first line of a trimmed text, with "… (N more lines with -o json)" when more follow.
std::string firstLine(std::string_view text);

}  // namespace vexa::optimize::runview
