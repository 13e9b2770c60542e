// The result handle: construction of the untyped kinds and the conversions every format uses.
#include "internal/printer/output.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "api/template_value.h"

namespace vexa::printer {

std::string MessageTypeName(const google::protobuf::Message& m) {
  return m.GetDescriptor()->full_name();
}

Output Output::Text(std::string text) {
  Output o(Kind::kText);
  o.key_ = "string";
  o.text_ = std::move(text);
  return o;
}

Output Output::Message(const google::protobuf::Message& m) {
  Output o(Kind::kMessage);
  o.ptr_ = &m;
  o.element_type_ = MessageTypeName(m);
  o.key_ = "*" + o.element_type_;
  return o;
}

Output Output::MessageList(std::vector<const google::protobuf::Message*> items,
                           std::string element_type) {
  Output o(Kind::kMessageList);
  o.key_ = "[]*" + element_type;
  o.element_type_ = std::move(element_type);
  o.messages_ = std::make_shared<const std::vector<const google::protobuf::Message*>>(std::move(items));
  return o;
}

Output Output::TypeMarker(std::string type_name) {
  Output o(Kind::kTypeMarker);
  o.key_ = "type marker";
  o.element_type_ = std::move(type_name);
  return o;
}

Output Output::SelfPrinting(const PrintableAsText& p) {
  Output o(Kind::kSelfPrinting);
  o.ptr_ = &p;
  o.key_ = p.TypeName();
  return o;
}

std::size_t Output::list_size() const {
  switch (kind_) {
    case Kind::kMessageList:
      return messages_->size();
    case Kind::kRecordList:
      return size_(ptr_);
    default:
      return 0;
  }
}

void Output::WriteRecordJson(json::Writer& w) const {
  switch (kind_) {
    case Kind::kRecord:
    case Kind::kRecordList:
      write_json_(ptr_, w);
      return;
    case Kind::kSelfPrinting:
      self_printing().WriteJson(w);
      return;
    case Kind::kText:
      w.String(text_);
      return;
    default:
      w.Null();
      return;
  }
}

tmpl::Value Output::TemplateValue() const {
  switch (kind_) {
    case Kind::kText:
      return tmpl::Value::StringRef(text_);
    case Kind::kMessage:
      return api::MessageValue(message());
    case Kind::kMessageList: {
      std::vector<tmpl::Value> values;
      values.reserve(messages_->size());
      for (const auto* m : *messages_) values.push_back(api::MessageValue(*m));
      return tmpl::Value::MakeList(std::move(values));
    }
    case Kind::kRecord:
    case Kind::kRecordList:
      return template_value_(ptr_);
    case Kind::kSelfPrinting:
      return self_printing().TemplateValue();
    default:
      return tmpl::Value::Nil();
  }
}

}  // namespace vexa::printer
