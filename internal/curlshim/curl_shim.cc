// Loads libcurl only when the program first makes an HTTP request.
//
// libcurl pulls in some forty shared libraries (TLS, Kerberos, LDAP, IDN...), and loading them
// cost more than everything else a start of `vexa --version` does. The program links this
// shim instead: it defines the libcurl functions the program uses, and the first call opens
// the real library with dlopen and forwards to it from then on. When the library cannot be
// loaded, the calls fail the way libcurl reports an initialisation failure.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace vexa::curlshim {
namespace {

struct Api {
  bool ok = false;
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*) = nullptr;
  CURLMcode (*multi_wakeup)(CURLM*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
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
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    bool ok = Bind(lib, "curl_global_init", &api.global_init) &&
              Bind(lib, "curl_easy_init", &api.easy_init) &&
              Bind(lib, "curl_easy_cleanup", &api.easy_cleanup) &&
              Bind(lib, "curl_easy_perform", &api.easy_perform) &&
              Bind(lib, "curl_easy_setopt", &api.easy_setopt) &&
              Bind(lib, "curl_easy_getinfo", &api.easy_getinfo) &&
              Bind(lib, "curl_easy_strerror", &api.easy_strerror) &&
              Bind(lib, "curl_slist_append", &api.slist_append) &&
              Bind(lib, "curl_slist_free_all", &api.slist_free_all) &&
              Bind(lib, "curl_multi_init", &api.multi_init) &&
              Bind(lib, "curl_multi_cleanup", &api.multi_cleanup) &&
              Bind(lib, "curl_multi_add_handle", &api.multi_add_handle) &&
              Bind(lib, "curl_multi_remove_handle", &api.multi_remove_handle) &&
              Bind(lib, "curl_multi_perform", &api.multi_perform) &&
              Bind(lib, "curl_multi_poll", &api.multi_poll) &&
              Bind(lib, "curl_multi_wakeup", &api.multi_wakeup) &&
              Bind(lib, "curl_multi_info_read", &api.multi_info_read);
    api.ok = ok;
  });
  return api;
}

}  // namespace
}  // namespace vexa::curlshim

using vexa::curlshim::Load;

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto& a = Load();
  return a.ok ? a.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const auto& a = Load();
  return a.ok ? a.easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* h) {
  const auto& a = Load();
  if (a.ok && h != nullptr) a.easy_cleanup(h);
}

CURLcode curl_easy_perform(CURL* h) {
  const auto& a = Load();
  return a.ok ? a.easy_perform(h) : CURLE_FAILED_INIT;
}

// The one argument after the option has the type the option's number range names; it is read
// with that type so that it is passed on exactly as the caller gave it.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  const auto& a = Load();
  if (!a.ok) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  int o = static_cast<int>(option);
  if (o < CURLOPTTYPE_OBJECTPOINT) {
    long v = va_arg(ap, long);
    rc = a.easy_setopt(h, option, v);
  } else if (o < CURLOPTTYPE_FUNCTIONPOINT) {
    void* v = va_arg(ap, void*);
    rc = a.easy_setopt(h, option, v);
  } else if (o < CURLOPTTYPE_OFF_T) {
    void (*v)() = va_arg(ap, void (*)());
    rc = a.easy_setopt(h, option, v);
  } else if (o < CURLOPTTYPE_BLOB) {
    curl_off_t v = va_arg(ap, curl_off_t);
    rc = a.easy_setopt(h, option, v);
  } else {
    void* v = va_arg(ap, void*);
    rc = a.easy_setopt(h, option, v);
  }
  va_end(ap);
  return rc;
}

// Every information request takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  const auto& a = Load();
  if (!a.ok) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return a.easy_getinfo(h, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  const auto& a = Load();
  return a.ok ? a.easy_strerror(code) : "the HTTP library (libcurl.so.4) could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto& a = Load();
  return a.ok ? a.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const auto& a = Load();
  if (a.ok && list != nullptr) a.slist_free_all(list);
}

CURLM* curl_multi_init(void) {
  const auto& a = Load();
  return a.ok ? a.multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* m) {
  const auto& a = Load();
  return a.ok ? a.multi_cleanup(m) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  const auto& a = Load();
  return a.ok ? a.multi_add_handle(m, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  const auto& a = Load();
  return a.ok ? a.multi_remove_handle(m, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  const auto& a = Load();
  return a.ok ? a.multi_perform(m, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra[], unsigned int n, int timeout_ms, int* ret) {
  const auto& a = Load();
  return a.ok ? a.multi_poll(m, extra, n, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* m) {
  const auto& a = Load();
  return a.ok ? a.multi_wakeup(m) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  const auto& a = Load();
  return a.ok ? a.multi_info_read(m, left) : nullptr;
}

}  // extern "C"
