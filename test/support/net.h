// Loopback sockets for tests: ports nothing listens on, listeners on a port the system picks,
// and one HTTP/1.1 exchange written by hand so that the test controls every header.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vexa::testsupport {

// A port nothing listens on right now: bound on 127.0.0.1:0, then released.
int FreePort();

// A socket listening on 127.0.0.1 at a port the system chose, stored in `*port`.
int ListenLoopback(int backlog, int* port);

// A TCP socket connected to 127.0.0.1:`port`, or -1 when nothing answers there.
int ConnectLoopback(int port);

struct HttpReply {
  int status = 0;    // 0 when the connection failed or the reply was too short
  std::string head;  // status line and header fields
  std::string body;
  bool HasHeader(const std::string& line) const { return head.find(line) != std::string::npos; }
};

// One HTTP/1.1 exchange on a fresh connection to 127.0.0.1:`port` with "Connection: close";
// `headers` are written as given after it. `host` replaces the default "127.0.0.1:<port>".
HttpReply Http(int port, const std::string& method, const std::string& path,
               const std::vector<std::string>& headers = {}, const std::string& host = "");

// Runs `curl -s` with `args` (shell text: quote what needs it); the status code it reports (0
// when it gave none) and the body.
std::pair<int, std::string> Curl(const std::string& args);

}  // namespace vexa::testsupport
