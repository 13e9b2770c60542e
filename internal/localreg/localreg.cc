// Reading, writing and locking the service registry file.
#include "internal/localreg/localreg.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/fsutil/fsutil.h"
#include "internal/process/pid.h"

namespace vexa::localreg {

namespace {

// Other processes rewrite the registry too; a writer holding the lock longer than this is
// stuck, and the caller fails rather than hanging.
constexpr std::chrono::seconds kRegistryLockWait{5};

bool RegReadInt(const nlohmann::json& obj, const char* key, int64_t* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

bool RegReadString(const nlohmann::json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

// One element as an entry; false when it is not an object or a member has the wrong type.
bool DecodeEntry(const nlohmann::json& item, ServiceEntry* e) {
  if (!item.is_object()) return false;
  return RegReadInt(item, "pid", &e->pid) && RegReadString(item, "directory", &e->directory) &&
         RegReadString(item, "log_file", &e->log_file) &&
         RegReadString(item, "started_at", &e->started_at) &&
         RegReadInt(item, "node_id", &e->node_id) &&
         RegReadString(item, "config_file", &e->config_file) &&
         RegReadInt(item, "total_nodes", &e->total_nodes) &&
         RegReadString(item, "identity", &e->identity) && RegReadString(item, "name", &e->name) &&
         RegReadInt(item, "port", &e->port);
}

}  // namespace

std::string RegistryPath(const std::string& dir) { return dir + "/" + std::string(kRegistryFileName); }

std::vector<ServiceEntry> ReadServiceRegistry(const std::string& dir) {
  std::vector<ServiceEntry> out;
  if (dir.empty()) return out;
  std::ifstream in(RegistryPath(dir), std::ios::binary);
  if (!in) return out;
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return out;
  for (const auto& item : doc) {
    ServiceEntry e;
    if (!DecodeEntry(item, &e)) return {};
    out.push_back(std::move(e));
  }
  return out;
}

RegistryRead ReadServiceRegistryEach(const std::string& path) {
  RegistryRead r;
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) {
    if (!IsNotExist(text.error())) {
      r.problems.push_back(Sprintf("%s cannot be read: %v", path, text.error()));
    }
    return r;
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    r.problems.push_back(Sprintf("%s is not a JSON list: %s", path, e.what()));
    return r;
  }
  if (!doc.is_array()) {
    r.problems.push_back(Sprintf("%s is not a JSON list: it holds a JSON %s", path, doc.type_name()));
    return r;
  }
  int n = 0;
  for (const auto& item : doc) {
    ++n;
    ServiceEntry e;
    if (!DecodeEntry(item, &e)) {
      r.problems.push_back(Sprintf("entry %d of %s cannot be read: %s", n, path,
                                   item.is_object() ? "a member has the wrong type" : "it is not an object"));
      continue;
    }
    r.entries.push_back(std::move(e));
  }
  return r;
}

std::string EncodeServiceRegistry(const std::vector<ServiceEntry>& entries) {
  json::Writer w(json::Pretty());
  w.BeginArray();
  for (const auto& e : entries) {
    w.BeginObject();
    w.Key("pid").Int(e.pid);
    w.Key("directory").String(e.directory);
    w.Key("log_file").String(e.log_file);
    w.Key("started_at").String(e.started_at);
    if (e.node_id != 0) w.Key("node_id").Int(e.node_id);
    if (!e.config_file.empty()) w.Key("config_file").String(e.config_file);
    if (e.total_nodes != 0) w.Key("total_nodes").Int(e.total_nodes);
    if (!e.identity.empty()) w.Key("identity").String(e.identity);
    if (!e.name.empty()) w.Key("name").String(e.name);
    if (e.port != 0) w.Key("port").Int(e.port);
    w.EndObject();
  }
  w.EndArray();
  auto text = w.Finish();
  return text.ok() ? *text + "\n" : "[]\n";
}

Result<void> WriteServiceRegistry(const std::string& dir, const std::vector<ServiceEntry>& entries) {
  if (dir.empty()) return Errorf("no local environment folder");
  return fsutil::WriteAtomic(RegistryPath(dir), EncodeServiceRegistry(entries), 0644);
}

Result<fsutil::LockFile> LockServiceRegistry(const std::string& dir) {
  if (dir.empty()) return fsutil::LockFile{};
  return fsutil::AcquireLock(RegistryPath(dir) + ".lock", kRegistryLockWait,
                             Context::Background());
}

bool LiveEntry(const ServiceEntry& e) {
  if (e.pid <= 0 || e.pid > INT32_MAX) return false;
  int pid = static_cast<int>(e.pid);
  if (!process::IsAlive(pid)) return false;
  if (e.identity.empty()) return true;
  auto [id, ok] = process::Identity(pid);
  return ok && id == e.identity;
}

std::string ExtractDigits(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && !(line[end - 1] >= '0' && line[end - 1] <= '9')) --end;
  size_t begin = end;
  while (begin > 0 && line[begin - 1] >= '0' && line[begin - 1] <= '9') --begin;
  return std::string(line.substr(begin, end - begin));
}

}  // namespace vexa::localreg
