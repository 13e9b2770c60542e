#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/config/system_config.h"
#include "internal/exitconditions/policy.h"
#include "internal/experience/experience.h"
#include "internal/experience/kit.h"
#include "internal/fsutil/fsutil.h"
#include "internal/sdd/resources.h"
#include "internal/yaml/parse.h"

namespace vexa::experience {

namespace {

FetchPolicyOnlyFunc& fetchHook() {
  static FetchPolicyOnlyFunc fn;
  return fn;
}

std::string join(const std::string& folder, std::string_view rel) {
  return (std::filesystem::path(folder) / std::filesystem::path(rel)).string();
}

}  // namespace

Result<Policy> locate(const std::string& folder, const std::string& address, bool may_fetch) {
  const std::string path = join(folder, sdd::kGovernancePolicyFile);
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (address.empty() || address == "none") return Policy{};
    if (!may_fetch) {
      return SourceError(kCompany, Errorf("the company's governance policy has not been fetched into %s; vexa specify "
                                          "init fetches it",
                                          ".vexa/governance"));
    }
    const auto& fetch = fetchHook();
    auto fetched = fetch ? fetch(folder, address) : Result<void>(Error("no fetch is linked into this program"));
    if (!fetched.ok()) return SourceError(kCompany, Errorf("fetching the governance policy: %w", fetched.error()));
  }
  Policy p;
  p.path = path;
  const auto meta = sdd::ReadDownloadMetadata(folder);
  if (auto it = meta.find(std::string(sdd::kResourceGovernancePolicy)); it != meta.end()) {
    p.url = it->second.source_url;
    p.fetched_at = it->second.downloaded_at;
  }
  return p;
}

Result<CompanyRead> readCompany(const std::string& folder, const std::string& path) {
  CompanyRead out;
  out.source.origin = std::string(kCompany);
  if (path.empty()) return out;
  auto content = readBounded(folder, path, kPolicyBound);
  if (!content.ok()) return SourceError(kCompany, content.error());
  if (!*content) return SourceError(kCompany, Errorf("the governance policy %s is missing", relative(folder, path)));
  auto policy = exitconditions::ParsePolicy(**content);
  if (!policy.ok()) return SourceError(kCompany, policy.error());
  out.policy = std::move(*policy);
  auto root = yaml::Parse(**content);
  if (!root.ok()) return SourceError(kCompany, root.error());
  yaml::Node section;
  if (auto r = root->Resolve(); r.IsMapping()) section = r.Get("experience");
  auto src = parseSection(kCompany, section);
  if (!src.ok()) return SourceError(kCompany, src.error());
  out.source = std::move(*src);
  return out;
}

