// Sending one request through the harness: gate, capture buffering, the exchange, the hooks
// and the gate's release, in that order.
#include "internal/discovery/probe/target.h"

#include <openssl/evp.h>

#include "internal/base/format.h"
#include "internal/curlx/curlx.h"
#include "internal/httpx/http.h"

namespace vexa::discovery::probe {

namespace target_impl {

// The first 16 hexadecimal digits of the SHA-256 digest of `data`.
std::string ShortDigest(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < 8 && i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xf]);
  }
  return out;
}

// A request that was never sent: only its method, its path and why.
model::Observation Unsent(std::string_view method, std::string_view path, const Error& why) {
  model::Observation o;
  o.method = std::string(method);
  o.path = std::string(path);
  o.error = why.message();
  return o;
}

// Runs the gate's release when the request is over, whichever way it ends.
struct Release {
  std::function<void()> fn;
  ~Release() {
    if (fn) fn();
  }
};

}  // namespace target_impl

Target NewTarget(std::string_view base) {
  Target t;
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  t.base_url = std::string(base);
  t.client = std::make_shared<curlx::Connections>();
  return t;
}

Target Target::within(const model::ProbeContext& probe) const {
  Target t = *this;
  t.ctx = probe.ctx;
  t.hooks = probe.hooks;
  return t;
}

Target Target::within(const Context& c) const {
  Target t = *this;
  t.ctx = c;
  return t;
}

model::Observation Target::Get(std::string_view path) const {
  return DoWithBody("GET", path, nullptr).first;
}

model::Observation Target::Do(std::string_view method, std::string_view path,
                              std::shared_ptr<httpx::Body> body) const {
  return DoWithBody(method, path, std::move(body)).first;
}

std::pair<model::Observation, std::string> Target::DoWithBody(
    std::string_view method, std::string_view path, std::shared_ptr<httpx::Body> body) const {
  const Context c = ctx ? *ctx : Context::Background();
  target_impl::Release release;
  if (hooks.gate) {
    auto pass = hooks.gate(c);
    if (!pass.ok()) {
      return {target_impl::Unsent(method, path, pass.error()), std::string()};
    }
    release.fn = std::move(*pass);
  }
  const bool capturing = hooks.capture && !control;
  std::string kept;
  if (capturing && body) {
    char buf[32 << 10];
    for (;;) {
      auto n = body->Read(buf, sizeof buf);
      if (!n.ok()) {
        return {target_impl::Unsent(method, path, n.error()), std::string()};
      }
      if (*n == 0) break;
      kept.append(buf, *n);
    }
  }
  auto [o, answer] = capturing && body ? send(method, path, nullptr, &kept) : send(method, path, body, nullptr);
  o.control = control;
  if (capturing) hooks.capture(o, kept, answer);
  if (hooks.observe) hooks.observe(o);
  return {std::move(o), std::move(answer)};
}

std::pair<model::Observation, std::string> Target::send(std::string_view method,
                                                        std::string_view path,
                                                        std::shared_ptr<httpx::Body> stream,
                                                        const std::string* kept) const {
  model::Observation o;
  o.method = std::string(method);
  o.path = std::string(path);
  if (!httpx::IsToken(method)) {
    o.error = Sprintf("invalid method %q", method);
    return {std::move(o), std::string()};
  }
  curlx::Request req;
  req.method = std::string(method);
  req.url = base_url + std::string(path);
  req.timeout = kExchangeLimit;
  req.max_redirects = 0;
  req.connections = client;
  req.keep_partial = true;
  if (kept != nullptr) {
    req.body = *kept;
  } else if (stream) {
    req.body_stream = std::move(stream);
  }
  const Context c = ctx ? *ctx : Context::Background();
  const auto started = Context::Clock::now();
  auto resp = curlx::Do(c, req);
  if (!resp.ok()) {
    o.error = resp.error().message();
    // An address the client cannot send at all is a request that could not be built: nothing
    // went out, so there is no time and no transport kind.
    if (Is(resp.error(), curlx::kErrBadRequest)) return {std::move(o), std::string()};
    o.took_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Context::Clock::now() - started).count();
    o.kind = model::transportKindOf(resp.error());
    return {std::move(o), std::string()};
  }
  o.took_ns = resp->head_elapsed.count();
  if (resp->body_error) o.error = resp->body_error->message();
  o.status = resp->status;
  o.body_hash = target_impl::ShortDigest(resp->body);
  o.body_len = static_cast<int64_t>(resp->body.size());
  if (resp->header.Has("Content-Type")) {
    std::string type = resp->header.Get("Content-Type");
    o.content_type = type.substr(0, type.find(';'));
  }
  return {std::move(o), std::move(resp->body)};
}

std::string describe(const model::Observation& o) {
  if (!o.error.empty()) return "error: " + (o.kind.empty() ? std::string("other") : o.kind);
  return Sprintf("%d %s %db", o.status, model::mediaType(o.content_type), o.body_len);
}

}  // namespace vexa::discovery::probe
