// Stored documents: the accepted types, checking an upload, the record's description of a
// document, writing the file beside its record and reading it back against its size and hash.
#include <algorithm>

#include "internal/base/base64.h"
#include "internal/base/hash.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/programs/evidence.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/decode.h"

namespace vexa::companion::programs {

const std::map<std::string, documentType, std::less<>>& documentTypes() {
  static const std::map<std::string, documentType, std::less<>> types = {
      {"pdf", {"pdf", "application/pdf", std::string_view("%PDF-", 5)}},
      {"png", {"png", "image/png", std::string_view("\x89PNG\r\n\x1a\n", 8)}},
      {"jpg", {"jpg", "image/jpeg", std::string_view("\xff\xd8\xff", 3)}},
      {"jpeg", {"jpg", "image/jpeg", std::string_view("\xff\xd8\xff", 3)}},
  };
  return types;
}

namespace {

// A letter or digit, then letters, digits, spaces, dots, underscores, parentheses or hyphens:
// 1 to 100 characters.
bool reDocumentName(std::string_view s) {
  if (s.empty() || s.size() > 100 || !IsASCIIAlnum(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) {
    return IsASCIIAlnum(c) || c == ' ' || c == '.' || c == '_' || c == '(' || c == ')' || c == '-';
  });
}

Error UnsupportedDocument(std::string msg) { return Refuse(400, "document-unsupported", std::move(msg), "attach a PDF, PNG or JPEG"); }

}  // namespace

std::optional<documentType> typeByName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (ext.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  auto it = documentTypes().find(text::ToLower(ext));
  if (it == documentTypes().end()) return std::nullopt;
  return it->second;
}

Result<std::pair<Document, std::string>> decodeDocument(const DocumentBody& body, const std::string& owner) {
  if (!reDocumentName(body.name)) {
    return Refuse(400, "invalid", Sprintf("document.name %q is not a file name", body.name));
  }
  std::optional<documentType> type = typeByName(body.name);
  if (!type) return UnsupportedDocument(Sprintf("%s is not a PDF, PNG or JPEG", body.name));
  std::string bytes;
  // Text wrapped into lines is accepted; any other character between the digits is not.
  if (!DecodeBase64(body.content, &bytes, Base64Breaks::kLineBreaks) || bytes.empty()) {
    return Refuse(400, "invalid", "document.content is not a file in base64");
  }
  if (static_cast<int64_t>(bytes.size()) > kMaxDocument) {
    return Refuse(400, "document-too-large", Sprintf("%s is larger than %d bytes", body.name, kMaxDocument));
  }
  if (std::string_view(bytes).substr(0, type->magic.size()) != type->magic) {
    return UnsupportedDocument(Sprintf("%s is not the %s its name says", body.name, type->mime));
  }
  Document d{.name = body.name,
             .type = std::string(type->mime),
             .file = owner + "." + std::string(type->ext),
             .bytes = static_cast<int64_t>(bytes.size()),
             .sha256 = Sha256Hex(bytes)};
  return std::pair<Document, std::string>(std::move(d), std::move(bytes));
}

Result<void> checkDocument(const Document& d, const std::string& owner) {
  std::optional<documentType> type = reDocumentName(d.name) ? typeByName(d.name) : std::nullopt;
  if (!type) return Error(Sprintf("its document's name %q is not a file name a document is attached under", d.name));
  bool stored = d.type == type->mime && d.file == owner + "." + std::string(type->ext) && d.bytes >= 1 &&
                d.bytes <= kMaxDocument && d.sha256.size() == 64;
  if (!stored) return Error(Sprintf("its document %q is not one the companion stores", d.file));
  return Ok();
}

Result<void> writeDocument(const folder& f, std::string_view folderName, std::string_view bytes, const Document& d) {
  const std::string name(folderName);
  VEXA_TRY(std::string full, f.path({name, d.file}));
  VEXA_TRY(fsutil::DirFd dir, fsutil::OpenBeneath(f.root(), {name}, true));
  return fsutil::WriteAtomicAt(dir.get(), d.file, bytes, 0644, full);
}

Result<std::string> readDocument(const folder& f, std::string_view folderName, const Document& d) {
  const std::string name(folderName);
  VEXA_TRY(std::string full, f.path({name, d.file}));
  auto dir = fsutil::OpenBeneath(f.root(), {name}, false);
  if (!dir.ok()) return damaged(full, dir.error().message());
  auto bytes = fsutil::ReadFileAt(dir->get(), d.file, static_cast<size_t>(kMaxDocument), full);
  if (!bytes.ok()) return damaged(full, bytes.error().message());
  if (static_cast<int64_t>(bytes->size()) > kMaxDocument) {
    return damaged(full, Sprintf("it is larger than %d bytes", kMaxDocument));
  }
  if (static_cast<int64_t>(bytes->size()) != d.bytes || Sha256Hex(*bytes) != d.sha256) {
    return damaged(full, "it is not the document received: its size or hash differs");
  }
  return std::move(*bytes);
}

Answer download(const Document& d, std::string bytes) {
  return Answer{.status = 200, .download = d, .body = std::move(bytes)};
}

yaml::Node encodeDocument(const Document& d) {
  yaml::Node m = yaml::Map();
  m.Set("name", d.name);
  m.Set("type", d.type);
  m.Set("file", d.file);
  m.Set("bytes", d.bytes);
  m.Set("sha256", d.sha256);
  return m;
}

Result<Document> decodeDocumentRecord(const yaml::Node& n) {
  Document d;
  yaml::RecordReader r(n, "Document", true);
  r.String("name", &d.name);
  r.String("type", &d.type);
  r.String("file", &d.file);
  r.Int("bytes", &d.bytes);
  r.String("sha256", &d.sha256);
  VEXA_CHECK(r.Finish());
  return d;
}

void writeDocumentJSON(json::Writer& w, const Document& d) {
  w.BeginObject()
      .Key("name").String(d.name)
      .Key("type").String(d.type)
      .Key("file").String(d.file)
      .Key("bytes").Int(d.bytes)
      .Key("sha256").String(d.sha256)
      .EndObject();
}

}  // namespace vexa::companion::programs
