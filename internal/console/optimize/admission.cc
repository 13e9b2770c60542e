// The relay handler: a path fits a read or write row or is refused, and an admitted request is
// reshaped (query narrowed, body bounded, checked and compacted) before it is forwarded.
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/urlx.h"
#include "internal/console/optimize/body.h"
#include "internal/console/optimize/tables.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::console::optimize {

std::vector<std::string_view> SplitSlashes(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string_view::npos ? s.npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

const Service* ServiceOf(std::string_view key) {
  for (const auto& s : kServices) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

namespace {

constexpr std::string_view kPrefix = "/api/optimize/";
constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

bool IsVersioned(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return IsSegment(s);
  return IsSegment(s.substr(0, colon)) && IsSegment(s.substr(colon + 1));
}

bool IsExchangeULID(std::string_view s) {
  if (s.size() != 26) return false;
  for (char c : s) {
    if (kCrockford.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// An organisation and model name travel as one segment with "/" always escaped as "%2F",
// whatever escape the page used.
std::optional<std::string> CanonicalBaseModelEntry(std::string_view s) {
  auto decoded = url::PathUnescape(s);
  if (!decoded.ok()) return std::nullopt;
  std::string_view d = *decoded;
  size_t slash = d.find('/');
  if (!IsSegment(d.substr(0, slash))) return std::nullopt;
  if (slash != std::string_view::npos && !IsSegment(d.substr(slash + 1))) return std::nullopt;
  return url::PathEscape(d);
}

// Whether the segments fit the pattern; `sent` gets the segments as they go upstream.
bool Fits(const std::vector<std::string_view>& segs, std::string_view pattern,
          std::vector<std::string>* sent) {
  auto pat = SplitSlashes(pattern);
  if (pat.size() != segs.size()) return false;
  std::vector<std::string> out;
  for (size_t i = 0; i < segs.size(); ++i) {
    std::string_view p = pat[i], s = segs[i];
    if (p == "{versioned}") {
      if (!IsVersioned(s)) return false;
    } else if (p == "{exchangeULID}") {
      if (!IsExchangeULID(s)) return false;
    } else if (p == "{entry}") {
      auto canon = CanonicalBaseModelEntry(s);
      if (!canon) return false;
      out.push_back(*canon);
      continue;
    } else if (!IsSegment(s) || (p.front() != '{' && p != s)) {
      return false;
    }
    out.emplace_back(s);
  }
  if (sent) *sent = std::move(out);
  return true;
}


bool IsCaptureInLowerCase(std::string_view path) {
  if (path.substr(0, kPrefix.size()) == kPrefix) path.remove_prefix(kPrefix.size());
  constexpr std::string_view kCaptures = "captures/";
  if (path.substr(0, kCaptures.size()) != kCaptures) return false;
  std::string_view id = path.substr(kCaptures.size());
  std::string upper(id);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper != id && IsExchangeULID(upper);
}

void Refuse(httpx::ResponseWriter& w, int status, std::string_view message) {
  jsonhttp::Error(w, status, message);
}

}  // namespace

Result<std::string> NarrowQuery(std::string_view raw, const std::vector<std::string>& names) {
  std::string out;
  size_t start = 0;
  while (start <= raw.size() && !raw.empty()) {
    size_t amp = raw.find('&', start);
    std::string_view part =
        raw.substr(start, amp == std::string_view::npos ? raw.npos : amp - start);
    start = amp == std::string_view::npos ? raw.size() + 1 : amp + 1;
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string_view name = part.substr(0, eq);
    auto dname = url::QueryUnescape(name);
    if (!dname.ok()) {
      return Errorf("the query parameter %q could not be read: %w", std::string(name),
                    dname.error());
    }
    std::string dvalue;
    if (eq != std::string_view::npos) {
      auto v = url::QueryUnescape(part.substr(eq + 1));
      if (!v.ok()) {
        return Errorf("the value of query parameter %q could not be read: %w", *dname, v.error());
      }
      dvalue = *v;
    }
    bool keep = false;
    for (const auto& n : names) keep = keep || n == *dname;
    if (!keep) continue;
    if (!out.empty()) out += "&";
    out += url::QueryEscape(*dname);
    if (eq != std::string_view::npos) out += "=" + url::QueryEscape(dvalue);
  }
  return out;
}

const std::vector<Admitted>& AdmittedList() {
  static const std::vector<Admitted> list = [] {
    std::vector<Admitted> out;
    for (const auto& r : kReads) out.push_back({"GET", std::string(r.path)});
    for (const auto& w : kWrites) out.push_back({std::string(w.method), std::string(w.path)});
    return out;
  }();
  return list;
}

void OptimizeAPI::Relay(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (!enabled_) return optimizeenv::RefuseNotEnabled(w);
  std::string_view path = r.raw_path.empty() ? std::string_view(r.path) : r.raw_path;
  std::vector<std::string_view> segs;
  bool prefixed = path.substr(0, kPrefix.size()) == kPrefix;
  if (prefixed) segs = SplitSlashes(path.substr(kPrefix.size()));
  const Service* svc = prefixed ? ServiceOf(segs.front()) : nullptr;

  if (r.method == "GET") {
    if (svc) {
      for (const auto& row : kReads) {
        std::vector<std::string> sent;
        if (!Fits(segs, row.path, &sent)) continue;
        std::string up(svc->base);
        for (size_t i = 1; i < sent.size(); ++i) up += "/" + sent[i];
        Exchange ex;
        ex.path = std::move(up);
        ex.query = r.raw_query;
        ex.kind = row.kind;
        return Forward(w, r, svc->surface, std::move(ex));
      }
    }
    if (IsCaptureInLowerCase(path)) {
      return Refuse(w, 400, "an exchange id is 26 characters of Crockford base32 in upper case");
    }
    return Refuse(w, 404, "the console does not read that");
  }

  const WriteRow* row = nullptr;
  if (svc) {
    for (const auto& wr : kWrites) {
      if (wr.method == r.method && Fits(segs, wr.path, nullptr)) {
        row = &wr;
        break;
      }
    }
  }
  if (!row) return Refuse(w, 405, "the console does not make that change to Vexa Optimize");

  std::vector<std::string> types, names;
  for (auto t : row->types) {
    if (!t.empty()) types.emplace_back(t);
  }
  for (auto n : row->query) {
    if (!n.empty()) names.emplace_back(n);
  }
  auto admission = AdmitsWrite(r, origins_, types);
  if (!admission.admitted) return Refuse(w, admission.status, admission.message);
  auto query = NarrowQuery(r.raw_query, names);
  if (!query.ok()) return Refuse(w, 400, query.error().message());

  Exchange ex;
  // The key is removed and the service's prefix put in its place; no segment is rewritten.
  ex.path = std::string(svc->base) + std::string(path.substr(kPrefix.size() + svc->key.size()));
  ex.query = *query;
  if (row->body == BodyKind::kUpload) {
    std::string ct = r.header.Get("Content-Type");
    std::string media = ct.substr(0, ct.find(';'));
    size_t a = media.find_first_not_of(" \t"), b = media.find_last_not_of(" \t");
    media = a == std::string::npos ? "" : media.substr(a, b - a + 1);
    for (auto& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ex.body = r.body;
    ex.content_type = media;
    ex.upload = true;
    ex.content_length = -1;
    if (std::string cl = r.header.Get("Content-Length"); !cl.empty()) {
      char* end = nullptr;
      long long n = std::strtoll(cl.c_str(), &end, 10);
      if (end && *end == '\0' && n >= 0) ex.content_length = n;
    }
    return Forward(w, r, svc->surface, std::move(ex));
  }
  auto bytes = WriteRequestBody(row->body, r.body.get());
  if (!bytes.ok()) {
    int status = Is(bytes.error(), kErrTooLarge) ? 413 : 400;
    return Refuse(w, status, bytes.error().message());
  }
  ex.create_only = row->body == BodyKind::kCreateOnly;
  if (row->body == BodyKind::kIfMatch) {
    if (const auto* values = r.header.Values("If-Match")) ex.if_match = *values;
  }
  ex.kind = row->body == BodyKind::kChat ? ReadKind::kJSONOrEvents : ReadKind::kJSON;
  if (bytes->has_value()) {
    ex.bytes = std::move(**bytes);
    ex.content_type = "application/json";
  }
  return Forward(w, r, svc->surface, std::move(ex));
}

}  // namespace vexa::console::optimize
