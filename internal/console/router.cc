// The route table's pattern parsing, matching and the small replies it gives itself.
#include "internal/console/router.h"

#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::console {

namespace router_detail {

enum class SegKind { kLiteral, kWild, kMulti };

struct Seg {
  SegKind kind;
  std::string text;  // the literal (unescaped; "/" for a trailing slash) or the wildcard name
};

}  // namespace router_detail

namespace {

using router_detail::Seg;
using router_detail::SegKind;

// A request path in segments: "/a/b/" is {"a", "b", "/"}; `rest[i]` is the escaped path from
// segment i onwards ("/b/"), which a multi wildcard captures.
struct PathSegs {
  std::vector<std::string> segs;
  std::vector<std::string> rest;
};

PathSegs RouterSplitPath(const std::string& escaped) {
  PathSegs out;
  std::string_view p = escaped;
  while (!p.empty()) {
    out.rest.emplace_back(p);
    if (p == "/") {
      out.segs.emplace_back("/");
      break;
    }
    p.remove_prefix(1);
    size_t i = p.find('/');
    if (i == std::string_view::npos) i = p.size();
    std::string seg;
    if (!httpx::PathUnescape(p.substr(0, i), &seg)) seg = std::string(p.substr(0, i));
    out.segs.push_back(std::move(seg));
    p.remove_prefix(i);
  }
  return out;
}

// Go's cleaning of a request path: rooted, "." and ".." resolved, repeated slashes folded, a
// trailing slash kept.
std::string RouterCleanPath(const std::string& p) {
  if (p.empty()) return "/";
  std::string rooted = p[0] == '/' ? p : "/" + p;
  std::string np = fsutil::CleanPath(rooted);
  if (rooted.back() == '/' && np != "/") np += "/";
  return np;
}

}  // namespace

struct Router::Pattern {
  std::string text;
  std::string method;  // "" for any
  std::vector<Seg> segs;
  Handler handler;

  bool Multi() const { return !segs.empty() && segs.back().kind == SegKind::kMulti; }
  // The same shape (wildcard names ignored) matches exactly the same paths.
  bool SameShape(const Pattern& o) const {
    if (method != o.method || segs.size() != o.segs.size()) return false;
    for (size_t i = 0; i < segs.size(); ++i) {
      if (segs[i].kind != o.segs[i].kind) return false;
      if (segs[i].kind == SegKind::kLiteral && segs[i].text != o.segs[i].text) return false;
    }
    return true;
  }
};

struct Router::Match {
  const Pattern* pattern = nullptr;
  std::vector<int> rank;
  std::vector<std::pair<std::string, std::string>> values;
};

Router::Router() = default;
Router::~Router() = default;

Result<void> Router::Handle(std::string_view text, Handler handler) {
  auto p = std::make_unique<Pattern>();
  p->text = std::string(text);
  p->handler = std::move(handler);
  std::string_view rest = text;
  size_t sp = rest.find_first_of(" \t");
  if (sp != std::string_view::npos) {
    p->method = std::string(rest.substr(0, sp));
    rest.remove_prefix(sp);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!httpx::IsToken(p->method)) return Errorf("invalid method %q in pattern %q", p->method, text);
  }
  if (rest.empty() || rest.front() != '/') {
    return Errorf("pattern %q: host patterns are not supported; the path must begin with /", text);
  }
  rest.remove_prefix(1);
  std::set<std::string> names;
  while (true) {
    if (rest.empty()) {
      // A final "/" (or the root): the subtree below it.
      p->segs.push_back({SegKind::kMulti, ""});
      break;
    }
    size_t i = rest.find('/');
    std::string_view seg = rest.substr(0, i == std::string_view::npos ? rest.size() : i);
    bool last = i == std::string_view::npos;
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      std::string name(seg.substr(1, seg.size() - 2));
      if (name == "$") {
        if (!last) return Errorf("pattern %q: {$} must be the last segment", text);
        p->segs.push_back({SegKind::kLiteral, "/"});
        break;
      }
      bool multi = name.size() > 3 && name.ends_with("...");
      if (multi) name.resize(name.size() - 3);
      if (name.empty()) return Errorf("pattern %q: empty wildcard name", text);
      if (!names.insert(name).second) return Errorf("pattern %q: duplicate wildcard %q", text, name);
      if (multi) {
        if (!last) return Errorf("pattern %q: {%s...} must be the last segment", text, name);
        p->segs.push_back({SegKind::kMulti, name});
        break;
      }
      p->segs.push_back({SegKind::kWild, name});
    } else {
      if (seg.find_first_of("{}") != std::string_view::npos) {
        return Errorf("pattern %q: a wildcard must be a whole segment", text);
      }
      std::string lit;
      if (!httpx::PathUnescape(seg, &lit)) return Errorf("pattern %q: bad escape", text);
      p->segs.push_back({SegKind::kLiteral, lit});
    }
    if (last) break;
    rest.remove_prefix(i + 1);
  }
  for (const auto& q : patterns_) {
    if (q->SameShape(*p)) return Errorf("pattern %q conflicts with %q", text, q->text);
  }
  patterns_.push_back(std::move(p));
  return Ok();
}

