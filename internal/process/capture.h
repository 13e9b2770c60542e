// Running a short child to its end and keeping what it printed: the one way this program
// asks a tool such as git a question and reads the answer, ended with a context.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/process/group.h"

namespace vexa::process {

struct Captured {
  std::string out;
  std::string err;
  ExitStatus status;
  // Line feeds in everything the child wrote to `out`, also past a cap (see CaptureOptions).
  size_t out_line_feeds = 0;
  // Whether `out` was cut at the cap.
  bool out_cut = false;
};

// Reads the descriptors `out` and `err` (either may be -1) until both reach their end or
// `wake` becomes readable, handing every piece read to `sink` with 1 for `out` and 2 for
// `err`. The descriptors are left open. Gives true when woken, false at the end of both.
Result<bool> PumpOutputs(int out, int err, int wake,
                         const std::function<void(int stream, std::string_view piece)>& sink);

// Starts `cmd` (its standard streams are replaced: input empty, both outputs collected) as
// the head of a group and waits for it. When `ctx` ends first, the whole group is killed and
// the context's error is returned. A child that cannot be started gives the start error; a
// non-zero exit is not an error here (the caller reads `status`).
Result<Captured> Capture(const Context& ctx, Command cmd);

// How Capture may treat the child's input and error stream instead.
struct CaptureOptions {
  // What the child reads on its standard input (empty: nothing).
  std::string_view input;
  // Standard error goes to /dev/null and `err` stays empty.
  bool discard_stderr = false;
  // Standard error goes into `out` through the same pipe, in the order the child wrote, and
  // `err` stays empty.
  bool merge_stderr = false;
  // At most this many bytes are kept in `out`; the rest is read and dropped, so the child
  // never stalls on a full pipe (0: no cap).
  size_t max_out = 0;
  // When the context ends, the group is asked to stop (SIGTERM) and given this long before it
  // is killed (0: killed at once).
  std::chrono::milliseconds stop_grace{0};
};
Result<Captured> Capture(const Context& ctx, Command cmd, const CaptureOptions& opts);

}  // namespace vexa::process
