// The editor loop. Descriptors are edited in a private temporary file: they may hold secrets,
// so the file is created exclusively, readable by its owner only, and never left behind.
#include "internal/command/edit.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "internal/base/format.h"
#include "internal/command/getenv.h"
#include "internal/command/prompt.h"
#include "internal/process/group.h"

extern char** environ;

namespace vexa::command {
namespace edit_impl {

// Removes the file when the scope ends.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Result<void> RunEditor(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  VEXA_TRY(std::string path, process::LookPath(argv[0]));
  pid_t pid = 0;
  // The editor shares this process's terminal and standard streams, and stays in its process
  // group so that it owns the terminal while it runs.
  int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, raw.data(), environ);
  if (rc != 0) return Wrap(SysError(rc, "fork/exec", path), "exec");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return SysError(errno, "wait");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok();
  if (WIFEXITED(status)) return Errorf("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return Errorf("signal: %s", strsignal(WTERMSIG(status)));
  return Error("the editor ended abnormally");
}

}  // namespace edit_impl

std::vector<std::string> EditorCommand(std::string_view editor, const std::string& file) {
  std::vector<std::string> argv;
  std::istringstream words{std::string(editor)};
  for (std::string w; words >> w;) argv.push_back(w);
  if (argv.empty()) argv.push_back("vim");
  argv.push_back(file);
  return argv;
}

Result<std::string> Edit(std::string_view pattern, std::string_view content) {
  std::string p(pattern);
  size_t star = p.rfind('*');
  std::string prefix = star == std::string::npos ? p : p.substr(0, star);
  std::string suffix = star == std::string::npos ? "" : p.substr(star + 1);
  std::string templ = edit_impl::TempDir() + "/" + prefix + "XXXXXX" + suffix;
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkstemps creates the file exclusively with mode 0600.
  int fd = mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return SysError(errno, "open", templ);
  edit_impl::TempFile file(buf.data());

  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return SysError(e, "write", file.path());
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return SysError(errno, "close", file.path());

  const char* editor = std::getenv("EDITOR");
  VEXA_CHECK(edit_impl::RunEditor(EditorCommand(editor != nullptr ? editor : "", file.path())));

  std::ifstream in(file.path(), std::ios::binary);
  if (!in) return SysError(errno, "open", file.path());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return SysError(errno, "read", file.path());
  return out.str();
}

Result<void> TryEdit(std::string_view pattern, std::string_view content,
                     const std::function<Result<void>(const std::string& edited)>& check) {
  std::string current(content);
  while (true) {
    VEXA_TRY(current, Edit(pattern, current));
    Result<void> verdict = check(current);
    if (verdict.ok()) return Ok();
    // With prompts off nobody can mend the text: editing it again would loop for ever.
    if (PromptsDisabled()) return verdict.error();
    if (!PromptGetConfirmation(Sprintf("Error: %v", verdict.error()),
                               "Would you like to edit the descriptor again?")) {
      return verdict.error();
    }
  }
}

}  // namespace vexa::command
