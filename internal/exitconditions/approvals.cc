// Condition approvals: which auditor command a person approved, bound to the exact command
// line by a hash, kept in one small file per condition under .vexa/approvals/conditions.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/unicode.h"
#include "internal/discovery/model/declared.h"
#include "internal/exitconditions/approval_detail.h"
#include "internal/exitconditions/state.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"

namespace vexa::exitconditions {

namespace detail {

namespace {

struct JournalHooks {
  std::function<void(const std::string&, std::string_view)> wrote;
  std::function<void(const std::string&)> removed;
};

JournalHooks& Hooks() {
  static JournalHooks hooks;
  return hooks;
}

}  // namespace

void JournalWrite(const std::string& path, std::string_view bytes) {
  if (Hooks().wrote) Hooks().wrote(path, bytes);
}

void JournalRemoved(const std::string& path) {
  if (Hooks().removed) Hooks().removed(path);
}

void SetHooks(std::function<void(const std::string&, std::string_view)> wrote,
              std::function<void(const std::string&)> removed) {
  Hooks().wrote = std::move(wrote);
  Hooks().removed = std::move(removed);
}

std::optional<std::string> ReadSmallRegular(const std::string& path, size_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string data;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= max;
  while (ok) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) ok = false;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > max) ok = false;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return data;
}

