// Encoding requests and reading answers of the extension contract.
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/extension/contract.h"

namespace vexa::extension {
namespace answer_impl {

using Json = nlohmann::ordered_json;

void WriteElements(json::Writer& w, const std::vector<Element>& elements) {
  w.BeginArray();
  for (const Element& e : elements) {
    w.BeginObject().Key("kind").String(e.kind).Key("name").String(e.name);
    if (!e.from.empty()) w.Key("from").String(e.from);
    if (e.line != 0) w.Key("line").Int(e.line);
    w.EndObject();
  }
  w.EndArray();
}

// A decoder complaint in the words a reader of the answer needs: which member, what it holds,
// what it should hold.
Error Mismatch(std::string_view where, const Json& v, std::string_view want) {
  return Errorf("%s is %s, want %s", where, v.type_name(), want);
}

vexa::Result<void> ReadInt(const Json& obj, const char* key, std::string_view where, int64_t* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return Errorf("%s.%s is out of range", where, key);
    }
    *out = it->get<int64_t>();
    return {};
  }
  return Mismatch(Sprintf("%s.%s", where, key), *it, "a whole number");
}

vexa::Result<void> ReadString(const Json& obj, const char* key, std::string_view where,
                              std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Mismatch(Sprintf("%s.%s", where, key), *it, "a string");
  *out = it->get<std::string>();
  return {};
}

// A JSON object member kept as text with its keys sorted.
vexa::Result<void> ReadObjectText(const Json& obj, const char* key, std::string_view where,
                                  std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_object()) return Mismatch(Sprintf("%s.%s", where, key), *it, "an object");
  if (it->empty()) return {};
  nlohmann::json sorted = *it;
  VEXA_TRY(*out, json::Dump(sorted));
  return {};
}

template <typename T, typename F>
vexa::Result<void> ReadList(const Json& obj, const char* key, std::string_view where,
                            std::vector<T>* out, F&& read_item) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) return Mismatch(Sprintf("%s.%s", where, key), *it, "a list");
  for (size_t i = 0; i < it->size(); ++i) {
    const Json& item = (*it)[i];
    std::string at = Sprintf("%s.%s[%d]", where, key, i);
    if (item.is_null()) {
      out->emplace_back();
      continue;
    }
    if (!item.is_object()) return Mismatch(at, item, "an object");
    T value{};
    VEXA_CHECK(read_item(item, at, &value));
    out->push_back(std::move(value));
  }
  return {};
}

vexa::Result<void> ReadElement(const Json& o, std::string_view at, Element* e) {
  VEXA_CHECK(ReadString(o, "kind", at, &e->kind));
  VEXA_CHECK(ReadString(o, "name", at, &e->name));
  VEXA_CHECK(ReadString(o, "from", at, &e->from));
  return ReadInt(o, "line", at, &e->line);
}

vexa::Result<void> ReadFinding(const Json& o, std::string_view at, Finding* f) {
  VEXA_CHECK(ReadString(o, "element", at, &f->element));
  VEXA_CHECK(ReadString(o, "says", at, &f->says));
  return ReadString(o, "evidence", at, &f->evidence);
}

// Steps common to both answers: the text trimmed, a byte order mark dropped, a leading "{",
// one JSON object and nothing after it. `decode` reads the members; an answer names a status
// or a version.
template <typename F>
vexa::Result<void> ReadAnswer(std::string_view out, F&& decode) {
  std::string_view t = text::TrimSpace(out);
  if (t.substr(0, 3) == "\xEF\xBB\xBF") t = text::TrimSpace(t.substr(3));
  if (t.empty() || t.front() != '{') return Error(kErrNoAnswer);
  auto doc = json::Parse(t);
  if (!doc.ok()) return Errorf("the answer is not JSON: %w", doc.error());
  if (auto r = decode(*doc); !r.ok()) return Errorf("the answer is not JSON: %w", r.error());
  if (!doc->contains("status") && !doc->contains("version")) return Error(kErrNoAnswer);
  return {};
}

