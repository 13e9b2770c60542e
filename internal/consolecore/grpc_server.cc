// The console's process-wide state: trace and metric stores, the peers of the connections the
// HTTP port hands over, and the gRPC server (run by the gRPC layer) that serves them.
#include "internal/consolecore/grpc_server.h"

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <unordered_map>


#include "internal/base/format.h"
#include "internal/debuglog/debuglog.h"
#include "internal/localfs/daemon.h"
#include "internal/localfs/localfs.h"
#include "internal/localhttp/localhttp.h"
#include "internal/process/pid.h"
#include "internal/grpclayer/layer.h"

namespace vexa::console {

namespace grpc_server_impl {

std::atomic<std::shared_ptr<TraceStorage>> gTraceStorage;
std::atomic<std::shared_ptr<MetricStorage>> gMetricStorage;

std::mutex gGatewayMu;
GatewayMetricsExport gGateway;

// The real peers of connections handed over by the HTTP port: gRPC only knows them as "fd:N".
std::mutex gPeersMu;
std::unordered_map<int, std::string> gPeers;

std::string PeerOfFd(int fd) {
  {
    std::lock_guard lock(gPeersMu);
    auto it = gPeers.find(fd);
    if (it != gPeers.end()) return it->second;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  return "";
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(uint8_t(s[i + 1])) &&
        std::isxdigit(uint8_t(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The host of "host:port" or "[v6]:port".
std::string HostOf(std::string_view hostport) {
  if (!hostport.empty() && hostport[0] == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return "";
    return std::string(hostport.substr(1, end - 1));
  }
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::string(hostport);
  return std::string(hostport.substr(0, colon));
}

}  // namespace grpc_server_impl

namespace gsi = grpc_server_impl;

std::shared_ptr<TraceStorage> LoadTraceStorage() { return gsi::gTraceStorage.load(); }
std::shared_ptr<MetricStorage> LoadMetricStorage() { return gsi::gMetricStorage.load(); }

void CloseTraceStorage() {
  auto s = gsi::gTraceStorage.load();
  if (!s) return;
  auto res = s->Close();
  if (!res.ok()) debuglog::DebugLog("closing trace storage failed: %v", res.error());
}

void SetGatewayMetrics(GatewayMetricsExport fn) {
  std::lock_guard lock(gsi::gGatewayMu);
  gsi::gGateway = std::move(fn);
}

Result<void> ForwardGatewayMetrics(const OtlpMetricsRequest& request) {
  GatewayMetricsExport gw;
  {
    std::lock_guard lock(gsi::gGatewayMu);
    gw = gsi::gGateway;
  }
  if (!gw) return Ok();
  return gw(request);
}

const std::vector<std::string>& BrowserServices() {
  static const std::vector<std::string> names = {"pelmo.revididaredoriv.registry.RegistryService"};
  return names;
}

bool PeerFromThisMachine(std::string_view peer) {
  std::string host;
  if (peer.rfind("ipv4:", 0) == 0 || peer.rfind("ipv6:", 0) == 0) {
    host = gsi::HostOf(gsi::PercentDecode(peer.substr(5)));
  } else if (peer.rfind("fd:", 0) == 0) {
    auto fd = parsePID(peer.substr(3));
    if (!fd) return false;
    host = gsi::HostOf(gsi::PeerOfFd(*fd));
  } else if (peer.rfind("unix:", 0) == 0) {
    return true;  // a Unix socket cannot reach beyond this machine
  } else {
    return false;
  }
  return !host.empty() && localhttp::IsLoopbackHost(host);
}

std::optional<int> parsePID(std::string_view name) {
  if (name.empty() || name.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v <= 0 || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

Result<void> removeStaleTraceDirs(const std::string& tracesDir,
                                  const std::function<bool(int)>& isAlive,
                                  const std::function<Result<void>(const std::string&)>& removeAll) {
  std::error_code ec;
  std::filesystem::directory_iterator it(tracesDir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return Ok();
    return Errorf("reading trace storage directory: %w", SysError(ec.value(), "open", tracesDir));
  }
  const int self = static_cast<int>(::getpid());
  for (const auto& entry : it) {
    std::error_code tec;
    if (!entry.is_directory(tec)) continue;
    auto pid = parsePID(entry.path().filename().string());
    if (!pid) continue;
    if (*pid != self && isAlive(*pid)) continue;  // another console may be using it
    auto res = removeAll(entry.path().string());
    if (!res.ok()) {
      if (*pid == self) return Errorf("removing old traces: %w", res.error());
      debuglog::DebugLog("removing stale traces failed: %v", res.error());
    }
  }
  return Ok();
}

Result<std::shared_ptr<TraceStorage>> openConsoleTraceStorage(const std::string& localDir,
                                                              int64_t maxBytes,
                                                              const std::vector<std::string>& keys) {
  auto removeAll = [](const std::string& path) -> Result<void> {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return SysError(ec.value(), "unlinkat", path);
    return Ok();
  };
  VEXA_CHECK(removeStaleTraceDirs(localDir + "/traces", process::IsAlive, removeAll));
  return TraceStorage::Open(localfs::TraceStoreDir(localDir, static_cast<int>(::getpid())), maxBytes, keys);
}

struct ConsoleGrpcServer::Impl {
  std::unique_ptr<grpclayer::Server> server;
};

ConsoleGrpcServer::ConsoleGrpcServer(std::unique_ptr<Impl> impl, std::string address)
    : impl_(std::move(impl)), address_(std::move(address)) {}

ConsoleGrpcServer::~ConsoleGrpcServer() { Shutdown(); }

void ConsoleGrpcServer::ServeConnection(int fd, const std::string& peer) {
  {
    std::lock_guard lock(gsi::gPeersMu);
    gsi::gPeers[fd] = peer;
  }
  // gRPC reads and writes its connections without blocking, from whichever thread happens to
  // poll; a socket left in blocking mode (as accept() returns it) makes such a read wait for
  // the peer forever and stalls every call of the process.
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (impl_ && impl_->server) {
    impl_->server->AddConnection(fd);
  } else {
    ::close(fd);
  }
}

void ConsoleGrpcServer::Shutdown() {
  if (impl_ && impl_->server) {
    impl_->server->Shutdown();
    impl_->server.reset();
  }
}

Result<std::shared_ptr<ConsoleGrpcServer>> StartConsoleGrpcServer(int64_t traceStorageBytes) {
  VEXA_TRY(auto localDir, localfs::GetLocalPath());
  return StartConsoleGrpcServerIn(localDir, traceStorageBytes);
}

Result<std::shared_ptr<ConsoleGrpcServer>> StartConsoleGrpcServerIn(const std::string& localDir,
                                                                    int64_t traceStorageBytes) {
  const grpclayer::Entries& layer = grpclayer::Layer();
  VEXA_TRY(auto traces, openConsoleTraceStorage(localDir, traceStorageBytes, ConsoleTraceKeys()));
  auto metrics = std::make_shared<MetricStorage>(MetricStorageOptions{});
  auto server = layer.startConsoleServer(traces, metrics);
  if (!server.ok()) {
    (void)traces->Close();
    return server.error();
  }
  gsi::gTraceStorage.store(traces);
  gsi::gMetricStorage.store(metrics);
  auto impl = std::make_unique<ConsoleGrpcServer::Impl>();
  impl->server = std::move(server).value();
  int port = impl->server->Port();
  std::string address = "127.0.0.1:" + std::to_string(port);
  return std::make_shared<ConsoleGrpcServer>(std::move(impl), address);
}

}  // namespace vexa::console
