// Decoding and validating the instance-type catalogue, and the process-wide parsed copy.
#include "internal/instancetypes/instancetypes.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"

namespace vexa::instancetypes {
namespace instancetypes_impl {

using Json = nlohmann::json;

// Decoding problems are kept as the first error met; later fields are skipped once one is set.
struct Reader {
  std::optional<Error> err;

  void Fail(std::string_view where, std::string_view want, const Json& got) {
    if (!err) err = Error(Sprintf("cannot decode %s: want %s, got %s", where, want, got.type_name()));
  }
  const Json* Member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void Text(const Json& obj, const char* key, std::string* out) {
    const Json* v = Member(obj, key);
    if (v == nullptr) return;
    if (!v->is_string()) return Fail(key, "string", *v);
    *out = v->get<std::string>();
  }
  void Bool(const Json& obj, const char* key, bool* out) {
    const Json* v = Member(obj, key);
    if (v == nullptr) return;
    if (!v->is_boolean()) return Fail(key, "boolean", *v);
    *out = v->get<bool>();
  }
  void Int32(const Json& obj, const char* key, std::optional<int32_t>* out) {
    const Json* v = Member(obj, key);
    if (v == nullptr) return;
    if (!v->is_number_integer()) return Fail(key, "32-bit integer", *v);
    auto n = v->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(
                                           v->get<uint64_t>(), std::numeric_limits<int64_t>::max()))
                                     : v->get<int64_t>();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
      if (!err) err = Error(Sprintf("cannot decode %s: %d overflows a 32-bit integer", key, n));
      return;
    }
    *out = static_cast<int32_t>(n);
  }
  bool Object(const Json* v, const char* key) {
    if (v == nullptr) return false;
    if (!v->is_object()) {
      Fail(key, "object", *v);
      return false;
    }
    return true;
  }
  void Jvm(const Json& obj, std::optional<JVM>* out) {
    const Json* v = Member(obj, "jvm");
    if (!Object(v, "jvm")) return;
    JVM j;
    Int32(*v, "heapPercentage", &j.heapPercentage);
    Text(*v, "xms", &j.xms);
    Text(*v, "xmx", &j.xmx);
    Int32(*v, "directMemoryPercentage", &j.directMemoryPercentage);
    Text(*v, "directMemorySize", &j.directMemorySize);
    Int32(*v, "minActiveProcessors", &j.minActiveProcessors);
    *out = std::move(j);
  }
  void ContainerAt(const Json& obj, const char* key, Container* out) {
    const Json* v = Member(obj, key);
    if (!Object(v, key)) return;
    Text(*v, "cpu", &out->cpu);
    Text(*v, "memory", &out->memory);
    Jvm(*v, &out->jvm);
  }
  void EntryFrom(const Json& v, Entry* e) {
    if (!v.is_object()) return Fail("entry", "object", v);
    Text(v, "displayName", &e->displayName);
    Text(v, "status", &e->status);
    Text(v, "replacement", &e->replacement);
    Bool(v, "platform_default", &e->platform_default);
    if (const Json* s = Member(v, "sidecar"); Object(s, "sidecar")) {
      ContainerAt(*s, "runtime", &e->sidecar.runtime);
      ContainerAt(*s, "userFn", &e->sidecar.userFn);
    }
    if (const Json* m = Member(v, "embedded"); Object(m, "embedded")) {
      ContainerAt(*m, "runtime", &e->embedded.runtime);
    }
  }
};

std::once_flag canonicalOnce;
std::optional<Catalog> canonicalCatalog;
std::optional<Error> canonicalError;

}  // namespace instancetypes_impl

const Entry* Catalog::byName(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &entries_[it->second];
}

Result<Catalog> Parse(std::string_view json) {
  namespace impl = instancetypes_impl;
  impl::Json doc = impl::Json::parse(json, nullptr, false);
  if (doc.is_discarded()) return Error("invalid JSON");
  if (!doc.is_object()) return Error(Sprintf("cannot decode catalogue: want object, got %s",
                                             doc.type_name()));
  impl::Reader r;
  Catalog c;
  if (const impl::Json* d = r.Member(doc, "jvmDefaults"); r.Object(d, "jvmDefaults")) {
    r.Int32(*d, "heapPercentage", &c.jvmDefaults_.heapPercentage);
    r.Int32(*d, "directMemoryPercentage", &c.jvmDefaults_.directMemoryPercentage);
    r.Int32(*d, "minActiveProcessors", &c.jvmDefaults_.minActiveProcessors);
  }
  if (const impl::Json* list = r.Member(doc, "entries"); list != nullptr) {
    if (!list->is_array()) {
      r.Fail("entries", "array", *list);
    } else {
      for (const impl::Json& item : *list) {
        Entry e;
        r.EntryFrom(item, &e);
        c.entries_.push_back(std::move(e));
      }
    }
  }
  if (r.err) return *r.err;

  if (c.entries_.empty()) return Error("no entries");
  for (size_t i = 0; i < c.entries_.size(); ++i) {
    const Entry& e = c.entries_[i];
    if (e.displayName.empty()) return Error("entry with empty displayName");
    if (!c.byName_.emplace(e.displayName, i).second) {
      return Errorf("duplicate entry %q", e.displayName);
    }
    if (e.platform_default) {
      if (!c.platformDef_.empty()) {
        return Errorf("more than one platform_default: %q and %q", c.platformDef_, e.displayName);
      }
      c.platformDef_ = e.displayName;
    }
  }
  if (c.platformDef_.empty()) return Error("no entry marked platform_default");
  return c;
}

Result<void> Init() {
  namespace impl = instancetypes_impl;
  std::call_once(impl::canonicalOnce, [] {
    auto parsed = Parse(catalogJSON);
    if (parsed.ok()) {
      impl::canonicalCatalog = std::move(parsed).value();
    } else {
      impl::canonicalError =
          Errorf("instancetypes: embedded instance_types.json is invalid: %v", parsed.error());
    }
  });
  if (impl::canonicalError) return *impl::canonicalError;
  return Ok();
}

const Catalog& canonical() {
  namespace impl = instancetypes_impl;
  if (auto r = Init(); !r.ok()) {
    // The built-in catalogue cannot be wrong in a released program; stop rather than guess.
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::abort();
  }
  return *impl::canonicalCatalog;
}

}  // namespace vexa::instancetypes
