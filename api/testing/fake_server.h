// A gRPC server on loopback serving the fake services a test registers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace grpc {
class Server;
class Service;
}  // namespace grpc

namespace vexa::api::testing {

class FakeServer {
 public:
  // Serves `services` (not owned; they must outlive the server) on a free port of 127.0.0.1.
  static Result<std::unique_ptr<FakeServer>> Start(const std::vector<grpc::Service*>& services);
  ~FakeServer();

  // "127.0.0.1:<port>".
  const std::string& address() const { return address_; }

 private:
  FakeServer() = default;
  std::unique_ptr<grpc::Server> server_;
  std::string address_;
};

}  // namespace vexa::api::testing
