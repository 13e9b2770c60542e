// The live service locator: a named address, or the project's port from the local runtime.
#include "internal/exitconditions/locator.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/localfs/localfs.h"
#include "internal/localhttp/url.h"
#include "internal/process/pid.h"
#include "internal/vexaproject/vexaproject.h"

namespace vexa::exitconditions {

namespace locator_impl {

constexpr const char* kLoopback = "127.0.0.1";
constexpr int kConnectMillis = 1000;

// One registry element, or nothing when it is not an object of the members read here.
std::optional<registryEntry> decodeEntry(const nlohmann::ordered_json& item) {
  if (!item.is_object()) return std::nullopt;
  registryEntry e;
  for (auto [key, into] : {std::pair{"pid", &e.PID}, std::pair{"port", &e.Port}}) {
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) continue;
    if (!it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    *into = it->get<int64_t>();
  }
  for (auto [key, into] : {std::pair{"directory", &e.Directory}, std::pair{"identity", &e.Identity}}) {
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *into = it->get<std::string>();
  }
  if (e.Directory.empty()) return std::nullopt;
  return e;
}

// The number made of every decimal digit of `line` in order; nothing when there is none or
// it does not fit.
std::optional<int64_t> digitsOf(std::string_view line) {
  std::string digits;
  for (char c : line) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  return std::stoll(digits);
}

// A service name from a project's pom.xml names a file in the local folder only when it is one
// plain path element.
bool plainElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string absoluteClean(const std::string& path) {
  if (path.starts_with("/")) return fsutil::CleanPath(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return "";
  return fsutil::CleanPath(std::string(cwd) + "/" + path);
}

}  // namespace locator_impl

bool registryEntry::live() const {
  if (PID <= 0 || PID > INT32_MAX) return false;
  const int pid = static_cast<int>(PID);
  if (!process::Exists(pid)) return false;
  if (Identity.empty()) return true;
  auto [now, read] = process::Identity(pid);
  return !read || now == Identity;
}

int64_t registryEntry::servingPort() const {
  return Port >= 1 ? Port : vexaproject::HTTPPort(Directory);
}

std::string ServiceLocator::confFolder() const {
  if (!confDir.empty()) return confDir;
  auto dir = localfs::LocalConfigDirectory();
  return dir.ok() ? *dir : "";
}

std::vector<registryEntry> ServiceLocator::registryEntries() const {
  std::string path = registryPath;
  if (path.empty()) {
    const std::string dir = confFolder();
    path = dir.empty() ? "mcp-service-registry.json" : dir + "/mcp-service-registry.json";
  }
  std::vector<registryEntry> out;
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) return out;
  auto doc = json::Parse(*text);
  if (!doc.ok() || !doc->is_array()) return out;
  for (const auto& item : *doc) {
    if (auto e = locator_impl::decodeEntry(item)) out.push_back(std::move(*e));
  }
  return out;
}

int64_t ServiceLocator::confPort(const std::string& name) const {
  if (!locator_impl::plainElement(name)) return 0;
  const std::string dir = confFolder();
  auto text = fsutil::ReadFile(dir.empty() ? name + ".conf" : dir + "/" + name + ".conf");
  if (!text.ok()) return 0;
  for (const std::string& line : text::Split(*text, "\n")) {
    if (line.find("http-port") == std::string::npos) continue;
    if (auto port = locator_impl::digitsOf(line)) return *port;
  }
  return 0;
}

std::pair<std::string, std::string> ServiceLocator::checkOverride() const {
  auto u = localhttp::ParseURL(url);
  if (!u.ok() || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) {
    return {"", Sprintf("--service-url %q is not an http or https URL", url)};
  }
  std::string port = u->Port();
  if (port.empty()) port = u->scheme == "https" ? "443" : "80";
  const std::string base = u->scheme + "://" + u->host;
  if (listening(u->Hostname(), port)) return {base, ""};
  return {"", Sprintf("the service at %s did not answer", base)};
}

std::pair<std::string, std::string> ServiceLocator::Find(const std::string& project) const {
  if (!url.empty()) return checkOverride();
  std::vector<int64_t> candidates;
  std::set<int64_t> others;
  for (const registryEntry& e : registryEntries()) {
    if (!sameDirectory(e.Directory, project)) {
      others.insert(e.servingPort());
    } else if (e.live()) {
      candidates.push_back(e.servingPort());
    }
  }
  auto [pom, read] = vexaproject::ReadPom(project);
  if (read && !pom.ArtifactID.empty()) {
    int64_t port = confPort(pom.ArtifactID);
    if (port > 0 && others.count(port) == 0) candidates.push_back(port);
  }
  for (int64_t port : candidates) {
    if (listening(locator_impl::kLoopback, std::to_string(port))) {
      return {Sprintf("http://127.0.0.1:%d", port), ""};
    }
  }
  std::string reason = Sprintf(
      "no service running from %s was found under the local runtime — start it with `vexa local "
      "services run %s`",
      project, project);
  if (serviceURLFlag) reason += ", or name it with --service-url";
  return {"", reason};
}

bool sameDirectory(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  // Linux file systems tell letter case apart, so paths that do not exist compare exactly.
  const std::string ca = locator_impl::absoluteClean(a), cb = locator_impl::absoluteClean(b);
  return !ca.empty() && ca == cb;
}

bool listening(const std::string& host, const std::string& port) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(locator_impl::kConnectMillis);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return false;
  bool connected = false;
  for (addrinfo* ai = res; ai != nullptr && !connected; ai = ai->ai_next) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      pollfd pfd{fd, POLLOUT, 0};
      if (::poll(&pfd, 1, static_cast<int>(left)) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return connected;
}

}  // namespace vexa::exitconditions