vexa::Result<void> CheckVersion(int64_t version) {
  if (version >= 2) {
    return Errorf("the answer speaks version %d; this build speaks %d", version, kVersion);
  }
  return {};
}

}  // namespace answer_impl

vexa::Result<std::string> EncodeRequest(const Request& req) {
  json::Writer w;
  w.BeginObject();
  w.Key("kind").String(req.kind);
  w.Key("version").Int(req.version);
  w.Key("project").BeginObject().Key("root").String(req.project.root);
  if (!req.project.module.empty()) w.Key("module").String(req.project.module);
  w.EndObject();
  if (req.condition) {
    const Condition& c = *req.condition;
    w.Key("condition").BeginObject().Key("id").String(c.id);
    if (!c.invariant.empty()) w.Key("invariant").String(c.invariant);
    if (!c.pass.empty()) w.Key("pass").String(c.pass);
    if (!c.params.empty()) w.Key("params").Raw(c.params);
    w.EndObject();
  }
  if (req.probe) {
    w.Key("probe").BeginObject().Key("name").String(req.probe->name);
    if (!req.probe->study.empty()) w.Key("study").String(req.probe->study);
    w.EndObject();
  }
  if (!req.capabilities.empty()) {
    w.Key("capabilities");
    json::WriteSortedObject(w, req.capabilities, [](json::Writer& ww, const auto& members) {
      json::WriteSortedObject(ww, members, [](json::Writer& www, const std::string& v) {
        www.String(v);
      });
    });
  }
  if (!req.elements.empty()) {
    w.Key("elements");
    answer_impl::WriteElements(w, req.elements);
  }
  w.EndObject();
  return w.Finish();
}

vexa::Result<Verdict> ReadVerdict(std::string_view stdout_text) {
  Verdict v;
  VEXA_CHECK(answer_impl::ReadAnswer(stdout_text, [&](const answer_impl::Json& o) -> vexa::Result<void> {
    VEXA_CHECK(answer_impl::ReadInt(o, "version", "answer", &v.version));
    VEXA_CHECK(answer_impl::ReadString(o, "status", "answer", &v.status));
    VEXA_CHECK(answer_impl::ReadString(o, "reason", "answer", &v.reason));
    return answer_impl::ReadObjectText(o, "detail", "answer", &v.detail);
  }));
  if (v.status != "open" && v.status != "green" && v.status != "red") {
    return Errorf("the answer names status %q", v.status);
  }
  VEXA_CHECK(answer_impl::CheckVersion(v.version));
  return v;
}

vexa::Result<Result> ReadResult(std::string_view stdout_text) {
  Result r;
  VEXA_CHECK(answer_impl::ReadAnswer(stdout_text, [&](const answer_impl::Json& o) -> vexa::Result<void> {
    VEXA_CHECK(answer_impl::ReadInt(o, "version", "answer", &r.version));
    VEXA_CHECK(answer_impl::ReadString(o, "probe", "answer", &r.probe));
    VEXA_CHECK(answer_impl::ReadInt(o, "examined", "answer", &r.examined));
    VEXA_CHECK(answer_impl::ReadList(o, "findings", "answer", &r.findings, answer_impl::ReadFinding));
    VEXA_CHECK(answer_impl::ReadList(o, "elements", "answer", &r.elements, answer_impl::ReadElement));
    return answer_impl::ReadObjectText(o, "detail", "answer", &r.detail);
  }));
  VEXA_CHECK(answer_impl::CheckVersion(r.version));
  return r;
}

std::string FirstLine(std::string_view text_in, std::string_view fallback) {
  for (const std::string& line : text::Split(text_in, "\n")) {
    std::string_view t = text::TrimSpace(line);
    if (!t.empty()) return std::string(text::CutBytes(t, 200));
  }
  return std::string(fallback);
}

}  // namespace vexa::extension
