// A project's copy of the company policy, `.vexa/governance/`: the policy file and the programs
// its probes run, which run as the company's probes. Every read and write of the folder goes
// through here. Names the policy gives are turned into paths that cannot leave the folder or
// pass through links (the walk holds folder descriptors, so a folder swapped for a link between
// the check and the write is refused); governed files are opened without following links;
// reads are bounded; and a refresh replaces its files together through a staged swap that keeps
// the previous files aside (".prev") until the caller commits or rolls back.
//
// Beside it, outside the project, the fetch record `governance-fetch.json` remembers what the
// last fetch on this machine brought, so that a copy changed after the fetch is noticed before
// its probes run.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::governance {

// The absolute, lexically cleaned form of a path.
std::string absolutePath(const std::string& path);

// `<project>/.vexa/governance`.
std::string Dir(const std::string& project);

// Refuses `.vexa` or `.vexa/governance` of an absolute project folder when it is a link or
// resolves outside the project.
Result<void> refuseLinks(const std::string& project);

// Whether `target` is `base` or lies below it (lexically).
bool within(const std::string& base, const std::string& target);

// The absolute path of the slash-separated `name` inside the governance folder `dir`, or why
// it may not be used. The file itself is not examined.
Result<std::string> confine(const std::string& dir, std::string_view name);

// The whole file, refused past `limit` bytes; a link or anything but a plain file is refused.
Result<std::string> readBounded(const std::string& path, int64_t limit);
// confine against the project's governance folder, then a bounded read of the file, every
// folder on the way opened without following links.
Result<std::string> readGoverned(const std::string& project, std::string_view name, int64_t limit);

// Replaces the file whole through a ".fetch-" temporary file beside it.
Result<void> atomicWrite(const std::string& path, std::string_view content, mode_t mode);

// The SHA-256 of the bytes in lower-case hexadecimal.
std::string digest(std::string_view bytes);

// One file to place (`body` present, even empty) or remove (`body` absent).
struct change {
  std::string rel;
  std::optional<std::string> body;
  mode_t mode = 0644;
};

// One performed step of a swap.
struct move {
  std::string dest;
  std::optional<std::string> body;
  std::string backup;  // "" when there was no previous file
  bool placed = false;
};

// The folder descriptor a move renames within; shared by the moves of one folder.
struct FolderHandle;

struct swap {
  std::vector<move> moves;
  std::vector<std::shared_ptr<FolderHandle>> folders;  // one per move, same order
};

// Places every change in the governance folder `dir` (which the caller created), the previous
// files moved aside; or puts everything back and returns the failure. End the swap with exactly
// one of finish (commit) or undo (roll back).
Result<swap> apply(const std::string& dir, const std::vector<change>& changes);
// Removes the backups and notes every write and removal in the project's write journal.
void finish(const swap& s);
// Removes the placed files and moves the backups back. Failures are passed over.
void undo(const swap& s);

// What the last fetch on this machine brought.
struct fetchRecord {
  std::string Source;     // the policy address in its shown form
  std::string FetchedAt;  // RFC 3339, UTC
  std::string Policy;     // digest of the policy file
  std::map<std::string, std::string> Programs;  // program name to digest
  std::vector<std::string> Probes;              // the policy's probe names, in order
};

// The record's JSON: two-space indentation, members in order, programs sorted, no final line
// feed.
Result<std::string> encodeRecord(const fetchRecord& r);
// nullopt without error when no fetch is recorded.
Result<std::optional<fetchRecord>> readRecord(const std::string& project);
Result<void> writeRecord(const std::string& project, const fetchRecord& r);
// Refuses when the record's place lies inside the project.
Result<void> refuseRecordInProject(const std::string& project);

// The absolute path with the links of its deepest existing part resolved.
Result<std::string> resolveExisting(const std::string& path);
// within() of the two resolved paths.
Result<bool> resolvedWithin(const std::string& base, const std::string& target);

}  // namespace vexa::governance
