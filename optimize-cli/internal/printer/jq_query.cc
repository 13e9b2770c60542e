// The --jq filter over libjq. jq holds every number as a double, so a number that leaves the
// query equal to exactly one number of the input gets that number's text back: a 20-digit
// identifier passes `.` unchanged. Programs load no modules from disk.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "optimize-cli/internal/printer/selection.h"

extern "C" {
#include <jq.h>
#include <jv.h>
}

namespace vexa::optimize::printer {

namespace {

// Input number texts by the bits of their double; a double two different texts share is left
// out, since it cannot say which was meant.
class Literals {
 public:
  void Add(const json::Any& v) {
    switch (v.kind) {
      case json::Any::Kind::kNumber: {
        uint64_t bits = Bits(v.number());
        auto [it, fresh] = texts_.emplace(bits, v.text);
        if (!fresh && it->second != v.text) shared_[bits] = true;
        return;
      }
      case json::Any::Kind::kArray:
        for (const auto& e : v.items) Add(e);
        return;
      case json::Any::Kind::kObject:
        for (const auto& [k, e] : v.members) Add(e);
        return;
      default: return;
    }
  }
  const std::string* Find(double d) const {
    const uint64_t bits = Bits(d);
    if (shared_.count(bits) > 0) return nullptr;
    auto it = texts_.find(bits);
    return it == texts_.end() ? nullptr : &it->second;
  }

 private:
  static uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
  }
  std::map<uint64_t, std::string> texts_;
  std::map<uint64_t, bool> shared_;
};

jv ToJv(const json::Any& v) {
  switch (v.kind) {
    case json::Any::Kind::kNull: return jv_null();
    case json::Any::Kind::kBool: return v.boolean ? jv_true() : jv_false();
    case json::Any::Kind::kNumber: return jv_number(v.number());
    case json::Any::Kind::kString:
      return jv_string_sized(v.text.data(), static_cast<int>(v.text.size()));
    case json::Any::Kind::kArray: {
      jv a = jv_array();
      for (const auto& e : v.items) a = jv_array_append(a, ToJv(e));
      return a;
    }
    case json::Any::Kind::kObject: {
      jv o = jv_object();
      for (const auto& [k, e] : v.members) {
        o = jv_object_set(o, jv_string_sized(k.data(), static_cast<int>(k.size())), ToJv(e));
      }
      return o;
    }
  }
  return jv_null();
}

std::string StringOf(jv s) {
  std::string out(jv_string_value(s), static_cast<size_t>(jv_string_length_bytes(jv_copy(s))));
  jv_free(s);
  return out;
}

// The text of a message value: a string as it is, anything else as compact JSON.
std::string MessageOf(jv msg) {
  if (jv_get_kind(msg) == JV_KIND_STRING) return StringOf(msg);
  return StringOf(jv_dump_string(msg, 0));
}

// Takes `v` (consumed).
json::Any FromJv(jv v, const Literals& lits) {
  json::Any out;
  switch (jv_get_kind(v)) {
    case JV_KIND_INVALID:
    case JV_KIND_NULL: break;
    case JV_KIND_FALSE: out = json::Any::Bool(false); break;
    case JV_KIND_TRUE: out = json::Any::Bool(true); break;
    case JV_KIND_NUMBER: {
      double d = jv_number_value(v);
      if (std::isnan(d)) break;
      if (std::isinf(d)) d = d > 0 ? DBL_MAX : -DBL_MAX;
      if (const std::string* text = lits.Find(d)) {
        out = json::Any::Number(*text);
      } else {
        out = json::Any::Number(json::FormatDouble(d).value());
      }
      break;
    }
    case JV_KIND_STRING:
      out = json::Any::String(text::ToValidUTF8(StringOf(jv_copy(v))));
      break;
    case JV_KIND_ARRAY: {
      out = json::Any::Array();
      const int n = jv_array_length(jv_copy(v));
      for (int i = 0; i < n; ++i) out.items.push_back(FromJv(jv_array_get(jv_copy(v), i), lits));
      break;
    }
    case JV_KIND_OBJECT: {
      out = json::Any::Object();
      for (int it = jv_object_iter(v); jv_object_iter_valid(v, it); it = jv_object_iter_next(v, it)) {
        std::string key = StringOf(jv_object_iter_key(v, it));
        out.members[std::move(key)] = FromJv(jv_object_iter_value(v, it), lits);
      }
      break;
    }
  }
  jv_free(v);
  return out;
}

void CollectError(void* data, jv msg) {
  auto* messages = static_cast<std::vector<std::string>*>(data);
  messages->push_back(MessageOf(msg));
}

// libjq imports ~/.jq into every program it compiles, found through HOME alone; the program's
// queries load no files, so HOME is hidden from the compiler for the moment it runs. Queries
// compile on the command's own thread; the lock keeps two compiles from restoring each other's
// view.
class HiddenHome {
 public:
  HiddenHome() : lock_(Mutex()) {
    if (const char* home = std::getenv("HOME")) {
      saved_ = home;
      ::unsetenv("HOME");
    }
  }
  ~HiddenHome() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
  }
  HiddenHome(const HiddenHome&) = delete;
  HiddenHome& operator=(const HiddenHome&) = delete;

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> lock_;
  std::optional<std::string> saved_;
};

