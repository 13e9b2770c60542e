// JSON and template forms of the configuration records.
#include "internal/printer/records.h"

#include "internal/base/timefmt.h"

namespace vexa::printer {

namespace records_detail {

void WriteStringMap(json::Writer& w, const std::map<std::string, std::string>& m) {
  w.BeginObject();
  for (const auto& [k, v] : m) w.Key(k).String(v);  // std::map iterates in byte order of keys
  w.EndObject();
}

tmpl::Value Time(config::Time t) { return tmpl::Value::String(FormatRFC3339(t)); }

}  // namespace records_detail

tmpl::Value StringMapValue(const std::map<std::string, std::string>& m) {
  std::map<std::string, tmpl::Value, std::less<>> entries;
  for (const auto& [k, v] : m) entries.emplace(k, tmpl::Value::String(v));
  return tmpl::Value::MakeMap(std::move(entries));
}

tmpl::Value StringListValue(const std::vector<std::string>& items) {
  std::vector<tmpl::Value> values;
  values.reserve(items.size());
  for (const auto& s : items) values.push_back(tmpl::Value::String(s));
  return tmpl::Value::MakeList(std::move(values));
}

void ConfigValues::WriteJson(json::Writer& w) const { records_detail::WriteStringMap(w, Values); }

tmpl::Value ConfigValues::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"Values", StringMapValue(Values)}});
}

void ConfigContexts::WriteJson(json::Writer& w) const {
  w.BeginArray();
  for (const auto& c : Contexts) w.String(c);
  w.EndArray();
}

tmpl::Value ConfigContexts::TemplateValue() const {
  std::vector<tmpl::Value> items;
  for (const auto& c : Contexts) items.push_back(tmpl::Value::String(c));
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"Contexts", tmpl::Value::MakeList(std::move(items))}});
}

void CurrentConfig::WriteJson(json::Writer& w) const {
  w.BeginObject().Key("Name").String(Name).Key("Values");
  records_detail::WriteStringMap(w, Values);
  w.EndObject();
}

tmpl::Value CurrentConfig::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"Name", tmpl::Value::String(Name)},
                                                          {"Values", StringMapValue(Values)}});
}

void CachedProject::WriteJson(json::Writer& w) const {
  w.BeginObject()
      .Key("ID").String(Entry.id)
      .Key("OwnerID").String(Entry.ownerId)
      .Key("FriendlyName").String(Entry.friendlyName)
      .Key("OwnerFriendlyName").String(Entry.ownerFriendlyName)
      .Key("OwnerType").String(Entry.ownerType)
      .Key("ExpireDate").String(FormatRFC3339(Entry.expireDate))
      .EndObject();
}

tmpl::Value CachedProject::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName),
                                 {{"ID", tmpl::Value::String(Entry.id)},
                                  {"OwnerID", tmpl::Value::String(Entry.ownerId)},
                                  {"FriendlyName", tmpl::Value::String(Entry.friendlyName)},
                                  {"OwnerFriendlyName", tmpl::Value::String(Entry.ownerFriendlyName)},
                                  {"OwnerType", tmpl::Value::String(Entry.ownerType)},
                                  {"ExpireDate", records_detail::Time(Entry.expireDate)}});
}

void CachedOrganization::WriteJson(json::Writer& w) const {
  w.BeginObject()
      .Key("ID").String(Entry.id)
      .Key("FriendlyName").String(Entry.friendlyName)
      .Key("ExpireDate").String(FormatRFC3339(Entry.expireDate))
      .EndObject();
}

tmpl::Value CachedOrganization::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName),
                                 {{"ID", tmpl::Value::String(Entry.id)},
                                  {"FriendlyName", tmpl::Value::String(Entry.friendlyName)},
                                  {"ExpireDate", records_detail::Time(Entry.expireDate)}});
}

}  // namespace vexa::printer
