// A gRPC server on loopback serving the fake services a test registers.
#include "api/testing/fake_server.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

namespace vexa::api::testing {

Result<std::unique_ptr<FakeServer>> FakeServer::Start(const std::vector<grpc::Service*>& services) {
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  for (grpc::Service* s : services) builder.RegisterService(s);
  std::unique_ptr<FakeServer> fake(new FakeServer());
  fake->server_ = builder.BuildAndStart();
  if (!fake->server_ || port == 0) return Error("fake gRPC server: unable to listen on loopback");
  fake->address_ = "127.0.0.1:" + std::to_string(port);
  return fake;
}

FakeServer::~FakeServer() {
  if (server_) server_->Shutdown();
}

}  // namespace vexa::api::testing
