// Newline-delimited JSON-RPC 2.0: one message a line in each direction. The reader bounds a
// line, so a peer cannot make this program hold an endless line; the writer puts every
// answer out whole, so answers written from several threads never interleave.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::jsonrpc {

// The error codes of the protocol.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The longest incoming line kept by default.
inline constexpr size_t kMaxLine = size_t{32} << 20;

// Reads lines from a descriptor.
class LineReader {
 public:
  enum class Kind { kLine, kTooLong, kEnd };
  LineReader(int fd, size_t max_line = kMaxLine) : fd_(fd), max_(max_line) {}
  // The next line without its line feed (and a carriage return before it). A line longer than
  // the cap is read to its end and dropped, reported as kTooLong. kEnd at the end of input.
  Kind Next(std::string* line);

 private:
  bool Fill();
  int fd_;
  size_t max_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// Writes whole lines to a descriptor under one lock.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  Result<void> Write(std::string_view message);

 private:
  int fd_;
  std::mutex mu_;
};

// One incoming message, read from a line.
struct Message {
  // The id as its JSON text ("1", "\"a\""); empty for a notification.
  std::string id;
  std::string method;
  // The params as JSON text; empty when absent.
  std::string params;
  // Whether the message is an answer (it carries a result or an error and no method).
  bool response = false;
};

// Reads a line as a message. A line that is no JSON gives kParseError; a JSON value that is
// not a request object gives kInvalidRequest, with the id it had when one could be read.
struct ParseFailure {
  int code;
  std::string message;
  std::string id;  // "null" when unknown
};
Result<Message> ParseMessage(std::string_view line, ParseFailure* failure);

// The text of an answer with `result` (JSON text) or an error.
std::string ResultLine(std::string_view id, std::string_view result);
std::string ErrorLine(std::string_view id, int code, std::string_view message);
// A notification to the peer.
std::string NotificationLine(std::string_view method, std::string_view params);

}  // namespace vexa::jsonrpc
