// Maven's Surefire (unit) and Failsafe (integration) XML reports of a project, read into
// results per test class, and the report files' modification times, so that a run can later
// read only the reports written since it started.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::companion::testapi {

// One report folder below the project's "target" folder and the kind of its classes.
struct ReportDir {
  const char* folder;
  const char* kind;
};
// "surefire-reports" (unit) first, then "failsafe-reports" (integration).
const std::vector<ReportDir>& ReportDirs();

struct ReportCase {
  std::string result;  // "passed", "failed", "skipped"; "not-run" only from a merge
  double duration = 0;
  std::string message, stack, output;
};

struct ReportClass {
  int64_t ranAt = 0;  // nanoseconds since the epoch: the newest report file of its cases
  std::string kind;   // "unit" or "integration"
  std::vector<std::string> order;
  std::map<std::string, ReportCase> cases;
};

// Report file path -> modification time in nanoseconds.
using ReportTimes = std::map<std::string, int64_t>;

// The report files ("TEST-*.xml") of both folders with their modification times.
ReportTimes ReportFiles(const std::string& dir);
// Qualified class name -> what the reports say of it, leaving out every file that `skip`
// holds with an unchanged modification time. Files that cannot be read or decoded are skipped.
std::map<std::string, ReportClass> ReadReportsExcept(const std::string& dir,
                                                     const ReportTimes& skip);
// The texts trimmed of white space, the empty ones dropped, the rest joined by line feeds.
std::string JoinOutput(const std::vector<std::string_view>& texts);

// The report files of one folder in name order, with their modification times.
std::vector<std::pair<std::string, int64_t>> ReportFilesIn(const std::string& folder);

// A file's modification time in nanoseconds, links followed; false when it cannot be read.
bool ModTime(const std::string& path, int64_t* ns, int64_t* size = nullptr);

}  // namespace vexa::companion::testapi
