// Building and finding refusals, and the identifier pattern.
#include "internal/record/store/refusal.h"

#include <memory>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::record::store {

Error Refuse(int status, std::string kind, std::string msg, std::string remedy) {
  auto detail = std::make_shared<RecordError>();
  detail->Status = status;
  detail->Msg = msg;
  detail->Remedy = std::move(remedy);
  detail->Kind = kind;
  return Error(std::move(msg)).WithStatus(status, std::move(kind)).WithDetail(std::move(detail));
}

const RecordError* AsRecordError(const Error& err) { return As<RecordError>(err); }

bool reID(std::string_view id) {
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (id.empty() || id.size() > 80 || !alnum(id[0])) return false;
  for (char c : id.substr(1)) {
    if (!alnum(c) && c != '-') return false;
  }
  return true;
}

Result<void> checkIdeaName(std::string_view id) {
  if (reID(id)) return Ok();
  return Refuse(400, "", Sprintf("%q cannot name an idea", id));
}

Error damaged(std::string_view id, const Error& cause) {
  return Refuse(409, "damaged", Sprintf("the record of idea %s cannot be read: %v", id, cause),
                Sprintf("repair the file in .vexa/record/%s/ (a git merge conflict or a hand edit) "
                        "and commit it",
                        id));
}

Error linkedFile(const std::string& root, const std::string& path) {
  std::string shown = fsutil::CleanPath(path);
  std::string base = fsutil::CleanPath(root);
  if (base != "/" && shown.size() > base.size() && shown.compare(0, base.size(), base) == 0 &&
      shown[base.size()] == '/') {
    shown = shown.substr(base.size() + 1);
  }
  return Refuse(409, "linked-file",
                Sprintf("%s is a link or not a plain file, which the console does not follow", shown),
                "replace it with the file itself, or remove it");
}

Error WordsTooLong() {
  return Refuse(400, "too-long",
                Sprintf("an idea's words are at most %d characters, the most /vexa:specify is "
                        "started with",
                        kWordsMax),
                Sprintf("shorten the words to at most %d characters; add detail as the idea's "
                        "materials, or as words added to it later",
                        kWordsMax));
}

Error NoIdea(std::string_view id) { return Refuse(404, "", Sprintf("no idea %s in this project", id)); }

Error NoSpec(std::string_view id) {
  return Refuse(409, "no-spec", Sprintf("idea %s links no spec, so there is no spec to answer", id),
                Sprintf("run /vexa:specify until it writes the spec, or link one: vexa specify idea "
                        "link --idea %s --spec <spec>",
                        id));
}

}  // namespace vexa::record::store
