// Parsed JSON documents in and out: parsing without exceptions, and writing a document
// through the program's own writer (the library's own output writes 1000.0 and throws on
// invalid UTF-8).
#include <exception>

#include "internal/base/json_nlohmann.h"

namespace vexa::json {

namespace json_value_detail {

// Deeper documents are refused rather than risking the stack.
constexpr int kMaxDepth = 10000;

template <typename J>
void Write(Writer& w, const J& v, int depth = 0) {
  if (!w.ok()) return;
  if (depth > kMaxDepth) {
    w.SetError(Error("json: exceeded max depth"));
    return;
  }
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      w.Null();
      return;
    case nlohmann::json::value_t::boolean:
      w.Bool(v.template get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      w.Int(v.template get<int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      w.Uint(v.template get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      w.Double(v.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      w.String(v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array:
      w.BeginArray();
      for (const auto& e : v) Write(w, e, depth + 1);
      w.EndArray();
      return;
    case nlohmann::json::value_t::object:
      w.BeginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.Key(it.key());
        Write(w, it.value(), depth + 1);
      }
      w.EndObject();
      return;
    case nlohmann::json::value_t::binary:
      // Not a JSON type: only reachable from binary formats, which the program does not read.
      w.SetError(Error("json: unsupported value: binary data"));
      return;
    case nlohmann::json::value_t::discarded:
      w.SetError(Error("json: unsupported value: discarded value"));
      return;
  }
}

// nlohmann prefixes its messages with an internal tag such as "[json.exception.parse_error.101] ".
std::string CleanMessage(const char* what) {
  std::string_view s(what);
  if (!s.empty() && s.front() == '[') {
    auto close = s.find("] ");
    if (close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  return std::string(s);
}

template <typename J>
Result<std::string> DumpAny(const J& v, const WriteOptions& opts) {
  Writer w(opts);
  Write(w, v);
  return w.Finish();
}

}  // namespace json_value_detail

Result<nlohmann::ordered_json> Parse(std::string_view text) {
  try {
    return nlohmann::ordered_json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Error(json_value_detail::CleanMessage(e.what()));
  }
}

void WriteValue(Writer& w, const nlohmann::ordered_json& v) { json_value_detail::Write(w, v); }
void WriteValue(Writer& w, const nlohmann::json& v) { json_value_detail::Write(w, v); }

Result<std::string> Dump(const nlohmann::ordered_json& v, const WriteOptions& opts) {
  return json_value_detail::DumpAny(v, opts);
}
Result<std::string> Dump(const nlohmann::json& v, const WriteOptions& opts) {
  return json_value_detail::DumpAny(v, opts);
}

}  // namespace vexa::json