namespace {

// The comment lines of a file that holds no document, as the empty document's head comment.
std::string commentLines(std::string_view content) {
  std::string out;
  size_t start = 0;
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = text::TrimSpace(content.substr(start, end - start));
    if (!line.empty() && line[0] == '#') {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

Standard assemble(const std::string& folder, const std::string& path, const std::string& address,
                  const std::string& fetched_at, Source& company, const exitconditions::OrgPolicy* policy,
                  Source& project, Source& idea) {
  auto conditions = readConditions(folder, policy);
  if (!conditions.ok()) {
    project.problem(".vexa/exit-conditions.yaml", 0,
                    Sprintf("the project's exit conditions could not be read, so no rule counts as checked: %v",
                            conditions.error().message()));
  }
  Standard s = merge(company, project, idea, conditions.ok() ? &*conditions : nullptr);
  s.company.standard = company.present;
  if (!path.empty()) {
    auto orNull = [](std::string v) -> std::optional<std::string> {
      if (v.empty()) return std::nullopt;
      return v;
    };
    s.company.policy = orNull(relative(folder, path));
    s.company.source = orNull(withoutCredentials(address));
    s.company.fetched_at = orNull(fetched_at);
  }
  s.project.file = std::string(kProjectFile);
  s.project.exists = project.present;
  return s;
}

void SetFetchPolicyOnly(FetchPolicyOnlyFunc fn) { fetchHook() = std::move(fn); }

Result<Policy> FindPolicy(const std::string& folder) {
  return locate(folder, config::GetSystemConfig().GovernancePolicyURL, true);
}
Result<Policy> PolicyOnDisk(const std::string& folder) {
  return locate(folder, config::GetSystemConfig().GovernancePolicyURL, false);
}

std::string relative(const std::string& folder, const std::string& path) {
  if (!fsutil::Within(fsutil::CleanPath(folder), fsutil::CleanPath(path))) return path;
  auto rel = std::filesystem::path(fsutil::CleanPath(path)).lexically_relative(fsutil::CleanPath(folder));
  if (rel.empty()) return path;
  std::string out = rel.generic_string();
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

Result<std::optional<std::string>> readBounded(const std::string& folder, const std::string& path, size_t bound) {
  VEXA_TRY(const std::string base, fsutil::ResolveLinks(folder));
  auto resolved = fsutil::ResolveLinks(path);
  if (!resolved.ok()) {
    if (IsNotExist(resolved.error())) return std::optional<std::string>{};
    return resolved.error();
  }
  const std::string shown = relative(folder, path);
  if (!fsutil::Within(base, *resolved)) return Errorf("%s leads outside the project's folder", shown);
  // Opened without following a link and checked on the descriptor, so an entry swapped after
  // the links were resolved is refused rather than read.
  const int fd = ::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return Errorf("%s is not a file", shown);
    return SysError(errno, "open", *resolved);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return SysError(errno, "stat", *resolved);
  if (!S_ISREG(st.st_mode)) return Errorf("%s is not a file", shown);
  std::string content;
  char buf[65536];
  while (content.size() <= bound) {
    const size_t want = std::min(sizeof buf, bound + 1 - content.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "read", *resolved);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  if (content.size() > bound) return Errorf("%s is larger than %d bytes", shown, bound);
  return std::optional<std::string>(std::move(content));
}

Result<ProjectRead> readProject(const std::string& folder) {
  ProjectRead out;
  out.source.origin = std::string(kProject);
  auto content = readBounded(folder, join(folder, kProjectFile), kProjectBound);
  if (!content.ok()) return SourceError(kProject, content.error());
  if (!*content) return out;
  auto docs = yaml::ParseStream(**content);
  if (!docs.ok()) return SourceError(kProject, Errorf("%s: %w", kProjectFile, docs.error()));
  if (docs->size() > 1) return SourceError(kProject, Errorf("%s holds more than one YAML document", kProjectFile));
  yaml::Document doc;
  if (docs->empty()) {
    doc.head_comment = commentLines(**content);
  } else {
    doc = std::move(docs->front());
  }
  auto src = parseSection(kProject, doc.root);
  if (!src.ok()) return SourceError(kProject, Errorf("%s: %w", kProjectFile, src.error()));
  out.source = std::move(*src);
  out.source.present = true;
  out.document = std::move(doc);
  return out;
}

Result<Standard> LoadIdea(const std::string& folder, const std::string& policy_path, const std::string& address,
                          const std::string& fetched_at, const Choice* choice) {
  VEXA_TRY(auto company, readCompany(folder, policy_path));
  VEXA_TRY(auto project, readProject(folder));
  Source idea;
  idea.origin = std::string(kIdea);
  if (choice != nullptr) {
    for (size_t i = 0; i < choice->rules.size(); ++i) {
      const auto& c = choice->rules[i];
      idea.present = true;
      idea.ids.insert(c.id);
      Rule r;
      r.id = c.id;
      r.part = c.part;
      r.text = c.rule;
      r.group = c.group;
      r.set_by = std::string(kIdea);
      r.index = static_cast<int>(i);
      idea.rules.push_back(std::move(r));
    }
  }
  return assemble(folder, policy_path, address, fetched_at, company.source,
                  company.policy ? &*company.policy : nullptr, project.source, idea);
}

Result<Standard> Load(const std::string& folder, const Policy& policy) {
  return LoadIdea(folder, policy.path, policy.url, policy.fetched_at, nullptr);
}

Result<IdeaStandard> ForIdea(const std::string& folder, const std::string& policy_path, const std::string& address,
                             const std::string& fetched_at, std::optional<std::string_view> stored) {
  IdeaStandard out;
  auto [choice, problem] = Recorded(stored);
  if (problem) {
    out.chosen = true;
    out.problems.push_back(*problem);
  } else if (choice) {
    out.chosen = true;
    out.screens = choice->screens;
    out.rules = choice->rules;
    out.derive = choice->derive;
  }
  if (out.screens != "none") {
    VEXA_TRY(auto s, LoadIdea(folder, policy_path, address, fetched_at, choice ? &*choice : nullptr));
    out.standard = std::move(s);
  }
  return out;
}

}  // namespace vexa::experience
