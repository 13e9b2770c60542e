// Adopting work done before the record existed: topics under `discovery/` and specifications
// under `specs/`, as the caller gathered them with their git history, become ideas with one
// reconstructed visit per station the work went through. Adoption only adds: an idea already
// in the record, or a topic or specification one of them names, is never touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/derived.h"
#include "internal/record/visits.h"

namespace vexa::record {

// The ids adopted, specifications first, then topics, each in the order of the sources; when
// an idea could not be written, the ids adopted before it with the error.
struct Adopted {
  std::vector<std::string> ids;
  std::optional<Error> error;
};

// Adopts every topic and specification no idea claims yet.
Adopted Adopt(const std::string& root, const Person& by, const Sources& sources);
// Adopts only the topic or specification `id`: 404 "no idea %s in this project" when nothing
// was adopted, also when an idea claims it already.
Result<void> AdoptIdea(const std::string& root, std::string_view id, const Sources& sources, const Person& by);

// With the project's ideas lock held; `only` empty accepts every id.
Adopted adoptLocked(const std::string& root, const Person& by, std::string_view only, const Sources& sources);
// Writes one idea with its reconstructed visits; false, without an error, when its id is no
// idea id or its folder exists already. A failed write removes the folder again.
Result<bool> adoptOne(const std::string& root, Idea& idea, const std::vector<Step>& steps,
                      const std::vector<Build>& builds);

// The station a build's command ran at, "" for a command that lands at none.
std::string_view buildStation(std::string_view command);
// The k-th reconstructed run of `station` at `t`: "r-YYYYMMDD-HHMM-" and four hex digits of a
// digest of its idea, station, time and number, so that adopting the same history again gives
// the same id.
std::string reconstructedID(std::string_view idea, std::string_view station, Time t, int64_t k);
Run buildRun(const Idea& idea, std::string_view station, int64_t k, const Build& build);
Run stepRun(const Idea& idea, std::string_view station, const Step& step);
// The earliest of `t` and the steps' times, unset (zero) times left out.
Time firstAt(Time t, const std::vector<Step>& steps);

}  // namespace vexa::record
