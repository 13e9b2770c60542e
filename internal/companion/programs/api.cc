// The API's front door: the route table, the three kinds of answer, refusals, request bodies
// and the acting person of a change.
#include <charconv>

#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/programs/internal.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

Error Refuse(int status, std::string kind, std::string msg, std::string remedy) {
  auto r = std::make_shared<Refusal>();
  r->Status = status;
  r->Kind = std::move(kind);
  r->Msg = std::move(msg);
  r->Remedy = std::move(remedy);
  Error e(r->Msg);
  return e.WithStatus(status, r->Kind).WithDetail(r);
}

const Refusal* RefusalOf(const Error& err) { return As<Refusal>(err); }

Error notFound() { return Refuse(404, "not-found", "not found"); }

Error damaged(const std::string& path, std::string_view cause) {
  return Refuse(409, "damaged", Sprintf("%s cannot be read: %s", path, cause),
                "repair or restore the file from the folder's git history");
}

Error full(const std::string& program, std::string_view cause) {
  return Refuse(409, "program-full", Sprintf("program '%s' is full: %s", program, cause));
}

std::string tooManySetups() { return Sprintf("a program holds at most %d setup versions", kMaxSetups); }
std::string tooManyMembers() { return Sprintf("a program holds at most %d members", kMaxMembers); }

std::optional<int64_t> parseVersion(std::string_view text) {
  if (text.empty() || text[0] < '1' || text[0] > '9') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 1) return std::nullopt;
  return v;
}

bool IsLowerID(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && c == '-');
    if (!ok) return false;
  }
  return true;
}

bool IsSystemID(std::string_view s) {
  if (s.size() != 36 || s.substr(0, 4) != "sys-") return false;
  for (char c : s.substr(4)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsToken(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    bool ok = alnum || (i > 0 && (c == '.' || c == '_' || c == ':' || c == '-'));
    if (!ok) return false;
  }
  return true;
}

Result<Stamp> API::Impl::stamp() const {
  std::string login = opts.Login ? opts.Login() : std::string();
  if (login.empty()) {
    return Refuse(409, "no-login", "the console knows no Vexa CLI login to record the change as",
                  "log in with vexa auth login");
  }
  return Stamp{login, std::chrono::floor<std::chrono::seconds>(now())};
}

std::optional<Person> API::Impl::viewer() const {
  std::string login = opts.Login ? opts.Login() : std::string();
  if (login.empty()) return std::nullopt;
  return Person{login, login};
}

Result<void> decode(httpx::ResponseWriter& w, httpx::Request& r, jsonhttp::Members& dest) {
  auto err = jsonhttp::Decode(w, r, 65536, dest, jsonhttp::Strict());
  if (err) return Refuse(400, "invalid", err->message());
  return Ok();
}

namespace {

// A media-type parameter value that may stand bare: printable ASCII without spaces and the
// characters that delimit parameters.
bool IsParameterToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool special = std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos;
    if (c <= 0x20 || c >= 0x7f || special) return false;
  }
  return true;
}

}  // namespace

std::string attachment(std::string_view name) {
  if (IsParameterToken(name)) return "attachment; filename=" + std::string(name);
  // The quoted form keeps the name whole; a name outside ASCII also gets the encoded form
  // that browsers prefer.
  std::string quoted;
  bool ascii = true;
  for (unsigned char c : name) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    if (c < 0x20 || c == 0x7f) continue;  // never break the header line
    if (c >= 0x80) ascii = false;
    quoted.push_back(static_cast<char>(c));
  }
  std::string v = "attachment; filename=\"" + quoted + "\"";
  if (!ascii) {
    static const char* kHex = "0123456789ABCDEF";
    std::string enc;
    for (unsigned char c : name) {
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '-' || c == '_';
      if (plain) {
        enc.push_back(static_cast<char>(c));
      } else {
        enc += '%';
        enc += kHex[c >> 4];
        enc += kHex[c & 15];
      }
    }
    v += "; filename*=UTF-8''" + enc;
  }
  return v;
}

