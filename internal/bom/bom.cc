// Reading and verifying evidence folders, and reading fact evidence.
#include "internal/bom/bom.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::bom {

namespace bom_impl {

// A bare file name: not empty, not absolute, no ".." element, no folder part, and no name a
// Windows machine reserves for a device (evidence folders travel between systems).
bool IsLocalBaseName(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name == "..") {
    return false;
  }
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return false;
  if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
      stem[3] >= '1' && stem[3] <= '9') {
    return false;
  }
  return true;
}

std::string Str(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

vexa::Result<void> CheckTypes(const nlohmann::json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end() && !it->is_null() && !it->is_string()) {
      return vexa::Error(Sprintf("json: cannot unmarshal %s into field %q of type string",
                                 it->type_name(), k));
    }
  }
  return Ok();
}

vexa::Result<Index> DecodeIndex(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    if (size_t p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
    return vexa::Error(what);
  }
  if (!doc.is_object()) {
    return vexa::Error(Sprintf("json: cannot unmarshal %s into an index", doc.type_name()));
  }
  Index idx;
  VEXA_CHECK(CheckTypes(doc, {"service"}));
  idx.service = Str(doc, "service");
  if (auto p = doc.find("producer"); p != doc.end() && p->is_object()) {
    VEXA_CHECK(CheckTypes(*p, {"name", "version"}));
    idx.producer = {Str(*p, "name"), Str(*p, "version")};
  }
  if (auto b = doc.find("boms"); b != doc.end() && !b->is_null()) {
    if (!b->is_array()) return vexa::Error("json: cannot unmarshal boms: not a list");
    for (const auto& e : *b) {
      if (!e.is_object()) return vexa::Error("json: cannot unmarshal a boms entry: not an object");
      VEXA_CHECK(CheckTypes(e, {"kind", "file", "status", "digest"}));
      idx.boms.push_back({Str(e, "kind"), Str(e, "file"), Str(e, "status"), Str(e, "digest")});
    }
  }
  return idx;
}

// The "properties" of an object; a member of another shape than the document's is an error.
vexa::Result<std::vector<Property>> Properties(const nlohmann::json& obj) {
  std::vector<Property> out;
  auto it = obj.find("properties");
  if (it == obj.end() || it->is_null()) return out;
  if (!it->is_array()) return vexa::Error("json: cannot unmarshal properties: not a list");
  for (const auto& p : *it) {
    if (p.is_null()) continue;
    if (!p.is_object()) return vexa::Error("json: cannot unmarshal a property: not an object");
    VEXA_CHECK(CheckTypes(p, {"name", "value"}));
    out.push_back({Str(p, "name"), Str(p, "value")});
  }
  return out;
}

vexa::Result<std::vector<Entry>> Entries(const nlohmann::json& doc, const char* key) {
  std::vector<Entry> out;
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return out;
  if (!it->is_array()) return vexa::Error(Sprintf("json: cannot unmarshal %s: not a list", key));
  for (const auto& e : *it) {
    if (e.is_null()) continue;
    if (!e.is_object()) return vexa::Error(Sprintf("json: cannot unmarshal an entry of %s: not an object", key));
    VEXA_CHECK(CheckTypes(e, {"bom-ref", "name"}));
    VEXA_TRY(std::vector<Property> props, Properties(e));
    out.push_back({Str(e, "bom-ref"), Str(e, "name"), std::move(props)});
  }
  return out;
}

}  // namespace bom_impl

std::string NormaliseLineEnds(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    out.push_back(content[i]);
  }
  return out;
}

