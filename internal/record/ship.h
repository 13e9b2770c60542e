// Shipping an idea and the two snapshots of the project's service makeup the record keeps for
// following it: the hand-over event an internal-lane ship leaves on the Ship visit (with the
// commit and the repository address, never its credentials), the makeup before the idea's
// first Implement run changed anything, and the fingerprint of the idea's build at ship.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/makeup/makeup.h"
#include "internal/record/runs.h"
#include "internal/record/visits.h"

namespace vexa::record {

// How many exit conditions were red and still open when a person shipped over them.
struct ShipOverride {
  int64_t red = 0;
  int64_t open = 0;
};

// The outcome of the ship step: the number of ship steps defined, and the override when the
// person shipped over unmet conditions.
struct Ship {
  int64_t steps = 0;
  std::optional<ShipOverride> shipOverride;

  // Up to two sentences joined by a blank; empty with steps and no override.
  std::string note() const;
};

// Records that the open Ship run `run` handed the idea over: for an idea of the "internal" lane
// the "shipped"/"handed-over" event appended to the run's Ship visit (returned); nothing for the
// "vexa" lane; any other lane is refused 409, since a ship would record nothing.
Result<std::optional<Event>> Shipped(const std::string& root, std::string_view run, Time at, const Ship& ship,
                                     const Person& by);

// The address of the remote the project's branch follows ("origin" without one), without user
// information; "" when git gives none or the address is not acceptable.
std::string repositoryOf(const std::string& root);
// `address` without user name, password, query or fragment: "https://u:p@host/x.git" gives
// "https://host/x.git", "git@host:x.git" gives "host:x.git". Anything that does not read as
// one of those two forms gives "", never the address as it came.
std::string withoutUser(std::string_view address);

// Reads the makeup facts of the project at the given folder.
using MakeupReader = std::function<Result<makeup::Facts>(const std::string& root)>;
// The reader of a program that has none: every read fails with "no service makeup reader is
// part of this build", and the record keeps that reason instead of the makeup.
MakeupReader NoMakeupReader();

// The most bytes of facts a makeup payload holds; a larger snapshot is recorded as a note.
inline constexpr int64_t kMakeupPayloadMax = 262144;

// When `started` is an idea's first Implement run: records the makeup before the change (an
// event "makeup"/"before" on the run's visit), or a note saying why it could not be taken.
// Nothing happens for other runs, or when the idea has a snapshot already.
Result<void> MakeupBefore(const std::string& root, const Started* started, Time now, const MakeupReader& read);
// Records the fingerprint of the idea's build on its Ship visit (an event "makeup"/"fingerprint"),
// or a note saying why it could not be made. Refused 409 for an idea that was not handed over.
Result<void> Fingerprint(const std::string& root, std::string_view run, Time at, const MakeupReader& read,
                         const Person& by);

}  // namespace vexa::record
