// The text form of one training pipeline: a head block and one block per stage, with each
// stage's state, run, time, device seconds, and for a training stage its reward and memory
// rows. The one-line stage summary also serves the pipeline follower's notes.
#pragma once

#include <string>

#include "optimize-cli/internal/printer/styles.h"
#include "optimize-cli/internal/runview/stated.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::runview {

// The field view; an empty pair between blocks prints as a blank line.
Rows pipelineFields(const printer::Styles& styles, const trainer::Pipeline& pipeline);
// "42.5 seconds over 2 stage(s) (derived)"; "" when no stage reports device seconds.
std::string pipelineGpuLine(const trainer::Pipeline& pipeline);
// "train  RUNNING  50/200 steps (25%)  <model>  score 0.8123 by judge".
std::string stageLine(const printer::Styles& styles, const trainer::Stage& stage);

}  // namespace vexa::optimize::runview