std::string Digest(std::string_view content) {
  std::string norm = NormaliseLineEnds(content);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(norm.data(), norm.size(), md, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

namespace {

// A file of the folder open as `dirfd`: a regular file, its name never followed, bounded.
vexa::Result<std::string> ReadListed(int dirfd, const std::string& name, const std::string& shown) {
  VEXA_TRY(std::string text, fsutil::ReadRegularAt(dirfd, name, kMaxFileBytes, shown));
  if (text.size() > kMaxFileBytes) return Errorf("%s is larger than %d bytes", shown, kMaxFileBytes);
  return text;
}

}  // namespace

vexa::Result<Result> Read(const std::string& folder) {
  std::string index_path = folder + "/index.json";
  VEXA_TRY(fsutil::DirFd dir, fsutil::OpenBeneath(folder, {}, false));
  VEXA_TRY(std::string raw, ReadListed(dir.get(), "index.json", index_path));
  Result res;
  res.Files["index.json"] = NormaliseLineEnds(raw);
  auto idx = bom_impl::DecodeIndex(res.Files["index.json"]);
  if (!idx.ok()) return Errorf("%s: %w", index_path, idx.error());
  res.Index = std::move(*idx);
  for (const auto& e : res.Index.boms) {
    if (!bom_impl::IsLocalBaseName(e.file)) {
      return Errorf("index.json names %q, which is not a file in %s", e.file, folder);
    }
    auto content = ReadListed(dir.get(), e.file, folder + "/" + e.file);
    if (!content.ok()) {
      return Errorf("index.json names %s, which cannot be read: %v", e.file, content.error());
    }
    std::string digest = Digest(*content);
    if (digest != e.digest) {
      return Errorf("%s has digest %s, but index.json records %s", e.file, digest, e.digest);
    }
    res.Files[e.file] = NormaliseLineEnds(*content);
  }
  return res;
}

vexa::Result<Document> ParseDocument(std::string_view json) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return vexa::Error(e.what());
  }
  if (!doc.is_object()) return vexa::Error("a bill of materials must be a JSON object");
  Document out;
  if (auto m = doc.find("metadata"); m != doc.end() && !m->is_null()) {
    if (!m->is_object()) return vexa::Error("json: cannot unmarshal metadata: not an object");
    VEXA_TRY(out.metadata_properties, bom_impl::Properties(*m));
  }
  VEXA_TRY(out.components, bom_impl::Entries(doc, "components"));
  VEXA_TRY(out.services, bom_impl::Entries(doc, "services"));
  return out;
}

Evidence ParseEvidence(std::string_view text) {
  Evidence ev;
  if (size_t at = text.rfind(" at="); at != std::string_view::npos) {
    std::string_view loc = text.substr(at + 4);
    text = text.substr(0, at);
    size_t colon = loc.rfind(':');
    if (colon != std::string_view::npos && colon > 0) {
      ev.file = std::string(loc.substr(0, colon));
      std::string_view num = loc.substr(colon + 1);
      int64_t line = 0;
      if (!num.empty() && num[0] == '+') num.remove_prefix(1);
      auto r = std::from_chars(num.data(), num.data() + num.size(), line);
      ev.line = (!num.empty() && r.ec == std::errc() && r.ptr == num.data() + num.size()) ? line : 0;
    }
  }
  if (text.rfind("value=", 0) == 0) text.remove_prefix(6);
  std::string_view status_part;
  if (size_t st = text.rfind(" status="); st != std::string_view::npos) {
    status_part = text.substr(st + 8);
    text = text.substr(0, st);
  }
  ev.value = std::string(text);
  size_t conf = status_part.find(" confidence=");
  ev.status = std::string(status_part.substr(0, conf));
  if (conf != std::string_view::npos) {
    std::string num(status_part.substr(conf + 12));
    char* end = nullptr;
    errno = 0;
    double d = num.empty() ? 0 : std::strtod(num.c_str(), &end);
    ev.confidence = (!num.empty() && end == num.c_str() + num.size() && errno == 0) ? d : 0;
  }
  return ev;
}

std::map<std::string, std::map<std::string, std::string>> FactStatuses(
    const std::vector<Property>& properties) {
  std::map<std::string, std::map<std::string, std::string>> out;
  const std::string_view prefix = "vexa:", suffix = ".evidence";
  for (const auto& p : properties) {
    std::string_view n = p.name;
    if (n.size() < prefix.size() + suffix.size() || n.substr(0, prefix.size()) != prefix ||
        n.substr(n.size() - suffix.size()) != suffix) {
      continue;
    }
    std::string fact(n.substr(prefix.size(), n.size() - prefix.size() - suffix.size()));
    Evidence ev = ParseEvidence(p.value);
    auto& table = out[fact];
    auto it = table.find(ev.value);
    if (it != table.end() && it->second == "observed") continue;
    table[ev.value] = ev.status;
  }
  return out;
}

}  // namespace vexa::bom
