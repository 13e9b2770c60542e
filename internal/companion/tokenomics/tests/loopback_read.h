// The companion's in-process read function aimed at a fake optimisation service on loopback,
// for the token-economics areas' tests.
#pragma once

#include <string>

#include "internal/companion/optimize/read.h"
#include "test/support/loopback_server.h"

namespace vexa::companion::tokenomics::testread {

// Every service is the fake; loopback gets the development token, so no login is needed.
inline kit::Read LoopbackRead(const testsupport::LoopbackServer& srv) {
  optimizeenv::Reader reader;
  std::string url = srv.Url("");
  reader.Address = [url](std::string_view) -> Result<std::string> { return url; };
  reader.Configured = [](std::string_view, std::string_view) { return false; };
  reader.Token = [](const Context&) -> Result<std::string> { return Error("no session"); };
  return optimize::NewRead(true, reader, nullptr);
}

}  // namespace vexa::companion::tokenomics::testread
