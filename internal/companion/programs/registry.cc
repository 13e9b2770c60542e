// The console's registry of programs: programs.json in the console's home folder, changed only
// under its own lock, which is always taken before any program's lock.
#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "internal/base/json_writer.h"
#include "internal/companion/programs/internal.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::programs {

namespace {

constexpr size_t kRegistryLimit = 262144;
constexpr size_t kMaxPrograms = 200;

std::string RegistryPath(const Options& o) {
  return fsutil::CleanPath(o.ConsoleHome + "/programs.json");
}

}  // namespace

Result<std::vector<entry>> registered(const Options& o) {
  const std::string file = RegistryPath(o);
  fsutil::DirFd home(::open(o.ConsoleHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (home.get() < 0) {
    if (errno == ENOENT) return std::vector<entry>{};
    return SysError(errno, "open", o.ConsoleHome);
  }
  auto text = fsutil::ReadFileAt(home.get(), "programs.json", kRegistryLimit, file);
  if (!text.ok()) {
    if (IsNotExist(text.error())) return std::vector<entry>{};
    return text.error();
  }
  if (text->size() > kRegistryLimit) {
    return damaged(file, Sprintf("it is larger than %d bytes", static_cast<int64_t>(kRegistryLimit)));
  }
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  std::vector<entry> out;
  auto bad = [&](std::string_view why) { return damaged(file, why); };
  if (doc.is_discarded()) return bad("it is not JSON");
  if (!doc.is_object()) return bad("json: cannot unmarshal a non-object into registryFile");
  if (doc.contains("programs") && !doc["programs"].is_null()) {
    const nlohmann::json& list = doc["programs"];
    if (!list.is_array()) return bad("json: programs is not a list");
    for (const nlohmann::json& e : list) {
      if (!e.is_object()) return bad("json: a program entry is not an object");
      entry x;
      for (auto [key, dest] : {std::pair<const char*, std::string*>{"id", &x.id}, {"path", &x.path}}) {
        if (!e.contains(key) || e[key].is_null()) continue;
        if (!e[key].is_string()) return bad(Sprintf("json: %s of a program entry is not text", key));
        *dest = e[key].get<std::string>();
      }
      out.push_back(std::move(x));
    }
  }
  if (out.size() > kMaxPrograms) {
    return bad(Sprintf("it lists more than %d programs", static_cast<int64_t>(kMaxPrograms)));
  }
  return out;
}

Result<void> saveRegistry(const Options& o, const std::vector<entry>& entries) {
  json::WriteOptions opts = json::Pretty();
  opts.escape_html = false;
  json::Writer w(opts);
  w.BeginObject().Key("programs").BeginArray();
  for (const entry& e : entries) {
    w.BeginObject().Key("id").String(e.id).Key("path").String(e.path).EndObject();
  }
  w.EndArray().EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return fsutil::WriteAtomic(RegistryPath(o), text + "\n", 0644);
}

Result<void> withRegistry(const Options& o, const std::function<Result<void>()>& change) {
  VEXA_CHECK(fsutil::MkdirAll(o.ConsoleHome, 0755));
  return holdLock(RegistryPath(o) + ".lock", "the program registry", change);
}

Result<std::string> lookup(const Options& o, const std::string& id) {
  VEXA_TRY(std::vector<entry> entries, registered(o));
  for (const entry& e : entries) {
    if (e.id == id) return e.path;
  }
  return Refuse(404, "no-program", Sprintf("no program '%s'", id));
}

Result<void> tooMany(const std::vector<entry>& entries) {
  if (entries.size() < kMaxPrograms) return Ok();
  return Refuse(409, "too-many-programs",
                Sprintf("the console remembers at most %d programs", static_cast<int64_t>(kMaxPrograms)),
                "forget a program first");
}

}  // namespace vexa::companion::programs
