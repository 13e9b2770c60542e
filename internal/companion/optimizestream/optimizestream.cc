// Checking the followed command, running it, and relaying its lines as server-sent events.
#include "internal/companion/optimizestream/optimizestream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/systemid/systemid.h"
#include "internal/companion/writes/name.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/optimizeenv/optimizeenv.h"

namespace vexa::companion::optimizestream {

namespace {

// A forwarded line may be long (a whole run record), but not without bound.
constexpr size_t kMaxLine = 4 * 1024 * 1024;
constexpr size_t kFirstBuffer = 64 * 1024;
constexpr int kTooLongMiB = 4;
constexpr int kStderrLines = 10;

inline constexpr ErrorId kErrLineTooLong{"a line of the child's output is too long"};

// The followed commands; the first two take ids that must also be one path segment.
const std::vector<std::vector<std::string>>& Waits() {
  static const std::vector<std::vector<std::string>> waits = {
      {"training", "runs", "wait"}, {"training", "endpoints", "wait"}, {"training", "base-models", "wait"}};
  return waits;
}
bool SegmentID(const std::string& label) {
  return label == "training runs wait" || label == "training endpoints wait";
}

bool IDChars(std::string_view id) {
  static const RE2* const re = [] {
    RE2::Options o;
    o.set_log_errors(false);
    return new RE2("^[A-Za-z0-9._:/@+-]+$", o);
  }();
  return RE2::FullMatch(re2::StringPiece(id.data(), id.size()), *re);
}

// The words of `s` between runs of white space.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    text::DecodedRune r = text::DecodeRune(s.substr(i));
    if (text::IsSpaceRune(r.rune)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Why the words are not one followed wait with one well-formed id, or nothing.
std::optional<Error> WaitArgs(const std::vector<std::string>& words) {
  if (words.empty()) return Error("name the command to follow in cmd, such as cmd=training runs wait <run>");
  const std::vector<std::string>* found = nullptr;
  for (const auto& wait : Waits()) {
    if (words.size() >= wait.size() && std::equal(wait.begin(), wait.end(), words.begin())) {
      found = &wait;
      break;
    }
  }
  if (found == nullptr) return Errorf("%q is not a wait the console follows", text::Join(words, " "));
  std::string label = text::Join(*found, " ");
  if (words.size() != found->size() + 1) return Errorf("%s takes one id", label);
  const std::string& id = words.back();
  if (auto bad = writes::CheckName(id)) return Errorf("%s: the id %v", label, *bad);
  if (!IDChars(id)) return Errorf("%s: the id may hold only letters, digits and . _ : / @ + -", label);
  if (SegmentID(label) && !jsonhttp::PathSegment(id)) {
    return Errorf("%s: the id must be one segment of a path: a letter or digit, then up to 127 "
                  "letters, digits, '.', '_' or '-'",
                  label);
  }
  return std::nullopt;
}

// Every line break inside a forwarded line continues the event on a new data line.
std::string DataBreaks(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ++i;
      out += "\ndata: ";
    } else {
      out += c;
    }
  }
  return out;
}

class Relay {
 public:
  Relay(httpx::ResponseWriter& w, const std::function<Result<void>()>& flush, int fd, const Context& ctx)
      : w_(w), flush_(flush), fd_(fd), ctx_(ctx) {}

  // Forwards the child's lines until its output ends (no error), a write fails, the context
  // ends or a line does not fit.
  std::optional<Error> Run() {
    std::string buf;
    buf.reserve(kFirstBuffer);
    char chunk[64 * 1024];
    for (;;) {
      // Every complete line first.
      size_t start = 0;
      for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (auto err = Forward(std::string_view(buf).substr(start, nl - start))) return err;
      }
      buf.erase(0, start);
      if (buf.size() >= kMaxLine) return Error(kErrLineTooLong);
      pollfd p{fd_, POLLIN, 0};
      int rc = ::poll(&p, 1, 100);
      if (ctx_.Done()) return *ctx_.Err();
      if (rc < 0) {
        if (errno == EINTR) continue;
        return SysError(errno, "poll");
      }
      if (rc == 0) continue;
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return SysError(errno, "read");
      }
      if (n == 0) break;
      buf.append(chunk, static_cast<size_t>(n));
    }
    if (!buf.empty()) return Forward(buf);
    return std::nullopt;
  }

 private:
  std::optional<Error> Forward(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::TrimSpace(line);
    if (line.empty()) return std::nullopt;
    std::string event = "data: " + DataBreaks(systemid::Response(line)) + "\n\n";
    if (auto wrote = w_.Write(event); !wrote.ok()) return wrote.error();
    if (auto flushed = flush_(); !flushed.ok()) return flushed.error();
    return std::nullopt;
  }

  httpx::ResponseWriter& w_;
  const std::function<Result<void>()>& flush_;
  int fd_;
  Context ctx_;
};

