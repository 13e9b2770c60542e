// A gRPC-Web front for a loopback gRPC fake (tests only), so that one fake service answers the
// program's gRPC-Web transport as well as its native one: each HTTP/1.1 POST is passed to the
// gRPC server as a plain call with the request's own headers as metadata, and the answer comes
// back as gRPC-Web frames with the status in a trailer frame.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace vexa::api::testing {

class GrpcWebBridge {
 public:
  // Listens on a free port of 127.0.0.1 and passes calls to `grpc_address` ("127.0.0.1:port").
  static Result<std::unique_ptr<GrpcWebBridge>> Start(const std::string& grpc_address);
  ~GrpcWebBridge();

  // "127.0.0.1:<port>".
  const std::string& address() const;
  // The headers of every request received so far, keys in lower case.
  std::vector<std::multimap<std::string, std::string>> Requests() const;

 private:
  struct State;
  explicit GrpcWebBridge(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vexa::api::testing
