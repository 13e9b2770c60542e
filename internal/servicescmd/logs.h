// The steps of `vexa logs` that do not talk to a region: naming pods and instances, choosing
// and printing log lines, merging streams by time, and the per-stream watermarks that keep a
// followed line from printing twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/client/region/logs.h"
#include "internal/template/template.h"

namespace vexa::servicescmd {

// One kind of log read from a pod's container.
struct podLogSource {
  std::string source;
  std::string container;
  int color = 0;
};

// One open log stream, or the service's lifecycle events (no container, no pod).
struct logConsumer {
  std::unique_ptr<client::region::K8sLogReader> reader;
  int color = 0;
  std::string source;
  std::string container;
  std::string pod;
  std::optional<Error> err;
  Context ctx = Context::Background();
  std::function<void()> cancel;
};

// The time of the newest line printed per stream ("pod|container"), shared by every consumer
// of the process. The comparison and the update are one step, so two consumers of the same
// stream (briefly, after the pod watch is rebuilt) never both print a line.
class logEntryWaterMarks {
 public:
  // True, and the mark moved to `t`, when `t` is strictly later than the stream's mark.
  bool Advance(const std::string& key, client::region::Time t);
  // The mark, or the zero time when the stream has none.
  client::region::Time Load(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, int64_t> marks_;
};
logEntryWaterMarks& watermarks();

// The sources of one pod's containers selected by the flags, in their fixed order.
std::vector<podLogSource> getPodLogSources(bool instance, bool http, bool vexa, bool observability);

// "my-service-f97bb7497-pqmk5" from "f97bb7497-pqmk5", the full name or a copied category
// label such as "app[service-f97bb7497-pqmk5]".
std::string cleanPodName(const std::string& service, const std::string& instance);
// The pod names without the service prefix, joined with ", ".
std::string getInstanceNames(const std::string& service, const std::vector<std::string>& pods);
// The pods to read: all of the service's, or the one INSTANCE names.
Result<std::vector<std::string>> selectPods(const std::string& service, const std::vector<std::string>& pods,
                                            const std::optional<std::string>& instance);
// The tail of each stream: nullopt asks for the whole log.
std::optional<int64_t> tailLines(int64_t tail, bool follow, std::size_t pods);

// How log lines are shown.
struct logLineFormat {
  std::string service;
  bool vexa = false;
  bool raw = false;
  bool colour = true;
  std::shared_ptr<const tmpl::Template> format;
  // The first template failure of the process is announced once.
  std::function<void(const Error&)> templateWarning;
};

std::string formatLogCategory(const std::string& service, const logConsumer& consumer);
// The printed line with its line end, or nothing when the line is filtered out.
std::optional<std::string> formatLogEntry(const logLineFormat& f, const logConsumer& consumer,
                                          const client::region::K8sLogEntry& entry);

// The lines of every consumer merged by time, each written to `out` in one write; the first
// reader failure ends it.
Result<void> readLogsOnce(const logLineFormat& f, std::vector<logConsumer>& consumers, std::FILE* out);

// One followed stream until its context ends or it cannot be reopened: each line printed once
// (by the stream's watermark), and an ended stream reopened after `reconnectWait`.
void runLogConsumer(const logLineFormat& f, logConsumer& c, std::FILE* out, std::chrono::milliseconds reconnectWait);
// Reopens a followed stream: at once from the last line read, else with the reader's retries.
Result<void> attemptReconnectOrRecreate(logConsumer& c, std::FILE* out);

// The default line template of JSON messages.
extern const char* const kDefaultLogFormat;

}  // namespace vexa::servicescmd
