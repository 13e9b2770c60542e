// What a run cost and where its time and memory went, for its "Cost" section: device time,
// duration broken out by phase, throughput, how long the current attempt took to prepare, and
// the memory its devices and hosts held. Also the phase history rows and the timing line the
// evaluation and pipeline views share. The current time is read through the cells clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "optimize-cli/internal/runview/stated.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::runview {

// The "GPU" text: measured device seconds, or an estimate from training time; "" for no row.
std::string gpuLine(const trainer::Run& run);
// "2h so far", or "130m, ended 5m ago"; "" before a start.
std::string timingLine(const trainer::Timing* timing);
// The "Duration" text with the phases it went to; "" for no row.
std::string runTimingLine(const trainer::Run& run);
// The "Throughput" text, "" for no row.
std::string throughputLine(const trainer::Run& run);
// "Preparing", its part rows (empty labels) and "Earlier attempts".
Rows preparingLines(const trainer::Run& run);
// The rows of the "Phases" section.
Rows phaseRows(const trainer::Run& run);
// "Training peak", "Device peak", "Host memory" and "Memory", those that apply.
Rows memoryLines(const trainer::Run& run);

// "55.5 GiB in use on node 2 at peak; node 1 40.0 GiB (12.0 GiB at start)".
std::string hostMemoryInUse(const trainer::Numbers& peakByNode, const trainer::Numbers& startByNode,
                            double peak);
// The node number a key names ("1", "12"), and whether it names one: "01", "+1" and "head" do
// not.
std::pair<int64_t, bool> nodePosition(std::string_view key);
// "at step 40, of 80.0 GiB: weights 16.0, optimizer 32.0; generating held 12.0".
std::string memoryBreakdown(const trainer::DeviceMemory& memory);

}  // namespace vexa::optimize::runview
