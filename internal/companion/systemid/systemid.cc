#include "internal/companion/systemid/systemid.h"

#include "internal/base/json_any.h"

namespace vexa::companion::systemid {

namespace {

std::string BySystem(std::string_view list) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    std::string_view item =
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    out += item == "caller" ? std::string_view("system") : item;
    if (comma == std::string_view::npos) break;
    out += ',';
    start = comma + 1;
  }
  return out;
}

// The `caller` an object with a text `systemId` gets, in its own member order (kind, value,
// basis, callers); written in place of the object's missing member.
void WriteHeld(json::Writer& w, const std::string& id) {
  bool held = !id.empty();
  w.BeginObject();
  w.Key("kind").String(held ? "held" : "unidentified");
  w.Key("value").String(id);
  w.Key("basis").String(held ? "declared" : "");
  w.Key("callers").Int(held ? 1 : 0);
  w.EndObject();
}

// Writes `v` with a `caller` added to every object that has a `systemId` and no `caller`:
// null for a null id, a held or unidentified caller for a text id, nothing for any other type.
// Members stay in byte order of their names, the added one among them.
void WriteWithCallers(json::Writer& w, const json::Any& v) {
  if (!w.ok()) return;
  if (v.is_array()) {
    w.BeginArray();
    for (const auto& item : v.items) WriteWithCallers(w, item);
    w.EndArray();
    return;
  }
  if (!v.is_object()) {
    json::WriteAny(w, v);
    return;
  }
  const json::Any* id = v.Find("systemId");
  bool add = id != nullptr && v.Find("caller") == nullptr && (id->is_null() || id->is_string());
  auto write_caller = [&] {
    w.Key("caller");
    if (id->is_null()) {
      w.Null();
    } else {
      WriteHeld(w, id->text);
    }
    add = false;
  };
  w.BeginObject();
  for (const auto& [name, member] : v.members) {
    if (add && std::string_view(name) > "caller") write_caller();
    w.Key(name);
    WriteWithCallers(w, member);
  }
  if (add) write_caller();
  w.EndObject();
}

}  // namespace

std::vector<std::string> Args(const std::vector<std::string>& words) {
  if (words.empty()) return words;
  if (words[0] == "callers") return {"spend", "system-ids"};
  if (words[0] != "spend") return words;
  bool limited = words.size() > 1 && (words[1] == "get" || words[1] == "compare");
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--by" && i + 1 < words.size()) {
      out.push_back(w);
      out.push_back(BySystem(words[++i]));
    } else if (w.starts_with("--by=")) {
      out.push_back("--by=" + BySystem(std::string_view(w).substr(5)));
    } else if (w == "--caller") {
      out.push_back("--system");
    } else if (w.starts_with("--caller=")) {
      out.push_back("--system=" + w.substr(9));
    } else if (w == "--basis" || (limited && w == "--limit")) {
      ++i;
    } else if (w.starts_with("--basis=") || (limited && w.starts_with("--limit="))) {
      continue;
    } else {
      out.push_back(w);
    }
  }
  return out;
}

std::string Response(std::string_view body) {
  if (body.find("\"systemId\"") == std::string_view::npos) return std::string(body);
  // Only the first value counts; whatever follows it is not part of the answer.
  size_t end = 0;
  auto tree = json::ParseFirst(body, &end);
  if (!tree) return std::string(body);
  json::Writer w(json::Compact());
  WriteWithCallers(w, *tree);
  auto out = w.Finish();
  if (!out.ok()) return std::string(body);
  return *out;
}

}  // namespace vexa::companion::systemid
