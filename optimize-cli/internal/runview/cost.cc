// Cost, timing and memory rows of a run (see cost.h).
#include "optimize-cli/internal/runview/cost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/cells/texts.h"
#include "optimize-cli/internal/runview/view_helpers.h"

namespace vexa::optimize::runview {

namespace {

using std::chrono::nanoseconds;

struct phaseWords {
  std::string_view phase;
  std::string_view words;
};

// The phases whose time the duration breaks out, in the order told.
constexpr phaseWords timingParts[] = {
    {"CHECKING_LENGTHS", "checking lengths"}, {"TOKENIZING", "tokenizing"},
    {"AWAITING_CAPACITY", "waiting for devices"}, {"QUEUED", "queued"},
    {"PREPARING", "preparing"}, {"TRAINING", "training"}, {"PAUSED", "paused"}};

// The phases before a run's first training step.
constexpr std::string_view beforeTheFirstStep[] = {"CHECKING_LENGTHS", "TOKENIZING",
                                                   "AWAITING_CAPACITY", "STARTING_JOB",
                                                   "QUEUED", "PREPARING"};

trainer::Time now() { return trainer::Time{cells::Now(), 0}; }

std::string human(nanoseconds d) { return cells::HumanDuration(d); }

// Seconds from the service as a span, held inside the 64-bit range of nanoseconds.
nanoseconds seconds(double s) {
  constexpr double kLimit = 9.2e18;
  const double ns = s * 1e9;
  if (!(ns == ns)) return nanoseconds(0);
  return nanoseconds(static_cast<int64_t>(std::clamp(ns, -kLimit, kLimit)));
}

const trainer::Timing* ptr(const std::optional<trainer::Timing>& t) { return t ? &*t : nullptr; }

std::string partRow(const trainer::PhasePart& part) {
  return "  " + part.Label + " " + human(seconds(part.Seconds));
}

}  // namespace

std::string gpuLine(const trainer::Run& run) {
  if (run.GpuSeconds) {
    std::string out = Sprintf("%s seconds", Sprintf("%.1f", *run.GpuSeconds));
    if (run.TrainedExamples && *run.TrainedExamples > 0) {
      out += Sprintf(" over %s examples", Sprintf("%d", *run.TrainedExamples));
    }
    if (run.CostDerived) out += " (derived)";
    return out;
  }
  const nanoseconds t = trainer::InPhase(ptr(run.Timing), "TRAINING", run.Phase, now());
  if (!run.Execution) return "";
  const int64_t d = run.Execution->Gpus + run.Execution->RolloutGpus;
  if (d == 0 || t.count() == 0) return "";
  const double deviceSeconds = std::chrono::duration<double>(t).count() * static_cast<double>(d);
  const std::string devices = Sprintf("%d %s", d, helpers::gpuWord(d));
  if (run.Timing->FinishedAt) {
    return Sprintf("about %.0f seconds, %s over %s of training", deviceSeconds, devices, human(t));
  }
  return Sprintf("about %.0f seconds so far, %s over %s of training", deviceSeconds, devices,
                 human(t));
}

std::string timingLine(const trainer::Timing* timing) {
  if (timing == nullptr || timing->StartedAt.IsZero()) return "";
  auto [elapsed, finished] = trainer::Elapsed(timing, now());
  if (!finished) return human(elapsed) + " so far";
  return Sprintf("%s, ended %s", human(elapsed), cells::Since(timing->FinishedAt->instant));
}

std::string runTimingLine(const trainer::Run& run) {
  const trainer::Timing* timing = ptr(run.Timing);
  std::string line = timingLine(timing);
  if (line.empty()) return "";
  const trainer::Time at = now();
  nanoseconds rest = trainer::Elapsed(timing, at).first;
  std::vector<std::string> parts;
  for (const auto& p : timingParts) {
    const nanoseconds e = trainer::InPhase(timing, p.phase, run.Phase, at);
    if (e.count() > 0) parts.push_back(std::string(p.words) + " " + human(e));
    rest -= e;
  }
  if (parts.empty()) return line;
  if (rest >= std::chrono::seconds(1)) parts.push_back("other " + human(rest));
  return Sprintf("%s (%s)", line, text::Join(parts, ", "));
}

std::string throughputLine(const trainer::Run& run) {
  if (!run.Metrics || !run.Metrics->MeanThroughput) return "";
  const double rounded = std::round(*run.Metrics->MeanThroughput);
  const int64_t whole = std::fabs(rounded) < 9.2e18 ? static_cast<int64_t>(rounded) : 0;
  return Sprintf("%s tokens per second per device, the mean over its steps", cells::Commas(whole));
}

Rows preparingLines(const trainer::Run& run) {
  if (!run.Preparing) return {};
  const trainer::Preparing& prep = *run.Preparing;
  std::string value = human(seconds(prep.Seconds));
  const bool beforeStep = std::find(std::begin(beforeTheFirstStep), std::end(beforeTheFirstStep),
                                    run.Phase) != std::end(beforeTheFirstStep);
  if (!prep.Trained && beforeStep) value += " so far";
  if (prep.Attempt > 1 || !prep.EarlierAttempts.empty()) {
    value = Sprintf("attempt %d: %s", prep.Attempt, value);
  }
  const nanoseconds queued = trainer::InPhase(ptr(run.AttemptTiming), "QUEUED", run.Phase, now());
  if (queued >= std::chrono::seconds(1)) value += ", queued " + human(queued);
  Rows rows{{"Preparing", value}};
  if (run.Timing) {
    const auto& spans = run.Timing->Phases;
    auto span = std::find_if(spans.rbegin(), spans.rend(), [&](const trainer::PhaseSpan& s) {
      return s.Phase == "PREPARING" && s.Attempt == prep.Attempt;
    });
    if (span != spans.rend()) {
      for (const auto& part : span->Parts) {
        if (part.Seconds >= 1) rows.emplace_back("", partRow(part));
      }
    }
  }
  if (!prep.EarlierAttempts.empty()) {
    std::vector<std::string> earlier;
    for (const auto& e : prep.EarlierAttempts) {
      earlier.push_back(Sprintf("attempt %d %s", e.Attempt, human(seconds(e.Seconds))));
    }
    rows.emplace_back("Earlier attempts", text::Join(earlier, ", "));
  }
  return rows;
}

Rows phaseRows(const trainer::Run& run) {
  if (!run.Timing || run.Timing->Phases.empty()) {
    return {{"History", "not recorded for this run"}};
  }
  const trainer::Timing& timing = *run.Timing;
  const auto& spans = timing.Phases;
  Rows rows;
  if (spans.front().Partial) {
    rows.emplace_back("History", "starts partway: earlier phases were not recorded");
  }
  const bool severalAttempts =
      spans.front().Attempt >= 2 || spans.front().Attempt != spans.back().Attempt;
  const trainer::Time at = now();
  for (size_t i = 0; i < spans.size(); ++i) {
    const trainer::PhaseSpan& span = spans[i];
    std::string time;
    if (span.Millis) {
      time = *span.Millis < 1000 ? "<1s" : human(cells::Millis(*span.Millis));
    } else if (timing.FinishedAt) {
      time = "ended " + cells::Since(span.EnteredAt.instant);
    } else {
      time = human(cells::Span(span.EnteredAt.instant, at.instant)) + " so far";
    }
    if (severalAttempts && (i == 0 || span.Attempt != spans[i - 1].Attempt)) {
      time = Sprintf("attempt %d: %s", span.Attempt, time);
    }
    rows.emplace_back(cells::Sentence(span.Phase), time);
    if (span.Parts.size() == 1) continue;
    for (const auto& part : span.Parts) {
      if (part.Seconds >= 1) rows.emplace_back("", partRow(part));
    }
  }
  return rows;
}

Rows memoryLines(const trainer::Run& run) {
  if (!run.Metrics) return {};
  const trainer::RunMetrics& m = *run.Metrics;
  Rows rows;
  if (m.PeakMemoryGb) {
    rows.emplace_back("Training peak",
                      Sprintf("%s GiB per device, held by the training pass",
                              Sprintf("%.1f", *m.PeakMemoryGb)));
  }
  if (m.PeakDeviceMemoryGb) {
    rows.emplace_back("Device peak", Sprintf("%s GiB per device, every process on it",
                                             Sprintf("%.1f", *m.PeakDeviceMemoryGb)));
  }
  if (m.PeakHostMemoryGb) {
    rows.emplace_back("Host memory", hostMemoryInUse(m.PeakHostMemoryGbByNode,
                                                     m.StartHostMemoryGbByNode,
                                                     *m.PeakHostMemoryGb));
  }
  if (m.Memory) rows.emplace_back("Memory", memoryBreakdown(*m.Memory));
  return rows;
}

std::pair<int64_t, bool> nodePosition(std::string_view key) {
  std::optional<int64_t> n = text::ParseWhole(key);
  if (!n || *n <= 0 || std::to_string(*n) != key) return {0, false};
  return {*n, true};
}

std::string hostMemoryInUse(const trainer::Numbers& peakByNode, const trainer::Numbers& startByNode,
                            double peak) {
  struct node {
    int64_t position;
    double gib;
    std::string key;
  };
  std::vector<node> nodes;
  for (const auto& [key, gib] : peakByNode) {
    if (auto [position, ok] = nodePosition(key); ok) nodes.push_back({position, gib, key});
  }
  if (nodes.empty()) return Sprintf("%.1f GiB in use at peak", peak);
  std::sort(nodes.begin(), nodes.end(),
            [](const node& a, const node& b) { return a.position < b.position; });
  size_t top = 0;
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i].gib > nodes[top].gib) top = i;
  }
  auto atStart = [&](const node& n) -> std::string {
    auto it = startByNode.find(n.key);
    return it == startByNode.end() ? "" : Sprintf(" (%.1f GiB at start)", it->second);
  };
  std::string out = Sprintf("%.1f GiB in use on node %d at peak%s", nodes[top].gib,
                            nodes[top].position, atStart(nodes[top]));
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i == top) continue;
    out += Sprintf("; node %d %.1f GiB%s", nodes[i].position, nodes[i].gib, atStart(nodes[i]));
  }
  return out;
}

