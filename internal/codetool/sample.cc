// Starting a project from a published sample: the folder, a shallow clone, a remote without
// credentials and a fresh history of one commit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/client/tlstrust/tlstrust.h"
#include "internal/codetool/codetool.h"
#include "internal/codetool/http.h"
#include "internal/curlx/curlx.h"
#include "internal/process/git.h"
#include "internal/sdd/shown.h"

namespace vexa::codetool {
namespace sample_impl {

// The sample list is a small JSON document; anything larger is not one.
constexpr int64_t kMaxSampleList = int64_t{8} << 20;

// How a finished git run reads in a message: "exit status 128", "signal: killed".
std::string ExitText(const process::ExitStatus& st) {
  if (st.signal != 0) {
    std::string name = ::strsignal(st.signal) != nullptr ? ::strsignal(st.signal) : "";
    if (name.empty()) return Sprintf("signal: %d", st.signal);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "signal: " + name;
  }
  return Sprintf("exit status %d", st.code);
}

// The outcome of one git run: its combined output, and the failure when it did not succeed.
struct GitRun {
  std::string output;
  std::optional<Error> failed;
};

GitRun Finish(const Result<process::Captured>& got) {
  GitRun run;
  if (!got.ok()) {
    run.failed = got.error();
    return run;
  }
  run.output = got->out;
  if (!got->status.Success()) run.failed = Error(ExitText(got->status));
  return run;
}

const process::CaptureOptions& Combined() {
  static const process::CaptureOptions opts{.merge_stderr = true};
  return opts;
}

// git in the project folder (a repository by now), with its output combined.
GitRun GitIn(const std::string& folder, const std::vector<std::string>& args) {
  return Finish(process::GitCapture(Context::Background(), folder, args, Combined()));
}

// git outside any project: the clone and the new repository.
GitRun GitOutside(const std::vector<std::string>& args) {
  return Finish(process::GitOutsideProject(Context::Background(), args, {}, Combined()));
}

std::string Absolute(const std::string& folder) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(folder, ec);
  return ec ? folder : abs.lexically_normal().string();
}

// Appends the two ignore lines. The file is opened without following a link (a sample could
// plant one leading out of the project) and without being created, and it is closed before git
// reads it, so that the sample's history is never committed.
Result<void> IgnoreBackups(const std::string& folder) {
  std::string path = folder + "/.gitignore";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Errorf("failed to open .gitignore file: %v", SysError(errno, "open", path));
  Result<void> result = Ok();
  for (std::string_view line : {std::string_view("\n.git-bak\n"), std::string_view("\n.github-bak\n")}) {
    while (!line.empty()) {
      ssize_t n = ::write(fd, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        result = Errorf("failed to write to .gitignore file: %v", SysError(errno, "write", path));
        break;
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
    if (!result.ok()) break;
  }
  if (::close(fd) != 0 && result.ok()) {
    result = Errorf("failed to write to .gitignore file: %v", SysError(errno, "close", path));
  }
  return result;
}

Result<void> RenameIn(const std::string& folder, const char* from, const char* to, const char* what) {
  std::string a = folder + "/" + from;
  std::string b = folder + "/" + to;
  if (::rename(a.c_str(), b.c_str()) != 0) {
    return Errorf("failed to rename %s directory: %v", what, SysError(errno, "rename", a));
  }
  return Ok();
}

}  // namespace sample_impl

Result<void> initProject(const std::string& name, const Repository& repo) {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) return Errorf("could not create directory '%s': %v", name, SysError(ec.value(), "getwd"));
  std::string folder = cwd + "/" + name;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) return Errorf("directory '%s' already exists", folder);
  if (::mkdir(folder.c_str(), 0755) != 0) {
    int e = errno;
    if (e == EEXIST) return Errorf("directory '%s' already exists", folder);
    return Errorf("could not create directory '%s': %v", folder, SysError(e, "mkdir", folder));
  }
  if (auto cloned = cloneVexaSample(folder, repo.URL); !cloned.ok()) {
    return Errorf("error cloning the sample project: %v", cloned.error());
  }
  return Ok();
}

