#include "internal/jsonrpc/jsonrpc.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/process/nosigpipe.h"

namespace vexa::jsonrpc {

namespace {

// Waits until `fd` is ready for `events` or `stop_fd` is readable; false when stopped.
bool WaitReady(int fd, short events, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // let the read or write itself report the problem
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

bool LineReader::Fill() {
  if (eof_) return false;
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[65536];
  for (;;) {
    if (stop_fd_ >= 0 && !WaitReady(fd_, POLLIN, stop_fd_)) {
      stopped_ = true;
      eof_ = true;
      return false;
    }
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || (errno == EAGAIN && stop_fd_ >= 0))) continue;
    if (n < 0) err_ = SysError(errno, "read");
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

LineReader::Kind LineReader::Next(std::string* line) {
  bool dropping = false;
  for (;;) {
    size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      size_t len = nl - pos_;
      if (dropping || len > max_) {
        pos_ = nl + 1;
        return Kind::kTooLong;
      }
      line->assign(buf_, pos_, len);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      pos_ = nl + 1;
      return Kind::kLine;
    }
    if (buf_.size() - pos_ > max_) {
      // Past the cap: forget what was read and go on to the line's end.
      dropping = true;
      buf_.clear();
      pos_ = 0;
    }
    if (!Fill()) {
      if (dropping) return Kind::kTooLong;
      if (pos_ < buf_.size()) {
        line->assign(buf_, pos_, std::string::npos);
        pos_ = buf_.size();
        return Kind::kLine;
      }
      return Kind::kEnd;
    }
  }
}

LineWriter::LineWriter(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {
  if (stop_fd_ >= 0) {
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
}

Result<void> LineWriter::Write(std::string_view message) {
  std::string whole(message);
  whole.push_back('\n');
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return kErrStopped;
  size_t done = 0;
  while (done < whole.size()) {
    if (stop_fd_ >= 0) {
      pollfd stop{stop_fd_, POLLIN, 0};
      if (::poll(&stop, 1, 0) > 0) return kErrStopped;
    }
    ssize_t w = process::WriteNoSigpipe(fd_, whole.data() + done, whole.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN && stop_fd_ >= 0) {
      if (!WaitReady(fd_, POLLOUT, stop_fd_)) return kErrStopped;
      continue;
    }
    if (w <= 0) return SysError(w < 0 ? errno : EIO, "write");
    done += static_cast<size_t>(w);
  }
  return Ok();
}

Result<void> LineWriter::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return Ok();
  closed_ = true;
  if (::close(fd_) != 0 && errno != EINTR) return SysError(errno, "close");
  return Ok();
}

namespace {

std::string IdText(const nlohmann::ordered_json& id) {
  auto text = json::Dump(id);
  return text.ok() ? *text : "null";
}

}  // namespace

Result<Message> ParseMessage(std::string_view line, ParseFailure* failure) {
  auto doc = json::Parse(line);
  if (!doc.ok()) {
    *failure = {kParseError, "Parse error", "null"};
    return Errorf("parse error");
  }
  const auto& v = *doc;
  if (!v.is_object()) {
    *failure = {kInvalidRequest, "Invalid Request", "null"};
    return Errorf("invalid request");
  }
  Message m;
  auto id = v.find("id");
  if (id != v.end()) {
    if (!id->is_string() && !id->is_number() && !id->is_null()) {
      *failure = {kInvalidRequest, "Invalid Request", "null"};
      return Errorf("invalid request");
    }
    m.id = IdText(*id);
  }
  auto method = v.find("method");
  if (method == v.end()) {
    if (v.contains("result") || v.contains("error")) {
      m.response = true;
      return m;
    }
    *failure = {kInvalidRequest, "Invalid Request", m.id.empty() ? "null" : m.id};
    return Errorf("invalid request");
  }
  if (!method->is_string()) {
    *failure = {kInvalidRequest, "Invalid Request", m.id.empty() ? "null" : m.id};
    return Errorf("invalid request");
  }
  m.method = method->get<std::string>();
  auto params = v.find("params");
  if (params != v.end() && !params->is_null()) m.params = IdText(*params);
  return m;
}

std::string ResultLine(std::string_view id, std::string_view result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id) + ",\"result\":" + std::string(result) + "}";
}

std::string ErrorLine(std::string_view id, int code, std::string_view message) {
  json::Writer w;
  w.BeginObject().Key("code").Int(code).Key("message").String(message).EndObject();
  auto err = w.Finish();
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id.empty() ? "null" : id) + ",\"error\":" +
         (err.ok() ? *err : std::string("{\"code\":-32603,\"message\":\"internal error\"}")) + "}";
}

std::string NotificationLine(std::string_view method, std::string_view params) {
  json::Writer w;
  w.BeginObject().Key("jsonrpc").String("2.0").Key("method").String(method);
  if (!params.empty()) w.Key("params").Raw(params);
  w.EndObject();
  auto text = w.Finish();
  return text.ok() ? *text : std::string();
}

}  // namespace vexa::jsonrpc
