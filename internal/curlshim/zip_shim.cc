// Loads libzip only when the program first reads or writes an archive (the console's page, a project's SDK context).
//
// libzip brings OpenSSL, bzip2 and zlib as shared libraries; loading them at every start of
// the program cost more than the rest of a `vexa --version`. As with libcurl, the program links
// these forwarding functions instead, and the first call opens the real library.
#include <dlfcn.h>
#include <zip.h>

#include <cstring>
#include <mutex>

namespace vexa::zipshim {
namespace {

struct Api {
  bool ok = false;
  decltype(&::zip_open) open = nullptr;
  decltype(&::zip_open_from_source) open_from_source = nullptr;
  decltype(&::zip_close) close = nullptr;
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_get_name) get_name = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_file_strerror) file_strerror = nullptr;
  decltype(&::zip_strerror) strerror = nullptr;
  decltype(&::zip_source_buffer) source_buffer = nullptr;
  decltype(&::zip_source_buffer_create) source_buffer_create = nullptr;
  decltype(&::zip_source_free) source_free = nullptr;
  decltype(&::zip_error_init) error_init = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_file_add) file_add = nullptr;
  decltype(&::zip_dir_add) dir_add = nullptr;
  decltype(&::zip_file_get_external_attributes) get_external_attributes = nullptr;
};

template <typename F>
bool Bind(void* lib, const char* name, F* out) {
  void* sym = dlsym(lib, name);
  *out = reinterpret_cast<F>(sym);
  return sym != nullptr;
}

const Api& Load() {
  static Api api;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    api.ok = Bind(lib, "zip_open", &api.open) &&
             Bind(lib, "zip_open_from_source", &api.open_from_source) &&
             Bind(lib, "zip_close", &api.close) && Bind(lib, "zip_discard", &api.discard) &&
             Bind(lib, "zip_get_num_entries", &api.get_num_entries) &&
             Bind(lib, "zip_get_name", &api.get_name) &&
             Bind(lib, "zip_fopen_index", &api.fopen_index) && Bind(lib, "zip_fread", &api.fread) &&
             Bind(lib, "zip_fclose", &api.fclose) &&
             Bind(lib, "zip_file_strerror", &api.file_strerror) &&
             Bind(lib, "zip_strerror", &api.strerror) &&
             Bind(lib, "zip_source_buffer", &api.source_buffer) &&
             Bind(lib, "zip_source_buffer_create", &api.source_buffer_create) &&
             Bind(lib, "zip_source_free", &api.source_free) &&
             Bind(lib, "zip_error_init", &api.error_init) &&
             Bind(lib, "zip_error_fini", &api.error_fini) &&
             Bind(lib, "zip_error_strerror", &api.error_strerror) &&
             Bind(lib, "zip_file_add", &api.file_add) && Bind(lib, "zip_dir_add", &api.dir_add) &&
             Bind(lib, "zip_file_get_external_attributes", &api.get_external_attributes);
  });
  return api;
}

constexpr const char* kNotLoaded = "the archive library (libzip.so.4) could not be loaded";

}  // namespace
}  // namespace vexa::zipshim

using vexa::zipshim::kNotLoaded;
using vexa::zipshim::Load;

extern "C" {

zip_t* zip_open(const char* path, int flags, int* errorp) {
  const auto& a = Load();
  if (a.ok) return a.open(path, flags, errorp);
  if (errorp != nullptr) *errorp = ZIP_ER_INTERNAL;
  return nullptr;
}

zip_t* zip_open_from_source(zip_source_t* src, int flags, zip_error_t* error) {
  const auto& a = Load();
  return a.ok ? a.open_from_source(src, flags, error) : nullptr;
}

int zip_close(zip_t* z) {
  const auto& a = Load();
  return a.ok ? a.close(z) : -1;
}

void zip_discard(zip_t* z) {
  const auto& a = Load();
  if (a.ok) a.discard(z);
}

zip_int64_t zip_get_num_entries(zip_t* z, zip_flags_t flags) {
  const auto& a = Load();
  return a.ok ? a.get_num_entries(z, flags) : -1;
}

const char* zip_get_name(zip_t* z, zip_uint64_t index, zip_flags_t flags) {
  const auto& a = Load();
  return a.ok ? a.get_name(z, index, flags) : nullptr;
}

zip_file_t* zip_fopen_index(zip_t* z, zip_uint64_t index, zip_flags_t flags) {
  const auto& a = Load();
  return a.ok ? a.fopen_index(z, index, flags) : nullptr;
}

zip_int64_t zip_fread(zip_file_t* f, void* buf, zip_uint64_t n) {
  const auto& a = Load();
  return a.ok ? a.fread(f, buf, n) : -1;
}

int zip_fclose(zip_file_t* f) {
  const auto& a = Load();
  return a.ok ? a.fclose(f) : -1;
}

const char* zip_file_strerror(zip_file_t* f) {
  const auto& a = Load();
  return a.ok ? a.file_strerror(f) : kNotLoaded;
}

const char* zip_strerror(zip_t* z) {
  const auto& a = Load();
  return a.ok ? a.strerror(z) : kNotLoaded;
}

zip_source_t* zip_source_buffer(zip_t* z, const void* data, zip_uint64_t len, int freep) {
  const auto& a = Load();
  return a.ok ? a.source_buffer(z, data, len, freep) : nullptr;
}

zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t len, int freep,
                                       zip_error_t* error) {
  const auto& a = Load();
  return a.ok ? a.source_buffer_create(data, len, freep, error) : nullptr;
}

void zip_source_free(zip_source_t* src) {
  const auto& a = Load();
  if (a.ok) a.source_free(src);
}

void zip_error_init(zip_error_t* error) {
  const auto& a = Load();
  if (a.ok) {
    a.error_init(error);
  } else if (error != nullptr) {
    std::memset(error, 0, sizeof *error);
  }
}

void zip_error_fini(zip_error_t* error) {
  const auto& a = Load();
  if (a.ok) a.error_fini(error);
}

const char* zip_error_strerror(zip_error_t* error) {
  const auto& a = Load();
  return a.ok ? a.error_strerror(error) : kNotLoaded;
}

zip_int64_t zip_file_add(zip_t* z, const char* name, zip_source_t* src, zip_flags_t flags) {
  const auto& a = Load();
  return a.ok ? a.file_add(z, name, src, flags) : -1;
}

zip_int64_t zip_dir_add(zip_t* z, const char* name, zip_flags_t flags) {
  const auto& a = Load();
  return a.ok ? a.dir_add(z, name, flags) : -1;
}

int zip_file_get_external_attributes(zip_t* z, zip_uint64_t index, zip_flags_t flags,
                                     zip_uint8_t* opsys, zip_uint32_t* attributes) {
  const auto& a = Load();
  return a.ok ? a.get_external_attributes(z, index, flags, opsys, attributes) : -1;
}

}  // extern "C"