std::string memoryBreakdown(const trainer::DeviceMemory& m) {
  using holder = std::pair<std::string_view, const std::optional<double>*>;
  const std::string step = m.Step ? Sprintf("%d", *m.Step) : std::string(cells::kDash);
  const std::string total = m.DeviceGb ? Sprintf("%.1f", *m.DeviceGb) : std::string(cells::kDash);
  auto told = [](std::initializer_list<holder> holders) {
    std::vector<std::string> parts;
    for (const auto& [word, value] : holders) {
      if (*value) parts.push_back(Sprintf("%s %.1f", word, **value));
    }
    return text::Join(parts, ", ");
  };
  std::string listed;
  std::string tail;
  if (m.PeakPhase == "generation") {
    listed = told({{"weights", &m.WeightsGb}, {"adapter", &m.AdapterGb},
                   {"generation", &m.GenerationGb}, {"optimizer", &m.OptimizerGb},
                   {"other", &m.OtherGb}, {"allocator", &m.AllocatorGb},
                   {"outside", &m.OutsideGb}, {"free", &m.FreeGb}});
    if (std::string update = told({{"gradients", &m.GradientsGb},
                                   {"activations", &m.ActivationsGb}});
        !update.empty()) {
      tail = "; the update held " + update;
    }
  } else {
    listed = told({{"weights", &m.WeightsGb}, {"adapter", &m.AdapterGb},
                   {"gradients", &m.GradientsGb}, {"activations", &m.ActivationsGb},
                   {"optimizer", &m.OptimizerGb}, {"other", &m.OtherGb},
                   {"allocator", &m.AllocatorGb}, {"outside", &m.OutsideGb},
                   {"free", &m.FreeGb}});
    if (m.GenerationGb) tail = Sprintf("; generating held %.1f", *m.GenerationGb);
  }
  return Sprintf("at step %s, of %s GiB: %s%s", step, total, listed, tail);
}

}  // namespace vexa::optimize::runview