namespace {

std::vector<std::string> Split(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The row of the program, role and member routes (1 to 16) that a request matches; 0 when
// none does.
int ProgramRow(const std::string& m, const std::vector<std::string>& p) {
  const size_t n = p.size();
  if (p[1] == "programs") {
    if (n == 2) return m == "GET" ? 1 : m == "POST" ? 2 : 0;
    if (n == 3 && m == "POST" && p[2] == "open") return 3;
    if (n == 3) return m == "GET" ? 4 : m == "DELETE" ? 5 : 0;
    if (n == 4 && p[3] == "setup" && m == "PUT") return 6;
    if (n == 5 && p[3] == "setup" && m == "GET") return 7;
    if (n == 4 && p[3] == "activate" && m == "POST") return 8;
    if (n == 4 && p[3] == "retire" && m == "POST") return 9;
    if (n == 4 && p[3] == "members" && m == "POST") return 13;
    if (n == 6 && p[3] == "members" && p[5] == "move") return m == "POST" ? 14 : m == "DELETE" ? 15 : 0;
    if (n == 6 && p[3] == "members" && p[5] == "decommission" && m == "POST") return 16;
    return 0;
  }
  if (p[1] == "roles") {
    if (n == 3) return m == "GET" ? 10 : m == "PUT" ? 11 : 0;
    if (n == 5 && p[4] == "history" && m == "GET") return 12;
  }
  return 0;
}

Result<Answer> Dispatch(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api) {
  std::vector<std::string> p = Split(r.path);
  if (p.size() < 2 || p[0] != "v1") return notFound();
  if (int row = ProgramRow(r.method, p); row != 0) return programRoute(w, r, api, row, p);
  const std::string& word = p[1];
  std::vector<std::string> rest(p.begin() + 2, p.end());
  if (word == "findings" || word == "attestations" || word == "holds" || word == "packs") {
    return evidence(w, r, api, word, rest);
  }
  if (!rest.empty()) {
    if (word == "cycles") return serveCycles(w, r, api, rest);
    if (word == "bundles") return serveBundles(w, r, api, rest);
    if (word == "outputs") return serveOutputs(w, r, api, rest);
    if (word == "exceptions" && rest.size() == 1 && r.method == "GET") {
      return listSignedExceptions(api, rest[0]);
    }
    if (word == "triggers") return serveTriggers(w, r, api, rest);
  }
  return notFound();
}

std::string RefusalJSON(const Refusal& f) {
  json::WriteOptions o;
  o.escape_html = false;
  json::Writer jw(o);
  jw.BeginObject().Key("error").String(f.Msg).Key("kind").String(f.Kind);
  if (!f.Remedy.empty()) jw.Key("remedy").String(f.Remedy);
  jw.EndObject();
  return jw.Finish().value_or("{}");
}

}  // namespace

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const {
  Result<Answer> a = Dispatch(w, r, *impl_);
  if (a.ok() && a->sent) return;
  if (!a.ok()) {
    if (const Refusal* f = RefusalOf(a.error())) {
      jsonhttp::SendEncoded(w, f->Status, RefusalJSON(*f));
    } else {
      jsonhttp::Fail(w, a.error());
    }
    return;
  }
  if (a->download) {
    w.header().Set("Content-Type", a->download->type);
    w.header().Set("Content-Disposition", attachment(a->download->name));
    w.header().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(200);
    (void)w.Write(a->body);
    return;
  }
  jsonhttp::SendEncoded(w, a->status, a->json);
}

API New(Options options) {
  if (!options.Now) options.Now = [] { return Clock::now(); };
  auto impl = std::make_shared<API::Impl>();
  impl->opts = std::move(options);
  return API(std::move(impl));
}

}  // namespace vexa::companion::programs
