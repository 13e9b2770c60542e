#include "internal/companion/usersettings/usersettings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"

namespace vexa::companion::usersettings {
namespace {

using Doc = nlohmann::ordered_json;

// Reading members the way a typed decoder does: absent or null leaves the default, a value of
// another type is an error naming the member.
Result<void> TextOf(const Doc& d, const char* key, std::string& out) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Errorf("the member %q is not a string", key);
  out = it->get<std::string>();
  return Ok();
}

Result<void> ListOf(const Doc& d, const char* key, std::vector<std::string>& out) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return Ok();
  if (!it->is_array()) return Errorf("the member %q is not a list", key);
  for (const auto& v : *it) {
    if (!v.is_string()) return Errorf("an entry of %q is not a string", key);
    out.push_back(v.get<std::string>());
  }
  return Ok();
}

Result<const Doc*> ObjectOf(const Doc& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return static_cast<const Doc*>(nullptr);
  if (!it->is_object()) return Errorf("the member %q is not an object", key);
  return &*it;
}

Result<void> BoolOf(const Doc& d, const char* key, std::optional<bool>& out) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return Ok();
  if (!it->is_boolean()) return Errorf("the member %q is not true or false", key);
  out = it->get<bool>();
  return Ok();
}

Result<Settings> Decode(const Doc& d) {
  if (!d.is_object()) return Error("the document is not an object");
  Settings s;
  VEXA_TRY(const Doc* env, ObjectOf(d, "env"));
  if (env != nullptr) {
    for (auto it = env->begin(); it != env->end(); ++it) {
      if (!it.value().is_string()) return Errorf("the env entry %q is not a string", it.key());
      s.Env[it.key()] = it.value().get<std::string>();
    }
  }
  VEXA_CHECK(TextOf(d, "apiKeyHelper", s.APIKeyHelper));
  VEXA_CHECK(TextOf(d, "awsAuthRefresh", s.AWSAuthRefresh));
  VEXA_CHECK(TextOf(d, "awsCredentialExport", s.AWSCredentialExport));
  VEXA_CHECK(TextOf(d, "otelHeadersHelper", s.OtelHeadersHelper));
  VEXA_CHECK(TextOf(d, "model", s.Model));
  VEXA_TRY(const Doc* perms, ObjectOf(d, "permissions"));
  if (perms != nullptr) {
    VEXA_CHECK(ListOf(*perms, "deny", s.Permissions.Deny));
    VEXA_CHECK(ListOf(*perms, "ask", s.Permissions.Ask));
  }
  VEXA_TRY(const Doc* box, ObjectOf(d, "sandbox"));
  if (box != nullptr) {
    std::optional<bool> enabled;
    VEXA_CHECK(BoolOf(*box, "enabled", enabled));
    s.Sandbox.Enabled = enabled.value_or(false);
    VEXA_CHECK(BoolOf(*box, "allowUnsandboxedCommands", s.Sandbox.AllowUnsandboxedCommands));
    VEXA_TRY(const Doc* fs, ObjectOf(*box, "filesystem"));
    if (fs != nullptr) {
      SandboxFilesystem f;
      VEXA_CHECK(ListOf(*fs, "denyRead", f.DenyRead));
      VEXA_CHECK(ListOf(*fs, "denyWrite", f.DenyWrite));
      s.Sandbox.Filesystem = std::move(f);
    }
    VEXA_TRY(const Doc* net, ObjectOf(*box, "network"));
    if (net != nullptr) {
      SandboxNetwork n;
      VEXA_CHECK(ListOf(*net, "allowedDomains", n.AllowedDomains));
      VEXA_CHECK(ListOf(*net, "deniedDomains", n.DeniedDomains));
      s.Sandbox.Network = std::move(n);
    }
  }
  return s;
}

void TextList(json::Writer& w, const char* key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.Key(key).BeginArray();
  for (const auto& v : list) w.String(v);
  w.EndArray();
}

void TextMember(json::Writer& w, const char* key, const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

}  // namespace

std::string EnvName(std::string_view entry) {
  size_t eq = entry.find('=');
  return std::string(eq == std::string_view::npos ? entry : entry.substr(0, eq));
}

bool SameEnvName(std::string_view a, std::string_view b) { return a == b; }

