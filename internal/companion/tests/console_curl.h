// One curl request to the companion's API of a console on loopback, sent from the console's own
// origin as its page sends it: the status, the answer's head (when a file for it is given) and
// its body.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test/support/child.h"

namespace vexa::companion::consoletest {

struct CurlReply {
  int status = 0;
  std::string head, body;
};

inline CurlReply CurlCompanion(int port, const std::string& method, const std::string& path,
                               const std::string& body = "", const std::string& headFile = "") {
  const std::string self = "http://127.0.0.1:" + std::to_string(port);
  std::string cmd = "curl -s";
  if (!headFile.empty()) cmd += " -D '" + headFile + "'";
  cmd += " -o - -w '\\n%{http_code}' -X " + method + " -H 'Origin: " + self + "' -H 'Content-Type: application/json'";
  if (!body.empty()) cmd += " -d '" + body + "'";
  cmd += " '" + self + "/api/companion" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  const size_t nl = out.rfind('\n');
  if (nl == std::string::npos) return {};
  return {std::atoi(out.c_str() + nl + 1), headFile.empty() ? std::string() : testsupport::ReadFile(headFile),
          out.substr(0, nl)};
}

}  // namespace vexa::companion::consoletest
