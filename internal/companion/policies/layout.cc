// governance/signed/ as an OCI image layout: blobs named by the SHA-256 of their bytes and
// written once, a canonical index that writers only append to, and the layout marker. Every
// path goes through the governance area's resolver; every blob is read without blocking.
#include <sys/stat.h>

#include <cerrno>

#include "internal/base/format.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/digest.h"
#include "internal/govdoc/json.h"

#include <re2/re2.h>

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

const bundleLayer kBundleLayers[5] = {
    {"contract/matrix.json", "application/vnd.vexa.zvk.matrix.v1+json"},
    {"contract/enterprise.json", "application/vnd.vexa.zvk.enterprise.v1+json"},
    {"contract/derivation.json", "application/vnd.vexa.zvk.derivation.v1+json"},
    {"signoffs/matrix.jws", kMediaJOSE},
    {"signoffs/enterprise.jws", kMediaJOSE},
};

namespace {

constexpr std::string_view kOCILayout = R"({"imageLayoutVersion":"1.0.0"})";

}  // namespace

bool isSha256Digest(const std::string& digest) {
  static const RE2* const re = [] {
    RE2::Options o;
    o.set_log_errors(false);
    return new RE2("^sha256:[0-9a-f]{64}$", o);
  }();
  return RE2::FullMatch(digest, *re);
}

Map descriptor::toMap() const {
  Map m = govdoc::obj("mediaType", mediaType);
  if (!artifactType.empty()) m.Set("artifactType", artifactType);
  m.Set("digest", digest);
  m.Set("size", size);
  if (!annotations.IsNull()) m.Set("annotations", annotations);
  return m;
}

std::pair<descriptor, bool> descriptorOf(const Value& v) {
  descriptor d;
  if (!v.isMap()) return {d, false};
  const Map m = v.asMap();
  auto text = [&](const char* name) { return m.Get(name).isString() ? m.Get(name).asString() : std::string(); };
  d.mediaType = text("mediaType");
  d.artifactType = text("artifactType");
  d.digest = text("digest");
  if (m.Get("annotations").isMap()) d.annotations = m.Get("annotations").asMap();
  const bool sized = govdoc::asInt(m.Get("size"), &d.size);
  return {d, sized && !d.digest.empty()};
}

std::optional<Map> parseJSONObject(std::string_view bytes) {
  auto v = govdoc::decodeJSON(govdoc::jsTrim(bytes));
  if (!v.ok() || !v->isMap()) return std::nullopt;
  return v->asMap();
}

Result<std::string> blobFile(const governance& g, const std::string& digest) {
  if (!isSha256Digest(digest)) return Errorf("%q is not a sha256 digest", digest);
  return g.resolve({"signed", "blobs", "sha256", digest.substr(7)});
}

blobRead readBlob(const governance& g, const descriptor& d, const std::string& what) {
  blobRead out;
  auto path = blobFile(g, d.digest);
  if (!path.ok()) {
    out.problem = Sprintf("%s names %q, which is not a sha256 digest", what, d.digest);
    return out;
  }
  if (!existsAt(*path)) {
    out.problem = Sprintf("%s is missing (%s)", what, d.digest);
    return out;
  }
  auto bytes = govdoc::readRegularFile(*path);
  if (!bytes.ok()) {
    out.problem = Sprintf("%s cannot be read: %s", what, bytes.error().message());
    return out;
  }
  if (govdoc::DigestOf(*bytes) != d.digest) {
    out.problem = Sprintf("%s does not match its digest %s", what, d.digest);
    return out;
  }
  if (static_cast<int64_t>(bytes->size()) != d.size) {
    out.problem = Sprintf("%s is %d bytes, not the %d its descriptor says", what, bytes->size(), d.size);
    return out;
  }
  out.bytes = std::move(*bytes);
  return out;
}

Result<descriptor> putBlob(const governance& g, std::string_view bytes, const std::string& mediaType) {
  descriptor d{mediaType, "", govdoc::DigestOf(bytes), static_cast<int64_t>(bytes.size()), Map::Null()};
  VEXA_TRY(std::string path, blobFile(g, d.digest));
  // The name is the content: a blob that is there already is the same blob.
  if (existsAt(path)) return d;
  VEXA_CHECK(fsutil::WriteAtomic(path, bytes, 0644));
  return d;
}

Result<descriptor> putJSON(const governance& g, const Value& v, const std::string& mediaType) {
  std::string bytes;
  VEXA_CHECK(govdoc::appendCanonical(bytes, v));
  return putBlob(g, bytes, mediaType);
}

Result<std::optional<Map>> readIndex(const governance& g) {
  VEXA_TRY(std::string path, g.resolve({"signed", "index.json"}));
  if (!existsAt(path)) return std::optional<Map>();
  VEXA_TRY(std::string bytes, govdoc::readRegularFile(path));
  auto v = govdoc::decodeJSON(bytes);
  if (!v.ok()) return Errorf("governance/signed/index.json is not valid JSON: %w", v.error());
  Map index = v->isMap() ? v->asMap() : Map();
  if (!index.Get("manifests").isList()) {
    return Error("governance/signed/index.json is not an OCI image index: it has no manifests list");
  }
  return std::optional<Map>(index);
}

Result<std::vector<descriptor>> manifests(const governance& g) {
  VEXA_TRY(std::optional<Map> index, readIndex(g));
  std::vector<descriptor> out;
  if (!index) return out;
  const Value list = index->Get("manifests");
  for (const Value& v : list.asList()) {
    auto [d, valid] = descriptorOf(v);
    if (valid) out.push_back(std::move(d));
  }
  return out;
}

Result<void> appendIndex(const governance& g, const std::vector<descriptor>& entries) {
  VEXA_TRY(std::string layoutPath, g.resolve({"signed", "oci-layout"}));
  if (!existsAt(layoutPath)) VEXA_CHECK(fsutil::WriteAtomic(layoutPath, kOCILayout, 0644));
  VEXA_TRY(std::optional<Map> existing, readIndex(g));
  Map index = existing ? *existing : govdoc::obj("schemaVersion", 2, "mediaType", kMediaIndex, "manifests", List{});
  List list = index.Get("manifests").asList();
  for (const descriptor& d : entries) list.emplace_back(d.toMap());
  index.Set("manifests", list);
  std::string bytes;
  VEXA_CHECK(govdoc::appendCanonical(bytes, index));
  VEXA_TRY(std::string indexPath, g.resolve({"signed", "index.json"}));
  return fsutil::WriteAtomic(indexPath, bytes, 0644);
}

}  // namespace vexa::companion::policies
