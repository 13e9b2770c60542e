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

// What a reader or writer gives once its stop descriptor has fired.
inline constexpr ErrorId kErrStopped{"stopped"};

// Reads lines from a descriptor.
//
// With a `stop_fd` (an eventfd or the read end of a pipe), the reader waits on both and ends
// as soon as the stop descriptor is readable, so another thread can end a blocked read without
// closing a descriptor that is being read (the read would not wake, and the number could be
// reused meanwhile).
class LineReader {
 public:
  enum class Kind { kLine, kTooLong, kEnd };
  LineReader(int fd, size_t max_line = kMaxLine, int stop_fd = -1)
      : fd_(fd), max_(max_line), stop_fd_(stop_fd) {}
  // The next line without its line feed (and a carriage return before it). A line longer than
  // the cap is read to its end and dropped, reported as kTooLong. kEnd at the end of input,
  // after a read error and once stopped.
  Kind Next(std::string* line);
  // The read error that ended the input; none at its end and when stopped.
  const std::optional<Error>& error() const { return err_; }
  bool stopped() const { return stopped_; }

 private:
  bool Fill();
  int fd_;
  size_t max_;
  int stop_fd_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool stopped_ = false;
  std::optional<Error> err_;
};

// Writes whole lines to a descriptor under one lock. A write to a peer that has gone fails
// with EPIPE and never raises SIGPIPE (the program does not ignore that signal).
//
// With a `stop_fd`, the descriptor is switched to non-blocking and every write waits on both,
// so a peer that stops reading cannot hold a writer for ever: once the stop descriptor is
// readable, writes fail with kErrStopped. Close then closes the descriptor, after any write in
// progress, and later writes fail with kErrStopped without touching it.
class LineWriter {
 public:
  explicit LineWriter(int fd, int stop_fd = -1);
  Result<void> Write(std::string_view message);
  // Closes the descriptor (once); its error, if any.
  Result<void> Close();

 private:
  int fd_;
  int stop_fd_;
  bool closed_ = false;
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
