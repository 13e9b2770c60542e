// Reading the station commands and templates of a marketplace repository.
#include "internal/sdd/marketplace.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/sdd/shown.h"
#include "internal/process/git.h"

namespace vexa::sdd {

namespace marketplace_impl {

constexpr std::string_view kPluginDir = "plugins/vexa";

GitRunner& Runner() {
  static GitRunner runner;
  return runner;
}

// The program's own git runner, for a clone into a folder of our own: program-running features
// off, only the https, ssh and file transports.
GitAnswer ProgramGit(const GitCall& call) {
  GitAnswer answer;
  auto got = process::GitOutsideProject(Context::Background(), call.args, call.env);
  if (!got.ok()) {
    answer.err = got.error();
    return answer;
  }
  answer.stdout_text = got->out;
  answer.output = got->out + got->err;
  if (!got->status.Success()) {
    answer.err = got->status.signal != 0 ? Errorf("signal: %d", got->status.signal)
                                         : Errorf("exit status %d", got->status.code);
  }
  return answer;
}

// Every call refuses the ext transport (which would run a command named by the repository
// address) and never stops to ask for credentials on a terminal.
GitAnswer Git(std::vector<std::string> args) {
  GitCall call;
  call.args = {"-c", "protocol.ext.allow=never"};
  call.args.insert(call.args.end(), args.begin(), args.end());
  call.env = {"GIT_TERMINAL_PROMPT=0"};
  if (!Runner()) return ProgramGit(call);
  return Runner()(call);
}

std::string Env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

Result<void> Clone(const std::string& repository, const std::string& ref, const std::string& folder) {
  GitAnswer cloned;
  if (ref.empty()) {
    cloned = Git({"clone", "--depth", "1", "--", repository, folder});
  } else if (isCommitSHA(ref)) {
    // A shallow clone cannot reach an arbitrary commit.
    cloned = Git({"clone", "--", repository, folder});
  } else {
    cloned = Git({"clone", "--depth", "1", "--branch", ref, "--", repository, folder});
  }
  if (cloned.err) {
    return Errorf("cloning marketplace repo %s (ref %q): %v\n%s", ShownOrNoAddress(repository), ref, *cloned.err,
                  ScrubFetchOutput(repository, cloned.output));
  }
  if (!ref.empty() && isCommitSHA(ref)) {
    GitAnswer checkout = Git({"-C", folder, "checkout", "--detach", ref, "--"});
    if (checkout.err) {
      // git's output may quote the repository's address: it is scrubbed like the clone's.
      return Errorf("checking out ref %q in marketplace clone: %v\n%s", ref, *checkout.err,
                    ScrubFetchOutput(repository, checkout.output));
    }
  }
  return Ok();
}

// The line split at runs of white space.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && text::IsSpaceRune(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !text::IsSpaceRune(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The first "v…" tag that the repository has on `commit`.
std::string ReleaseTag(const std::string& repository, const std::string& commit) {
  if (repository.empty() || commit.empty()) return {};
  GitAnswer listed = Git({"ls-remote", "--tags", "--", repository});
  if (listed.err) return {};
  for (const std::string& line : text::Split(listed.stdout_text, "\n")) {
    std::vector<std::string_view> fields = Fields(line);
    if (fields.size() != 2 || fields[0] != commit) continue;
    std::string_view tag = fields[1];
    if (tag.ends_with("^{}")) tag.remove_suffix(3);
    if (tag.starts_with("refs/tags/") && tag.size() > 10) tag.remove_prefix(10);
    if (tag.starts_with("v")) return std::string(tag);
  }
  return {};
}

// The Markdown files of a folder of the clone, by name. Only regular files are read: a link in
// the repository could otherwise bring a file of this machine into the bundle.
std::map<std::string, std::string> MarkdownFiles(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !name.ends_with(".md")) continue;
    auto text = fsutil::ReadFile(it->path().string());
    if (text.ok()) out.emplace(name, std::move(*text));
  }
  return out;
}

}  // namespace marketplace_impl

void SetMarketplaceGit(GitRunner runner) { marketplace_impl::Runner() = std::move(runner); }

MarketplaceSource ResolveMarketplaceSource() {
  MarketplaceSource src;
  src.Repo = marketplace_impl::Env(kMarketplaceRepoEnv);
  if (src.Repo.empty()) src.Repo = std::string(kDefaultMarketplaceRepo);
  src.Ref = marketplace_impl::Env(kMarketplaceRefEnv);
  return src;
}

bool isCommitSHA(std::string_view text) {
  if (text.size() < 7 || text.size() > 40) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<MarketplaceBundle> DownloadMarketplaceBundleFrom(const std::string& repository, const std::string& ref) {
  // A value from the environment that begins with "-" would reach git as an option.
  if (repository.starts_with("-")) {
    return Errorf("refusing marketplace repo %s: it begins with \"-\"", ShownOrNoAddress(repository));
  }
  if (ref.starts_with("-")) return Errorf("refusing marketplace ref %q: it begins with \"-\"", ref);

  std::string tmp = marketplace_impl::Env("TMPDIR");
  if (tmp.empty()) tmp = std::filesystem::temp_directory_path().string();
  std::string pattern = tmp + "/vexa-marketplace-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Errorf("creating temp directory: %w", SysError(errno, "mkdtemp", pattern));
  }
  const std::string folder = pattern;
  struct Remove {
    const std::string& dir;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove{folder};

  VEXA_CHECK(marketplace_impl::Clone(repository, ref, folder));
  GitAnswer head = marketplace_impl::Git({"-C", folder, "rev-parse", "HEAD"});
  if (head.err) return Errorf("getting marketplace commit SHA: %w", *head.err);
  std::string commit(text::TrimSpace(head.stdout_text));

  std::string plugin = folder + "/" + std::string(marketplace_impl::kPluginDir);
  struct stat st {};
  if (::lstat(plugin.c_str(), &st) != 0) {
    return Errorf("marketplace plugin directory not found at %s", marketplace_impl::kPluginDir);
  }

  MarketplaceBundle bundle;
  bundle.CommitSHA = commit;
  bundle.SourceURL = repository;
  bundle.Ref = ref;
  bundle.Version = marketplace_impl::ReleaseTag(repository, commit);
  for (auto& [name, text] : marketplace_impl::MarkdownFiles(plugin + "/commands")) {
    std::string_view station = name;
    if (station.starts_with("vexa.")) station.remove_prefix(5);
    station.remove_suffix(3);
    bundle.Commands[std::string(station)] = std::move(text);
  }
  for (auto& [name, text] : marketplace_impl::MarkdownFiles(plugin + "/templates")) {
    bundle.Templates[templateKey(name)] = std::move(text);
  }
  if (bundle.Commands.empty()) {
    return Errorf("no commands found in marketplace repo at %s/commands/", marketplace_impl::kPluginDir);
  }
  if (bundle.Templates.empty()) {
    return Errorf("no templates found in marketplace repo at %s/templates/", marketplace_impl::kPluginDir);
  }
  return bundle;
}

}  // namespace vexa::sdd
