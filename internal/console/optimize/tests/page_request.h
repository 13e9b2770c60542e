// A request as the console's page sends it: from this machine to a console opened at
// 127.0.0.1:9889, the query split off the target.
#pragma once

#include <memory>
#include <string>

#include "internal/httpx/http.h"

namespace vexa::console::optimize::testing_support {

inline httpx::Request PageRequest(std::string method, std::string target, std::string body = "") {
  httpx::Request r;
  r.method = std::move(method);
  auto q = target.find('?');
  r.raw_path = target.substr(0, q);
  r.path = r.raw_path;
  if (q != std::string::npos) r.raw_query = target.substr(q + 1);
  r.host = "127.0.0.1:9889";
  r.remote_addr = "127.0.0.1:40000";
  r.body = std::make_shared<httpx::StringBody>(std::move(body));
  return r;
}

// The same with the headers a write needs when it is not a read: the page's own origin and JSON.
inline httpx::Request PageCall(std::string method, std::string target, std::string body = "") {
  httpx::Request r = PageRequest(method, std::move(target), std::move(body));
  if (method != "GET") {
    r.header.Set("Origin", "http://127.0.0.1:9889");
    r.header.Set("Content-Type", "application/json");
  }
  return r;
}

}  // namespace vexa::console::optimize::testing_support
