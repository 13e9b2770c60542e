// An in-process connection for tests: answers unary calls and streams from scripted handlers and
// records every call, with its options, for the test to inspect.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/conn.h"

namespace vexa::api::testing {

class FakeConn : public Conn {
 public:
  struct Call {
    std::string method;
    std::vector<std::string> requests;  // the one request of a unary call; what a stream sent
    CallOptions opts;
    bool send_closed = false;  // streams: the sending side was closed
    std::optional<StreamDesc> desc;
  };
  using UnaryHandler = std::function<Result<std::string>(const Call&)>;

  // What a stream does: fail when opened, when sending or when closing; otherwise yield these
  // messages and end with `end` (kErrEndOfStream when unset).
  struct StreamScript {
    std::optional<Error> open_error;
    std::optional<Error> send_error;
    std::optional<Error> close_error;
    std::vector<std::string> messages;
    std::optional<Error> end;
  };

  void OnUnary(const std::string& method, UnaryHandler handler);
  void OnStream(const std::string& method, StreamScript script);

  // Every call so far, in order.
  std::vector<Call> Calls() const;

  Result<std::string> Invoke(const Context& ctx, std::string_view method, std::string_view request,
                             const CallOptions& opts) override;
  Result<std::unique_ptr<ClientStream>> NewStream(const Context& ctx, const StreamDesc& desc,
                                                  std::string_view method,
                                                  const CallOptions& opts) override;

 private:
  class Stream;
  mutable std::mutex mu_;
  std::map<std::string, UnaryHandler, std::less<>> unary_;
  std::map<std::string, StreamScript, std::less<>> streams_;
  std::vector<std::shared_ptr<Call>> calls_;
};

}  // namespace vexa::api::testing
