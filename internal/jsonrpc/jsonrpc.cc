#include "internal/jsonrpc/jsonrpc.h"

#include <unistd.h>

#include <cerrno>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"

namespace vexa::jsonrpc {

bool LineReader::Fill() {
  if (eof_) return false;
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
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

Result<void> LineWriter::Write(std::string_view message) {
  std::string whole(message);
  whole.push_back('\n');
  std::lock_guard<std::mutex> lock(mu_);
  size_t done = 0;
  while (done < whole.size()) {
    ssize_t w = ::write(fd_, whole.data() + done, whole.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return SysError(errno, "write");
    done += static_cast<size_t>(w);
  }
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
