// Output: one command result handed to the printer, with its type kept so that every output
// format (text views, both JSON forms, templates) can be chosen for it after the fact.
//
// A result is one of: a text, a protocol-buffer message or a list of messages, a printer
// record or a list of records, a type marker (stands for a result type; streaming commands
// pass one so the text view prints the header of the rows that follow), or a result that
// prints itself as text. An Output only borrows what it is given: the value must outlive the
// printing call.
//
// A printer record is a plain struct that declares
//   static constexpr std::string_view kTypeName = "printer.ConfigValues";  // as errors show it
//   void WriteJson(json::Writer& w) const;       // its plain JSON encoding
//   tmpl::Value TemplateValue() const;           // what templates see: members by name
// The resource kinds (operators/deployment/api) are printed as records too: their JSON is the
// kind's own encoding and templates reach their members by the UpperCamelCase form of the JSON
// keys (.Metadata.Name, .Spec.KeyId).
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/base/result.h"
#include "internal/base/tabwriter.h"
#include "internal/template/value.h"
#include "operators/deployment/api/pelmo/multiregionv1/members.h"

namespace google::protobuf {
class Message;
template <typename Element>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace vexa::proto {
// A message type's full name as a compile-time constant; the generated schema headers
// specialise it for each of their messages.
template <class M>
struct MessageName;
}  // namespace vexa::proto

namespace vexa::printer {

// Protocol-buffer message types, recognised by their generated static members.
template <class M>
concept ProtoMessage = requires {
  M::descriptor();
  M::default_instance();
};

// Printer records (see the file comment).
template <class T>
concept PrinterRecord = requires(const T& r, json::Writer& w) {
  { T::kTypeName } -> std::convertible_to<std::string_view>;
  r.WriteJson(w);
  { r.TemplateValue() } -> std::convertible_to<tmpl::Value>;
};

// Resource kinds, recognised by the JSON description every kind has.
template <class T>
concept ResourceKind = requires(kinds::multiregionv1::Members& m, T& v) { Describe(m, v); };

// The name a kind's values are known by in texts and registries ("v1alpha1.PelmoSecret").
std::string KindTypeName(const std::type_info& type);
// What a template sees of a kind value: its members, named by their JSON keys in UpperCamelCase.
tmpl::Value KindTemplateValue(const std::string& typeName,
                              const std::function<void(kinds::multiregionv1::Members&)>& describe);

// How values of a type are printed as records: their name, JSON and template value.
template <class T>
struct RecordTraits {};
template <PrinterRecord T>
struct RecordTraits<T> {
  static std::string TypeName() { return std::string(T::kTypeName); }
  static void WriteJson(const T& r, json::Writer& w) { r.WriteJson(w); }
  static tmpl::Value TemplateValue(const T& r) { return r.TemplateValue(); }
};
template <ResourceKind T>
  requires(!PrinterRecord<T>)
struct RecordTraits<T> {
  static std::string TypeName() { return KindTypeName(typeid(T)); }
  static void WriteJson(const T& r, json::Writer& w) { kinds::multiregionv1::WriteJSON(w, r); }
  // Describe only reads when it is handed a reading visitor.
  static tmpl::Value TemplateValue(const T& r) {
    return KindTemplateValue(TypeName(), [&r](kinds::multiregionv1::Members& m) { Describe(m, const_cast<T&>(r)); });
  }
};

// Printer records and resource kinds.
template <class T>
concept Printable = requires(const T& r, json::Writer& w) {
  { RecordTraits<T>::TypeName() } -> std::convertible_to<std::string>;
  RecordTraits<T>::WriteJson(r, w);
  { RecordTraits<T>::TemplateValue(r) } -> std::convertible_to<tmpl::Value>;
};

// A result that prints itself in the text format, through a tab writer the printer makes and
// flushes.
class PrintableAsText {
 public:
  virtual ~PrintableAsText() = default;
  virtual Result<void> PrintObjectAsText(TabWriter& tw) const = 0;
  // The name this type is known by in texts and registries.
  virtual std::string TypeName() const = 0;
  // The JSON and template forms of the same result.
  virtual void WriteJson(json::Writer& w) const = 0;
  virtual tmpl::Value TemplateValue() const = 0;
};

// The fully qualified name of a message's type ("pelmo.projects.v1.Role").
std::string MessageTypeName(const google::protobuf::Message& m);
// The same for a message type, without building its descriptor where its generated header
// carries the name (every schema of the program does).
template <ProtoMessage M>
std::string MessageName() {
  if constexpr (requires { proto::MessageName<M>::value; }) {
    return proto::MessageName<M>::value;
  } else {
    return MessageTypeName(static_cast<const google::protobuf::Message&>(M::default_instance()));
  }
}

class Output {
 public:
  enum class Kind {
    kNone,          // no value at all
    kText,
    kMessage,
    kMessageList,
    kRecord,
    kRecordList,
    kTypeMarker,
    kSelfPrinting,
  };

  Output() = default;

