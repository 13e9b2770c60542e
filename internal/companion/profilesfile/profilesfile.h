// The console settings document ("profiles.json" in the companion's "canvas" folder): a JSON
// object whose members keep their order, read under a shared lock and changed by
// read-modify-write under an exclusive one. The exclusive side is held both within this
// process and, through a lock file beside the document, against other processes (a command
// line editing the same file), so that concurrent edits never lose one another's change.
//
//   VEXA_CHECK(profilesfile::Edit(path, [&](profilesfile::Doc& doc) {
//     return doc.Set({"console", "mode"}, json::Dump(nlohmann::json("production")));
//   }));
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace vexa::companion::profilesfile {

// The whole content of the document, read under the shared side of the settings lock and
// retried while the system reports the file busy. A missing file gives the system's
// not-exist error (IsNotExist).
Result<std::string> Read(const std::string& path);

// The raw JSON of the member at `keys` (descending into objects) of the document at `path`;
// nullopt when the document or the member is absent. Fails with "cannot read <path>: <reason>"
// when the document cannot be read or parsed, or a member on the way is not an object.
Result<std::optional<std::string>> ReadMember(const std::string& path,
                                              const std::vector<std::string>& keys);

// One member of an object: its key and its value as raw JSON text.
struct Member {
  std::string key;
  std::string raw;
};

// The members of the document, in their order.
class Doc {
 public:
  std::vector<Member> members;

  // Sets the member at `keys` to `encoded` (a value's JSON encoding, or the error of encoding
  // it): an existing member is replaced where it stands, a missing one appended at the end of
  // its object, and missing objects on the way are made. Fails with "no member is named" for
  // an empty path and "<key>: <reason>" when the value cannot be encoded or a member on the
  // way is not an object.
  Result<void> Set(const std::vector<std::string>& keys, const Result<std::string>& encoded);
  // The raw value at `keys`, descending into objects; nullopt when absent.
  std::optional<std::string> Get(const std::vector<std::string>& keys) const;
};

// `members` without the member at `keys` (descending into objects), and whether one was
// removed; an absent member changes nothing.
std::pair<std::vector<Member>, bool> remove(std::vector<Member> members,
                                            const std::vector<std::string>& keys);

// Loads the document under the exclusive lock (a missing file is an empty document; one that
// cannot be read or is not a JSON object fails with "cannot read <path>: <reason>"), applies
// `change` (its error is returned and nothing is saved) and saves the document only when its
// compact form changed: two-space indentation, a final line feed, written atomically with
// owner-only permissions. Returns the first error.
Result<void> Edit(const std::string& path, const std::function<Result<void>(Doc&)>& change);

// The "ask" member: which engine, which Claude Code program and which model the console's
// "ask" features use.
struct AskSettings {
  std::string Engine;  // "engine"
  std::string Claude;  // "claude"; "claude" when unset
  std::string Model;   // "model"
};
// The "ask" settings of the document at `path`; a missing, unreadable or invalid document
// gives empty settings (Claude still "claude").
AskSettings Ask(const std::string& path);
// "ask"."agent": the command line of an agent program; empty when absent or invalid.
std::vector<std::string> AskAgent(const std::string& path);

// Splits a raw JSON object into its members; fails when `raw` is not a JSON object.
Result<std::vector<Member>> Members(std::string_view raw);
// The compact text of an object with these members (strings kept as written).
Result<std::string> Compact(const std::vector<Member>& members);

}  // namespace vexa::companion::profilesfile
