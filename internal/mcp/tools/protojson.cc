#include "internal/mcp/tools/protojson.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "api/schemas.h"
#include "internal/base/json_writer.h"

namespace vexa::mcp::tools {
namespace protojson_impl {

namespace gp = google::protobuf;

constexpr std::string_view kTypeUrlPrefix = "type.googleapis.com";

// The message named by a type URL: the part after its last "/".
std::string TypeName(std::string_view url) {
  auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// Whether the program carries the message type a URL names.
bool Known(std::string_view url) {
  // Types are found by name only once every schema of the program is registered.
  (void)api::RegisterSchemas();
  return gp::DescriptorPool::generated_pool()->FindMessageTypeByName(TypeName(url)) != nullptr;
}

gp::util::TypeResolver& Generated() {
  static gp::util::TypeResolver* resolver =
      gp::util::NewTypeResolverForDescriptorPool(std::string(kTypeUrlPrefix), gp::DescriptorPool::generated_pool());
  return *resolver;
}

// Resolves a type URL by its name alone, whatever its prefix, as the clearing walk does.
class ByName final : public gp::util::TypeResolver {
 public:
  gp::util::Status ResolveMessageType(const std::string& url, gp::Type* type) override {
    return Generated().ResolveMessageType(std::string(kTypeUrlPrefix) + "/" + TypeName(url), type);
  }
  gp::util::Status ResolveEnumType(const std::string& url, gp::Enum* type) override {
    return Generated().ResolveEnumType(std::string(kTypeUrlPrefix) + "/" + TypeName(url), type);
  }
};

// Replays a parsed document into a writer: members in their order, strings decoded (so the
// writer's own escaping applies), numbers with a fraction or exponent by their literal text.
class Replay {
 public:
  explicit Replay(json::Writer& w) : w_(w) {}
  bool null() { return w_.Null(), true; }
  bool boolean(bool v) { return w_.Bool(v), true; }
  bool number_integer(int64_t v) { return w_.Int(v), true; }
  bool number_unsigned(uint64_t v) { return w_.Uint(v), true; }
  bool number_float(double, const std::string& literal) { return w_.Number(literal), true; }
  bool string(std::string& v) { return w_.String(v), true; }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return w_.BeginObject(), true; }
  bool key(std::string& k) { return w_.Key(k), true; }
  bool end_object() { return w_.EndObject(), true; }
  bool start_array(std::size_t) { return w_.BeginArray(), true; }
  bool end_array() { return w_.EndArray(), true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  json::Writer& w_;
  std::string error_;
};

// The message's JSON text laid out by `opts`.
Result<std::string> Write(const gp::Message& msg, const json::WriteOptions& opts) {
  std::unique_ptr<gp::Message> copy(msg.New());
  copy->CopyFrom(msg);
  clearAnyFields(*copy);
  gp::util::JsonPrintOptions print;
  print.add_whitespace = false;
  std::string compact;
  ByName resolver;
  auto st = gp::util::BinaryToJsonString(&resolver, std::string(kTypeUrlPrefix) + "/" + msg.GetDescriptor()->full_name(),
                                         copy->SerializeAsString(), &compact, print);
  if (!st.ok()) return Error(std::string(st.message()));
  json::Writer w(opts);
  Replay replay(w);
  if (!nlohmann::json::sax_parse(compact, &replay)) {
    return Error(replay.error().empty() ? std::string("invalid JSON from the message") : replay.error());
  }
  return w.Finish();
}

}  // namespace protojson_impl

void clearAnyFields(google::protobuf::Message& msg) {
  namespace gp = google::protobuf;
  const gp::Reflection* r = msg.GetReflection();
  std::vector<const gp::FieldDescriptor*> fields;
  r->ListFields(msg, &fields);
  for (const gp::FieldDescriptor* f : fields) {
    if (f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_map()) {
      const gp::FieldDescriptor* value = f->message_type()->map_value();
      if (value->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) continue;
      for (int i = 0; i < r->FieldSize(msg, f); ++i) {
        gp::Message* entry = r->MutableRepeatedMessage(&msg, f, i);
        const gp::Reflection* er = entry->GetReflection();
        if (er->HasField(*entry, value)) clearAnyFields(*er->MutableMessage(entry, value));
      }
      continue;
    }
    if (f->is_repeated()) {
      for (int i = 0; i < r->FieldSize(msg, f); ++i) clearAnyFields(*r->MutableRepeatedMessage(&msg, f, i));
      continue;
    }
    const gp::Message& n = r->GetMessage(msg, f);
    const gp::Descriptor* d = n.GetDescriptor();
    if (d->full_name() == "google.protobuf.Any") {
      const gp::FieldDescriptor* url_field = d->FindFieldByName("type_url");
      std::string url = url_field != nullptr ? n.GetReflection()->GetString(n, url_field) : std::string();
      if (!url.empty() && !protojson_impl::Known(url)) {
        r->ClearField(&msg, f);
        continue;
      }
    }
    clearAnyFields(*r->MutableMessage(&msg, f));
  }
}

Result<std::string> protoToJSON(const google::protobuf::Message& msg) {
  return protojson_impl::Write(msg, json::WriteOptions{.indent = 2, .escape_html = false});
}

Result<std::vector<std::string>> protoItemsToJSON(const std::vector<const google::protobuf::Message*>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const google::protobuf::Message* item : items) {
    VEXA_TRY(std::string text, protojson_impl::Write(*item, json::WriteOptions{.indent = 0, .escape_html = false}));
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace vexa::mcp::tools