  static Output Text(std::string text);
  static Output Message(const google::protobuf::Message& m);
  // A list of messages of one type; `element_type` is that type's fully qualified name, which
  // an empty list still needs.
  static Output MessageList(std::vector<const google::protobuf::Message*> items,
                            std::string element_type);
  template <ProtoMessage M>
  static Output Messages(const std::vector<M>& items) {
    std::vector<const google::protobuf::Message*> ptrs;
    ptrs.reserve(items.size());
    for (const M& m : items) ptrs.push_back(&m);
    return MessageList(std::move(ptrs), TypeNameOf<M>());
  }
  template <ProtoMessage M>
  static Output Messages(const std::vector<const M*>& items) {
    return MessageList({items.begin(), items.end()}, TypeNameOf<M>());
  }
  template <ProtoMessage M>
  static Output Messages(const google::protobuf::RepeatedPtrField<M>& items) {
    std::vector<const google::protobuf::Message*> ptrs;
    ptrs.reserve(static_cast<std::size_t>(items.size()));
    for (const M& m : items) ptrs.push_back(&m);
    return MessageList(std::move(ptrs), TypeNameOf<M>());
  }

  template <Printable T>
  static Output Record(const T& r) {
    Output o(Kind::kRecord);
    o.ptr_ = &r;
    o.type_ = &typeid(T);
    o.key_ = RecordTraits<T>::TypeName();
    o.write_json_ = [](const void* p, json::Writer& w) { RecordTraits<T>::WriteJson(*static_cast<const T*>(p), w); };
    o.template_value_ = [](const void* p) { return RecordTraits<T>::TemplateValue(*static_cast<const T*>(p)); };
    return o;
  }
  // A list of records. Tables that sort reorder `items` in place.
  template <Printable T>
  static Output Records(std::vector<T>& items) {
    Output o(Kind::kRecordList);
    o.ptr_ = &items;
    o.mutable_ptr_ = &items;
    o.type_ = &typeid(T);
    o.element_type_ = RecordTraits<T>::TypeName();
    o.key_ = "[]" + o.element_type_;
    o.size_ = [](const void* p) { return static_cast<const std::vector<T>*>(p)->size(); };
    o.write_json_ = [](const void* p, json::Writer& w) {
      w.BeginArray();
      for (const T& r : *static_cast<const std::vector<T>*>(p)) RecordTraits<T>::WriteJson(r, w);
      w.EndArray();
    };
    o.template_value_ = [](const void* p) {
      std::vector<tmpl::Value> values;
      for (const T& r : *static_cast<const std::vector<T>*>(p)) values.push_back(RecordTraits<T>::TemplateValue(r));
      return tmpl::Value::MakeList(std::move(values));
    };
    return o;
  }
  // Any list the pager hands on: messages or records.
  template <class T>
  static Output List(std::vector<T>& items) {
    if constexpr (ProtoMessage<T>) {
      return Messages(items);
    } else {
      return Records(items);
    }
  }

  // Stands for the result type named `type_name` (a record's kTypeName, or a message's
  // fully qualified name).
  static Output TypeMarker(std::string type_name);
  template <Printable T>
  static Output TypeMarkerOf() {
    return TypeMarker(RecordTraits<T>::TypeName());
  }
  static Output SelfPrinting(const PrintableAsText& p);

  Kind kind() const { return kind_; }
  bool is_list() const { return kind_ == Kind::kMessageList || kind_ == Kind::kRecordList; }
  std::size_t list_size() const;
  // The name the text views and table registry look the result up by: "string",
  // "*pelmo.projects.v1.Role", "[]*pelmo.projects.v1.Role", "printer.ConfigValues",
  // "[]printer.RegionInfo". It doubles as the type name shown in messages.
  const std::string& key() const { return key_; }
  // The type named by a marker; the element type of a list.
  const std::string& element_type() const { return element_type_; }

  const std::string& text() const { return text_; }
  const google::protobuf::Message& message() const {
    return *static_cast<const google::protobuf::Message*>(ptr_);
  }
  const std::vector<const google::protobuf::Message*>& messages() const { return *messages_; }
  // A record of type T, or null when this is something else.
  template <class T>
  const T* record() const {
    return kind_ == Kind::kRecord && *type_ == typeid(T) ? static_cast<const T*>(ptr_) : nullptr;
  }
  // A list of records of type T, or null when this is something else.
  template <class T>
  std::vector<T>* records() const {
    return kind_ == Kind::kRecordList && *type_ == typeid(T)
               ? static_cast<std::vector<T>*>(mutable_ptr_)
               : nullptr;
  }
  const PrintableAsText& self_printing() const { return *static_cast<const PrintableAsText*>(ptr_); }

  // The plain JSON encoding of a record, a list of records or a self-printing result.
  void WriteRecordJson(json::Writer& w) const;
  // What a template sees.
  tmpl::Value TemplateValue() const;

 private:
  explicit Output(Kind k) : kind_(k) {}
  template <ProtoMessage M>
  static std::string TypeNameOf() {
    return MessageName<M>();
  }

  Kind kind_ = Kind::kNone;
  std::string key_;
  std::string element_type_;
  std::string text_;
  const void* ptr_ = nullptr;
  void* mutable_ptr_ = nullptr;
  const std::type_info* type_ = nullptr;
  std::shared_ptr<const std::vector<const google::protobuf::Message*>> messages_;
  std::size_t (*size_)(const void*) = nullptr;
  void (*write_json_)(const void*, json::Writer&) = nullptr;
  tmpl::Value (*template_value_)(const void*) = nullptr;
};

}  // namespace vexa::printer
