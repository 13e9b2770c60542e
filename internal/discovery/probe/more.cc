// The test-coverage, mutation, distribution and stream-cut probes.
#include <algorithm>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/discovery/model/source.h"
#include "internal/discovery/probe/probes.h"
#include "internal/discovery/probe/write.h"
#include "internal/fsutil/fsutil.h"
#include "internal/httpx/server.h"
#include "internal/localhttp/localhttp.h"

namespace vexa::discovery::probe {

namespace more_impl {

// Test files larger than this are passed over.
constexpr int64_t kMaxTestFile = 2000000;

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The text of a route before its first "{}" (the whole route when it has none or starts with
// one), without one trailing "/".
std::string_view Stem(std::string_view route) {
  size_t at = route.find("{}");
  std::string_view stem = at == std::string_view::npos || at == 0 ? route : route.substr(0, at);
  if (!stem.empty() && stem.back() == '/') stem.remove_suffix(1);
  return stem;
}

// The plain-text error answer.
void PlainError(httpx::ResponseWriter& w, int status, std::string_view text) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");
}

// The host of a Host header value, without its port and brackets.
std::string HostName(std::string_view host) {
  if (auto hp = httpx::SplitHostPort(host); hp.ok()) return hp->first;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace more_impl

model::Counters CoverageResult::ProbeCounters() const { return {{"testFiles", test_files}}; }

void CoverageResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("test_files").Int(test_files).Key("routes").Int(routes);
  w.Key("touched").Int(touched);
  write_impl::List(w, "untouched", untouched);
  w.EndObject();
}

model::Counters MutationResult::ProbeCounters() const { return {{"mutants", mutants}}; }

void MutationResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("mutants").Int(mutants).Key("caught").Int(caught);
  write_impl::List(w, "survived", survived);
  w.EndObject();
}

model::Counters DistributionResult::ProbeCounters() const { return {{"tried", tried}}; }

void DistributionResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("path").String(path).Key("tried").Int(tried);
  w.Key("behaviours").BeginObject();
  for (const auto& [text, n] : behaviours) w.Key(text).Int(n);
  w.EndObject().Key("examples").BeginObject();
  for (const auto& [text, value] : examples) w.Key(text).String(value);
  w.EndObject().EndObject();
}

bool isTestFile(std::string_view name) {
  using more_impl::EndsWith;
  std::string n = text::ToLower(name);
  if (EndsWith(n, "_test.go")) return true;
  if (n.rfind("test_", 0) == 0 && EndsWith(n, ".py")) return true;
  if (EndsWith(n, "_test.py")) return true;
  for (std::string_view end : {".test.ts", ".test.js", ".spec.ts", ".spec.js", ".test.tsx", ".spec.tsx"}) {
    if (EndsWith(n, end)) return true;
  }
  return false;
}

Result<CoverageResult> Coverage(const std::string& root, const std::vector<std::string>& routes) {
  CoverageResult r;
  std::string corpus;
  auto walked = model::walkSource(root, false, [&](const std::string& path, const model::FileInfo& info) -> Result<void> {
    if (!isTestFile(info.name) || info.size > more_impl::kMaxTestFile) return Ok();
    auto text = fsutil::ReadFile(path);
    if (!text.ok()) return Ok();
    ++r.test_files;
    corpus += *text;
    corpus += '\n';
    return Ok();
  });
  r.routes = static_cast<int64_t>(routes.size());
  for (const auto& route : routes) {
    std::string_view stem = more_impl::Stem(route);
    if (!stem.empty() && stem != "/" && corpus.find(stem) != std::string::npos) {
      ++r.touched;
    } else {
      r.untouched.push_back(route);
    }
  }
  std::sort(r.untouched.begin(), r.untouched.end());
  if (!walked.ok()) return walked.error();
  return r;
}

MutationResult Mutation(const Checker& same, const model::Observation& real) {
  MutationResult r;
  model::Observation status = real, body = real, err = real;
  status.status += 1;
  body.body_hash = "0000000000000000";
  err.error = "connection refused";
  const std::pair<const char*, const model::Observation*> mutants[] = {
      {"status changed", &status}, {"body changed", &body}, {"error introduced", &err}};
  for (const auto& [name, mutant] : mutants) {
    if (same(real, *mutant)) {
      r.survived.emplace_back(name);
    } else {
      ++r.caught;
    }
  }
  r.mutants = 3;
  return r;
}

DistributionResult Distribution(const Target& t, const std::string& route,
                                const std::vector<std::string>& values) {
  DistributionResult r;
  r.path = route;
  const size_t at = route.find("{}");
  for (const auto& value : values) {
    std::string path = at == std::string::npos ? route : route.substr(0, at) + value + route.substr(at + 2);
    std::string text = describe(t.Get(path));
    ++r.tried;
    ++r.behaviours[text];
    r.examples.try_emplace(text, value);
  }
  return r;
}

void CutProxy::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) {
  // Only what the probe itself sends is forwarded, and only for a page of this machine.
  if (r.method != "GET" && r.method != "HEAD") {
    w.header().Set("Allow", "GET, HEAD");
    more_impl::PlainError(w, 405, "method not allowed");
    return;
  }
  if (!localhttp::IsLoopbackHost(more_impl::HostName(r.host))) {
    more_impl::PlainError(w, 403, "the proxy serves only requests to this machine");
    return;
  }
  std::string uri = r.raw_path.empty() ? r.path : r.raw_path;
  if (!r.raw_query.empty()) uri += "?" + r.raw_query;
  model::Observation a = source_.Do(r.method, uri);
  auto [b, body] = rebuild_.DoWithBody(r.method, uri, nullptr);
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++seen_;
    if (!model::Same(a, b)) diffs_.push_back({uri, describe(a), describe(b)});
  }
  if (!b.error.empty()) {
    more_impl::PlainError(w, 502, b.error);
    return;
  }
  if (!b.content_type.empty()) w.header().Set("Content-Type", b.content_type);
  w.WriteHeader(b.status);
  if (!body.empty()) (void)w.Write(body);
}

AnswersResult CutProxy::Report() const {
  std::lock_guard<std::mutex> lock(mu_);
  AnswersResult r;
  r.compared = seen_;
  r.agreed = seen_ - static_cast<int64_t>(diffs_.size());
  r.differences = diffs_;
  return r;
}

Result<std::pair<std::string, std::function<void()>>> CutProxy::Serve() {
  VEXA_TRY(auto server, httpx::Server::Listen("127.0.0.1:0", [this](httpx::ResponseWriter& w, httpx::Request& r) {
    ServeHTTP(w, r);
  }));
  server->Start();
  std::shared_ptr<httpx::Server> owned(std::move(server));
  std::string address = owned->Address();
  return std::make_pair(address, std::function<void()>([owned] { owned->Stop(); }));
}

std::pair<AnswersResult, std::optional<Error>> StreamCut(const Context& ctx,
                                                         const std::vector<std::string>& paths,
                                                         const Target& source,
                                                         const Target& rebuild) {
  CutProxy proxy(source, rebuild);
  auto served = proxy.Serve();
  if (!served.ok()) return {AnswersResult(), served.error()};
  struct Stop {
    std::function<void()> fn;
    ~Stop() { fn(); }
  } stop{served->second};
  Target client = NewTarget("http://" + served->first);
  for (const auto& path : paths) {
    if (auto err = ctx.Err()) return {proxy.Report(), *err};
    client.Get(path);
  }
  return {proxy.Report(), std::nullopt};
}

}  // namespace vexa::discovery::probe