std::optional<std::vector<std::string>> ListNames(const std::string& dir, bool* failed) {
  *failed = false;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    *failed = errno != ENOENT;
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace detail

namespace {

using detail::JournalRemoved;
using detail::JournalWrite;
using detail::kMaxApprovalBytes;
using detail::kMaxApprovalEntries;

bool IsASCIIAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Ids that may name an approval file: a letter or digit, then up to 99 letters, digits,
// dots, underscores or hyphens.
bool ConditionFileID(std::string_view id) {
  if (id.empty() || id.size() > 100 || !IsASCIIAlnum(id[0])) return false;
  for (char c : id.substr(1)) {
    if (!IsASCIIAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// Whether another key of `m` equals `id` under case folding.
bool FoldedTwin(const std::map<std::string, std::string>& m, const std::string& id) {
  for (const auto& [k, v] : m) {
    if (k != id && text::EqualFold(k, id)) return true;
  }
  return false;
}

// Reads one approval file without following a link; nullopt for anything that is skipped.
std::optional<std::string> ReadApproval(const std::string& dir, const std::string& name) {
  std::string id = name.substr(0, name.size() - 5);
  if (!ConditionFileID(id)) return std::nullopt;
  std::optional<std::string> read = detail::ReadSmallRegular(dir + "/" + name, kMaxApprovalBytes);
  if (!read) return std::nullopt;
  const std::string& data = *read;
  auto root = yaml::Parse(data);
  if (!root.ok()) return std::nullopt;
  std::string condition, command;
  yaml::RecordReader r(*root, "exitconditions.checkApproval", false);
  r.String("condition", &condition);
  r.String("command", &command);
  if (!r.Finish().ok() || condition != id) return std::nullopt;
  return command;
}

}  // namespace

void SetJournalHooks(std::function<void(const std::string& path, std::string_view bytes)> wrote,
                     std::function<void(const std::string& path)> removed) {
  detail::SetHooks(std::move(wrote), std::move(removed));
}

std::string HashRun(const std::vector<std::string>& run) {
  std::string framed;
  for (const std::string& a : run) {
    framed += std::to_string(a.size());
    framed += ':';
    framed += a;
    framed += ';';
  }
  return "v2:" + Sha256Hex(framed);
}

std::string LegacyHashRun(const std::vector<std::string>& run) {
  std::string joined;
  for (size_t i = 0; i < run.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += run[i];
  }
  return Sha256Hex(joined);
}

bool Approves(std::string_view hash, const std::vector<std::string>& run) {
  if (hash.empty() || !CheckCommand(run).ok()) return false;
  return hash == HashRun(run) || hash == LegacyHashRun(run);
}

Result<void> CheckCommand(const std::vector<std::string>& run) {
  auto checked = discovery::model::CheckArgs(run);
  if (!checked.ok()) {
    return Error::Make(Sprintf("%s: %s", kErrCommandArgs.text, checked.error().message()),
                       nullptr, &kErrCommandArgs);
  }
  return {};
}

Result<void> CheckConditionCommand(const EC& ec) {
  if (!ec.auditor) return {};
  auto checked = CheckCommand(ec.auditor->run);
  if (!checked.ok()) return Errorf("condition %s: auditor.run: %w", ec.id, checked.error());
  return {};
}

std::string CheckApprovalsDir(const std::string& root) {
  return root + "/.vexa/approvals/conditions";
}

std::string CheckApprovalPath(const std::string& root, const std::string& id) {
  return CheckApprovalsDir(root) + "/" + id + ".yaml";
}

Result<void> CheckUnlinked(const std::string& root, const std::string& path) {
  std::string base = fsutil::CleanPath(root);
  std::string full = fsutil::CleanPath(path);
  if (full != base && !full.starts_with(base == "/" ? base : base + "/")) {
    return Errorf("%s is not inside %s", path, root);
  }
  std::string rel = full == base ? std::string() : full.substr(base.size() + (base == "/" ? 0 : 1));
  std::string partial = base;
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    partial += "/" + rel.substr(start, end - start);
    struct stat st;
    if (::lstat(partial.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return Errorf("%s: %s", partial, std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      return Errorf("%s is a link; an approval is written only in the project's own folder", rel);
    }
    start = end + 1;
  }
  return {};
}

bool InConsoleRun() {
  for (const char* name : {"VEXA_RUN_ID", "VEXA_CONSOLE_STARTED"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

Result<void> ProjectState::LoadChecks(const std::string& root) {
  std::string dir = CheckApprovalsDir(root);
  if (auto linked = CheckUnlinked(root, dir); !linked.ok()) {
    approvalProblems.push_back(linked.error().message() + "; no command approval in it is read");
    approvedAuditors = legacyApprovedAuditors;
    return {};
  }
  bool failed = false;
  std::vector<std::string> names = detail::ListNames(dir, &failed).value_or(std::vector<std::string>{});
  if (failed) {
    return Errorf("read the approvals of the conditions' commands: %s",
                  Sprintf("open %s: %s", dir, std::strerror(errno)));
  }
  if (names.size() > kMaxApprovalEntries) {
    approvalProblems.push_back(Sprintf(
        "%d command approval files are in %s; the first %d are read, so the commands the rest "
        "approve need approval",
        names.size(), ".vexa/approvals/conditions", kMaxApprovalEntries));
    names.resize(kMaxApprovalEntries);
  }
  for (const std::string& name : names) {
    if (name.size() <= 5 || !name.ends_with(".yaml")) continue;
    std::optional<std::string> command = ReadApproval(dir, name);
    if (command && !command->empty()) approvedAuditors[name.substr(0, name.size() - 5)] = *command;
  }

  bool console = InConsoleRun();
  std::map<std::string, std::string> legacy = legacyApprovedAuditors;
  for (const auto& [id, hash] : legacy) {
    bool move = ConditionFileID(id) && !console && !FoldedTwin(legacy, id) &&
                !FoldedTwin(approvedAuditors, id);
    approvedAuditors.emplace(id, hash);  // an approval file wins over the legacy entry
    if (move) {
      checksChanged.insert(id);
      legacyApprovedAuditors.erase(id);
    }
  }
  ReportFoldedIDs();
  if (!console) {
    for (auto& [id, hash] : approvedAuditors) {
      std::optional<std::vector<std::string>> run = AuditorRun(id);
      if (!run) continue;
      if (hash != HashRun(*run) && hash == LegacyHashRun(*run) &&
          !FoldedTwin(approvedAuditors, id)) {
        hash = HashRun(*run);
        checksChanged.insert(id);
      }
    }
  }
  return {};
}

void ProjectState::ReportFoldedIDs() {
  std::vector<std::string> keys;
  for (const auto& [k, v] : approvedAuditors) keys.push_back(k);
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = i + 1; j < keys.size(); ++j) {
      if (text::EqualFold(keys[i], keys[j])) {
        approvalProblems.push_back(Sprintf(
            "conditions %s and %s differ only by case, so their approvals would share one "
            "file; rename one and approve it again",
            keys[i], keys[j]));
      }
    }
  }
}

Result<void> ProjectState::CheckFoldedIDs() const {
  for (const std::string& id : checksApproved) {
    if (approvedAuditors.count(id) && FoldedTwin(approvedAuditors, id)) {
      return Errorf(
          "condition %s differs only by case from another approved condition, so their "
          "approvals would share one file; rename one",
          id);
    }
  }
  return {};
}

Result<void> ProjectState::SaveChecks(const std::string& root) {
  VEXA_CHECK(CheckFoldedIDs());
  for (const std::string& id : checksChanged) {
    auto approved = approvedAuditors.find(id);
    if (!ConditionFileID(id)) {
      if (approved != approvedAuditors.end()) {
        legacyApprovedAuditors[id] = approved->second;
      } else {
        legacyApprovedAuditors.erase(id);
      }
      continue;
    }
    std::string path = CheckApprovalPath(root, id);
    VEXA_CHECK(CheckUnlinked(root, path));
    if (approved != approvedAuditors.end()) {
      yaml::Node m = yaml::Map();
      m.Set("condition", id);
      m.Set("command", approved->second);
      VEXA_TRY(std::string bytes, yaml::Emit(m, {.indent = 2}));
      if (auto w = fsutil::WriteAtomic(path, bytes, 0644); !w.ok()) {
        return Errorf("write the approval of %s: %w", id, w.error());
      }
      JournalWrite(path, bytes);
    } else {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Errorf("remove the approval of %s: %s", id,
                      Sprintf("remove %s: %s", path, std::strerror(errno)));
      }
      JournalRemoved(path);
    }
  }
  checksChanged.clear();
  checksApproved.clear();
  return {};
}

std::vector<std::string> ProjectState::CheckPaths(const std::string& root) const {
  std::vector<std::string> out;
  for (const std::string& id : checksChanged) {
    if (ConditionFileID(id)) out.push_back(CheckApprovalPath(root, id));
  }
  return out;
}

}  // namespace vexa::exitconditions
