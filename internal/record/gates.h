// Review gates of an idea: each holds one delivery phase until a person has reviewed a file of
// the project (a data model, a storyboard, a cutover plan) or the mock of a screen. The record
// is the idea's `gates/` folder of entry files, one per declaration and one per approval,
// written once; a gate's version, state and approval are folded from them on every read, so a
// contradiction left by a merge damages that one gate, not the idea.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/derived.h"
#include "internal/record/visits.h"

namespace vexa::record {

inline constexpr std::string_view kGateSchema = "vexa.gate/v1";
inline constexpr size_t kGateEntriesMax = 512;
inline constexpr size_t kGatesMax = 32;
inline constexpr size_t kGateEntryBytes = 16384;
inline constexpr size_t kArtifactBytes = 1048576;

// The reviewed kinds, in the order messages list them.
const std::vector<std::string>& GateKinds();

// One entry file: a declaration ("declared") or an approval ("approved").
struct GateEntry {
  std::string schema = std::string(kGateSchema);
  std::string kind;
  std::string gate;
  int64_t version = 0;
  Time at{};
  Person by;
  int64_t phase = 0;
  std::string reviews;
  std::string what;
  std::string artifact;
  std::string screen;
  std::string approver;
  std::string digest;
  std::string note;
};
// Compact JSON, empty members left out.
Result<std::string> encodeGateEntry(const GateEntry& e);

struct GateApproval {
  Person by;
  Time at{};
  std::string note;
};

struct Gate {
  std::string id;
  int64_t phase = 0;
  std::string kind;
  std::string what;
  std::optional<std::string> artifact;
  std::optional<std::string> screen;
  std::optional<std::string> digest;
  std::string approver;
  int64_t version = 0;
  Time declaredAt{};
  Person declaredBy;
  std::string state;  // "waiting", "approved" or "damaged"
  std::optional<GateApproval> approved;
  std::optional<std::string> reason;
  bool approvable = false;
  std::string JSON() const;
};

// The idea's gates folder.
std::string gatesDir(const std::string& root, std::string_view idea);
// The gates, readable ones first by phase and number, damaged ones last; empty without a folder.
Result<std::vector<Gate>> ReadGates(const std::string& root, std::string_view idea);
Result<Gate> readGate(const std::string& root, std::string_view idea, std::string_view gate);
// Refuses closing a run on a gate that is approved already.
Result<void> openGate(const std::string& root, std::string_view idea, std::string_view gate);
// The first failure of a declaration, as its message; none when it holds.
std::optional<std::string> checkDeclared(const GateEntry& e);
// Writes an entry into the idea's gates folder.
Result<void> writeGateEntry(const std::string& root, std::string_view idea, const GateEntry& e);
// The SHA-256 of the artifact (a file named from the project's root), 64 hex digits.
Result<std::string> artifactDigest(const std::string& root, const std::string& artifact);
// Whether `path` names a file from the project's root in clean form, without "\" or ":".
bool relativeInProject(std::string_view path);
// The message of the first record refusal inside `err`, else its own text.
std::string errText(const Error& err);
// "G-" and a number from 1 to 999 without leading zero.
bool ValidGateID(std::string_view id);
// The number of a gate id, 0 when it has none.
int gateNumber(std::string_view id);

// A gate as a declaration gives it (not stored).
struct GateDeclaration {
  std::string gate;
  int64_t phase = 0;
  std::string kind;
  std::string what;
  std::string artifact;  // absolute or relative to the project root
  std::string screen;
  std::string approver;
};
// The declaration entry without version, time and person: texts made one line, the artifact
// made project-relative, and the declaration checked.
Result<GateEntry> declaration(const std::string& root, const GateDeclaration& d);
// Declares the gate, or its next version when anything of it changed; the gate after it.
Result<Gate> DeclareGate(const std::string& root, std::string_view idea, Time t, const GateDeclaration& d,
                         const Person& by);
// Declares a gate from inside an open Plan run, as the run's person.
struct RunGateDeclaration {
  std::string run;
  std::string idea;  // may be empty
  std::string consoleRun;  // the calling process's own run, may be empty
  GateDeclaration gate;
  Time at{};
};
Result<Gate> DeclareRunGate(const std::string& root, const RunGateDeclaration& d);
// A person's approval of the gate's current version; `digest` absent, or the digest the
// person was shown (possibly empty).
struct GateApprovalInput {
  std::string note;
  Person by;
  Time at{};
};
Result<Gate> ApproveGate(const std::string& root, std::string_view idea, std::string_view gate, int64_t version,
                         const std::optional<std::string>& digest, const GateApprovalInput& a);

// `path` (relative paths taken from the root) relative to the project root with "/", both
// resolved through their links as far as they exist; 400 "%s is outside the project" when it
// does not lie within.
Result<std::string> inProject(const std::string& root, const std::string& path);

// A SHA-256 digest as gate entries hold it: 64 lower-case hex digits.
bool sha256Text(std::string_view d);

// Reads a file a caller names, which must lie inside the project (links followed only while
// they stay inside it); `what` names the file in refusals.
Result<std::string> readProjectFile(const std::string& root, const std::string& name, size_t limit,
                                    std::string_view what);

}  // namespace vexa::record
