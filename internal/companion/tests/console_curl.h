// One curl request to the companion's API of a console on loopback, sent from the console's own
// origin as its page sends it: the status, the answer's head (when a file for it is given) and
// its body.
#pragma once

#include <string>

#include "test/support/child.h"
#include "test/support/net.h"

namespace vexa::companion::consoletest {

struct CurlReply {
  int status = 0;
  std::string head, body;
};

inline CurlReply CurlCompanion(int port, const std::string& method, const std::string& path,
                               const std::string& body = "", const std::string& headFile = "") {
  const std::string self = "http://127.0.0.1:" + std::to_string(port);
  std::string args;
  if (!headFile.empty()) args += "-D '" + headFile + "' ";
  args += "-o - -X " + method + " -H 'Origin: " + self + "' -H 'Content-Type: application/json'";
  if (!body.empty()) args += " -d '" + body + "'";
  args += " '" + self + "/api/companion" + path + "'";
  auto [status, out] = testsupport::Curl(args);
  return {status, headFile.empty() ? std::string() : testsupport::ReadFile(headFile), out};
}

}  // namespace vexa::companion::consoletest
