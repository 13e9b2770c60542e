// Text checks and the folder check shared with the records of plans, gates and mocks.
#include "internal/record/plans.h"

#include <sys/stat.h>

#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/lines.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {

bool decisionText(std::string_view text) {
  std::string_view t = text::TrimSpace(text);
  return !t.empty() && text.size() <= 500 && records::plain(t) == t;
}

bool threadText(std::string_view s, size_t most) {
  if (text::TrimSpace(s).empty() || s.size() > most) return false;
  for (size_t i = 0; i < s.size();) {
    auto r = text::DecodeRune(s.substr(i));
    if (r.rune <= 31 || (r.rune >= 127 && r.rune <= 159)) return false;
    i += r.size == 0 ? 1 : r.size;
  }
  return true;
}

Result<void> checkTaskRecordPath(const std::string& root, std::string_view idea) {
  VEXA_TRY(std::string base, fsutil::ResolveLinks(root));
  if (!idea.empty() && !store::reID(idea)) return store::Refuse(404, "", "invalid idea id");
  std::vector<std::string> parts = {base + "/.vexa", base + "/.vexa/record"};
  if (!idea.empty()) parts.push_back(base + "/.vexa/record/" + std::string(idea));
  for (const auto& p : parts) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return Ok();
    if (!S_ISDIR(st.st_mode)) {
      return store::Refuse(400, "", "record path is linked or not a directory",
                           "use an unlinked record folder in the project");
    }
  }
  struct stat st {};
  std::string locks = base + "/.vexa/record/.locks";
  if (::lstat(locks.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return store::Refuse(400, "", "record lock path is linked or not a directory", "use an unlinked lock folder");
  }
  return Ok();
}

std::vector<Wait> gateWaits(const std::string&, std::string_view) { return {}; }
std::vector<Wait> mockWaits(const std::string&, std::string_view) { return {}; }
std::vector<Wait> taskDecisionWaits(const std::vector<Visit>&) { return {}; }

}  // namespace vexa::record
