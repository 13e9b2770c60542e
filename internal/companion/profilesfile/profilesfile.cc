// Reading and editing the console settings document with its member order and raw values
// kept, under the process-wide settings lock and the lock file beside the document.
#include "internal/companion/profilesfile/profilesfile.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/fsutil/lock.h"

namespace vexa::companion::profilesfile {
namespace {

// Within this process readers share the document and an editor has it alone.
std::shared_mutex& SettingsLock() {
  static std::shared_mutex mu;
  return mu;
}

// How long an edit waits for another process's edit to finish.
constexpr std::chrono::seconds kLockWait{10};

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// The index after the string that starts at `i`.
size_t ScanString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The index after the (already validated) value that starts at `i`.
size_t ScanValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return ScanString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = ScanString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' &&
         s[i] != '\t' && s[i] != '\n' && s[i] != '\r') {
    ++i;
  }
  return i;
}

bool IsObject(std::string_view raw) {
  size_t i = SkipSpace(raw, 0);
  return i < raw.size() && raw[i] == '{';
}

std::string PathText(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += ".";
    out += k;
  }
  return out;
}

Result<void> SetIn(std::vector<Member>& members, const std::vector<std::string>& keys, size_t at,
                   const std::string& raw) {
  const std::string& key = keys[at];
  Member* found = nullptr;
  for (Member& m : members) {
    if (m.key == key) {
      found = &m;
      break;
    }
  }
  if (at + 1 == keys.size()) {
    if (found != nullptr) {
      found->raw = raw;
    } else {
      members.push_back({key, raw});
    }
    return Ok();
  }
  if (found == nullptr) {
    members.push_back({key, "{}"});
    found = &members.back();
  }
  if (!IsObject(found->raw)) return Errorf("%s: %w", key, Error("the member is not an object"));
  auto inner = Members(found->raw);
  if (!inner.ok()) return Errorf("%s: %w", key, inner.error());
  VEXA_CHECK(SetIn(*inner, keys, at + 1, raw));
  VEXA_TRY(found->raw, Compact(*inner));
  return Ok();
}

const Member* Find(const std::vector<Member>& members, const std::string& key) {
  for (const Member& m : members) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

Result<std::string> Layout(const std::vector<Member>& members, int indent) {
  json::Writer w({.indent = indent, .escape_html = false});
  w.BeginObject();
  for (const Member& m : members) w.Key(m.key).Raw(m.raw);
  w.EndObject();
  return w.Finish();
}

// The document at `path` as a parsed value; an empty object when it is missing.
Result<nlohmann::ordered_json> Load(const std::string& path) {
  auto content = Read(path);
  if (!content.ok()) {
    if (IsNotExist(content.error())) return nlohmann::ordered_json::object();
    return content.error();
  }
  return json::Parse(*content);
}

}  // namespace

Result<std::vector<Member>> Members(std::string_view raw) {
  VEXA_TRY(nlohmann::ordered_json doc, json::Parse(raw));
  if (!doc.is_object()) return Error("the document is not a JSON object");
  std::vector<Member> out;
  size_t i = SkipSpace(raw, 0) + 1;
  for (;;) {
    i = SkipSpace(raw, i);
    if (i >= raw.size() || raw[i] == '}') break;
    size_t key_end = ScanString(raw, i);
    VEXA_TRY(nlohmann::ordered_json key, json::Parse(raw.substr(i, key_end - i)));
    i = SkipSpace(raw, key_end);
    i = SkipSpace(raw, i + 1);  // the colon
    size_t value_end = ScanValue(raw, i);
    out.push_back({key.get<std::string>(), std::string(raw.substr(i, value_end - i))});
    i = SkipSpace(raw, value_end);
    if (i < raw.size() && raw[i] == ',') ++i;
  }
  return out;
}

Result<std::string> Compact(const std::vector<Member>& members) { return Layout(members, 0); }

Result<void> Doc::Set(const std::vector<std::string>& keys, const Result<std::string>& encoded) {
  if (keys.empty()) return Error("no member is named");
  if (!encoded.ok()) return Errorf("%s: %w", PathText(keys), encoded.error());
  auto valid = json::Parse(*encoded);
  if (!valid.ok()) return Errorf("%s: %w", PathText(keys), valid.error());
  return SetIn(members, keys, 0, *encoded);
}

std::optional<std::string> Doc::Get(const std::vector<std::string>& keys) const {
  if (keys.empty()) return std::nullopt;
  std::vector<Member> level = members;
  for (size_t i = 0; i < keys.size(); ++i) {
    const Member* m = Find(level, keys[i]);
    if (m == nullptr) return std::nullopt;
    if (i + 1 == keys.size()) return m->raw;
    if (!IsObject(m->raw)) return std::nullopt;
    auto inner = Members(m->raw);
    if (!inner.ok()) return std::nullopt;
    level = std::move(*inner);
  }
  return std::nullopt;
}

