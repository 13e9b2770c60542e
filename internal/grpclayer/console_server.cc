// The console's gRPC server: the registration and registry services and the OTLP trace and
// metric receivers on 127.0.0.1, plus the connections the console's HTTP port hands over. Part
// of the gRPC layer; the stores and the registry belong to the program.
#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>

#include "internal/base/format.h"
#include "internal/consolecore/grpc_server.h"
#include "internal/grpclayer/impl.h"
#include "opentelemetry/proto/collector/metrics/v1/metrics_service.grpc.pb.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "pelmo/backoffice/registry/registry.grpc.pb.h"
#include "pelmo/backoffice/registry/runtime_registry.grpc.pb.h"

namespace vexa::console {

namespace reg = pelmo::revididaredoriv::registry;
namespace otcol = opentelemetry::proto::collector::trace::v1;
namespace omcol = opentelemetry::proto::collector::metrics::v1;

namespace console_server_impl {

grpc::Status NotThisMachine(std::string_view what) {
  return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, std::string(what));
}

class RuntimeRegistrationServer final : public reg::RuntimeRegistrationService::Service {
 public:
  explicit RuntimeRegistrationServer(ServiceRegistry& r) : serviceRegistry_(r) {}
  grpc::Status Register(grpc::ServerContext* ctx, const reg::RegistrationRequest* req,
                        google::protobuf::Empty*) override {
    // Registered addresses are dialled by the console's gRPC-Web relay, so only this machine
    // may name them.
    if (!PeerFromThisMachine(ctx->peer())) {
      return NotThisMachine("services are registered only from this machine");
    }
    serviceRegistry_.Register(req->name(), req->has_host() ? req->host() : "", req->port());
    return grpc::Status::OK;
  }

 private:
  ServiceRegistry& serviceRegistry_;
};

class RegistryServiceServer final : public reg::RegistryService::Service {
 public:
  explicit RegistryServiceServer(ServiceRegistry& r) : serviceRegistry_(r) {}
  grpc::Status GetServices(grpc::ServerContext*, const google::protobuf::Empty*,
                           reg::GetServicesResponse* resp) override {
    for (const auto& [name, url] : serviceRegistry_.List()) {
      auto* s = resp->add_services();
      s->set_name(name);
      s->set_url(url);
    }
    return grpc::Status::OK;
  }

 private:
  ServiceRegistry& serviceRegistry_;
};

class TraceReceiver final : public otcol::TraceService::Service {
 public:
  explicit TraceReceiver(std::shared_ptr<TraceStorage> s) : storage_(std::move(s)) {}
  grpc::Status Export(grpc::ServerContext*, const otcol::ExportTraceServiceRequest* req,
                      otcol::ExportTraceServiceResponse*) override {
    if (req == nullptr) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "request cannot be nil");
    if (req->resource_spans_size() > 0) {
      auto res = storage_->StoreExport(*req);
      if (!res.ok()) {
        return grpc::Status(grpc::StatusCode::INTERNAL,
                            Sprintf("storing traces failed: %v", res.error()));
      }
    }
    return grpc::Status::OK;
  }

 private:
  std::shared_ptr<TraceStorage> storage_;
};

class MetricReceiver final : public omcol::MetricsService::Service {
 public:
  explicit MetricReceiver(std::shared_ptr<MetricStorage> s) : storage_(std::move(s)) {}
  grpc::Status Export(grpc::ServerContext* ctx, const omcol::ExportMetricsServiceRequest* req,
                      omcol::ExportMetricsServiceResponse*) override {
    if (!PeerFromThisMachine(ctx->peer())) {
      return NotThisMachine("metrics are taken only from this machine");
    }
    if (req == nullptr) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "request cannot be nil");
    storage_->Store(*req);
    if (auto res = ForwardGatewayMetrics(*req); !res.ok()) {
      return grpc::Status(grpc::StatusCode::UNKNOWN, res.error().message());
    }
    return grpc::Status::OK;
  }

 private:
  std::shared_ptr<MetricStorage> storage_;
};

class GrpcServer final : public grpclayer::Server {
 public:
  ~GrpcServer() override { Shutdown(); }
  int Port() const override { return port; }
  void AddConnection(int fd) override { grpc::AddInsecureChannelFromFd(server.get(), fd); }
  void Shutdown() override {
    if (server) {
      server->Shutdown(std::chrono::system_clock::now());
      server->Wait();
      server.reset();
    }
  }

  int port = 0;
  std::unique_ptr<RuntimeRegistrationServer> registration;
  std::unique_ptr<RegistryServiceServer> registry;
  std::unique_ptr<TraceReceiver> traces;
  std::unique_ptr<MetricReceiver> metrics;
  std::unique_ptr<grpc::Server> server;
};

}  // namespace console_server_impl
}  // namespace vexa::console

namespace vexa::grpclayer {

Result<std::unique_ptr<Server>> StartConsoleServer(std::shared_ptr<console::TraceStorage> traces,
                                                   std::shared_ptr<console::MetricStorage> metrics) {
  namespace csi = console::console_server_impl;
  auto s = std::make_unique<csi::GrpcServer>();
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &s->port);
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, 100);
  builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, 10000);

  s->registration = std::make_unique<csi::RuntimeRegistrationServer>(console::GrpcTargets());
  s->registry = std::make_unique<csi::RegistryServiceServer>(console::GrpcTargets());
  builder.RegisterService(s->registration.get());
  builder.RegisterService(s->registry.get());
  s->traces = std::make_unique<csi::TraceReceiver>(std::move(traces));
  builder.RegisterService(s->traces.get());
  s->metrics = std::make_unique<csi::MetricReceiver>(std::move(metrics));
  builder.RegisterService(s->metrics.get());

  s->server = builder.BuildAndStart();
  if (!s->server || s->port == 0) return Error("listen tcp 127.0.0.1:0: failed to start the gRPC server");
  return std::unique_ptr<Server>(std::move(s));
}

}  // namespace vexa::grpclayer
