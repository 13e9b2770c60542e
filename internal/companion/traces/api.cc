// The trace reads' routes: each companion path is checked, rewritten into the path of one of
// two sources and relayed. The console's trace store is read in process through a buffered
// reply; the trace ledger over HTTP, its answers streamed back as they come.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/traces/internal.h"
#include "internal/curlx/curlx.h"

namespace vexa::companion::traces {

namespace detail {

namespace {

const std::vector<std::string>& ListParams() {
  static const std::vector<std::string> keys = {"from",    "to",     "service", "agent",
                                                "caller",  "session", "status", "capture",
                                                "props",   "limit",  "offset", "cursor"};
  return keys;
}

const std::vector<std::string>& FlowParams() {
  static const std::vector<std::string> keys = {"from",   "to",      "service", "component", "caller",
                                                "session", "status", "gateway", "kind",      "tool",
                                                "text",   "props",   "limit",   "cursor"};
  return keys;
}

bool IsFlowKind(std::string_view k) { return k == "flow" || k == "exchange"; }

// "?" and the encoded query, or "" when it is empty.
std::string QueryPart(const url::Values& q) { return q.empty() ? "" : "?" + url::EncodeQuery(q); }

// The first values of the keys that are not empty.
url::Values FirstValues(const url::Values& q, const std::vector<std::string>& keys) {
  url::Values out;
  for (const auto& k : keys) {
    if (std::string v = First(q, k); !v.empty()) out.emplace(k, v);
  }
  return out;
}

// What the in-process store reader writes into: the first status counts, a write without
// one is a 200.
class BufferedResponse : public httpx::ResponseWriter {
 public:
  httpx::Header& header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Result<size_t> Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    body_.append(data);
    return data.size();
  }
  Result<void> Flush() override { return Ok(); }

  int status() const { return status_ == 0 ? 200 : status_; }
  std::string& body() { return body_; }

 private:
  httpx::Header header_;
  int status_ = 0;
  std::string body_;
};

// The store reader's answer to a GET of `target`, held whole, on the caller's thread.
BufferedResponse InProcess(StoreReads& reads, const std::string& target,
                           std::function<Context()> context_source) {
  httpx::Request sub;
  sub.method = "GET";
  size_t q = target.find('?');
  sub.path = target.substr(0, q);
  sub.raw_path = sub.path;
  if (q != std::string::npos) sub.raw_query = target.substr(q + 1);
  sub.context_source = std::move(context_source);
  BufferedResponse out;
  reads.ServeHTTP(out, sub);
  return out;
}

// A refusal read back from a source: its own "error" text, else "<source> answered: <text>".
Error Refusal(int status, std::string_view body, const std::string& source, const std::string& status_text) {
  std::string_view cut = body.substr(0, kMaxRelayedBody);
  auto parsed = json::ParseAny(cut);
  if (parsed.ok() && parsed->is_object()) {
    if (const json::Any* e = parsed->Find("error"); e != nullptr && e->is_string() && !e->text.empty()) {
      return HTTPError(status, e->text);
    }
  }
  std::string text(text::TrimSpace(cut));
  if (text.empty()) text = status_text;
  return HTTPError(status, Sprintf("%s answered: %s", source, text));
}

std::string LedgerStatusText(const curlx::Response& r) {
  std::string reason = r.reason.empty() ? std::string(httpx::StatusText(r.status)) : r.reason;
  return Sprintf("%d %s", r.status, reason);
}

// Redirects of the trace ledger are followed a few hops, never from https down to http.
Result<void> NoDowngrade(const std::string& from, const std::string& to) {
  if (from.starts_with("https://") && !to.starts_with("https://")) {
    return Error("a redirect from https to another scheme is not followed");
  }
  return Ok();
}

curlx::Request LedgerRequest(const std::string& method, const std::string& address) {
  curlx::Request req;
  req.method = method;
  req.url = address;
  req.header.Set("Accept", "application/json");
  req.timeout = std::chrono::seconds(30);
  req.max_redirects = 10;
  req.on_redirect = NoDowngrade;
  return req;
}

}  // namespace

Error HTTPError(int status, std::string msg) { return Error(std::move(msg)).WithStatus(status); }

Result<void> WriteJSON(httpx::ResponseWriter& w, std::string_view json_text) {
  json::Writer out;
  out.Raw(json_text);
  VEXA_TRY(std::string text, out.Finish());
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  VEXA_CHECK(w.Write(text));
  return Ok();
}

void WriteError(httpx::ResponseWriter& w, int status, const std::string& message) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write("{\"error\":" + json::EncodeString(message) + "}\n");
}

void Fail(httpx::ResponseWriter& w, const Error& err) { WriteError(w, StatusCodeOf(err, 500), err.message()); }

bool IsTraceID(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
  });
}

std::string First(const url::Values& q, const std::string& key) {
  auto it = q.find(key);
  return it == q.end() ? std::string() : it->second;
}

