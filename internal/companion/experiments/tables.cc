// The shared tables, built on first use rather than by static initialisers.
#include "internal/companion/experiments/tables.h"

#include <re2/re2.h>

namespace vexa::companion::experiments {

namespace {

RE2::Options Quiet() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

Note OneNote(std::string part, std::vector<std::string> asks, std::string why) {
  return Note{{"unavailable",
               tokenomics::kit::Unavailable{"production", std::move(part), std::move(asks),
                                            std::move(why)}}};
}

}  // namespace

std::string_view idPattern() {
  return "^exp-[0-9]{4}-[0-9]{2}-[0-9]{2}-[a-z][a-z0-9]*(-[a-z0-9]+)*-[0-9]+$";
}

bool MatchesIDPattern(std::string_view id) {
  static const RE2 re(std::string(idPattern()), Quiet());
  return RE2::PartialMatch(id, re);
}

bool ValidID(std::string_view id) { return id.size() <= kMaxIDLength && MatchesIDPattern(id); }

std::string_view sampleDays() { return ", \\d+ days?$"; }

std::optional<size_t> TrailingDays(std::string_view sample) {
  static const RE2 re("(" + std::string(sampleDays()) + ")", Quiet());
  re2::StringPiece found;
  if (!RE2::PartialMatch(sample, re, &found)) return std::nullopt;
  return static_cast<size_t>(found.data() - sample.data());
}

const std::map<std::string, std::string>& segmentTags() {
  static const std::map<std::string, std::string> tags = {{"region", "x-region"}};
  return tags;
}

const Note& noSplit() {
  static const Note n = OneNote("traffic-split", {"G1", "G2", "G3"},
                                "The gateway does not apply canary or shadow shares from a serving policy.");
  return n;
}

const Note& noTags() {
  static const Note n = OneNote("arm-tags", {"G4", "G5"},
                                "Exchanges do not carry the experiment, the arm or the segment they were served under.");
  return n;
}

const Note& noJudge() {
  static const Note n = OneNote("online-judge", {"runtime #22"},
                                "Nothing shipped grades live exchanges with a judge pinned to a version.");
  return n;
}

const Note& noReplay() {
  static const Note n = OneNote("replay", {"G8"},
                                "Nothing shipped sends recorded requests through a chosen model.");
  return n;
}

}  // namespace vexa::companion::experiments