bool Router::Find(const std::string& method, const std::string& path, Match* out) const {
  PathSegs ps = RouterSplitPath(path);
  auto try_bucket = [&](const std::string& m) {
    bool found = false;
    for (const auto& p : patterns_) {
      if (p->method != m) continue;
      Match cand;
      cand.pattern = p.get();
      size_t i = 0;
      bool ok = true;
      for (const Seg& s : p->segs) {
        if (s.kind == SegKind::kMulti) {
          if (i >= ps.segs.size()) {
            ok = false;
          } else {
            cand.rank.push_back(2);
            if (!s.text.empty()) {
              std::string v;
              std::string_view raw = std::string_view(ps.rest[i]).substr(1);
              if (!httpx::PathUnescape(raw, &v)) v = std::string(raw);
              cand.values.emplace_back(s.text, v);
            }
            i = ps.segs.size();
          }
          break;
        }
        if (i >= ps.segs.size()) {
          ok = false;
          break;
        }
        if (s.kind == SegKind::kLiteral) {
          if (ps.segs[i] != s.text) {
            ok = false;
            break;
          }
          cand.rank.push_back(0);
        } else {
          if (ps.segs[i] == "/") {
            ok = false;
            break;
          }
          cand.rank.push_back(1);
          cand.values.emplace_back(s.text, ps.segs[i]);
        }
        ++i;
      }
      if (!ok || i != ps.segs.size()) continue;
      if (!found || cand.rank < out->rank) {
        *out = std::move(cand);
        found = true;
      }
    }
    return found;
  };
  if (try_bucket(method)) return true;
  if (method == "HEAD" && try_bucket("GET")) return true;
  return try_bucket("");
}

void Router::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const {
  const std::string escaped = r.raw_path.empty() ? r.path : r.raw_path;
  if (r.method == "CONNECT") {
    Match m;
    if (Find(r.method, escaped, &m)) {
      for (auto& [k, v] : m.values) r.path_values[k] = v;
      m.pattern->handler(w, r);
    } else {
      NotFound(w);
    }
    return;
  }
  std::string path = RouterCleanPath(escaped);
  Match m;
  bool found = Find(r.method, path, &m);
  // The root of a subtree asked for without its slash goes to the subtree.
  auto exact = [](const Match& mm, const std::string& p) {
    if (!mm.pattern->Multi()) return true;
    if (!p.empty() && p.back() != '/') return false;
    return mm.pattern->segs.size() ==
           static_cast<size_t>(std::count(p.begin(), p.end(), '/'));
  };
  if (!(found && exact(m, path)) && !path.ends_with("/")) {
    Match m2;
    if (Find(r.method, path + "/", &m2) && exact(m2, path + "/")) {
      std::string target = RouterCleanPath(r.path) + "/";
      if (!r.raw_query.empty()) target += "?" + r.raw_query;
      Redirect(w, r, target, 301);
      return;
    }
  }
  if (path != escaped) {
    std::string target = path;
    if (!r.raw_query.empty()) target += "?" + r.raw_query;
    Redirect(w, r, target, 301);
    return;
  }
  if (!found) {
    std::set<std::string> allowed;
    std::set<std::string> methods;
    for (const auto& p : patterns_) {
      if (!p->method.empty()) methods.insert(p->method);
    }
    for (const std::string& method : methods) {
      Match probe;
      if (Find(method, path, &probe) && probe.pattern->method == method) {
        allowed.insert(method);
        if (method == "GET") allowed.insert("HEAD");
      }
    }
    if (!allowed.empty()) {
      std::string list;
      for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
      w.header().Set("Allow", list);
      HttpError(w, "Method Not Allowed", 405);
      return;
    }
    NotFound(w);
    return;
  }
  for (auto& [k, v] : m.values) r.path_values[k] = v;
  m.pattern->handler(w, r);
}

void HttpError(httpx::ResponseWriter& w, std::string_view message, int status) {
  w.header().Del("Content-Length");
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(message);
  body.push_back('\n');
  (void)w.Write(body);
}

void NotFound(httpx::ResponseWriter& w) { HttpError(w, "404 page not found", 404); }

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void JSONReply(httpx::ResponseWriter& w, json::Writer& jw) {
  auto text = jw.Finish();
  if (!text.ok()) {
    HttpError(w, "Failed to encode response", 500);
    return;
  }
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  (void)w.Write(*text + "\n");
}

void Redirect(httpx::ResponseWriter& w, const httpx::Request& r, std::string url, int status) {
  if (url.find("://") == std::string::npos) {
    std::string oldpath = r.path.empty() ? "/" : r.path;
    if (url.empty() || url[0] != '/') {
      url = oldpath.substr(0, oldpath.rfind('/') + 1) + url;
    }
    std::string query;
    if (size_t q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    bool trailing = url.ends_with("/");
    url = fsutil::CleanPath(url);
    if (trailing && !url.ends_with("/")) url += "/";
    url += query;
  }
  bool had_type = w.header().Has("Content-Type");
  w.header().Set("Location", url);
  if (!had_type && (r.method == "GET" || r.method == "HEAD")) {
    w.header().Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(status);
  if (!had_type && r.method == "GET") {
    (void)w.Write("<a href=\"" + HtmlEscape(url) + "\">" + std::string(StatusText(status)) +
                  "</a>.\n\n");
  }
}

std::string_view StatusText(int status) { return httpx::StatusText(status); }

}  // namespace vexa::console