url::Values Forwarded(const url::Values& q, const std::vector<std::string>& keys) {
  url::Values out;
  for (const auto& k : keys) {
    if (k == "service") {
      auto [first, last] = q.equal_range(k);
      for (auto it = first; it != last; ++it) {
        if (!it->second.empty()) out.emplace(k, it->second);
      }
    } else if (std::string v = First(q, k); !v.empty()) {
      out.emplace(k, v);
    }
  }
  return out;
}

Result<std::string> FlowsPath(const url::Values& q) {
  url::Values passed = Forwarded(q, FlowParams());
  if (std::string limit = First(passed, "limit"); !limit.empty()) {
    bool digits = limit.size() <= 3 && limit[0] >= '1' && limit[0] <= '9' &&
                  std::all_of(limit.begin(), limit.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(limit) > kFlowLimitMax) {
      return HTTPError(400, Sprintf("limit must be a whole number from 1 to %d, not '%s'", kFlowLimitMax, limit));
    }
  }
  if (std::string s = First(passed, "status");
      !s.empty() && s != "ok" && s != "error" && s != "blocked" && s != "refused") {
    return HTTPError(400, Sprintf("status must be ok, error, blocked or refused, not '%s'", s));
  }
  if (std::string g = First(passed, "gateway"); !g.empty() && g != "true" && g != "false") {
    return HTTPError(400, Sprintf("gateway must be true or false, not '%s'", g));
  }
  if (std::string k = First(passed, "kind"); !k.empty() && !IsFlowKind(k)) {
    return HTTPError(400, Sprintf("kind must be flow or exchange, not '%s'", k));
  }
  if (std::string s = First(q, "sort");
      !s.empty() && s != "started" && s != "tokens" && s != "cost" && s != "duration" && s != "status") {
    return HTTPError(400, Sprintf("sort must be started, tokens, cost, duration or status, not '%s'", s));
  }
  if (std::string o = First(q, "order"); !o.empty() && o != "asc" && o != "desc") {
    return HTTPError(400, Sprintf("order must be asc or desc, not '%s'", o));
  }
  return "/flows" + QueryPart(passed);
}

Result<std::string> LedgerPath(std::string_view method, std::string_view p, const url::Values& q) {
  bool get = method == "GET";
  if (p.empty() && get) return "/traces" + QueryPart(FirstValues(q, ListParams()));
  if (p == "/flows" && get) return FlowsPath(q);
  if (p.starts_with("/flows/") && get) {
    std::vector<std::string> parts = text::Split(p.substr(7), "/");
    if (parts.size() == 2 && IsFlowKind(parts[0])) {
      if (IsTraceID(parts[1])) return "/flows/" + parts[0] + "/" + parts[1];
      return HTTPError(404, Sprintf("no %s '%s'", parts[0], parts[1]));
    }
    return HTTPError(404, "not found: flows are read as /flows/flow/<id> or /flows/exchange/<id>");
  }
  if (p == "/preferences" && get) {
    std::string service = First(q, "service");
    if (service.empty()) return HTTPError(400, "service is required");
    return "/playground/preferences?" + url::EncodeQuery(url::Values{{"service", service}});
  }
  if (p == "/preferences" && method == "POST") return std::string("/playground/preferences");
  if (p == "/evaluations" && get) {
    std::string by = First(q, "groupBy");
    if (!by.empty() && by != "evaluator" && by != "agent") {
      return HTTPError(400, Sprintf("groupBy is evaluator or agent, not '%s'", by));
    }
    return "/evaluations" + QueryPart(FirstValues(q, {"from", "to", "groupBy", "evaluator", "agent", "outcome"}));
  }
  if (p.starts_with("/models/") && p.ends_with("/health") && get) {
    std::string_view model = p.substr(8);
    if (model.ends_with("/health")) model.remove_suffix(7);
    if (model.empty() || model.find('/') != std::string_view::npos) {
      return HTTPError(404, "not found: a model's health is read as /models/<model>/health");
    }
    return "/models/" + url::PathEscape(model) + "/health" + QueryPart(FirstValues(q, {"from", "to"}));
  }
  if (p.starts_with("/") && get) {
    std::string id(p.substr(1));
    if (IsTraceID(id)) return "/traces/" + id;
    return HTTPError(404, Sprintf("no trace '%s'", id));
  }
  return HTTPError(404, "not found");
}

}  // namespace detail

using namespace detail;

struct API::Impl {
  Options opts;
  std::shared_ptr<StoreReads> reads;

  Result<std::string> Ledger() const {
    if (!opts.Ledger) return HTTPError(503, kNoLedger);
    auto address = opts.Ledger();
    if (!address.ok()) return HTTPError(503, address.error().message());
    std::string a = *address;
    while (a.ends_with('/')) a.pop_back();
    if (a.empty()) return HTTPError(503, kNoLedger);
    return a;
  }

  Result<std::string> StoreBase() const {
    if (!reads) return HTTPError(503, kStoreNotOpen);
    return std::string(kStoreBase);
  }