// The closing event's data: the command as it ran, its exit code and, when it ended badly, why.
std::string EndData(const std::vector<std::string>& words, int exit_code, const std::string& stderr_text) {
  json::Writer w(json::Compact());
  w.BeginObject().Key("command").BeginArray().String("vexa-optimize");
  for (const auto& word : words) w.String(word);
  w.EndArray().Key("exitCode").Int(exit_code);
  if (!stderr_text.empty()) w.Key("stderr").String(stderr_text);
  w.EndObject();
  auto out = w.Finish();
  return out.ok() ? *out : std::string("{}");
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

bool Handles(std::string_view path) { return path == "/optimize/stream"; }

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (!jsonhttp::Allow(w, r, {"GET"})) return;
  if (auto other = optimizeenv::OnlyOwn(opts_.Optimize.CLIContext, r.QueryValue("profile"))) {
    jsonhttp::Fail(w, *other);
    return;
  }
  std::vector<std::string> words = Fields(r.QueryValue("cmd"));
  if (auto refused = WaitArgs(words)) {
    jsonhttp::Error(w, 400, refused->message());
    return;
  }
  words.push_back("-o");
  words.push_back("json-compact");

  // Every way out of here ends this context, and with it the child's whole process group.
  Context page = r.context();
  auto [ctx, cancel] = WithTimeout(page, maxWait_);
  struct Ender {
    std::function<void()> end;
    ~Ender() { end(); }
  } ender{cancel};

  auto child = opts_.Optimize.Command(ctx, words);
  if (!child.ok()) {
    jsonhttp::Fail(w, optimizecli::Failure(child.error(), 400));
    return;
  }
  if (auto refused = optimizecli::RefuseBatchScript(*child)) {
    jsonhttp::Fail(w, optimizecli::Failure(*refused, 400));
    return;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    jsonhttp::Error(w, 500, SysError(errno, "pipe").message());
    return;
  }
  Fd out{ends[0]}, in{ends[1]};
  child->spec.stdout_ = process::Stdio::Fd(in.fd);
  auto tail = std::make_shared<processes::Tail>();
  child->Stderr = tail;
  if (auto started = child->Start(); !started.ok()) {
    jsonhttp::Error(w, 500, "vexa-optimize: " + started.error().message());
    return;
  }
  // Only the child writes now, so its end closes the stream.
  in.Close();

  auto flush = jsonhttp::EventStream(w);
  std::optional<Error> relayed;
  bool opened = flush().ok();
  if (opened) relayed = Relay(w, flush, out.fd, ctx).Run();
  bool too_long = relayed && Is(*relayed, kErrLineTooLong);
  if (!opened || relayed) cancel();
  auto waited = child->Wait();
  out.Close();

  if (!opened || (relayed && !too_long) || page.Done() || (ctx.Done() && !too_long)) return;
  int code = 0;
  std::string why;
  if (!waited.ok()) {
    const process::ExitStatus* st = processes::ExitStatusOf(waited.error());
    code = st != nullptr ? st->code : -1;
  }
  if (too_long) {
    code = -1;
    why = Sprintf("a line over %d MiB ended the stream, so how the wait ended is not known", kTooLongMiB);
  } else if (code != 0) {
    why = tail->LastLines(kStderrLines);
  }
  (void)w.Write("event: end\ndata: " + EndData(words, code, why) + "\n\n");
  (void)flush();
}

}  // namespace vexa::companion::optimizestream
