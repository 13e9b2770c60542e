// gRPC-Web over HTTP/1.1: each call is one POST whose body carries the request messages in
// frames and whose answer carries the reply messages and the status, so calls pass proxies
// that do not carry HTTP/2. Unary and server-streaming calls work; client streaming does not.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/conn.h"
#include "internal/base/result.h"
#include "internal/client/grpchelper/dial.h"

namespace vexa::client::grpchelper {

// A received frame may declare at most this length, and a compressed one may expand to at
// most this many bytes.
inline constexpr uint32_t kMaxFrameLength = 4194304;
// Messages up to this size go out uncompressed: gzip would only make them longer.
inline constexpr size_t kCompressAbove = 40;

// The gRPC-Web connection of Dial.
Result<std::shared_ptr<api::Conn>> NewGrpcWebConn(const DialOptions& opts);

// The pieces of the wire format, exposed for their tests.
namespace grpcweb {

// An answer body that ends inside a frame.
inline constexpr ErrorId kErrUnexpectedEOF{"unexpected EOF"};

// The request body: one frame per message, compressed (flag 1) when longer than 40 bytes.
Result<std::string> EncodeRequestBody(const std::vector<std::string>& msgs);

// Trailer metadata: lower-case names, each with its values in order.
using Trailer = std::map<std::string, std::vector<std::string>>;
Trailer ParseTrailer(std::string_view payload);

// The status error for an HTTP answer other than 200.
Error MapHTTPStatusCode(int status);

// gzip in and out. Gunzip reads at most `limit` bytes of output and fails with
// RESOURCE_EXHAUSTED when there is more.
Result<std::string> Gzip(std::string_view data);
Result<std::string> Gunzip(std::string_view data, size_t limit);

// The error as a call status: deadline and cancellation of the context become
// DEADLINE_EXCEEDED and CANCELLED, an error that already carries a status is kept, the end
// of the stream is kept, anything else becomes UNKNOWN with its text.
Error ToRPCErr(const Error& err);

}  // namespace grpcweb

}  // namespace vexa::client::grpchelper
