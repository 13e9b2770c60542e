// The record's files: whole-file writes through a temporary file, entry files (one JSON value
// each, named so that their names sort in writing order), and reading an idea's entries across
// the idea's folder and the local stores of its open runs.
//
// Entries are read without following symbolic links: a link, or anything but a plain file,
// where an entry or a folder on the way should be is refused (linkedFile), never followed to
// whatever it names.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/store/event.h"

namespace vexa::record::store {

// Writes `bytes` to `path`: missing folders are made (0755), the bytes go to a ".tmp-" file in
// the same folder that is then renamed over the path (removed again on a failure), and the
// write is noted in the write journal once it has happened.
Result<void> writeFile(const std::string& path, std::string_view bytes);
// The same for the file `name` in the folder held open as `dirfd`, so that a link swapped into
// the folder's path after it was opened cannot lead the write elsewhere; `path` is the file's
// path for errors and the journal.
Result<void> writeFileAt(int dirfd, const std::string& name, const std::string& path, std::string_view bytes);

// `json` (any JSON text) laid out with two-space indentation and a final line feed, written
// with writeFile.
Result<void> writeJSON(const std::string& path, std::string_view json);

// A new entry file's name: the key, `t` in UTC as YYYYMMDD "T" HHMMSS "Z", "-", the writing
// moment in microseconds since 1970 as 13 hex digits, a process-wide counter as 2 hex digits,
// 4 random hex digits and ".json". Fails only when the random source does.
Result<std::string> entryName(std::string_view key, std::chrono::system_clock::time_point t);

// Writes `json` compactly with a final line feed as a new entry file of `folder` (made when
// missing). Nothing is written when the random source or the JSON fails.
Result<void> appendEntryIn(const std::string& folder, std::string_view key,
                           std::chrono::system_clock::time_point t, std::string_view json);

// The folders an idea's entries are read from: its folder first, then the local store folder
// of each of its open runs (a folder named by a run id whose readable `meta.json` names that
// run and this idea), in run id order.
std::vector<std::string> layers(const std::string& root, std::string_view id);

// Hands every entry of the idea whose name begins with `key` and ends in ".json" to `step`, in
// name order, across layers (a name in an earlier layer wins; a missing layer is passed over).
// A schema other than the idea's or the receipt's stops with "%s has the schema %q, which this
// vexa CLI does not read; update the vexa CLI"; a failing step stops with "<name>: <failure>".
using EntryStep = std::function<Result<void>(std::string_view name, std::string_view bytes)>;
Result<void> readEntries(const std::string& root, std::string_view id, std::string_view key,
                         const EntryStep& step);

// The events of the entries with `key`, in name order.
Result<std::vector<Event>> readEvents(const std::string& root, std::string_view id,
                                      std::string_view key);

// The content of the file at `path` inside the project at `root` (a relative path is taken
// from the root), for files a caller names and the record then keeps, such as a manifest:
// a path leading out of the project is refused 400 "%s is not a file inside the project", and
// a link or anything but a plain file on the way is refused (linkedFile), never followed.
Result<std::string> readProjectFile(const std::string& root, const std::string& path);

// The content of the plain file at `path` (absolute), its last element never followed: a link or
// anything but a plain file there is refused (linkedFile, shown relative to `root`).
Result<std::string> readPlainFile(const std::string& root, const std::string& path);

// Removes `folder` with everything in it; links inside it are removed, never followed.
Result<void> removeTree(const std::string& folder);

}  // namespace vexa::record::store