std::pair<std::vector<Member>, bool> remove(std::vector<Member> members,
                                            const std::vector<std::string>& keys) {
  if (keys.empty()) return {std::move(members), false};
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].key != keys[0]) continue;
    if (keys.size() == 1) {
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
      return {std::move(members), true};
    }
    if (!IsObject(members[i].raw)) return {std::move(members), false};
    auto inner = Members(members[i].raw);
    if (!inner.ok()) return {std::move(members), false};
    auto [rest, removed] = remove(std::move(*inner), {keys.begin() + 1, keys.end()});
    if (!removed) return {std::move(members), false};
    auto raw = Compact(rest);
    if (!raw.ok()) return {std::move(members), false};
    members[i].raw = std::move(*raw);
    return {std::move(members), true};
  }
  return {std::move(members), false};
}

Result<std::string> Read(const std::string& path) {
  std::shared_lock<std::shared_mutex> lock(SettingsLock());
  std::string content;
  VEXA_CHECK(fsutil::Retry([&]() -> Result<void> {
    VEXA_TRY(content, fsutil::ReadFile(path));
    return Ok();
  }));
  return content;
}

Result<std::optional<std::string>> ReadMember(const std::string& path,
                                              const std::vector<std::string>& keys) {
  auto content = Read(path);
  if (!content.ok()) {
    if (IsNotExist(content.error())) return std::optional<std::string>();
    return Errorf("cannot read %s: %w", path, content.error());
  }
  auto level = Members(*content);
  if (!level.ok()) return Errorf("cannot read %s: %w", path, level.error());
  for (size_t i = 0; i < keys.size(); ++i) {
    const Member* m = Find(*level, keys[i]);
    if (m == nullptr || text::TrimSpace(m->raw) == "null") return std::optional<std::string>();
    if (i + 1 == keys.size()) return std::optional<std::string>(m->raw);
    if (!IsObject(m->raw)) {
      return Errorf("cannot read %s: %w", path, Errorf("%s is not an object", keys[i]));
    }
    auto inner = Members(m->raw);
    if (!inner.ok()) return Errorf("cannot read %s: %w", path, inner.error());
    level = std::move(inner);
  }
  return std::optional<std::string>();
}

Result<void> Edit(const std::string& path, const std::function<Result<void>(Doc&)>& change) {
  std::unique_lock<std::shared_mutex> lock(SettingsLock());
  VEXA_TRY(fsutil::LockFile file_lock,
           fsutil::AcquireLock(path + ".lock", kLockWait, Context::Background()));
  Doc doc;
  auto content = fsutil::ReadFile(path);
  if (content.ok()) {
    auto members = Members(*content);
    if (!members.ok()) return Errorf("cannot read %s: %w", path, members.error());
    doc.members = std::move(*members);
  } else if (!IsNotExist(content.error())) {
    return Errorf("cannot read %s: %w", path, content.error());
  }
  VEXA_TRY(std::string before, Compact(doc.members));
  VEXA_CHECK(change(doc));
  VEXA_TRY(std::string after, Compact(doc.members));
  if (after == before) return Ok();
  VEXA_TRY(std::string pretty, Layout(doc.members, 2));
  return fsutil::WriteAtomic(path, pretty + "\n", 0600);
}

AskSettings Ask(const std::string& path) {
  AskSettings out;
  auto doc = Load(path);
  if (doc.ok() && doc->is_object()) {
    auto it = doc->find("ask");
    if (it != doc->end() && it->is_object()) {
      AskSettings got;
      bool valid = true;
      auto take = [&](const char* key, std::string* dst) {
        auto m = it->find(key);
        if (m == it->end() || m->is_null()) return;
        if (!m->is_string()) {
          valid = false;
          return;
        }
        *dst = m->get<std::string>();
      };
      take("engine", &got.Engine);
      take("claude", &got.Claude);
      take("model", &got.Model);
      if (valid) out = got;
    }
  }
  if (out.Claude.empty()) out.Claude = "claude";
  return out;
}

std::vector<std::string> AskAgent(const std::string& path) {
  auto doc = Load(path);
  if (!doc.ok() || !doc->is_object()) return {};
  auto ask = doc->find("ask");
  if (ask == doc->end() || !ask->is_object()) return {};
  auto agent = ask->find("agent");
  if (agent == ask->end() || !agent->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& v : *agent) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace vexa::companion::profilesfile
