// `services proxy SERVICE`: a local HTTP server that forwards everything it receives to one
// deployed service through its region's back-office proxy, so that the service's HTTP and gRPC
// endpoints can be called as if it ran on this machine. Plain HTTP/1.1 requests are re-sent
// over HTTP/2 with the proxy's routing and authorisation headers; connections that speak
// HTTP/2 with prior knowledge (gRPC clients) go to the gRPC layer's relay, whose calls carry
// the same headers.
#include <cstdio>
#include <cstdlib>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/backoffice/backoffice.h"
#include "internal/client/client.h"
#include "internal/client/grpchelper/dial.h"
#include "internal/command/resource_opts.h"
#include "internal/curlx/curlx.h"
#include "internal/grpclayer/layer.h"
#include "internal/httpx/server.h"
#include "internal/localhttp/localhttp.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/services_commands.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::servicescmd {

namespace proxy_detail {

struct serviceProxyCommandOpts : command::multiRegionResourceOpts {
  using multiRegionResourceOpts::multiRegionResourceOpts;
  int port = 8080;
  std::string bindAddress = "127.0.0.1";
  bool grpcui = false;
};

// Never copied by the proxy, in either direction: they describe the hop to the proxy itself.
bool doNotProxyHeader(std::string_view name) {
  return text::EqualFoldASCII(name, "host") || text::EqualFoldASCII(name, "expect") ||
         text::EqualFoldASCII(name, "upgrade");
}

// Fields the HTTP/2 transport sets or refuses itself: the body's framing and the connection's
// own management belong to each connection, not to the request.
bool transportHeader(std::string_view name) {
  for (std::string_view n : {"content-length", "transfer-encoding", "connection", "keep-alive", "proxy-connection",
                             "te"}) {
    if (text::EqualFoldASCII(name, n)) return true;
  }
  return false;
}

// The request target as received: path and query.
std::string requestTarget(const httpx::Request& r) {
  return r.raw_query.empty() ? r.raw_path : r.raw_path + "?" + r.raw_query;
}

// What every plain request is forwarded with.
struct Forwarding {
  std::shared_ptr<client::Client> cp;
  std::string backofficeHost;  // the region's back-office proxy, "host" or "host:port"
  std::string proxyHost;       // the routing header's value
  std::string trustRoots;
  std::shared_ptr<curlx::Connections> connections = std::make_shared<curlx::Connections>();
  printer::Printer* print = nullptr;
};

void sendError(const Forwarding& f, httpx::ResponseWriter& w, const httpx::Request& r, const Error& err) {
  f.print->Infof("Error while proxying request %s %s: %v", r.method, requestTarget(r), err);
  w.WriteHeader(502);
  (void)w.Write(err.message());
}

void proxyNonGrpcRequest(const Forwarding& f, httpx::ResponseWriter& w, httpx::Request& r) {
  curlx::Request out;
  out.method = r.method;
  out.url = Sprintf("%s://%s%s", f.cp->Insecure ? "http" : "https", f.backofficeHost, requestTarget(r));
  out.http2_prior_knowledge = f.cp->Insecure;
  out.ca_pem = f.trustRoots;
  out.no_proxy = true;
  out.connections = f.connections;
  for (const auto& [name, value] : r.header.Lines()) {
    if (doNotProxyHeader(name) || transportHeader(name)) continue;
    out.header.Add(name, value);
  }
  if (f.cp->IsAuthRequired()) {
    auto tok = f.cp->GetCachedAccessTokenContext(Context::Background());
    if (!tok.ok()) return sendError(f, w, r, tok.error());
    out.header.Set("pelmo-proxy-authorization", tok->first);
  }
  out.header.Set("pelmo-proxy-host", f.proxyHost);

  // The body goes on as it arrives; a request announcing none sends none.
  std::string length = r.header.Get("Content-Length");
  bool chunked = text::EqualFoldASCII(r.header.Get("Transfer-Encoding"), "chunked");
  if (r.body && (chunked || (!length.empty() && length != "0"))) {
    out.body_stream = r.body;
    out.body_size = chunked ? -1 : std::strtoll(length.c_str(), nullptr, 10);
  }

  bool streaming = false;
  bool headWritten = false;
  out.on_head = [&](const curlx::Response& head) -> Result<void> {
    for (const auto& [name, value] : head.header.Lines()) {
      if (doNotProxyHeader(name) || transportHeader(name)) continue;
      w.header().Add(name, value);
    }
    // Without a length the answer may be a stream of events: pass each piece on at once.
    streaming = !head.header.Has("Content-Length");
    w.WriteHeader(head.status);
    headWritten = true;
    return Ok();
  };
  out.on_body = [&](std::string_view chunk) -> Result<void> {
    Result<void> sent = Ok();
    if (auto n = w.Write(chunk); !n.ok()) {
      sent = n.error();
    } else if (streaming) {
      sent = w.Flush();
    }
    if (!sent.ok()) {
      f.print->Infof("Error while proxying request %s %s: %v", r.method, requestTarget(r),
                     Errorf("error proxying response body: %w", sent.error()));
      r.close_after_reply = true;
      return Error(curlx::kErrStopReading);
    }
    return Ok();
  };
  auto res = curlx::Do(Context::Background(), out);
  if (!res.ok()) {
    r.close_after_reply = true;
    if (!headWritten) return sendError(f, w, r, Errorf("error making proxied request: %w", res.error()));
    f.print->Infof("Error while proxying request %s %s: %v", r.method, requestTarget(r),
                   Errorf("error proxying response body: %w", res.error()));
  }
}

Result<void> serviceProxy(serviceProxyCommandOpts& o, const cli::Args& args) {
  const std::string& service = args[0];
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(command::K8sClient k8s, o.getK8sClient());
  VEXA_CHECK(verifyServiceRunning(*k8s, service));
  VEXA_TRY(auto cp, o.env().ManagementClient());
  const std::string backofficeHost = o.region().backoffice_proxy_hostname();
  // Refuses a token in the clear to a proxy that is not on this machine; the plain requests go
  // to the same host, so that refusal covers them too.
  VEXA_TRY(auto dial, client::backoffice::ProxyDialOptions(cp, backofficeHost, o.projectName, service));
  if (o.grpcui) return Error("the gRPC UI is not available in this build");

  Forwarding fwd;
  fwd.cp = cp;
  fwd.backofficeHost = backofficeHost;
  fwd.proxyHost = client::backoffice::ProxyHost(service, o.projectName);
  fwd.trustRoots = cp->Insecure ? std::string() : client::grpchelper::LoadTrustRoots();
  fwd.print = print;

  VEXA_TRY(auto relay, grpclayer::Layer().startCallRelay(dial, [print](const std::string& method) {
    print->Infof("Proxying gRPC %s %s", "POST", method);
  }));

  httpx::Handler handler = [&fwd](httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.header.Get("Content-Type").starts_with("application/grpc")) {
      fwd.print->Infof("Proxying gRPC %s %s", r.method, requestTarget(r));
      // gRPC needs trailers, which only the HTTP/2 relay carries.
      r.close_after_reply = true;
      return sendError(fwd, w, r,
                       Error("gRPC calls are relayed over HTTP/2 only; call with prior knowledge (h2c)"));
    }
    fwd.print->Infof("Proxying HTTP %s %s", r.method, requestTarget(r));
    proxyNonGrpcRequest(fwd, w, r);
  };
  auto grpcConn = [&relay](int fd, const httpx::PeerAddress&) { relay->AddConnection(fd); };

