// The verdict record every reader and writer of a project's ledger shares: its members, the
// allowed words, the checks a record must pass, the seal that marks a record as written by the
// loader, and the two JSON forms of a record (the canonical one the seal is taken over, and the
// line a ledger file holds).
//
//   VEXA_TRY(Verdict v, decodeVerdict(line));
//   bool sealed = !v.source.seal.empty() && v.source.seal == sealOf(v);
//
// The seal is a digest anyone can compute: it tells a record the loader wrote from one edited
// by hand afterwards, nothing more. It is not a signature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/base/result.h"

namespace vexa::companion::verdicts {

struct BundleRef {
  std::string systemId;
  int64_t revision = 0;
};

struct Control {
  std::string rowId;
  std::string corpusRef, corpusVersion, name;  // left out when empty
  BundleRef bundle;
};

struct Boundary {
  std::string kind, ref;
};

// Every member is left out when empty.
struct Subject {
  std::string systemId, label, service, agent, model, session, traceId, interactionId;
};

struct Reason {
  std::string code, text;
};

struct Fact {
  std::string name, value;
};

struct Evidence {
  std::string kind, ref;
  std::string label;                       // left out when empty
  std::optional<std::vector<Fact>> facts;  // left out when absent or empty
};

struct Source {
  std::string kind;
  std::string file, importedBy, importedAt, seal;  // left out when empty
};

struct Integrity {
  std::string hash;
  std::string signature;  // left out when empty
};

// One observation that a control row held, failed or stayed undecided, in one environment.
struct Verdict {
  std::string verdictId, observedAt, recordedAt;
  Control control;
  std::string mechanism, environment;
  Boundary boundary;
  Subject subject;
  std::string conclusion, outcome;
  Reason reason;
  // An absent list is written null, an empty one [].
  std::optional<std::vector<Evidence>> evidence;
  Source source;
  Integrity integrity;
  // Raw JSON, kept as it was given; absent is left out, a literal null is kept.
  std::optional<std::string> detail;
};

// The allowed words, in the order messages list them.
const std::vector<std::string>& mechanisms();
const std::vector<std::string>& environments();
const std::vector<std::string>& conclusions();

// The first rule the record breaks, with its message; none when it passes.
Result<void> check(const Verdict& v);
// check, then refuses an observation more than five minutes after `now` (RFC 3339).
Result<void> checkLoaded(const Verdict& v, std::string_view now);

// Writes the record with its members in their fixed order. The canonical form (the seal's)
// uses canonicalWriting(); a ledger line uses lineWriting().
void writeVerdict(json::Writer& w, const Verdict& v);
json::WriteOptions canonicalWriting();
json::WriteOptions lineWriting();

// "sha256:" and the digest of the record's canonical form taken without its seal; empty when
// the record cannot be encoded (such a record is never sealed).
std::string sealOf(const Verdict& v);
// Sealed: a seal is present and equals the one computed from the record.
bool sealed(const Verdict& v);
bool simulated(const Verdict& v);

// The record as one ledger line, without the line feed.
Result<std::string> encodeLine(const Verdict& v);

// Reads one JSON object into a record: keys it does not define are ignored, `null` reads as an
// empty record, a member of the wrong type fails with the reader's message.
Result<Verdict> decodeVerdict(std::string_view text);

}  // namespace vexa::companion::verdicts
