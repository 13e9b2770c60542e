// The debug switch and the line writer, prefixed like the standard logger's lines.
#include "internal/debuglog/debuglog.h"

#include <ctime>
#include <mutex>

namespace vexa::debuglog {

namespace debuglog_impl {
std::atomic<bool> enabled{false};
std::atomic<std::FILE*> output{nullptr};
std::mutex write_mu;
}  // namespace debuglog_impl

void SetDebugLogsEnabled(bool on) { debuglog_impl::enabled.store(on); }
bool DebugLogsEnabled() { return debuglog_impl::enabled.load(); }
void SetOutput(std::FILE* out) { debuglog_impl::output.store(out); }

void WriteLine(std::string_view text) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line += "DEBUG: ";
  line.append(text);
  if (line.back() != '\n') line.push_back('\n');
  std::FILE* out = debuglog_impl::output.load();
  if (out == nullptr) out = stderr;
  std::lock_guard<std::mutex> lock(debuglog_impl::write_mu);
  // A failing log stream is ignored: debug output never changes behaviour.
  (void)std::fwrite(line.data(), 1, line.size(), out);
  (void)std::fflush(out);
}

}  // namespace vexa::debuglog