  const std::string address = Sprintf("%s:%d", o.bindAddress, o.port);
  if (!localhttp::DialsLoopback(o.bindAddress)) {
    // Not behind --quiet: whoever reaches this port calls the service with the user's rights.
    std::fputs(Sprintf("Warning: the proxy listens on %s, beyond this machine; anyone who can reach it calls "
                       "the service as you.\n",
                       address)
                   .c_str(),
               stderr);
  }
  auto server = httpx::Server::Listen(address, handler, grpcConn);
  if (!server.ok()) return Errorf("error listening on %s: %w", address, server.error());
  print->Infof("Listening on %s", address);
  auto served = (*server)->Serve();
  relay->Shutdown();
  return served;
}

}  // namespace proxy_detail

cli::Command serviceProxyCommand(command::Env& env) {
  namespace d = proxy_detail;
  auto o = std::make_shared<d::serviceProxyCommandOpts>(env);
  cli::Command cmd({
      .use = "proxy SERVICE",
      .short_help = "Create an HTTP proxy to a service.",
      .long_help = "The `vexa service proxy` command creates an HTTP proxy that forwards all traffic to the service. "
                   "This allows you to interact with the service as if it was running locally.",
      .args = cli::ExactArgs(1),
  });
  o->addFlags(cmd.Flags());
  auto& fl = cmd.Flags();
  fl.Int(&o->port, "port", 8080, "The port to run the proxy on.").Short('p');
  fl.String(&o->bindAddress, "bind-address", "127.0.0.1", "The address to bind to.");
  fl.Bool(&o->grpcui, "grpcui", false, "Enable the gRPC UI and open it in a browser.");
  cmd.pre_run = [o](cli::Command&, const cli::Args&) { return o->resolve(); };
  cmd.run = command::toCommand<d::serviceProxyCommandOpts>(o, d::serviceProxy);
  return cmd;
}

}  // namespace vexa::servicescmd
