// The plugin of an ACP run: the product's plugin as installed for Claude Code, else the
// product's commands from the marketplace, kept in a cache and refreshed at most once a day.
// The marketplace decides file names in the cache, so its commit and command names are checked
// before they become paths, and a commit is stored under a folder of its own and moved into
// place with one rename, so that two consoles sharing the cache never see half a commit.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/companion/skills/acp_engine.h"
#include "internal/companion/skills/api.h"
#include "internal/fsutil/fsutil.h"
#include "internal/sdd/shown.h"

namespace vexa::companion::skills {
namespace {

// The arguments with which this program serves its MCP server.
const std::vector<std::string> kDefaultMCPArgs = {"mcp", "serve", "--disable-prompt"};

bool CommitSHA(std::string_view s) {
  if (s.size() < 7 || s.size() > 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether "commands" in the folder `commit` of the cache is a folder, neither of them reached
// through a link.
bool HoldsCommands(const std::string& cache, const std::string& commit) {
  int dir = ::open((cache + "/" + commit).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  int commands = ::openat(dir, "commands", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(dir);
  if (commands < 0) return false;
  ::close(commands);
  return true;
}

// Whether "checked" was written less than a day ago.
bool CheckedRecently(const std::string& cache) {
  struct stat st {};
  if (::lstat((cache + "/checked").c_str(), &st) != 0) return false;
  auto at = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  auto age = std::chrono::system_clock::now() - at;
  return age < kCommandsFresh;
}

}  // namespace

Result<std::string> pluginCache(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* local = std::getenv("VEXA_LOCAL_DIR"); local != nullptr && *local != '\0') {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(local) / "plugin", ec);
    if (ec) return SysError(ec.value(), "abs", local);
    return fsutil::CleanPath(abs.string());
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Error("the home folder cannot be found: $HOME is not set");
  return std::string(home) + "/.vexa/local/plugin";
}

std::string currentCommands(const std::string& cache) {
  auto current = fsutil::ReadRegularFile(cache + "/current", 256);
  if (!current.ok()) return {};
  std::string commit(text::TrimSpace(*current));
  if (!CommitSHA(commit) || !HoldsCommands(cache, commit)) return {};
  return cache + "/" + commit;
}

Result<std::string> storeCommands(const std::string& cache, const sdd::MarketplaceBundle& bundle) {
  const std::string& commit = bundle.CommitSHA;
  if (!CommitSHA(commit)) return Errorf("the marketplace answered the commit %q", commit);
  VEXA_CHECK(fsutil::MkdirAll(cache, 0700));
  const std::string target = cache + "/" + commit;
  if (!HoldsCommands(cache, commit)) {
    std::string fresh = cache + "/commit-XXXXXX";
    if (::mkdtemp(fresh.data()) == nullptr) return SysError(errno, "mkdtemp", fresh);
    auto store = [&]() -> Result<void> {
      if (::mkdir((fresh + "/commands").c_str(), 0700) != 0) return SysError(errno, "mkdir", fresh + "/commands");
      for (const auto& [name, content] : bundle.Commands) {
        // A name outside the pattern could lead out of the folder: it never becomes a file.
        if (!commandName(name)) continue;
        VEXA_CHECK(writeNew(fresh + "/commands/" + name + ".md", content));
      }
      if (::rename(fresh.c_str(), target.c_str()) == 0) return Ok();
      int e = errno;
      // Another console stored the same commit first: its folder serves as well.
      if (e == EEXIST || e == ENOTEMPTY || HoldsCommands(cache, commit)) return Ok();
      return SysError(e, "rename", fresh);
    };
    Result<void> stored = store();
    (void)fsutil::RemoveAllNoFollow(fresh);
    VEXA_CHECK(stored);
  }
  VEXA_CHECK(fsutil::WriteAtomic(cache + "/current", commit + "\n", 0600));
  return target;
}

Result<std::string> API::cachedCommands() {
  auto cache = pluginCache(opts_.PluginCache);
  if (!cache.ok()) return Errorf("the plugin cache: %w", cache.error());
  std::lock_guard<std::mutex> lock(cacheMu_);
  std::string current = currentCommands(*cache);
  if (!current.empty() && CheckedRecently(*cache)) return current;

  sdd::MarketplaceSource source = sdd::ResolveMarketplaceSource();
  Result<sdd::MarketplaceBundle> bundle =
      opts_.Marketplace ? opts_.Marketplace(source) : sdd::DownloadMarketplaceBundleFrom(source.Repo, source.Ref);
  std::string answer = current;
  std::optional<Error> failure;
  if (bundle.ok()) {
    auto stored = storeCommands(*cache, *bundle);
    if (stored.ok()) {
      answer = *stored;
    } else {
      failure = stored.error();
    }
  } else {
    failure = bundle.error();
  }
  if (failure) {
    std::string shown = sdd::ShownOrNoAddress(source.Repo);
    if (current.empty()) {
      return Errorf("the vexa commands are not installed for Claude Code and the vexa marketplace (%s) could not be "
                    "downloaded: %w",
                    shown, *failure);
    }
    logf(Sprintf("the vexa marketplace (%s) could not be downloaded; the cached commands are used: %v", shown,
                 *failure));
  }
  // The next attempt is due a day later, also after a failure that fell back to the cache.
  if (auto r = fsutil::WriteAtomic(*cache + "/checked", "", 0600); !r.ok()) return Errorf("the plugin cache: %w", r.error());
  return answer;
}

Result<std::pair<std::string, std::string>> API::acpPlugin() {
  std::vector<std::string> args = kDefaultMCPArgs;
  std::optional<std::map<std::string, std::string>> env;
  std::string folder;
  PluginFound p = vexaPlugin(opts_.ClaudeConfig);
  if (!p.problem.empty()) {
    VEXA_TRY(folder, cachedCommands());
  } else {
    folder = p.folder;
    nlohmann::json v = nlohmann::json::parse(p.server, nullptr, false);
    std::vector<std::string> theirArgs;
    std::optional<std::map<std::string, std::string>> theirEnv;
    bool reads = v.is_object();
    if (reads) {
      auto a = v.find("args");
      if (a != v.end() && !a->is_null()) {
        reads = a->is_array();
        if (reads) {
          for (const auto& x : *a) {
            if (!x.is_string()) reads = false;
            if (reads) theirArgs.push_back(x.get<std::string>());
          }
        }
      }
      auto e = v.find("env");
      if (reads && e != v.end() && !e->is_null()) {
        reads = e->is_object();
        theirEnv.emplace();
        if (reads) {
          for (const auto& [k, x] : e->items()) {
            if (!x.is_string()) reads = false;
            if (reads) (*theirEnv)[k] = x.get<std::string>();
          }
        }
      }
    }
    if (reads && !theirArgs.empty()) {
      args = std::move(theirArgs);
      env = std::move(theirEnv);
    }
  }
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return Errorf("the vexa program: %s", ec.message());
  nlohmann::ordered_json entry;
  entry["args"] = args;
  entry["command"] = self.string();
  entry["env"] = env ? nlohmann::ordered_json(*env) : nlohmann::ordered_json(nullptr);
  VEXA_TRY(std::string text, json::Dump(entry));
  return std::make_pair(folder, text);
}

}  // namespace vexa::companion::skills
