// Reading and checking the run rules file.
#include "internal/runrules/runrules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/format.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"

namespace vexa::runrules {

namespace load_impl {

// A lower-case letter, then lower-case letters, digits and underscores: the program's MCP
// tool names, without any prefix.
bool ToolName(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Up to `limit` bytes of the file; `limit` is one more than allowed so an overrun shows.
Result<std::string> ReadBounded(int fd, size_t limit) {
  std::string out;
  char buf[8192];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "read");
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct List {
  std::string_view name;
  std::vector<std::string>* entries;
  bool (*valid)(std::string_view);
};

}  // namespace load_impl

bool plain(std::string_view text) {
  if (text.empty() || text.size() > kMaxEntryBytes) return false;
  // Bytes of multi-byte characters are all 0x80 or above, so a byte walk finds exactly the
  // characters a walk by character would.
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127 || c == '(' || c == ')') return false;
  }
  return true;
}

Result<Rules> Load(const std::string& project) {
  std::string path = project.empty() ? std::string(File) : project + "/" + std::string(File);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Rules{};
    return Errorf("run rules %s: %w", path, SysError(errno, "open", path));
  }
  auto text = load_impl::ReadBounded(fd, static_cast<size_t>(kMaxFileBytes) + 1);
  ::close(fd);
  if (!text.ok()) return Errorf("run rules %s: %w", path, text.error());
  if (static_cast<int64_t>(text->size()) > kMaxFileBytes) {
    return Errorf("run rules %s are larger than %d bytes", path, kMaxFileBytes);
  }

  auto root = yaml::Parse(*text, yaml::kUntrustedInput);
  if (!root.ok()) return Errorf("run rules %s: %w", path, root.error());
  Rules rules;
  if (!*root) return rules;  // empty, or comments only
  yaml::RecordReader top(root->Resolve(), "runrules.document", /*known_fields=*/true);
  yaml::Node deny = top.Field("deny");
  yaml::RecordReader lists(deny ? deny.Resolve() : deny, "runrules.deny", /*known_fields=*/true);
  lists.StringList("files", &rules.Files);
  lists.StringList("commands", &rules.Commands);
  lists.StringList("tools", &rules.Tools);
  if (auto r = lists.Finish(); !r.ok()) top.AddErrors(r.error());
  if (auto r = top.Finish(); !r.ok()) return Errorf("run rules %s: %w", path, r.error());

  const load_impl::List checks[] = {
      {"files", &rules.Files, plain},
      {"commands", &rules.Commands, plain},
      {"tools", &rules.Tools, load_impl::ToolName},
  };
  for (const auto& list : checks) {
    if (list.entries->size() > kMaxEntries) {
      return Errorf("run rules %s: deny.%s has more than %d entries", path, list.name, kMaxEntries);
    }
    for (const std::string& entry : *list.entries) {
      if (!list.valid(entry)) return Errorf("run rules %s: %q is not a valid entry of deny.%s", path, entry, list.name);
    }
  }
  return rules;
}

}  // namespace vexa::runrules