// Finds a module directive (import or include) in a program: the word as an identifier outside
// strings and comments, not a field (.import), a variable ($import) or an object key
// ({import: 1}). jq has no switch that stops a directive with an explicit search path from
// reading any file, so such programs are refused before they compile.
class DirectiveScan {
 public:
  explicit DirectiveScan(std::string_view p) : p_(p) {}
  bool Found() {
    Code(false);
    return found_;
  }

 private:
  static bool IdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  static bool Ident(char c) { return IdentStart(c) || (c >= '0' && c <= '9'); }

  // Code up to the end, or up to the parenthesis that closes a string interpolation.
  void Code(bool interpolation) {
    int depth = 0;
    while (i_ < p_.size() && !found_) {
      const char c = p_[i_];
      if (c == '#') {
        while (i_ < p_.size() && p_[i_] != '\n') ++i_;
      } else if (c == '"') {
        ++i_;
        String();
      } else if (c == '(') {
        ++depth;
        ++i_;
      } else if (c == ')') {
        ++i_;
        if (interpolation && depth-- == 0) return;
      } else if (IdentStart(c)) {
        const size_t start = i_;
        while (i_ < p_.size() && (Ident(p_[i_]) || p_[i_] == ':' )) {
          if (p_[i_] == ':' && (i_ + 1 >= p_.size() || p_[i_ + 1] != ':')) break;
          i_ += p_[i_] == ':' ? 2 : 1;
        }
        const std::string_view word = p_.substr(start, i_ - start);
        const char before = start > 0 ? p_[start - 1] : ' ';
        size_t next = i_;
        while (next < p_.size() && (p_[next] == ' ' || p_[next] == '\t' || p_[next] == '\n')) ++next;
        const bool key = next < p_.size() && p_[next] == ':';
        if ((word == "import" || word == "include") && before != '.' && before != '$' && !key) {
          found_ = true;
        }
      } else {
        ++i_;
      }
    }
  }
  // A string after its opening quote, interpolations included.
  void String() {
    while (i_ < p_.size() && !found_) {
      const char c = p_[i_++];
      if (c == '"') return;
      if (c != '\\' || i_ >= p_.size()) continue;
      if (p_[i_] == '(') {
        ++i_;
        Code(true);
      } else {
        ++i_;
      }
    }
  }

  std::string_view p_;
  size_t i_ = 0;
  bool found_ = false;
};

struct State {
  jq_state* jq = jq_init();
  ~State() { jq_teardown(&jq); }
};

}  // namespace

Result<std::vector<json::Any>> query(const json::Any& value, std::string_view program) {
  if (DirectiveScan(program).Found()) {
    return Errorf("invalid --jq query: %w",
                  Error("import and include are not available: queries load no modules"));
  }
  State st;
  if (st.jq == nullptr) return Error("invalid --jq query: the jq engine could not start");
  std::vector<std::string> messages;
  jq_set_error_cb(st.jq, CollectError, &messages);
  // No search path: import and include find nothing on disk.
  jq_set_attr(st.jq, jv_string("JQ_LIBRARY_PATH"), jv_array());
  const std::string text(program);
  bool compiled = false;
  {
    HiddenHome hidden;
    compiled = jq_compile(st.jq, text.c_str()) != 0;
  }
  if (!compiled) {
    std::string why = text::Join(messages, "; ");
    if (why.empty()) why = "the query does not compile";
    return Errorf("invalid --jq query: %w", Error(why));
  }
  Literals lits;
  lits.Add(value);
  jq_start(st.jq, ToJv(value), 0);
  std::vector<json::Any> results;
  while (true) {
    jv r = jq_next(st.jq);
    if (jv_is_valid(r)) {
      results.push_back(FromJv(r, lits));
      continue;
    }
    if (jq_halted(st.jq)) {
      jv_free(r);
      jv code = jq_get_exit_code(st.jq);
      const bool failed = jv_is_valid(code);
      jv_free(code);
      jv msg = jq_get_error_message(st.jq);
      if (!failed) {
        jv_free(msg);
        break;
      }
      std::string why = jv_is_valid(msg) ? MessageOf(msg) : (jv_free(msg), std::string("halt_error"));
      return Errorf("--jq query failed: %w", Error(std::string(text::TrimSpace(why))));
    }
    if (jv_invalid_has_msg(jv_copy(r))) {
      std::string why = MessageOf(jv_invalid_get_msg(r));
      return Errorf("--jq query failed: %w", Error(why));
    }
    jv_free(r);
    break;
  }
  return results;
}

}  // namespace vexa::optimize::printer
