// Where the record lives: the project's record folder and its parts, the project's own folder
// of local state outside the project, and how a folder is told to be a project.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::record::store {

// `<root>/.vexa/record`, the folder every idea's folder sits in.
std::string recordDir(const std::string& root);
// The idea's folder, `<root>/.vexa/record/<id>`. No check of its own: callers check the id with
// reID first.
std::string ideaDir(const std::string& root, std::string_view id);
// The folder of the record's lock files, `<root>/.vexa/record/.locks`.
std::string locksDir(const std::string& root);

// Creates `.vexa/record` (0755) and, when it has none yet, its `.gitignore` with ".tmp-*", so
// that a temporary file a crashed writer left behind is never committed.
Result<void> ensureRoot(const std::string& root);

// The root of local state: `VEXA_LOCAL_DIR` made absolute when set, else `~/.vexa/local`.
Result<std::string> localRoot();
// The project's key in local state: the last element of its absolute, link-resolved,
// lower-cased path, "-" and 8 hex digits of that path's SHA-256. The path is lower-cased so
// that a project reached through names differing only in case keeps one folder; stored folders
// rely on that, so two projects whose paths differ only in case share their local folder.
std::string projectKey(const std::string& project);
// `<local root>/<project key>/<name>`. Fails only when there is no home folder or the variable
// cannot be made absolute.
Result<std::string> LocalFile(const std::string& project, std::string_view name);

// The run's folder in the local run store, `<local root>/<project key>/runs/<run>`; a run id
// that does not pass reID is refused 400 "%q is not a run id".
Result<std::string> RunStoreDir(const std::string& root, std::string_view run);
// The run's store folder when it holds `meta.json`, else "".
std::string openStore(const std::string& root, std::string_view run);
// openStore of the run when not empty, else the idea's folder (also for a run name that is no
// run id).
std::string storeOrRecord(const std::string& root, std::string_view id, std::string_view run);

// The project root of `folder`: from its absolute form upward to the first folder that holds
// `.vexa/` and is not the home folder (outside a git repository only the start folder or one
// holding `pom.xml` counts), stopping after git's top level or at "/"; failing that git's top
// level unless it is the home folder; else the error "%s is in no Vexa project: ...". Git runs
// through the safe runner.
Result<std::string> ProjectRoot(const std::string& folder);

// Whether `a` and `b`, made absolute with their links resolved, are the same folder; false
// when either cannot be resolved.
bool SameFolder(const std::string& a, const std::string& b);

}  // namespace vexa::record::store
