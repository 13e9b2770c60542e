// The workbench API: options with their defaults, per-project locks, request bodies, the
// revision check that guards each change, and the small file operations the workbench shares.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"
#include "internal/httpx/http.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::policies {

namespace {

std::string homeFolder() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

// Under the home folder; without one, relative to the working folder.
std::string underHome(std::initializer_list<const char*> names) {
  std::string path = homeFolder();
  for (const char* n : names) path = path.empty() ? n : path + "/" + n;
  return path;
}

}  // namespace

struct API::State {
  Options opts;
  corpusCache corpora;
  registryState registry;
  std::mutex locksMu;
  std::unordered_map<std::string, std::unique_ptr<std::shared_mutex>> locks;
};

API::API(Options opts) : now([] { return std::chrono::system_clock::now(); }), s_(std::make_unique<State>()) {
  if (opts.ConsoleHome.empty()) opts.ConsoleHome = underHome({".vexa", "local", "console"});
  if (opts.ProfilesPath.empty()) opts.ProfilesPath = underHome({".vexa", "local", "canvas", "profiles.json"});
  if (opts.ServiceRegistryPath.empty()) {
    opts.ServiceRegistryPath = underHome({".vexa", "local", "mcp-service-registry.json"});
  }
  s_->opts = std::move(opts);
}

API::~API() = default;

const Options& API::options() const { return s_->opts; }

std::shared_mutex& API::lockFor(const std::string& id) {
  std::lock_guard<std::mutex> hold(s_->locksMu);
  auto& slot = s_->locks[id];
  if (!slot) slot = std::make_unique<std::shared_mutex>();
  return *slot;
}

std::string API::nowISO() const { return FormatRFC3339(now()); }

corpusCache& API::corpora() const { return s_->corpora; }

registryState& API::registry() const { return s_->registry; }

Error httpError(int status, std::string msg, const govdoc::Map& extra) {
  Error err = jsonhttp::MakeStatusError(status, std::move(msg));
  if (extra.IsNull()) return err;
  auto detail = std::make_shared<HttpExtra>();
  detail->extra = extra;
  return err.WithDetail(std::move(detail));
}

govdoc::Map httpExtraOf(const Error& err) {
  const HttpExtra* d = As<HttpExtra>(err);
  return d != nullptr ? d->extra : govdoc::Map::Null();
}

Error afterWriting(const Error& cause) {
  return Error::Make(cause.message(), &cause, &kErrAfterWriting);
}

Result<govdoc::Map> readBody(const httpx::Request& req) {
  std::string body;
  if (req.body) {
    char buf[65536];
    for (;;) {
      // Never more than one byte past the cap: enough to tell an oversized body.
      VEXA_TRY(size_t n, req.body->Read(buf, std::min(sizeof buf, kMaxBody + 1 - body.size())));
      if (n == 0) break;
      body.append(buf, n);
      if (body.size() > kMaxBody) {
        return httpError(413, Sprintf("the request body is larger than %d bytes", kMaxBody));
      }
    }
  }
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return govdoc::Map();
  auto v = govdoc::decodeJSON(body);
  if (!v.ok()) return httpError(400, "the request body is not valid JSON");
  if (!v->isMap()) return httpError(400, "the request body must be a JSON object");
  return v->asMap();
}

Result<govdoc::Map> objectField(const govdoc::Map& body, const std::string& name) {
  govdoc::Value v = body.Get(name);
  if (!v.isMap()) return httpError(400, Sprintf("%s must be an object", name));
  return v.asMap();
}

Result<int64_t> baseRevisionOf(const govdoc::Value& v) {
  if (v.isString()) {
    const std::string& t = v.asString();
    int64_t n = 0;
    if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos) {
      auto r = std::from_chars(t.data(), t.data() + t.size(), n);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return n;
    }
  } else {
    int64_t n = 0;
    if (govdoc::asInt(v, &n) && n >= 0) return n;
  }
  return httpError(400, "baseRevision is required: the revision this change was based on");
}

Result<void> expectRevision(const std::string& document, int64_t current, int64_t base) {
  if (current == base) return Ok();
  return httpError(409,
                   Sprintf("%s changed elsewhere: it is at revision %d, this change was based on %d", document,
                           current, base),
                   govdoc::obj("revision", current));
}

bool isRealDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRealFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool existsAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::string> frameworkDir(const API& api) {
  if (api.options().CorpusDir.empty()) {
    return httpError(409, "no framework corpus is configured: set governance-corpus-dir in the Vexa CLI system config");
  }
  return api.options().CorpusDir;
}

Result<void> writeYAML(const std::string& path, const govdoc::Map& value, std::string_view current) {
  auto text = govdoc::renderYAML(value, current);
  if (!text.ok()) return Errorf("%s: %w", path, text.error());
  return fsutil::WriteAtomic(path, *text, 0644);
}

}  // namespace vexa::companion::policies
