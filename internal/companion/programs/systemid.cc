// System ids: the id each system carries in its own folder, so that a program finds a member
// again wherever its folder has moved.
#include "internal/base/uuid.h"
#include "internal/companion/programs/internal.h"
#include "internal/yaml/decode.h"

namespace vexa::companion::programs {

namespace {

const char* kRemedy =
    "restore the system's .vexa/system.yaml from its git history, or remove it to give the system a new id";

Error DamagedID(std::string msg) { return Refuse(409, "damaged-system-id", std::move(msg), kRemedy); }

}  // namespace

Result<int64_t> formatOf(const yaml::Node& doc) {
  yaml::Node root = doc.Resolve();
  if (!root.IsMapping()) return int64_t{0};
  for (size_t i = 0; i < root.size(); ++i) {
    if (root.KeyAt(i).value() != "format") continue;
    yaml::Node v = root.ValueAt(i).Resolve();
    auto n = yaml::ReadInt(v);
    bool whole = n.ok() && v.IsScalar() && v.value().find_first_of(".eE") == std::string::npos;
    if (!whole || *n < 0) return Error(Sprintf("its format %q is not a format", v.value()));
    return *n;
  }
  return int64_t{0};
}

Result<std::string> systemIDOf(const std::string& systemFolder) {
  folder f(systemFolder);
  auto node = f.readNode({".vexa", "system.yaml"});
  if (!node.ok()) {
    const Refusal* r = RefusalOf(node.error());
    return DamagedID(Sprintf("the system id in %s cannot be read: %s", systemFolder,
                             r ? r->Msg : node.error().message()));
  }
  if (!*node) return std::string();
  VEXA_TRY(std::string file, f.path({".vexa", "system.yaml"}));
  auto format = formatOf(**node);
  if (!format.ok()) {
    return DamagedID(Sprintf("the system id in %s cannot be read: %s", systemFolder, format.error().message()));
  }
  int64_t fmt = 0;
  std::string id;
  yaml::RecordReader r(**node, "systemFile", false);
  r.Int("format", &fmt);
  r.String("id", &id);
  Result<void> decoded = r.Finish();
  if (*format >= 2) {
    bool onlyKnown = true;
    const yaml::Node root = (*node)->Resolve();
    for (size_t i = 0; root.IsMapping() && i < root.size(); ++i) {
      std::string k = root.KeyAt(i).value();
      onlyKnown = onlyKnown && (k == "format" || k == "id");
    }
    if (!decoded.ok() || !onlyKnown || !IsSystemID(id)) {
      return Refuse(409, "format-unsupported",
                    Sprintf("%s is in system id format %d; this CLI reads format %d", file, *format, 1),
                    "update the vexa CLI");
    }
  }
  if (!decoded.ok()) {
    return DamagedID(Sprintf("the system id in %s cannot be read: %s", systemFolder, decoded.error().message()));
  }
  if (!IsSystemID(id)) return DamagedID(Sprintf("%s holds %q, which is not a system id", file, id));
  return id;
}

std::string hexOf(std::string_view bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

Result<std::string> randomID(std::string_view prefix, size_t n) {
  VEXA_TRY(std::string bytes, RandomBytes(n));
  return std::string(prefix) + hexOf(bytes);
}

Result<std::string> giveSystemID(const std::string& systemFolder) {
  VEXA_TRY(std::string id, randomID("sys-", 16));
  yaml::Node m = yaml::Map();
  m.Set("format", 1);
  m.Set("id", id);
  Result<void> w = folder(systemFolder).write(m, {".vexa", "system.yaml"});
  if (!w.ok()) {
    return Error::Make(Sprintf("the system id could not be written to %s: %s", systemFolder, w.error().message()),
                       &w.error());
  }
  return id;
}

Result<std::vector<located>> locate(const Options& o, const Context& ctx) {
  std::vector<located> out;
  if (!o.Systems) return out;
  VEXA_TRY(std::vector<System> systems, o.Systems(ctx));
  for (System& s : systems) {
    located l;
    auto id = systemIDOf(s.Path);
    if (id.ok()) {
      l.systemID = *id;
    } else {
      l.problem = id.error();
    }
    l.system = std::move(s);
    out.push_back(std::move(l));
  }
  return out;
}

std::string duplicated(const std::string& id, const std::vector<located>& systems) {
  std::string folders;
  for (const located& l : systems) folders += (folders.empty() ? "" : ", ") + l.system.Path;
  return Sprintf("system id %s is in %d folders on this machine: %s", id,
                 static_cast<int64_t>(systems.size()), folders);
}

Result<located> systemIn(const std::vector<located>& systems, const std::string& id) {
  for (const located& l : systems) {
    if (l.system.ID == id) return l;
  }
  return Refuse(404, "no-system", Sprintf("no system '%s'", id));
}

}  // namespace vexa::companion::programs
