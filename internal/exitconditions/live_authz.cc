// The live authorisation probe: endpoints from the back office, bearer routes from the Java
// source, and calls without credentials.
#include "internal/exitconditions/live_authz.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/curlx/curlx.h"
#include "internal/fsutil/fsutil.h"
#include "internal/vexaproject/vexaproject.h"

namespace vexa::exitconditions {

namespace live_authz_impl {

RE2::Options Latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

struct Patterns {
  RE2 pathParam{R"(\{[^}]*\})", Latin1()};
  RE2 slashRuns{R"(/+)", Latin1()};
  RE2 httpEndpointPrefix{R"re(@HttpEndpoint\s*\(\s*(?:value\s*=\s*)?"([^"]*)")re", Latin1()};
  RE2 httpVerb{R"re(@(Get|Post|Put|Patch|Delete)\b(?:\s*\(\s*(?:value\s*=\s*)?"([^"]*)"\s*\))?)re",
               Latin1()};
  RE2 mcpPathArg{R"([(,]\s*path\s*=)", Latin1()};
  RE2 mcpPathLiteral{R"re(^"([^"]*)"\s*[,)])re", Latin1()};
  // A component name names a source file only when it is a Java qualified name.
  RE2 qualifiedName{R"(^[A-Za-z_$][A-Za-z0-9_$]*(?:\.[A-Za-z_$][A-Za-z0-9_$]*)*$)", Latin1()};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

re2::StringPiece Piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

constexpr std::string_view kBlanks = " \t\r\n";
constexpr auto kCallTimeout = std::chrono::seconds(10);
constexpr int64_t kMaxBody = 65536;

endpointSource& installedSource() {
  static endpointSource source;
  return source;
}
std::mutex& sourceMutex() {
  static std::mutex mu;
  return mu;
}

// Where the matching ")" of the "(" at `open` is, or npos.
size_t closingParen(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

[[noreturn]] void unclosed(const std::string& file) {
  throw sourceReadError(Sprintf("an @JWT annotation in %s is not closed", file));
}

bool bearer(std::string_view text, const std::string& file) {
  auto b = jwtRequiresBearer(text);
  if (!b) unclosed(file);
  return *b;
}

// The declaration a member annotation at `at` belongs to, in `skel`.
std::string_view memberDeclaration(std::string_view skel, size_t at) {
  size_t start = 0;
  int level = 0;
  for (size_t i = at; i > 0; --i) {
    char c = skel[i - 1];
    if (c == ')') ++level;
    if (c == '(') --level;
    if (level == 0 && (c == ';' || c == '{' || c == '}')) {
      start = i;
      break;
    }
  }
  size_t end = skel.size();
  level = 0;
  for (size_t i = at; i < skel.size(); ++i) {
    char c = skel[i];
    if (c == '(') ++level;
    if (c == ')') --level;
    if (level == 0 && (c == ';' || c == '{')) {
      end = i;
      break;
    }
  }
  return skel.substr(start, end - start);
}

routeTable routeJWTs(const vexaproject::Source& src, const vexaproject::Class& cls,
                     const std::string& file) {
  const Patterns& p = patterns();
  std::string_view code = src.Code, skel = src.Skel;
  const std::string_view regionCode = code.substr(cls.Start, cls.DeclAt - cls.Start);
  const std::string_view regionSkel = skel.substr(cls.Start, cls.DeclAt - cls.Start);
  std::string prefix;
  RE2::PartialMatch(Piece(regionCode), p.httpEndpointPrefix, &prefix);
  const bool classDefault = bearer(regionSkel, file);

  routeTable table;
  const size_t bodyEnd = std::min(cls.BodyEnd, code.size());
  re2::StringPiece body = Piece(code.substr(0, bodyEnd));
  size_t pos = std::min(cls.BodyStart, bodyEnd);
  re2::StringPiece m[3];
  while (pos < bodyEnd &&
         p.httpVerb.Match(body, pos, bodyEnd, RE2::UNANCHORED, m, 3)) {
    const size_t at = static_cast<size_t>(m[0].data() - code.data());
    const size_t after = at + m[0].size();
    pos = m[0].empty() ? at + 1 : after;
    if (skel[at] != '@') continue;
    const bool literal = m[2].data() != nullptr;
    if (!literal && argsFollow(skel, after)) continue;
    std::string_view decl = memberDeclaration(skel, at);
    const bool needs = decl.find("@JWT") != std::string_view::npos ? bearer(decl, file) : classDefault;
    std::string path = literal ? std::string(m[2].data(), m[2].size()) : "";
    table[text::ToUpper(std::string(m[1].data(), m[1].size())) + " " +
          normalizeRoute(prefix + "/" + path)] = needs;
  }
  return table;
}

std::optional<routeTable> mcpRouteJWTs(const vexaproject::Source& src, const vexaproject::Class& cls,
                                       const std::string& file) {
  const Patterns& p = patterns();
  const std::string_view regionSkel =
      std::string_view(src.Skel).substr(cls.Start, cls.DeclAt - cls.Start);
  const std::string_view regionCode =
      std::string_view(src.Code).substr(cls.Start, cls.DeclAt - cls.Start);
  std::string path = "/mcp";
  auto [start, end, found] = mcpArgsAt(regionSkel);
  if (found) {
    re2::StringPiece args = Piece(regionSkel.substr(0, end));
    re2::StringPiece m;
    if (p.mcpPathArg.Match(args, start, end, RE2::UNANCHORED, &m, 1)) {
      size_t from = static_cast<size_t>(m.data() - regionSkel.data()) + m.size();
      std::string_view rest = regionCode.substr(from, end - from);
      while (!rest.empty() && kBlanks.find(rest.front()) != std::string_view::npos) rest.remove_prefix(1);
      if (!RE2::PartialMatch(Piece(rest), p.mcpPathLiteral, &path)) return std::nullopt;
    }
  }
  return routeTable{{"POST " + normalizeRoute(path), bearer(regionSkel, file)}};
}

bool validMethod(std::string_view method) {
  if (method.empty()) return false;
  return std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

}  // namespace live_authz_impl

void SetEndpointSource(endpointSource source) {
  std::lock_guard lock(live_authz_impl::sourceMutex());
  live_authz_impl::installedSource() = std::move(source);
}

Result<std::vector<probeEndpoint>> backofficeEndpoints(const std::string& serviceURL) {
  endpointSource source;
  {
    std::lock_guard lock(live_authz_impl::sourceMutex());
    source = live_authz_impl::installedSource();
  }
  if (!source) return Errorf("the back-office client is not part of this build");
  return source(serviceURL);
}

bool aclAllowsInternet(const std::vector<principalMatcher>& allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [](const principalMatcher& m) {
    if (!m.isPrincipal) return false;
    std::string p = text::ToLower(m.value);
    return p == "internet" || p == "all";
  });
}

std::string normalizeRoute(std::string_view path) {
  std::string p(path);
  RE2::GlobalReplace(&p, live_authz_impl::patterns().slashRuns, "/");
  std::string_view v = p;
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return "/" + std::string(v);
}

std::optional<bool> jwtRequiresBearer(std::string_view text) {
  size_t at = text.find("@JWT");
  if (at == std::string_view::npos) return false;
  size_t open = at + 4;
  while (open < text.size() && live_authz_impl::kBlanks.find(text[open]) != std::string_view::npos) {
    ++open;
  }
  if (open >= text.size() || text[open] != '(') return false;
  size_t close = live_authz_impl::closingParen(text, open);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(at + 4, close + 1 - (at + 4)).find("BEARER_TOKEN") != std::string_view::npos;
}

std::tuple<size_t, size_t, bool> mcpArgsAt(std::string_view text) {
  size_t at = text.find("@McpEndpoint");
  if (at == std::string_view::npos) return {0, 0, false};
  size_t open = at + std::string_view("@McpEndpoint").size();
  while (open < text.size() && live_authz_impl::kBlanks.find(text[open]) != std::string_view::npos) {
    ++open;
  }
  if (open >= text.size() || text[open] != '(') return {0, 0, false};
  size_t close = live_authz_impl::closingParen(text, open);
  return {open, close == std::string_view::npos ? text.size() : close + 1, true};
}

bool argsFollow(std::string_view text, size_t pos) {
  while (pos < text.size() && live_authz_impl::kBlanks.find(text[pos]) != std::string_view::npos) ++pos;
  return pos < text.size() && text[pos] == '(';
}

std::optional<routeTable> jwtSources::read(const std::string& component) const {
  using namespace live_authz_impl;
  if (!RE2::FullMatch(component, patterns().qualifiedName)) return std::nullopt;
  std::string rel = "src/main/java/" + component + ".java";
  std::replace(rel.begin(), rel.end() - 5, '.', '/');
  const std::string file = project_ + "/" + rel;
  // A source reached through a link must still lie inside the project.
  auto resolved = fsutil::ResolveLinks(file);
  auto root = fsutil::ResolveLinks(project_);
  if (!resolved.ok() || !root.ok() || !fsutil::Within(*root, *resolved)) return std::nullopt;
  auto text = fsutil::ReadFile(*resolved);
  if (!text.ok()) return std::nullopt;
  const vexaproject::Source src = vexaproject::Parse(*text);
  const size_t dot = component.rfind('.');
  const std::string simple = dot == std::string::npos ? component : component.substr(dot + 1);
  for (const vexaproject::Class& cls : src.Classes) {
    if (cls.Name != simple) continue;
    if (cls.Endpoint == "McpEndpoint") return mcpRouteJWTs(src, cls, rel);
    if (cls.Endpoint == "HttpEndpoint") return routeJWTs(src, cls, rel);
  }
  return std::nullopt;
}

std::pair<bool, bool> jwtSources::required(const std::string& component, std::string_view method,
                                           std::string_view path) {
  auto it = cache_.find(component);
  if (it == cache_.end()) it = cache_.emplace(component, read(component)).first;
  if (!it->second) return {false, false};
  auto route = it->second->find(text::ToUpper(method) + " " + normalizeRoute(path));
  if (route == it->second->end()) return {false, false};
  return {route->second, true};
}

std::string authzProbe::unmet(const std::string& project) const { return loc.Find(project).second; }

AuditAnswer authzProbe::eval(const std::string& project) const {
  using namespace live_authz_impl;
  const std::string open(kStatusOpen);
  auto [base, reason] = loc.Find(project);
  if (base.empty()) return {open, reason};
  auto listed = endpoints ? endpoints(base) : backofficeEndpoints(base);
  if (!listed.ok()) {
    return {open, Sprintf("the endpoints of the service at %s could not be listed: %v", base,
                          listed.error())};
  }

  jwtSources sources(project);
  std::vector<std::string> success, otherwise, skipped, notChecked;
  int called = 0;
  const std::string unmatched =
      "the project source could not be matched to the endpoint, so a call cannot be shown safe";
  for (const probeEndpoint& ep : *listed) {
    const std::string label = ep.Method + " " + ep.Path;
    auto [needsBearer, found] = sources.required(ep.Component, ep.Method, ep.Path);
    const bool get = text::ToUpper(ep.Method) == "GET";
    if (ep.Public && found && !needsBearer) {
      skipped.push_back(label);
      continue;
    }
    if (ep.Public && !found) {
      notChecked.push_back(label + " (" + unmatched + ")");
      continue;
    }
    if (!get && !(found && needsBearer)) {
      notChecked.push_back(label + " (" +
                           (found ? std::string("a call without credentials could change data")
                                  : unmatched + "; a call without credentials could change data") +
                           ")");
      continue;
    }

    curlx::Request req;
    req.method = text::ToUpper(ep.Method);
    std::string path = ep.Path;
    RE2::GlobalReplace(&path, patterns().pathParam, "probe");
    req.url = base + path;
    req.timeout = kCallTimeout;
    req.max_body = kMaxBody;
    req.max_redirects = 0;
    // The locator reached the service directly, and no proxy gets to see (or authenticate)
    // these calls.
    req.no_proxy = true;
    req.connections = client;
    if (!validMethod(req.method)) {
      notChecked.push_back(label + " (the HTTP request could not be built)");
      continue;
    }
    auto answer = curlx::Do(Context::Background(), req);
    if (!answer.ok()) {
      if (Is(answer.error(), curlx::kErrBadRequest)) {
        notChecked.push_back(label + " (the HTTP request could not be built)");
      } else {
        otherwise.push_back(label + " (no answer)");
      }
      continue;
    }
    ++called;
    const int status = answer->status;
    if (status >= 200 && status <= 299) {
      success.push_back(Sprintf("%s answered %d", label, status));
    } else if (status != 401 && status != 403) {
      otherwise.push_back(Sprintf("%s answered %d", label, status));
    }
  }
  for (auto* list : {&success, &otherwise, &skipped, &notChecked}) std::sort(list->begin(), list->end());

  std::string summary = Sprintf("%d called, %d skipped as public", called, skipped.size());
  if (!skipped.empty()) summary += " (" + text::Join(skipped, ", ") + ")";
  summary += Sprintf(", %d not checked", notChecked.size());
  if (!notChecked.empty()) summary += ": " + text::Join(notChecked, "; ");
  summary += "; gRPC endpoints are not listed";

  if (!success.empty()) {
    return {std::string(kStatusRed), "endpoints answered a request without credentials with success: " +
                                         text::Join(success, "; ") + "; " + summary};
  }
  if (!otherwise.empty()) {
    return {open,
            "requests without credentials were neither refused (401 or 403) nor answered with "
            "success: " +
                text::Join(otherwise, "; ") + "; " + summary};
  }
  if (!notChecked.empty()) return {open, "some endpoints were not checked: " + summary};
  if (called > 0) {
    return {std::string(kStatusGreen),
            "the endpoints called refused a request without credentials (401 or 403):" + summary};
  }
  return {open, "no endpoint was called: " + summary};
}

authzProbe newAuthzProbe(const ServiceLocator& loc) {
  return authzProbe{loc, backofficeEndpoints, std::make_shared<curlx::Connections>()};
}

}  // namespace vexa::exitconditions