Result<void> cloneVexaSample(const std::string& folder_in, const std::string& address) {
  using namespace sample_impl;  // NOLINT: the steps below read as the list they are
  const std::string folder = Absolute(folder_in);
  // "--" keeps an address or folder that begins with "-" from being read as an option.
  GitRun clone = GitOutside({"clone", "--depth", "1", "--", address, folder});
  if (clone.failed) {
    return Errorf("git clone failed: %v\nOutput: %s", *clone.failed, sdd::ScrubFetchOutput(address, clone.output));
  }
  VEXA_CHECK(recordOriginWithoutCredentials(folder, address));
  VEXA_CHECK(RenameIn(folder, ".git", ".git-bak", ".git"));
  VEXA_CHECK(RenameIn(folder, ".github", ".github-bak", ".github"));
  VEXA_CHECK(IgnoreBackups(folder));
  GitRun init = GitOutside({"init", "--", folder});
  if (init.failed) return Errorf("git init failed: %v\nOutput: %s", *init.failed, init.output);
  GitRun add = GitIn(folder, {"add", "."});
  if (add.failed) return Errorf("git add failed: %v\nOutput: %s", *add.failed, add.output);
  const std::string run_config(kRunConfiguration);
  GitRun forced = GitIn(folder, {"add", "-f", "--", run_config});
  if (forced.failed) {
    return Errorf("git add -f %s failed: %v\nOutput: %s", run_config, *forced.failed, forced.output);
  }
  GitRun commit = GitIn(folder, {"commit", "-m", std::string(kInitialCommitMessage)});
  if (commit.failed) return Errorf("git commit failed: %v\nOutput: %s", *commit.failed, commit.output);
  return Ok();
}

Result<void> recordOriginWithoutCredentials(const std::string& folder, const std::string& address) {
  using namespace sample_impl;  // NOLINT
  std::string shown = sdd::ShownAddress(address);
  if (shown == address) return Ok();
  GitRun run = shown.empty() ? GitIn(Absolute(folder), {"remote", "remove", "origin"})
                             : GitIn(Absolute(folder), {"remote", "set-url", "origin", shown});
  if (run.failed) {
    return Errorf("git remote failed: %v\nOutput: %s", *run.failed, sdd::ScrubFetchOutput(address, run.output));
  }
  return Ok();
}

std::string initializedMessage(const std::string& name, const std::string& address) {
  return Sprintf("Project '%s' initialized with repository '%s'.\n", name, sdd::ShownOrNoAddress(address));
}

Result<std::string> fetchRepositories(const std::string& address) {
  curlx::Request req = http_impl::DocumentRequest(address);
  req.max_body = sample_impl::kMaxSampleList;
  req.keep_partial = true;
  auto resp = curlx::Do(Context::Background(), req);
  if (!resp.ok()) {
    return Errorf("failed to fetch: %s", sdd::FailureReason(address, client::tlstrust::Explain(resp.error())));
  }
  if (resp->body_error) {
    return Errorf("failed to read body: %w", Error(sdd::FailureReason(address, *resp->body_error)));
  }
  if (resp->truncated) {
    return Errorf("failed to read body: %w", Errorf("the sample list is larger than %d bytes", sample_impl::kMaxSampleList));
  }
  return std::move(resp->body);
}

Result<RepositoryList> unmarshalRepositories(std::string_view data) {
  auto doc = json::Parse(data);
  if (!doc.ok()) return Errorf("failed to decode JSON: %w", doc.error());
  RepositoryList list;
  if (doc->is_null()) return list;
  if (!doc->is_object()) return Errorf("failed to decode JSON: %w", Error("the sample list is not an object"));
  auto repos = doc->find("repositories");
  if (repos == doc->end() || repos->is_null()) return list;
  if (!repos->is_array()) return Errorf("failed to decode JSON: %w", Error("repositories is not an array"));
  for (const auto& item : *repos) {
    if (item.is_null()) {
      list.Repositories.emplace_back();
      continue;
    }
    if (!item.is_object()) return Errorf("failed to decode JSON: %w", Error("a repository is not an object"));
    Repository r;
    const std::pair<const char*, std::string*> fields[] = {
        {"title", &r.Title}, {"description", &r.Description}, {"language", &r.Language},
        {"url", &r.URL},     {"concepts", &r.Concepts},       {"level", &r.Level},
    };
    for (const auto& [key, field] : fields) {
      auto it = item.find(key);
      if (it == item.end() || it->is_null()) continue;
      if (!it->is_string()) return Errorf("failed to decode JSON: %w", Errorf("%s is not a string", key));
      *field = it->get<std::string>();
    }
    list.Repositories.push_back(std::move(r));
  }
  return list;
}

}  // namespace vexa::codetool
