// The resolver, the refusals, the command environment and the authenticated reader.
#include "internal/optimizeenv/optimizeenv.h"


#include "internal/base/format.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/localhttp/localhttp.h"
#include "internal/localhttp/url.h"

namespace vexa::optimizeenv {

namespace reader_impl {

std::string TrimSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// base64url without padding.
std::string Segment(std::string_view data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(data[i]) << 16) | (static_cast<uint8_t>(data[i + 1]) << 8) |
                 static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == data.size()) {
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (i + 2 == data.size()) {
    uint32_t v = (static_cast<uint8_t>(data[i]) << 16) | (static_cast<uint8_t>(data[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The reply's Location resolved against the request's URL.
std::optional<localhttp::URL> ResolveLocation(const localhttp::URL& request, std::string_view loc) {
  if (loc.empty()) return std::nullopt;
  auto ref = localhttp::ParseURL(loc);
  if (!ref.ok()) return std::nullopt;
  if (!ref->scheme.empty()) return *ref;
  localhttp::URL out = *ref;
  out.scheme = request.scheme;
  if (loc.substr(0, 2) == "//") return out;
  out.host = request.host;
  out.has_user = request.has_user;
  out.username = request.username;
  out.has_password = request.has_password;
  out.password = request.password;
  if (!ref->path.empty() && ref->path[0] == '/') return out;
  std::string dir = request.path.substr(0, request.path.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  out.path = ref->path.empty() ? request.path : dir + ref->path;
  out.raw_path.clear();
  if (ref->path.empty() && ref->raw_query.empty()) out.raw_query = request.raw_query;
  return out;
}

}  // namespace reader_impl

const Error& ErrFinding() {
  static const Error* err =
      new Error(jsonhttp::MakeStatusError(503, "still finding Vexa Optimize for this login"));
  return *err;
}

void RefuseNotEnabled(httpx::ResponseWriter& w) {
  jsonhttp::Error(w, 404, kErrNotEnabled.text);
}

std::optional<Error> OnlyOwn(std::string_view own, std::string_view asked) {
  if (asked.empty() || asked == own) return std::nullopt;
  std::string owner = "its login";
  if (!own.empty()) owner += ", vexa CLI context " + std::string(own) + ",";
  return jsonhttp::Errorf(400, "the console reads the Vexa Optimize environment of %s and no other: %q is not it",
                          owner, asked);
}

bool InTheClear(std::string_view address) {
  auto u = localhttp::ParseURL(address);
  if (!u.ok()) return true;
  if (u->scheme == "https") return false;
  return !localhttp::DialsLoopback(u->Hostname());
}

std::string Redacted(std::string_view address) {
  auto u = localhttp::ParseURL(address);
  if (!u.ok()) return "an address that is not a URL";
  return u->Redacted();
}

Error RefuseInTheClear(std::string_view what, std::string_view address) {
  return jsonhttp::Errorf(503, "%s at %s must use https, since reads carry your access token",
                          what, Redacted(address));
}

Result<std::vector<std::string>> Environ(const std::vector<std::string>& env,
                                         const AddressFunc& address) {
  std::vector<std::string> out = WithoutAddresses(env);
  for (const auto& [surface, variable] : AddressVariables()) {
    auto addr = address(surface);
    if (!addr.ok()) {
      if (jsonhttp::StatusOf(addr.error()) == 503) return addr.error();
      continue;
    }
    if (InTheClear(*addr)) return RefuseInTheClear(Sprintf("the %s service", surface), *addr);
    out.push_back(variable + "=" + *addr);
  }
  return out;
}

void Resolver::Discover(std::string_view address) {
  std::unique_lock lock(mu_);
  discovered_ = reader_impl::TrimSlashes(address);
  withheld_.reset();
}

void Resolver::Finding() {
  std::unique_lock lock(mu_);
  discovered_.clear();
  withheld_ = ErrFinding();
}

void Resolver::Withhold(std::string_view reason) {
  std::unique_lock lock(mu_);
  discovered_.clear();
  withheld_ = jsonhttp::MakeStatusError(503, std::string(reason));
}

std::string Resolver::Discovered() const {
  std::shared_lock lock(mu_);
  return discovered_;
}

std::optional<Error> Resolver::Withheld() const {
  std::shared_lock lock(mu_);
  return withheld_;
}

Result<std::string> Resolver::Address(std::string_view surface) const {
  std::string discovered;
  std::optional<Error> withheld;
  {
    std::shared_lock lock(mu_);
    discovered = discovered_;
    withheld = withheld_;
  }
  if (!optimizeenv::Configured(surface)) {
    if (!discovered.empty()) return discovered;
    if (withheld) return *withheld;
  }
  return DefaultAddress(surface);
}

bool Resolver::Configured(std::string_view surface, std::string_view address) const {
  if (optimizeenv::Configured(surface)) return true;
  std::string discovered = Discovered();
  return !discovered.empty() && reader_impl::TrimSlashes(address) == discovered;
}

Client NewClient() { return Client{}; }

std::string DevToken(std::chrono::system_clock::time_point now) {
  long long iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string claims = Sprintf("{\"exp\":%d,\"iat\":%d,\"sub\":\"dev/local\"}", iat + 3600, iat);
  return reader_impl::Segment("{\"alg\":\"none\"}") + "." + reader_impl::Segment(claims);
}

void Reader::Log(const std::string& line) const {
  if (Logf) Logf(line);
}

Result<std::string> Reader::Base(std::string_view surface) const {
  auto addr = Address(surface);
  if (!addr.ok()) return jsonhttp::Errorf(503, "no %s service to read: %v", surface, addr.error());
  return reader_impl::TrimSlashes(*addr);
}

Result<std::string> Reader::Bearer(const Context& ctx, std::string_view base, bool configured) const {
  bool loopback = localhttp::IsLoopbackURL(base);
  // A local service nobody named for this login gets the development token only.
  if (loopback && !configured) return DevToken(std::chrono::system_clock::now());
  auto token = Token(ctx);
  if (token.ok() && token->empty()) token = Error("no session; run vexa auth login");
  if (token.ok()) return token;
  if (!loopback || ctx.Done()) return token.error();
  Log(Sprintf("Vexa Optimize: no real token for %s, sending the development token: %v",
              Redacted(base), token.error()));
  return DevToken(std::chrono::system_clock::now());
}

Result<curlx::Response> Reader::Get(const Context& ctx, std::string_view surface,
                                    std::string_view base, std::string_view path,
                                    std::string_view query, int64_t max_body) const {
  SendRequest req;
  req.MaxBody = max_body;
  req.Method = "GET";
  req.Base = std::string(base);
  req.Path = std::string(path);
  req.Query = std::string(query);
  return DoSend(ctx, surface, req);
}

Result<curlx::Response> Reader::Send(const Context& ctx, std::string_view surface,
                                     const SendRequest& req) const {
  SendRequest copy = req;
  copy.Query.clear();
  return DoSend(ctx, surface, copy);
}

Result<curlx::Response> Reader::DoSend(const Context& ctx, std::string_view surface,
                                       const SendRequest& req) const {
  if (InTheClear(req.Base)) return RefuseInTheClear(Sprintf("the %s service", surface), req.Base);
  bool configured = Configured(surface, req.Base);
  auto token = Bearer(ctx, req.Base, configured);
  if (!token.ok()) {
    if (auto done = ctx.Err()) return jsonhttp::Wrapf(504, *done, "signing in didn't finish in time");
    Log(Sprintf("Vexa Optimize: no session for %s: %v", Redacted(req.Base), token.error()));
    return jsonhttp::Errorf(401, "not signed in; run vexa auth login");
  }
  auto url = localhttp::ParseURL(req.Base + req.Path);
  if (!url.ok()) return jsonhttp::Errorf(500, "%s", url.error().message());
  url->raw_query = req.Query;
  url->force_query = false;
  curlx::Request out;
  out.method = req.Method.empty() ? "GET" : req.Method;
  out.url = url->String();
  out.body = req.Body;
  for (const auto& [name, value] : req.Header.Lines()) out.header.Del(name);
  for (const auto& [name, value] : req.Header.Lines()) out.header.Add(name, value);
  out.header.Set("Authorization", "Bearer " + *token);
  out.header.Set("Accept", "application/json");
  if (Client) out.timeout = Client->Timeout;
  out.max_body = req.MaxBody > 0 ? req.MaxBody : 0;
  auto resp = curlx::Do(ctx, out);
  if (!resp.ok()) {
    return jsonhttp::Wrapf(502, resp.error(), "the %s service at %s did not answer: %v", surface,
                           Redacted(req.Base), resp.error());
  }
  if (resp->status < 300 || resp->status > 399) return resp;
  std::string msg = Sprintf("the %s service at %s redirected", surface, Redacted(req.Base));
  if (auto loc = reader_impl::ResolveLocation(*url, resp->header.Get("Location"))) {
    std::string escaped = loc->EscapedPath();
    std::string prefix;
    if (escaped.size() >= req.Path.size() &&
        escaped.compare(escaped.size() - req.Path.size(), req.Path.size(), req.Path) == 0) {
      prefix = escaped.substr(0, escaped.size() - req.Path.size());
    }
    msg += Sprintf(" to %s; possibly set the address to %s", Redacted(loc->String()),
                   loc->scheme + "://" + loc->host + prefix);
  }
  return jsonhttp::Errorf(502, "%s", msg);
}

}  // namespace vexa::optimizeenv
