// Loads libjq only when a command first runs a --jq query.
//
// libjq and the regular expression library it brings come only as shared libraries; linking
// them would load both at every start of the program. As with libcurl and libzip, the program
// links these forwarding functions instead, and the first call opens the real library. When it
// cannot be opened, jq_init gives no state and the caller reports that the engine could not
// start; the other functions are then never reached with a state, and answer nothing.
#include <dlfcn.h>

#include <mutex>

extern "C" {
#include <jq.h>
#include <jv.h>
}

#define VEXA_JQ_FUNCTIONS(X)                                                                    \
  X(jq_init) X(jq_set_error_cb) X(jq_set_attr) X(jq_compile) X(jq_start) X(jq_next)            \
  X(jq_teardown) X(jq_halted) X(jq_get_exit_code) X(jq_get_error_message) X(jv_get_kind)        \
  X(jv_copy) X(jv_free) X(jv_invalid_get_msg) X(jv_invalid_has_msg) X(jv_null) X(jv_true)       \
  X(jv_false) X(jv_number) X(jv_number_value) X(jv_array) X(jv_array_length) X(jv_array_get)    \
  X(jv_array_append) X(jv_string) X(jv_string_sized) X(jv_string_length_bytes)                 \
  X(jv_string_value) X(jv_object) X(jv_object_set) X(jv_object_iter) X(jv_object_iter_next)    \
  X(jv_object_iter_valid) X(jv_object_iter_key) X(jv_object_iter_value) X(jv_dump_string)

namespace vexa::jqshim {
namespace {

struct Api {
  bool ok = false;
#define VEXA_JQ_FIELD(name) decltype(&::name) name = nullptr;
  VEXA_JQ_FUNCTIONS(VEXA_JQ_FIELD)
#undef VEXA_JQ_FIELD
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
    void* lib = dlopen("libjq.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    bool ok = true;
#define VEXA_JQ_BIND(name) ok = ok && Bind(lib, #name, &api.name);
    VEXA_JQ_FUNCTIONS(VEXA_JQ_BIND)
#undef VEXA_JQ_BIND
    api.ok = ok;
  });
  return api;
}

// Calls the real function, or gives the zero value (no state, an invalid value) when the
// library is missing.
template <typename F, typename... A>
auto Call(F Api::*f, A... args) {
  const Api& api = Load();
  using R = decltype((api.*f)(args...));
  if constexpr (std::is_void_v<R>) {
    if (api.ok) (api.*f)(args...);
  } else {
    if (!api.ok) return R{};
    return (api.*f)(args...);
  }
}

}  // namespace
}  // namespace vexa::jqshim

using vexa::jqshim::Api;
using vexa::jqshim::Call;

extern "C" {

jq_state* jq_init(void) { return Call(&Api::jq_init); }
void jq_set_error_cb(jq_state* jq, jq_msg_cb cb, void* data) { Call(&Api::jq_set_error_cb, jq, cb, data); }
void jq_set_attr(jq_state* jq, jv attr, jv value) { Call(&Api::jq_set_attr, jq, attr, value); }
int jq_compile(jq_state* jq, const char* program) { return Call(&Api::jq_compile, jq, program); }
void jq_start(jq_state* jq, jv value, int flags) { Call(&Api::jq_start, jq, value, flags); }
jv jq_next(jq_state* jq) { return Call(&Api::jq_next, jq); }
void jq_teardown(jq_state** jq) { Call(&Api::jq_teardown, jq); }
int jq_halted(jq_state* jq) { return Call(&Api::jq_halted, jq); }
jv jq_get_exit_code(jq_state* jq) { return Call(&Api::jq_get_exit_code, jq); }
jv jq_get_error_message(jq_state* jq) { return Call(&Api::jq_get_error_message, jq); }
jv_kind jv_get_kind(jv v) { return Call(&Api::jv_get_kind, v); }
jv jv_copy(jv v) { return Call(&Api::jv_copy, v); }
void jv_free(jv v) { Call(&Api::jv_free, v); }
jv jv_invalid_get_msg(jv v) { return Call(&Api::jv_invalid_get_msg, v); }
int jv_invalid_has_msg(jv v) { return Call(&Api::jv_invalid_has_msg, v); }
jv jv_null(void) { return Call(&Api::jv_null); }
jv jv_true(void) { return Call(&Api::jv_true); }
jv jv_false(void) { return Call(&Api::jv_false); }
jv jv_number(double d) { return Call(&Api::jv_number, d); }
double jv_number_value(jv v) { return Call(&Api::jv_number_value, v); }
jv jv_array(void) { return Call(&Api::jv_array); }
int jv_array_length(jv a) { return Call(&Api::jv_array_length, a); }
jv jv_array_get(jv a, int i) { return Call(&Api::jv_array_get, a, i); }
jv jv_array_append(jv a, jv v) { return Call(&Api::jv_array_append, a, v); }
jv jv_string(const char* s) { return Call(&Api::jv_string, s); }
jv jv_string_sized(const char* s, int n) { return Call(&Api::jv_string_sized, s, n); }
int jv_string_length_bytes(jv s) { return Call(&Api::jv_string_length_bytes, s); }
const char* jv_string_value(jv s) { return Call(&Api::jv_string_value, s); }
jv jv_object(void) { return Call(&Api::jv_object); }
jv jv_object_set(jv o, jv k, jv v) { return Call(&Api::jv_object_set, o, k, v); }
int jv_object_iter(jv o) { return Call(&Api::jv_object_iter, o); }
int jv_object_iter_next(jv o, int i) { return Call(&Api::jv_object_iter_next, o, i); }
int jv_object_iter_valid(jv o, int i) { return Call(&Api::jv_object_iter_valid, o, i); }
jv jv_object_iter_key(jv o, int i) { return Call(&Api::jv_object_iter_key, o, i); }
jv jv_object_iter_value(jv o, int i) { return Call(&Api::jv_object_iter_value, o, i); }
jv jv_dump_string(jv v, int flags) { return Call(&Api::jv_dump_string, v, flags); }

}  // extern "C"
