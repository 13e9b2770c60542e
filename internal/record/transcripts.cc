#include "internal/record/transcripts.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "internal/base/format.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {

std::optional<Running> FindRun(const Derived& d, std::string_view run) {
  for (const Visit& v : d.Visits) {
    for (const Run& r : v.Runs) {
      if (r.id == run) return Running{v.Station, v.Seq, r};
    }
  }
  return std::nullopt;
}

Result<TranscriptPaths> TranscriptFiles(const std::string& root, std::string_view idea,
                                        const Run& run) {
  if (!store::reID(idea)) return store::Refuse(404, "", Sprintf("no idea %s", idea));
  if (!store::reID(run.id)) return store::Refuse(404, "", Sprintf("%q is not a run id", run.id));
  if (!run.transcript) {
    return store::Refuse(404, "", Sprintf("no transcript is kept for run %s", run.id));
  }
  const std::string own = "transcripts/" + run.id + ".jsonl";
  if (run.transcript->path != own) {
    return store::Refuse(404, "",
                         Sprintf("run %s names its transcript %q, not transcripts/%s.jsonl",
                                 run.id, run.transcript->path, run.id));
  }
  const std::string ideaFolder = store::ideaDir(root, idea);
  TranscriptPaths out{ideaFolder + "/" + own,
                      ideaFolder + "/transcripts/" + run.id + ".summary.json"};
  // Every folder from the project down must be a folder of its own, never a link; a missing
  // one leaves the files missing, which the reading reports.
  std::string at = root;
  for (const std::string& name : {std::string(".vexa"), std::string("record"), std::string(idea),
                                  std::string("transcripts")}) {
    at += "/" + name;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return out;
      return SysError(errno, "stat", at);
    }
    if (!S_ISDIR(st.st_mode)) return store::linkedFile(root, at);
  }
  for (const std::string& file : {out.full, out.summary}) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return SysError(errno, "stat", file);
    }
    if (!S_ISREG(st.st_mode)) return store::linkedFile(root, file);
  }
  return out;
}

}  // namespace vexa::record