std::optional<Sandbox> Sandbox::restricting() const {
  Sandbox out;
  bool any = false;
  if (Enabled) {
    out.Enabled = true;
    any = true;
  }
  if (AllowUnsandboxedCommands && !*AllowUnsandboxedCommands) {
    out.AllowUnsandboxedCommands = false;
    any = true;
  }
  if (Filesystem && (!Filesystem->DenyRead.empty() || !Filesystem->DenyWrite.empty())) {
    out.Filesystem = Filesystem;
    any = true;
  }
  if (Network && (!Network->AllowedDomains.empty() || !Network->DeniedDomains.empty())) {
    out.Network = Network;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

Result<std::string> Dir(const std::string& folder) {
  if (!folder.empty()) return folder;
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir);
  }
  const char* home = std::getenv("HOME");
  std::string h = home != nullptr ? home : "";
  if (h.empty()) {
    if (struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
      h = pw->pw_dir;
    }
  }
  if (h.empty()) return Error("the home folder is not known: $HOME is not set");
  return h + "/.claude";
}

Result<std::string> ReadFile(const std::string& path) {
  // Non-blocking, so that a FIFO in the file's place cannot hold the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return SysError(errno, "open", path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return SysError(e, "stat", path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("is not a regular file");
  }
  std::string out;
  char buf[65536];
  while (out.size() <= static_cast<size_t>(kMaxFileBytes)) {
    size_t want = std::min(sizeof buf, static_cast<size_t>(kMaxFileBytes) + 1 - out.size());
    ssize_t r = ::read(fd, buf, want);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return SysError(e, "read", path);
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  if (out.size() > static_cast<size_t>(kMaxFileBytes)) {
    return Errorf("is larger than %d bytes", kMaxFileBytes);
  }
  return out;
}

Result<Settings> Read(const std::string& folder) {
  std::string path = folder + "/settings.json";
  auto data = ReadFile(path);
  if (!data.ok()) {
    if (IsNotExist(data.error())) return Settings{};
    return Errorf("settings file %s: %w", path, data.error());
  }
  auto doc = json::Parse(*data);
  if (!doc.ok()) return Errorf("settings file %s is not valid JSON: %w", path, doc.error());
  auto s = Decode(*doc);
  if (!s.ok()) return Errorf("settings file %s is not valid JSON: %w", path, s.error());
  return s;
}

Result<std::string> Settings::WriteFile(const std::vector<std::string>& deny) const {
  std::vector<std::string> all = Permissions.Deny;
  all.insert(all.end(), Permissions.Ask.begin(), Permissions.Ask.end());
  all.insert(all.end(), deny.begin(), deny.end());
  json::Writer w;
  w.BeginObject();
  TextMember(w, "apiKeyHelper", APIKeyHelper);
  TextMember(w, "awsAuthRefresh", AWSAuthRefresh);
  TextMember(w, "awsCredentialExport", AWSCredentialExport);
  TextMember(w, "otelHeadersHelper", OtelHeadersHelper);
  TextMember(w, "model", Model);
  if (!all.empty()) {
    w.Key("permissions").BeginObject();
    TextList(w, "deny", all);
    w.EndObject();
  }
  if (auto box = Sandbox.restricting()) {
    w.Key("sandbox").BeginObject();
    if (box->Enabled) w.Key("enabled").Bool(true);
    if (box->AllowUnsandboxedCommands) {
      w.Key("allowUnsandboxedCommands").Bool(*box->AllowUnsandboxedCommands);
    }
    if (box->Filesystem) {
      w.Key("filesystem").BeginObject();
      TextList(w, "denyRead", box->Filesystem->DenyRead);
      TextList(w, "denyWrite", box->Filesystem->DenyWrite);
      w.EndObject();
    }
    if (box->Network) {
      w.Key("network").BeginObject();
      TextList(w, "allowedDomains", box->Network->AllowedDomains);
      TextList(w, "deniedDomains", box->Network->DeniedDomains);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return WriteTemp("vexa-run-settings-*.json", text);
}

std::vector<std::string> Settings::Environ(const std::vector<std::string>& env) const {
  std::vector<std::string> out;
  out.reserve(env.size() + Env.size());
  for (const auto& entry : env) {
    std::string name = EnvName(entry);
    bool replaced = std::any_of(Env.begin(), Env.end(),
                                [&](const auto& kv) { return SameEnvName(kv.first, name); });
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [name, value] : Env) out.push_back(name + "=" + value);
  return out;
}

Result<std::string> WriteTemp(std::string_view pattern, std::string_view content) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return Errorf("pattern %q holds no \"*\"", pattern);
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string suffix(pattern.substr(star + 1));
  std::string name = dir + "/" + std::string(pattern.substr(0, star)) + "XXXXXX" + suffix;
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  // mkstemps creates the file exclusively and owner-only.
  int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return SysError(errno, "open", name);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::string path(buf.data());
  size_t done = 0;
  std::optional<Error> failed;
  while (done < content.size()) {
    ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      failed = SysError(errno, "write", path);
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (::close(fd) != 0 && !failed) failed = SysError(errno, "close", path);
  if (failed) {
    ::unlink(path.c_str());
    return *failed;
  }
  return path;
}

}  // namespace vexa::companion::usersettings