  Result<void> Forward(httpx::ResponseWriter& w, httpx::Request& r, const std::string& base,
                       const std::string& target) {
    std::string body;
    bool post = r.method == "POST";
    if (post && r.body) {
      // A preferences document cut short would reach the ledger as if whole: refuse it instead.
      char buf[16384];
      for (;;) {
        auto n = r.body->Read(buf, sizeof buf);
        if (!n.ok()) return HTTPError(400, Sprintf("the request body cannot be read: %v", n.error().message()));
        if (*n == 0) break;
        body.append(buf, *n);
        if (body.size() > kMaxRelayedBody) return HTTPError(413, "the request body is larger than 64 KiB");
      }
    }
    if (base == kStoreBase && reads) {
      BufferedResponse answer = InProcess(*reads, target, r.context_source);
      if (answer.status() >= 400) {
        return Refusal(answer.status(), answer.body(), "the console's trace store",
                       std::string(httpx::StatusText(answer.status())));
      }
      w.header().Set("Content-Type", "application/json");
      w.WriteHeader(answer.status());
      (void)w.Write(answer.body());
      return Ok();
    }
    curlx::Request req = LedgerRequest(r.method, base + target);
    if (post) {
      req.body = body;
      req.header.Set("Content-Type", "application/json");
    }
    int status = 0;
    std::string refusal;
    req.on_head = [&](const curlx::Response& head) -> Result<void> {
      status = head.status;
      if (status < 400) {
        w.header().Set("Content-Type", "application/json");
        w.WriteHeader(status);
      }
      return Ok();
    };
    req.on_body = [&](std::string_view chunk) -> Result<void> {
      if (status < 400) {
        VEXA_CHECK(w.Write(chunk));
        return Ok();
      }
      refusal.append(chunk.substr(0, kMaxRelayedBody + 1 - std::min(refusal.size(), kMaxRelayedBody + 1)));
      if (refusal.size() > kMaxRelayedBody) return Error(curlx::kErrStopReading);
      return Ok();
    };
    auto answer = curlx::Do(r.context(), req);
    if (!answer.ok()) {
      // Once the answer's status went out, a body cut short simply ends the answer early.
      if (status > 0 && status < 400) return Ok();
      return HTTPError(502, Sprintf("%s did not answer: %v", "the trace ledger at " + base,
                                    curlx::Cause(answer.error())));
    }
    if (answer->status >= 400) {
      return Refusal(answer->status, refusal, "the trace ledger", LedgerStatusText(*answer));
    }
    return Ok();
  }

  Result<void> Serve(httpx::ResponseWriter& w, httpx::Request& r) {
    std::string_view p = r.path;
    if (p.starts_with("/traces")) p.remove_prefix(7);
    // Conversations and the flow views are not served yet.
    if (p == "/conversations" || p.starts_with("/conversations/")) return HTTPError(404, "not found");
    url::Values q = url::ParseQueryLenient(r.raw_query);
    VEXA_TRY(std::string target, LedgerPath(r.method, p, q));
    bool ledger = p == "/preferences" || p == "/evaluations" || p.starts_with("/models/");
    VEXA_TRY(std::string base, ledger ? Ledger() : StoreBase());
    return Forward(w, r, base, target);
  }
};

// Reads `path` of a source as one JSON value, for reads that look into an answer.
Result<json::Any> detail::ReadJSON(const Context& ctx, StoreReads* reads, const std::string& base,
                           const std::string& path) {
  bool store = base == kStoreBase && reads != nullptr;
  std::string source = store ? "the console's trace store" : "the trace ledger";
  int status = 0;
  std::string body, status_text;
  if (store) {
    BufferedResponse out = InProcess(*reads, path, [ctx] { return ctx; });
    status = out.status();
    body = std::move(out.body());
    status_text = std::string(httpx::StatusText(status));
  } else {
    curlx::Request req = LedgerRequest("GET", base + path);
    req.max_body = kMaxDecodedAnswer;
    auto answer = curlx::Do(ctx, req);
    if (!answer.ok()) {
      return HTTPError(502, Sprintf("%s did not answer: %v", "the trace ledger at " + base,
                                    curlx::Cause(answer.error())));
    }
    status = answer->status;
    status_text = LedgerStatusText(*answer);
    if (answer->truncated && status < 400) {
      return HTTPError(502, Sprintf("%s's answer to %s is not what the companion reads: %v", source, path,
                                    "it is larger than 64 MiB"));
    }
    body = std::move(answer->body);
  }
  if (status >= 400) return Refusal(status, body, source, status_text);
  auto parsed = json::ParseAny(body);
  if (!parsed.ok()) {
    return HTTPError(502, Sprintf("%s's answer to %s is not what the companion reads: %v", source, path,
                                  parsed.error().message()));
  }
  return std::move(*parsed);
}

API::API(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) {
  auto served = impl_->Serve(w, r);
  if (!served.ok()) Fail(w, served.error());
}

std::shared_ptr<API> New(Options opts) {
  auto impl = std::make_shared<API::Impl>();
  if (opts.Store) impl->reads = std::make_shared<StoreReads>(opts.Store);
  impl->opts = std::move(opts);
  return std::make_shared<API>(std::move(impl));
}

}  // namespace vexa::companion::traces
