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

void Annotate(json::Any& v) {
  if (v.is_array()) {
    for (auto& item : v.items) Annotate(item);
    return;
  }
  if (!v.is_object()) return;
  for (auto& [name, member] : v.members) Annotate(member);
  const json::Any* id = v.Find("systemId");
  if (id == nullptr || v.Find("caller") != nullptr) return;
  if (id->is_null()) {
    v.members["caller"] = json::Any::Null();
  } else if (id->is_string()) {
    bool held = !id->text.empty();
    json::Any caller = json::Any::Object();
    caller.members["kind"] = json::Any::String(held ? "held" : "unidentified");
    caller.members["value"] = json::Any::String(id->text);
    caller.members["basis"] = json::Any::String(held ? "declared" : "");
    caller.members["callers"] = json::Any::Number(held ? "1" : "0");
    v.members["caller"] = std::move(caller);
  }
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
  auto tree = json::ParseAny(body);
  if (!tree.ok()) return std::string(body);
  Annotate(*tree);
  auto out = json::EncodeAny(*tree);
  if (!out.ok()) return std::string(body);
  return *out;
}

}  // namespace vexa::companion::systemid
