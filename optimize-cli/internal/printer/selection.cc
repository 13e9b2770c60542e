// Field selection over free JSON values and the field names of record shapes.
#include "optimize-cli/internal/printer/selection.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::optimize::printer {

namespace {

bool IsPagingKey(std::string_view k) { return pageFields().count(k) > 0; }

// Whether the object is a listing envelope, and the key of its entries.
bool Envelope(const json::Any& obj, std::string_view entries, std::string* key) {
  if (!entries.empty()) {
    const json::Any* v = obj.Find(entries);
    if (v == nullptr || !v->is_array()) return false;
    *key = std::string(entries);
    return true;
  }
  std::string other;
  int others = 0;
  for (const auto& [k, v] : obj.members) {
    if (IsPagingKey(k)) continue;
    ++others;
    other = k;
  }
  if (others != 1 || other.empty() || !obj.members.at(other).is_array()) return false;
  *key = other;
  return true;
}

}  // namespace

const std::set<std::string, std::less<>>& pageFields() {
  static const auto* fields = new std::set<std::string, std::less<>>{
      "total", "offset", "limit", "hasMore", "nextOffset", "totalExact"};
  return *fields;
}

Result<json::Any> decode(const Data& data) {
  json::Writer w;
  data.Write(w);
  VEXA_TRY(std::string text, w.Finish());
  return json::ParseAny(text);
}

Result<json::Any> pick(const json::Any& object, const std::vector<std::string>& fields,
                       const std::set<std::string>& known) {
  json::Any out = json::Any::Object();
  for (const auto& f : fields) {
    if (const json::Any* v = object.Find(f)) {
      out.members[f] = *v;
    } else if (known.count(f) > 0) {
      out.members[f] = json::Any::Null();
    } else {
      std::set<std::string> names = known;
      for (const auto& [k, v] : object.members) names.insert(k);
      return Errorf("unknown field %q; known fields are %s", f,
                    text::Join(std::vector<std::string>(names.begin(), names.end()), ", "));
    }
  }
  return out;
}

Result<json::Any> selectFields(const json::Any& value, const std::vector<std::string>& fields,
                               const std::set<std::string>& known, std::string_view entries) {
  if (value.is_object()) {
    std::string key;
    if (!Envelope(value, entries, &key)) return pick(value, fields, known);
    const json::Any& list = value.members.at(key);
    std::set<std::string> entryKeys;
    for (const auto& e : list.items) {
      if (!e.is_object()) continue;
      for (const auto& [k, v] : e.members) entryKeys.insert(k);
    }
    std::vector<std::string> passed;
    for (const auto& f : fields) {
      const bool stays = !entries.empty() && value.Find(f) != nullptr && f != key &&
                         entryKeys.count(f) == 0;
      if (!stays) passed.push_back(f);
    }
    json::Any out = json::Any::Object();
    for (const auto& [k, v] : value.members) {
      if (k == key) continue;
      if (!entries.empty() || IsPagingKey(k)) out.members[k] = v;
    }
    if (!passed.empty()) {
      VEXA_TRY(out.members[key], selectFields(list, passed, known, ""));
    }
    return out;
  }
  if (value.is_array()) {
    std::set<std::string> names = known;
    for (const auto& e : value.items) {
      if (!e.is_object()) continue;
      for (const auto& [k, v] : e.members) names.insert(k);
    }
    json::Any out = json::Any::Array();
    for (const auto& e : value.items) {
      VEXA_TRY(json::Any picked, selectFields(e, fields, names, ""));
      out.items.push_back(std::move(picked));
    }
    return out;
  }
  return value;
}

Result<Selection::Applied> Selection::Apply(const Data& data) const {
  VEXA_TRY(json::Any value, decode(data));
  if (!Fields.empty()) {
    std::set<std::string> known(Offered.begin(), Offered.end());
    VEXA_TRY(value, selectFields(value, Fields, known, Entries));
  }
  Applied a;
  if (!JQ.empty()) {
    VEXA_TRY(a.results, query(value, JQ));
    a.queried = true;
    return a;
  }
  a.results.push_back(std::move(value));
  return a;
}

std::vector<std::string> namesOf(const json::Shape& shape) {
  std::vector<std::string> listed;
  std::vector<const json::Shape::Member*> lists;
  for (const auto& m : shape.members) {
    listed.push_back(m.name);
    if (m.list) lists.push_back(&m);
  }
  if (shape.entries_key) {
    std::vector<std::string> names;
    for (const auto& n : listed) {
      if (!IsPagingKey(n)) names.push_back(n);
    }
    if (shape.entries) {
      for (auto& n : namesOf(shape.entries())) names.push_back(std::move(n));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }
  const auto own = std::count_if(listed.begin(), listed.end(),
                                 [](const std::string& n) { return !IsPagingKey(n); });
  if (lists.size() == 1 && own == 1) {
    return lists.front()->element ? namesOf(lists.front()->element()) : std::vector<std::string>{};
  }
  std::sort(listed.begin(), listed.end());
  return listed;
}

}  // namespace vexa::optimize::printer
