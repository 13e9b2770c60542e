// The layer's entry, and the start of gRPC's deferred static initialisers.
#include <mutex>

#include "internal/grpclayer/impl.h"

// The initialisers the optimised program's link moves out of the start-up list (empty in
// other builds, where these stay undefined).
extern "C" {
using InitFn = void (*)(int, char**, char**);
extern const InitFn __vexa_deferred_init_start[] __attribute__((weak));
extern const InitFn __vexa_deferred_init_end[] __attribute__((weak));
}

namespace vexa::grpclayer {

const Entries& Layer() {
  static const Entries entries = [] {
    // In link order, as the C library would have run them before main.
    if (__vexa_deferred_init_start != nullptr && __vexa_deferred_init_end != nullptr) {
      for (const InitFn* f = __vexa_deferred_init_start; f != __vexa_deferred_init_end; ++f) {
        (*f)(0, nullptr, nullptr);
      }
    }
    Entries e;
    e.dialNative = &client::grpchelper::DialNative;
    e.startConsoleServer = &StartConsoleServer;
    e.localChannel = &NewLocalChannel;
    e.startCallRelay = &StartCallRelay;
    return e;
  }();
  return entries;
}

}  // namespace vexa::grpclayer
