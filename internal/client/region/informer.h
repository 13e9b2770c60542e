// A pod informer: the pods of one service kept up to date from a list and a watch, with
// handlers called as pods come, change and go, and every pod offered again as an update at
// each resync period.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/base/context.h"
#include "internal/client/region/corev1.h"
#include "internal/client/region/events.h"
#include "internal/client/region/rest.h"

namespace vexa::client::region {

struct PodEventHandlers {
  std::function<void(const Pod&)> OnAdd;
  std::function<void(const Pod& before, const Pod& now)> OnUpdate;
  std::function<void(const Pod&)> OnDelete;
};

class PodInformer {
 public:
  // `list` reads the pods with the list's version; `open` watches from a version.
  PodInformer(std::function<Result<PodList>(const Context&)> list, WatchOpener open,
              std::chrono::milliseconds resync);
  ~PodInformer();

  // Before Run.
  void AddEventHandler(PodEventHandlers h);
  // Starts the list and the watch on a thread of their own.
  void Run();
  void Stop();

 private:
  void Loop();
  void Apply(const WatchEvent& e);

  std::function<Result<PodList>(const Context&)> list_;
  WatchOpener open_;
  std::chrono::milliseconds resync_;
  std::vector<PodEventHandlers> handlers_;
  std::map<std::string, Pod> pods_;  // by name; only the informer's thread touches it
  Context ctx_ = Context::Background();
  std::function<void()> cancel_;
  std::thread thread_;
};

}  // namespace vexa::client::region
